// The FAT boot-sector detector and FAT table routines over a memory disk made
// from the input. The first byte holds options: bit 0 picks 4096-byte sectors
// (else 512), bit 1 pads the disk with zeros to 64 KiB (so a seed need not
// carry its FATs' zeros); the rest is the disk, one partition covering it.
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
    check_FAT(disk, &part, 2);
    check_OS2MB(disk, &part, 1);

    // The sector as the lost-partition search hands it over, zero-padded.
    std::vector<uint8_t> bs(image.begin(), image.begin() + (image.size() < 2 * ss + 512 ? image.size() : 2 * ss + 512));
    bs.resize(2 * ss + 512, 0);
    partition_record found;
    memset(&found, 0, sizeof found);
    recover_FAT(disk, bs.data(), &found, 1, 1, 0);
    memset(&found, 0, sizeof found);
    found.part_offset = 3072;
    recover_FAT(disk, bs.data(), &found, 0, 0, 1);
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
    for (uint32_t c : {0u, 1u, 2u, 341u, g.no_of_cluster + 1, 0xFFFFFFFFu})
        get_next_cluster(disk, &part, g.upart_type, f.reserved, c);
    uint32_t next_free, free_count;
    fat32_free_info(disk, &part, f.reserved, g.no_of_cluster, &next_free, &free_count);
    fat32_get_prev_cluster(disk, &part, f.reserved, 3, g.no_of_cluster);
    comp_FAT(disk, &part, g.fat_length, f.reserved);
    set_next_cluster(disk, &part, g.upart_type, f.reserved, 2, 3);   // refused: the disk is read-only

    mem_disk_free(disk);
    return 0;
}
