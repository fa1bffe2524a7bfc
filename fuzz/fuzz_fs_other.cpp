// The btrfs, cramfs, GFS2, ISO9660, HPFS and NetWare detectors over a memory
// disk. The first byte holds options: bit 0 picks 4096-byte sectors (else
// 512); bits 2-3 place the rest of the input at byte 0, 512, 32768 or 65536 of
// a zeroed 72 KiB disk (where the detectors look), so seeds stay small.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "libkrcore/disk_part/fs_detectors.h"

static const size_t kDiskSize = 72 * 1024;
static const size_t kPlaces[4] = {0, 512, 32768, 65536};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t ss = (data[0] & 1) ? 4096 : 512;
    const size_t at = kPlaces[(data[0] >> 2) & 3];
    std::vector<uint8_t> image(kDiskSize, 0);
    const size_t n = size - 1 < kDiskSize - at ? size - 1 : kDiskSize - at;
    memcpy(&image[at], data + 1, n);
    disk_record* disk = mem_disk_new(image.data(), image.size(), ss);

    partition_record part = ZeroRecord();
    check_linux_fs(disk, &part, 1);
    check_ISO(disk, &part);
    check_HPFS(disk, &part, 1);
    check_netware(disk, &part);

    // The recover_ routines on the structure as a search would hand it over.
    std::vector<uint8_t> buffer(data + 1, data + 1 + n);
    buffer.resize(4096, 0);
    partition_record found = ZeroRecord();
    recover_btrfs(disk, buffer.data(), &found, 1, 1);
    recover_cramfs(disk, buffer.data(), &found, 1, 1);
    recover_GFS2(disk, buffer.data(), &found, 1);
    recover_ISO(disk, buffer.data(), &found, 1, 1);
    recover_HPFS(disk, buffer.data(), &found, 1);
    recover_netware(disk, buffer.data(), &found);
    set_cramfs_info(buffer.data(), &found);
    mem_disk_free(disk);
    return 0;
}
