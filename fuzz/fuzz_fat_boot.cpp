// The FAT boot-sector detector and FAT table routines over a memory disk made
// from the input. The first byte holds options: bit 0 picks 4096-byte sectors
// (else 512), bit 1 pads the disk with zeros to 64 KiB (so a seed need not
// carry its FATs' zeros); the rest is the disk, one partition covering it.
// Chains must stay inside the volume's clusters and labels sound.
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
    const uint32_t ss = input.sector_size;

    partition_record part = ZeroRecord(input.size);
    check_FAT(disk, &part, 2);
    FuzzCheckRecordTexts(&part);
    check_OS2MB(disk, &part, 1);

    std::vector<uint8_t> bs = input.Prefix(2 * ss + 512);
    partition_record found = ZeroRecord();
    recover_FAT(disk, bs.data(), &found, 1, 1, 0);
    FuzzCheckRecordTexts(&found);
    found = ZeroRecord(0, 3072);
    recover_FAT(disk, bs.data(), &found, 0, 0, 1);
    FuzzCheckRecordTexts(&found);
    fat_log_boot_sector(bs.data(), UP_FAT32, ss);
    fat_log_boot_sector_pair(bs.data(), bs.data(), UP_FAT16, ss);

    fat_boot_fields f;
    fat_geometry g;
    fat_boot_read(bs.data(), &f);
    fat_geometry_compute(&f, &g);
    uint32_t chain[256];
    uint32_t count = 0;
    const uint32_t first = g.upart_type == UP_FAT32 ? f.root_cluster : 2;
    fat_chain_walk(disk, &part, g.upart_type, f.reserved, g.no_of_cluster, first, chain, 256, &count);
    // Every cluster handed over lies in 2 .. clusters + 1.
    FUZZ_CONTRACT(count <= 256);
    for (uint32_t i = 0; i < count; i++) FUZZ_CONTRACT(chain[i] >= 2 && chain[i] <= (uint64_t)g.no_of_cluster + 1);
    for (uint32_t c : {0u, 1u, 2u, 341u, g.no_of_cluster + 1, 0xFFFFFFFFu})
        get_next_cluster(disk, &part, g.upart_type, f.reserved, c);
    uint32_t next_free, free_count;
    fat32_free_info(disk, &part, f.reserved, g.no_of_cluster, &next_free, &free_count);
    fat32_get_prev_cluster(disk, &part, f.reserved, 3, g.no_of_cluster);
    comp_FAT(disk, &part, g.fat_length, f.reserved);
    set_next_cluster(disk, &part, g.upart_type, f.reserved, 2, 3);   // refused: the disk is read-only
    return 0;
}
