// The file-system structure checkers on the input as one block (exactly as
// long as the input), and the FAT and exFAT used-space removers over a memory
// disk made from it. The first byte holds options: bit 0 picks 4096-byte
// sectors, bit 1 pads the disk to 64 KiB, bits 2-3 pick the file system
// (FAT12, FAT16, FAT32, exFAT).
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/fs_signatures.h"
#include "libkrcore/carve/used_space.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> block(data + 1, data + size);
    const uint32_t n = static_cast<uint32_t>(block.size());
    std::unique_ptr<carve_file_record> current(new carve_file_record());
    std::unique_ptr<carve_file_record> candidate(new carve_file_record());
    carve_file_record_reset(current.get());
    header_check_fatdir(block.data(), n, 0, current.get(), candidate.get());
    header_check_fatseg(block.data(), n, 0, current.get(), candidate.get());
    header_check_fat(block.data(), n, 0, current.get(), candidate.get());
    header_check_mft(block.data(), n, 0, current.get(), candidate.get());
    if (n >= 2) {
        carve_file_record_reset(candidate.get());
        data_check_mft(block.data(), n & ~1u, candidate.get());
    }

    FuzzDisk input(data, size, 64 * 1024);
    static const uint32_t kinds[] = {UP_FAT12, UP_FAT16, UP_FAT32, UP_EXFAT};
    partition_record part = ZeroRecord(input.image.size());
    part.upart_type = kinds[(options >> 2) & 3];
    search_space_entry head;
    search_space_head_init(&head);
    search_space_init_partition(&head, input.disk, &part);
    remove_used_space_by_fs(input.disk, &part, &head);
    search_space_free(&head);
    return 0;
}
