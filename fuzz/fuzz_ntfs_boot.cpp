// The NTFS boot-sector detector, its label read and the MFT attribute walk over
// a memory disk made from the input. The first byte holds options: bit 0 picks
// 4096-byte sectors (else 512), bit 1 pads the disk with zeros to 64 KiB; the
// rest is the disk, one partition covering it.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_support.h"
#include "libkrcore/disk_part/fs_detectors.h"

static const size_t kPaddedSize = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzDisk input(data, size, kPaddedSize);
    disk_record* disk = input.disk;
    const uint64_t length = input.size;

    partition_record part = ZeroRecord(length);
    check_NTFS(disk, &part, 2, 1);
    FuzzCheckRecordTexts(&part);

    std::vector<uint8_t> bs = input.Prefix(512);
    partition_record found = ZeroRecord();
    recover_NTFS(disk, bs.data(), &found, 2, 1, 0);
    FuzzCheckRecordTexts(&found);
    found = ZeroRecord(0, length > 512 ? length - 512 : 0);
    recover_NTFS(disk, bs.data(), &found, 2, 0, 1);

    // The whole input as one MFT record, exactly as long as the input.
    std::vector<uint8_t> record(data + 1, data + size);
    for (uint32_t type : {0x30u, 0x60u, 0x80u, 0x90u}) {
        partition_record p = ZeroRecord();
        ntfs_mft_record_get_attr(record.data(), type, &p, record.data() + record.size(), 2, "x");
        ntfs_get_attr(record.data(), type, &p, record.data() + record.size(), 2, nullptr);
    }
    return 0;
}
