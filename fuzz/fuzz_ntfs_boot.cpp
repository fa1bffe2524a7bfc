// The NTFS boot-sector detector, its label read and the MFT attribute walk over
// a memory disk made from the input. The first byte holds options: bit 0 picks
// 4096-byte sectors (else 512), bit 1 pads the disk with zeros to 64 KiB; the
// rest is the disk, one partition covering it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/mem_disk.h"

static const size_t kPaddedSize = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t ss = (data[0] & 1) ? 4096 : 512;
    std::vector<uint8_t> image(data + 1, data + size);
    if ((data[0] & 2) && image.size() < kPaddedSize) image.resize(kPaddedSize, 0);
    disk_record* disk = mem_disk_new(image.data(), image.size(), ss);

    partition_record part;
    memset(&part, 0, sizeof part);
    part.part_size = image.size();
    check_NTFS(disk, &part, 2, 1);

    std::vector<uint8_t> bs(image.begin(), image.begin() + (image.size() < 512 ? image.size() : 512));
    bs.resize(512, 0);
    partition_record found;
    memset(&found, 0, sizeof found);
    recover_NTFS(disk, bs.data(), &found, 2, 1, 0);
    memset(&found, 0, sizeof found);
    found.part_offset = image.size() > 512 ? image.size() - 512 : 0;
    recover_NTFS(disk, bs.data(), &found, 2, 0, 1);

    // The whole input as one MFT record, exactly as long as the input.
    std::vector<uint8_t> record(data + 1, data + size);
    for (uint32_t type : {0x30u, 0x60u, 0x80u, 0x90u}) {
        partition_record p;
        memset(&p, 0, sizeof p);
        ntfs_mft_record_get_attr(record.data(), type, &p, record.data() + record.size(), 2, "x");
        ntfs_get_attr(record.data(), type, &p, record.data() + record.size(), 2, nullptr);
    }
    mem_disk_free(disk);
    return 0;
}
