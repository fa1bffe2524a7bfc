// The exFAT boot-sector detector and cluster routines over a memory disk made
// from the input. The first byte holds options: bit 0 picks 4096-byte sectors
// (else 512), bit 1 pads the disk with zeros to 64 KiB; the rest is the disk.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_support.h"
#include "libkrcore/disk_part/exfat_boot.h"
#include "libkrcore/disk_part/fs_detectors.h"

static const size_t kPaddedSize = 64 * 1024;
static const uint32_t kReadLimit = 1u << 20;   // clusters read here; larger ones only get their offsets

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzDisk input(data, size, kPaddedSize);
    disk_record* disk = input.disk;

    partition_record part = ZeroRecord(input.size);
    check_exFAT(disk, &part);
    FuzzCheckRecordTexts(&part);

    std::vector<uint8_t> bs = input.Prefix(512);
    partition_record found = ZeroRecord(0, 12 * 512);
    recover_exFAT(disk, bs.data(), &found);
    FuzzCheckRecordTexts(&found);

    const uint32_t root = (uint32_t)bs[EXFAT_BS_ROOT_CLUSTER] | ((uint32_t)bs[EXFAT_BS_ROOT_CLUSTER + 1] << 8);
    for (uint32_t c : {0u, 1u, 2u, root, 0xFFFFFFFFu}) exfat_cluster_to_offset(bs.data(), c);
    const uint32_t cs = exfat_cluster_size(bs.data());
    if (cs != 0 && cs <= kReadLimit) {
        std::vector<uint8_t> cluster(cs);
        exfat_read_cluster(disk, &part, bs.data(), cluster.data(), root);
        exfat_read_cluster(disk, &part, bs.data(), cluster.data(), 2);
    }
    const uint32_t fat = bs[EXFAT_BS_FAT_OFFSET] | (bs[EXFAT_BS_FAT_OFFSET + 1] << 8);
    const uint32_t clusters = bs[EXFAT_BS_CLUSTER_COUNT] | (bs[EXFAT_BS_CLUSTER_COUNT + 1] << 8) |
                              ((uint32_t)bs[EXFAT_BS_CLUSTER_COUNT + 2] << 16);
    uint32_t chain[64];
    uint32_t count = 0;
    fat_chain_walk(disk, &part, UP_FAT32, fat, clusters, root, chain, 64, &count);
    return 0;
}
