// FAT12/16/32 boot sector: its layout as named offsets, the decoded fields and
// the derived geometry, and the routines that read and write single FAT entries.
// A boot sector is the raw bytes as read from the disk; it is only ever read
// through fat_boot_read and the field readers (little-endian, byte by byte).
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// The raw bytes of a FAT boot sector. A pointer to one addresses at least
// FAT_BOOT_SECTOR_SIZE bytes; the FAT32 FS-information readers need
// sector_size + FAT_BOOT_SECTOR_SIZE bytes (boot sector and the sector after it).
typedef unsigned char fat_boot_sector;

#define FAT_BOOT_SECTOR_SIZE 512u

// Byte offsets in the boot sector.
enum {
    FAT_BS_JUMP = 0,                // 3 bytes: EB xx 90, or E9 xx xx
    FAT_BS_BYTES_PER_SECTOR = 11,   // u16
    FAT_BS_SECTORS_PER_CLUSTER = 13,// u8
    FAT_BS_RESERVED = 14,           // u16: sectors before the first FAT
    FAT_BS_FATS = 16,               // u8: number of FAT copies
    FAT_BS_DIR_ENTRIES = 17,        // u16: root-directory entries (0 on FAT32)
    FAT_BS_SECTORS16 = 19,          // u16: total sectors (0 = use FAT_BS_TOTAL_SECT)
    FAT_BS_MEDIA = 21,              // u8: media descriptor
    FAT_BS_FAT_LENGTH = 22,         // u16: sectors per FAT (0 on FAT32)
    FAT_BS_SECS_TRACK = 24,         // u16
    FAT_BS_HEADS = 26,              // u16
    FAT_BS_HIDDEN = 28,             // u32
    FAT_BS_TOTAL_SECT = 32,         // u32: total sectors, 32-bit
    FAT_BS_FAT32_LENGTH = 36,       // u32: FAT32 sectors per FAT
    FAT_BS_EXT_SIGNATURE = 38,      // u8: FAT12/16 extended boot signature
    FAT_BS_FAT32_FLAGS = 40,        // u16
    FAT_BS_FAT32_VERSION = 42,      // 2 bytes: minor at 42, major at 43
    FAT_BS_LABEL = 43,              // 11 bytes: FAT12/16 volume label
    FAT_BS_ROOT_CLUSTER = 44,       // u32: FAT32 root-directory cluster
    FAT_BS_INFO_SECTOR = 48,        // u16: FAT32 FS-information sector
    FAT_BS_BACKUP_BOOT = 50,        // u16: FAT32 backup boot sector
    FAT_BS_FS_NAME = 54,            // 8 bytes: "FAT12   " / "FAT16   "
    FAT32_BS_LABEL = 71,            // 11 bytes: FAT32 volume label
    FAT32_BS_FS_NAME = 82,          // 8 bytes: "FAT32   "
    FAT_BS_SIGNATURE = 510,         // u16 0xAA55
};

// FAT32 FS-information sector, offsets inside that sector.
enum {
    FAT32_INFO_FREE_COUNT = 488,    // u32, 0xFFFFFFFF = uninitialised
    FAT32_INFO_NEXT_FREE = 492,     // u32, 0xFFFFFFFF = uninitialised
};

#define FAT_LABEL_LENGTH 11u
#define FAT32_UNINITIALISED 0xFFFFFFFFu
// A FAT32 entry holds 28 bits; no volume can have more clusters than this.
#define FAT32_MAX_CLUSTERS 0x0FFFFFF5u

// The fields of a boot sector, decoded.
typedef struct fat_boot_fields {
    uint8_t jump[3];
    uint32_t bytes_per_sector;
    uint32_t sectors_per_cluster;
    uint32_t reserved;
    uint32_t fats;
    uint32_t dir_entries;
    uint32_t sectors16;
    uint32_t media;
    uint32_t fat_length16;
    uint32_t secs_track;
    uint32_t heads;
    uint32_t hidden;
    uint32_t total_sect;
    uint32_t fat32_length;
    uint32_t ext_signature;
    uint32_t fat32_flags;
    uint32_t version_major;
    uint32_t version_minor;
    uint32_t root_cluster;
    uint32_t info_sector;
    uint32_t backup_boot;
    uint32_t signature;
} fat_boot_fields;

// Geometry derived from the fields; counts in sectors from the volume start.
typedef struct fat_geometry {
    uint32_t fat_length;            // 16-bit sectors per FAT, else the FAT32 one
    uint32_t sectors;               // 16-bit total, else the 32-bit total
    uint32_t start_fat1;
    uint32_t start_fat2;
    uint32_t root_dir_sectors;
    uint64_t start_data;
    uint32_t no_of_cluster;         // low 32 bits of (sectors - start_data) / spc, mod 2^64
    uint64_t end_data;
    int upart_type;                 // UP_FAT12, UP_FAT16 or UP_FAT32 from no_of_cluster
    uint32_t calculated_fat_length; // the FAT length the cluster count needs (32-bit formulas)
    uint64_t start_rootdir;
    int data_past_end;              // 1 when start_data >= sectors (no data area; count wrapped)
} fat_geometry;

// Decodes the first FAT_BOOT_SECTOR_SIZE bytes of bs.
void fat_boot_read(const fat_boot_sector* bs, fat_boot_fields* out);
// Derives the geometry. Returns 0 when it is usable (bytes per sector and sectors
// per cluster non-zero, data area inside the volume), 1 otherwise; out is filled
// either way (with zero where a division by zero would be needed).
int fat_geometry_compute(const fat_boot_fields* f, fat_geometry* out);

// Field readers.
uint32_t fat_bytes_per_sector(const fat_boot_sector* bs);
uint32_t fat_root_entries(const fat_boot_sector* bs);
uint32_t fat_total_sectors16(const fat_boot_sector* bs);
uint32_t fat_sectors_per_cluster(const fat_boot_sector* bs);
// bs must hold sector_size + 512 bytes.
uint32_t fat32_free_count(const fat_boot_sector* bs, uint32_t sector_size);
uint32_t fat32_next_free(const fat_boot_sector* bs, uint32_t sector_size);

// One FAT entry of cluster (fat_kind UP_FAT12/16/32); fat_start_sector counts
// from the volume start in disk sectors. 0 on a read error or unknown kind.
uint32_t get_next_cluster(disk_record* disk, const partition_record* part, int fat_kind,
                          uint32_t fat_start_sector, uint32_t cluster);
// Stores value as the entry of cluster through the disk's pwrite (refused on a
// read-only disk). 0 on success, 1 on failure.
int set_next_cluster(disk_record* disk, const partition_record* part, int fat_kind,
                     uint32_t fat_start_sector, uint32_t cluster, uint32_t value);
// First cluster 2..no_of_cluster+1 whose FAT32 entry is cluster; 0 when none or
// on a read error. The scan stops at the end of the partition.
uint32_t fat32_get_prev_cluster(disk_record* disk, const partition_record* part,
                                uint32_t fat_start_sector, uint32_t cluster, uint32_t no_of_cluster);
// Counts the free FAT32 entries 2..no_of_cluster+1 and finds the first. 0 on
// success; 1 on a read error with both outputs 0xFFFFFFFF.
int fat32_free_info(disk_record* disk, const partition_record* part, uint32_t fat_start_sector,
                    uint32_t no_of_cluster, uint32_t* next_free, uint32_t* free_count);
// 0 when the first min(fat_length, 1000) sectors of FAT 1 and FAT 2 agree.
int comp_FAT(disk_record* disk, const partition_record* part, uint32_t fat_length, uint32_t start_fat1);

// Result of fat_chain_walk.
enum {
    FAT_CHAIN_END = 0,        // an end-of-chain mark was reached
    FAT_CHAIN_FULL = 1,       // the output array is full
    FAT_CHAIN_BAD = 2,        // free, bad or out-of-range entry inside the chain
    FAT_CHAIN_LOOP = 3,       // longer than the volume has clusters: a cycle
    FAT_CHAIN_READ_ERROR = 4,
};
// Follows a chain from first_cluster, storing each cluster (first included) in
// clusters[0..max_clusters-1]. Every cluster must lie in 2..no_of_cluster+1,
// and the walk never takes more than no_of_cluster steps. *count gets the number
// stored; the result is one of FAT_CHAIN_*.
int fat_chain_walk(disk_record* disk, const partition_record* part, int fat_kind,
                   uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t first_cluster,
                   uint32_t* clusters, uint32_t max_clusters, uint32_t* count);

// The fields to the core log at level 8; bs must hold sector_size + 512 bytes
// when upart_type is UP_FAT32. Returns 0.
int fat_log_boot_sector(const fat_boot_sector* bs, int upart_type, uint32_t sector_size);
// Both sectors side by side; 1 for an unknown upart_type.
int fat_log_boot_sector_pair(const fat_boot_sector* bs1, const fat_boot_sector* bs2, int upart_type,
                             uint32_t sector_size);

#ifdef __cplusplus
}
#endif
