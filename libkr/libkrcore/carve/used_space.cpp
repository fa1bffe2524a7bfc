// The used-space removers. They read the allocation structures in large
// chunks and turn runs of allocated clusters into one removal each; every
// size and shift from the boot sector is checked before it divides, shifts
// or sizes a buffer.
#include "libkrcore/carve/used_space.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/ntfs_lister.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/exfat_boot.h"
#include "libkrcore/disk_part/fat_boot_sector.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// Bytes of an allocation table or bitmap read at once.
const uint32_t kTableChunk = 1024 * 1024;

// Short reads and negative returns both count as failure.
bool read_exact(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    return disk->pread(disk, buffer, count, offset) == static_cast<int>(count);
}

using krntfs::LoadLE16;
using krntfs::LoadLE32;
using krntfs::LoadLE64;

// The FAT walk shared by the three variants: entries 2 .. no_of_cluster + 1,
// read chunk by chunk (a failed read counts as free clusters).
void fat_walk(disk_record* disk, const partition_record* part, search_space_entry* head, int kind,
              uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data, uint32_t spc, uint32_t ss) {
    // A zero sector or cluster size would otherwise make cluster_bytes 0 and divide by zero below.
    if (ss == 0 || spc == 0) return;
    const uint64_t cluster_bytes = static_cast<uint64_t>(spc) * ss;
    // Both are device offsets: the data area and the first FAT, counted in sectors from the
    // partition's start.
    const uint64_t data_start = part->part_offset + static_cast<uint64_t>(start_data) * ss;
    const uint64_t fat_offset = part->part_offset + static_cast<uint64_t>(fat_start_sector) * ss;
    // Bytes per group of entries that never straddles a chunk: FAT12 packs two in three bytes.
    const uint32_t group_bytes = kind == UP_FAT12 ? 3 : kind == UP_FAT16 ? 2 : 4;
    const uint32_t group_entries = kind == UP_FAT12 ? 2 : 1;
    // Clusters are numbered from 2, so the last entry is no_of_cluster + 1.
    uint64_t last = static_cast<uint64_t>(no_of_cluster) + 1;
    // Clusters past the partition's end hold nothing of its search space.
    const uint64_t part_end = part->part_offset + part->part_size;
    if (part_end <= data_start) return;
    // Clusters that start past the partition's end are dropped. Example: 10000 bytes from the data
    // area to the end with 4096-byte clusters hold 3 clusters (rounded up), so last becomes 4.
    last = std::min<uint64_t>(last, (part_end - data_start + cluster_bytes - 1) / cluster_bytes + 1);
    if (last < 2) return;
    // No bigger a buffer than the entries need.
    const uint64_t table_bytes = (last + 1) / group_entries * group_bytes + group_bytes;
    // At most 1 MiB, rounded down to whole groups so a FAT12 pair never splits across reads.
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kTableChunk, table_bytes)) / group_bytes * group_bytes;
    std::vector<unsigned char> buffer(chunk);
    UsedRangeSink sink(head);
    uint64_t chunk_first = UINT64_MAX;   // first entry number in the buffer
    // For FAT12 this is even, so chunk_first is even and every chunk starts at a pair boundary.
    const uint64_t entries_per_chunk = static_cast<uint64_t>(chunk / group_bytes) * group_entries;
    for (uint64_t j = 2; j <= last; ++j) {
        if (chunk_first == UINT64_MAX || j >= chunk_first + entries_per_chunk) {
            // A stop leaves the rest of the table unread; the run takes the request.
            if (g_TaskStatus.GetStopFlag()) return;
            g_TaskStatus.SetDone(data_start - part->part_offset + (j - 2) * cluster_bytes);
            // Entries 0 and 1 are read with the first chunk but never examined.
            chunk_first = j / entries_per_chunk * entries_per_chunk;
            const uint64_t at = fat_offset + chunk_first / group_entries * group_bytes;
            const int got = disk->pread(disk, buffer.data(), chunk, at);
            const uint32_t valid = got > 0 ? static_cast<uint32_t>(got) : 0;
            // The unread tail is zeroed, so its entries count as free and nothing is removed for
            // them.
            if (valid < chunk) std::memset(buffer.data() + valid, 0, chunk - valid);
        }
        const uint64_t k = j - chunk_first;
        uint32_t entry;
        if (kind == UP_FAT12) {
            // FAT12 entry k starts at byte k * 1.5: odd entries take the upper 12 bits of the
            // 16-bit word, even ones the lower. Example: k 3 reads bytes 4 and 5 and shifts right
            // by 4. j and k share parity because chunk_first is even.
            const uint64_t b = k + k / 2;
            entry = LoadLE16(&buffer[b]);
            entry = (j & 1) ? entry >> 4 : entry & 0xFFF;
        } else if (kind == UP_FAT16) {
            entry = LoadLE16(&buffer[k * 2]);
        } else {
            // The top four bits of a FAT32 entry are masked off.
            entry = LoadLE32(&buffer[k * 4]) & 0x0FFFFFFF;
        }
        // Any nonzero entry, whatever its value, is taken as used and its cluster handed to the
        // sink.
        if (entry != 0) sink.Add(data_start + (j - 2) * cluster_bytes, cluster_bytes);
    }
}

}  // namespace

// Bit i, least significant first in each byte, marks the cluster at base + i * cluster_size. Whole
// 64-bit words are tested at once when 64 bits remain: all clear skips them, all set adds one
// range of 64 clusters; mixed words and a tail under 64 bits go bit by bit.
void feed_bitmap(UsedRangeSink& sink, const unsigned char* bits, uint64_t bit_count, uint64_t base,
                 uint64_t cluster_size) {
    uint64_t i = 0;
    while (i < bit_count) {
        if (i % 64 == 0 && bit_count - i >= 64) {
            const uint64_t word = LoadLE64(bits + i / 8);
            if (word == 0) {
                i += 64;
                continue;
            }
            if (word == ~0ULL) {
                sink.Add(base + i * cluster_size, 64 * cluster_size);
                i += 64;
                continue;
            }
        }
        if (bits[i / 8] & (1u << (i % 8))) sink.Add(base + i * cluster_size, cluster_size);
        ++i;
    }
}

namespace {
// FAT12 and FAT16 also give up their reserved sectors, FATs and root folder.
void fat_small_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                 int kind, uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                                 uint32_t sectors_per_cluster, uint32_t sector_size) {
    clog_print(2, kind == UP_FAT12 ? "fat12_remove_used_space\n" : "fat16_remove_used_space\n");
    // Everything before the data area (reserved sectors, FATs and root folder) is removed.
    // Example: start_data 100 with 512-byte sectors removes the partition's first 51200 bytes.
    search_space_remove_range(head, part->part_offset,
                              part->part_offset + static_cast<uint64_t>(start_data) * sector_size - 1);
    fat_walk(disk, part, head, kind, fat_start_sector, no_of_cluster, start_data, sectors_per_cluster, sector_size);
}
}  // namespace

void fat12_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size) {
    fat_small_remove_used_space(disk, part, head, UP_FAT12, fat_start_sector, no_of_cluster, start_data,
                                sectors_per_cluster, sector_size);
}

void fat16_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size) {
    fat_small_remove_used_space(disk, part, head, UP_FAT16, fat_start_sector, no_of_cluster, start_data,
                                sectors_per_cluster, sector_size);
}

// FAT32 removes only allocated clusters, with no area before the data removed first.
void fat32_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size) {
    clog_print(2, "fat32_remove_used_space\n");
    fat_walk(disk, part, head, UP_FAT32, fat_start_sector, no_of_cluster, start_data, sectors_per_cluster,
             sector_size);
}

// Reads three sectors at the partition start; the walk uses the boot sector's own bytes per sector
// and the reserved count as the first FAT's sector. Returns the cluster size, or 0 on the early
// failures below.
uint32_t fat_family_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                      uint64_t* grid_alignment) {
    const uint32_t ss = disk->sector_size ? disk->sector_size : 512;
    // Keeps the three-sector buffer bounded.
    if (ss > 65536) return 0;
    std::vector<unsigned char> sector(3 * ss);
    if (!read_exact(disk, sector.data(), 3 * ss, part->part_offset)) return 0;
    fat_boot_fields f;
    fat_boot_read(sector.data(), &f);
    fat_geometry g;
    // A damaged boot sector (no sector or cluster size, data area past the
    // end) removes nothing: the block size is then detected instead.
    if (fat_geometry_compute(&f, &g) != 0 || g.start_data > UINT32_MAX) return 0;
    const uint32_t start_data = static_cast<uint32_t>(g.start_data);
    // The FAT holds so many entries; entries beyond it are not the FAT's.
    const uint64_t fat_bytes = static_cast<uint64_t>(g.fat_length) * f.bytes_per_sector;
    // FAT12 packs two entries in three bytes, FAT16 uses two bytes each, FAT32 four. Example:
    // FAT16 with fat_length 256 and 512-byte sectors holds 65536 entries, so at most 65534
    // clusters are walked.
    uint64_t fat_entries = part->upart_type == UP_FAT12 ? fat_bytes * 2 / 3
                           : part->upart_type == UP_FAT16 ? fat_bytes / 2 : fat_bytes / 4;
    uint32_t clusters = g.no_of_cluster;
    if (fat_entries < 2) return 0;
    if (static_cast<uint64_t>(clusters) + 2 > fat_entries) clusters = static_cast<uint32_t>(fat_entries - 2);
    switch (part->upart_type) {
    case UP_FAT12:
        fat12_remove_used_space(disk, part, head, f.reserved, clusters, start_data, f.sectors_per_cluster,
                                f.bytes_per_sector);
        break;
    case UP_FAT16:
        fat16_remove_used_space(disk, part, head, f.reserved, clusters, start_data, f.sectors_per_cluster,
                                f.bytes_per_sector);
        break;
    case UP_FAT32:
        fat32_remove_used_space(disk, part, head, f.reserved, clusters, start_data, f.sectors_per_cluster,
                                f.bytes_per_sector);
        break;
    default:
        break;
    }
    const uint32_t cluster_size = f.bytes_per_sector * f.sectors_per_cluster;
    // Where the cluster grid falls on the device. Example: part_offset 1048576, start_data 2081
    // and 512-byte sectors put the data area at 2114048, which is 512 modulo a 4096-byte cluster.
    if (grid_alignment && cluster_size)
        *grid_alignment = (part->part_offset + static_cast<uint64_t>(start_data) * f.bytes_per_sector) % cluster_size;
    return cluster_size;
}

// Scans whole 32-byte directory entries for the first with type 0x81, the exFAT allocation bitmap
// entry; a trailing part under 32 bytes is not examined.
const unsigned char* exfat_find_bitmap_entry(const unsigned char* cluster, uint32_t length) {
    for (uint32_t at = 0; at < length && length - at >= 32; at += 32)
        if (cluster[at] == 0x81) return cluster + at;
    return nullptr;
}

uint32_t exfat_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                 uint64_t* grid_alignment) {
    unsigned char boot[512];
    if (!read_exact(disk, boot, sizeof boot, part->part_offset)) {
        clog_print(128, "Can't read exFAT boot sector.\n");
        return 0;
    }
    const uint32_t cluster_size = exfat_cluster_size(boot);
    // Offset of cluster 2 from the partition's start; bit 0 of the bitmap describes this cluster.
    const uint64_t heap = exfat_cluster_to_offset(boot, 2);
    if (cluster_size == 0 || heap == EXFAT_BAD_OFFSET) {
        clog_print(128, "exFAT: Can't root directory cluster.\n");
        return 0;
    }
    std::vector<unsigned char> buffer(cluster_size);
    if (exfat_read_cluster(disk, part, boot, buffer.data(), LoadLE32(boot + EXFAT_BS_ROOT_CLUSTER)) != 0) {
        clog_print(128, "exFAT: Can't root directory cluster.\n");
        return 0;
    }
    const unsigned char* entry = exfat_find_bitmap_entry(buffer.data(), cluster_size);
    if (!entry) {
        clog_print(128, "exFAT: Can't find bitmap.\n");
        return 0;
    }
    // The bitmap's first cluster, a 32-bit value at byte 20 of the entry.
    uint32_t bitmap_cluster = LoadLE32(entry + 20);
    clog_print(2, "exfat_remove_used_space\n");
    // No more clusters than the heap has room for inside the partition.
    uint64_t count = LoadLE32(boot + EXFAT_BS_CLUSTER_COUNT);
    // The boot sector's cluster count is capped at what fits between the heap and the partition's
    // end.
    const uint64_t room = part->part_size > heap ? (part->part_size - heap) / cluster_size : 0;
    count = std::min(count, room);
    // Eight clusters per bitmap byte: with 4096-byte clusters one bitmap cluster, one pass of the
    // loop, covers 32768 clusters.
    const uint64_t bits_per_cluster = 8ull * cluster_size;
    const uint32_t fat_start = LoadLE32(boot + EXFAT_BS_FAT_OFFSET);
    UsedRangeSink sink(head);
    for (uint64_t done = 0; done < count; done += bits_per_cluster) {
        if (g_TaskStatus.GetStopFlag()) break;
        g_TaskStatus.SetDone(heap + done * cluster_size);
        if (exfat_read_cluster(disk, part, boot, buffer.data(), bitmap_cluster) != 0)
            std::memset(buffer.data(), 0, cluster_size);   // unreadable: taken as free
        // The next bitmap cluster comes from the FAT chain, read as 32-bit entries from the boot
        // sector's FAT offset.
        bitmap_cluster = get_next_cluster(disk, part, UP_FAT32, fat_start, bitmap_cluster);
        // The last pass feeds only the bits of clusters that exist.
        const uint64_t bits = std::min(bits_per_cluster, count - done);
        feed_bitmap(sink, buffer.data(), bits, part->part_offset + heap + done * cluster_size, cluster_size);
    }
    sink.Flush();
    // Cluster 2 begins the grid, so the alignment is the heap's device offset modulo the cluster
    // size.
    if (grid_alignment) *grid_alignment = (part->part_offset + heap) % cluster_size;
    return cluster_size;
}

// Opens the volume through the lister only to reach the $Bitmap attribute; geometry comes from the
// boot sector itself. Returns the cluster size, or 0 when the volume, the boot sector or the
// bitmap cannot be used.
uint32_t ntfs_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                uint64_t* grid_alignment) {
    dir_lister lister;
    std::memset(&lister, 0, sizeof lister);
    if (ntfs_lister_open(disk, const_cast<partition_record*>(part), &lister, 0) != 0) {
        clog_print(128, "Can't open filesystem. Filesystem seems damaged.\n");
        return 0;
    }
    // Closes the lister on every return after a successful open; a failed open leaves nothing to
    // close.
    struct Closer {
        dir_lister* l;
        ~Closer() { l->close_op(l); }
    } closer{&lister};
    clog_print(2, "ntfs_remove_used_space\n");
    unsigned char boot[512];
    if (!read_exact(disk, boot, sizeof boot, part->part_offset)) return 0;
    // Sectors per cluster is the byte at 13 and the total sector count the 64-bit value at 40;
    // that count is capped by the partition size.
    const uint32_t bps = ntfs_bytes_per_sector(boot);
    const uint32_t spc = boot[13];
    const uint32_t cluster_size = bps * spc;
    if (cluster_size == 0) return 0;
    const uint64_t total_sectors = LoadLE64(boot + 40);
    const uint64_t sectors = std::min(total_sectors, part->part_size / bps);
    const uint64_t clusters = sectors / spc;
    auto* vol = static_cast<ntfs_volume*>(ntfs_lister_volume(&lister));
    ntfs_attr* na = vol && vol->lcnbmp_ni ? ntfs_attr_open(vol->lcnbmp_ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
    if (!na) {
        clog_print(128, "Couldn't open $Bitmap\n");
        return 0;
    }
    // Declared after closer, so it is destroyed first and the attribute is closed before the
    // lister.
    struct AttrCloser {
        ntfs_attr* a;
        ~AttrCloser() { ntfs_attr_close(a); }
    } attr_closer{na};
    std::vector<unsigned char> window(kTableChunk);
    const uint64_t bits_per_window = 8ull * kTableChunk;
    UsedRangeSink sink(head);
    for (uint64_t first = 0; first < clusters; first += bits_per_window) {
        if (g_TaskStatus.GetStopFlag()) break;
        g_TaskStatus.SetDone(first * cluster_size);
        // Zeroing first makes bytes a short read leaves unfilled count as free clusters.
        std::memset(window.data(), 0, window.size());
        // Reads at byte first / 8; each 1 MiB window covers 8388608 clusters, 32 GiB with
        // 4096-byte clusters.
        const s64 got = krntfs::NTFSAttrPRead(na, static_cast<s64>(first / 8), static_cast<s64>(window.size()),
                                              window.data());
        // A failed read discards what the sink still holds and reports 0.
        if (got < 0) {
            clog_print(128, "Couldn't read $Bitmap\n");
            sink.Drop();
            return 0;
        }
        const uint64_t bits = std::min(bits_per_window, clusters - first);
        feed_bitmap(sink, window.data(), bits, part->part_offset + first * cluster_size, cluster_size);
    }
    sink.Flush();
    // Cluster 0 starts at the partition's start.
    if (grid_alignment) *grid_alignment = part->part_offset % cluster_size;
    return cluster_size;
}

// Returns the filesystem's cluster size with grid_alignment set, or 0 for other partition types
// and on failure.
uint32_t remove_used_space_by_fs(disk_record* disk, const partition_record* part, search_space_entry* head,
                                 uint64_t* grid_alignment) {
    // Progress in bytes of the partition covered by the walk.
    carve_pre_pass_begin(part->part_size);
    switch (part->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
        return fat_family_remove_used_space(disk, part, head, grid_alignment);
    case UP_EXFAT:
        return exfat_remove_used_space(disk, part, head, grid_alignment);
    case UP_NTFS:
        return ntfs_remove_used_space(disk, part, head, grid_alignment);
    default:
        return 0;
    }
}
