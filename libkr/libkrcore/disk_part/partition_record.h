// The plain record of one partition, the ordered partition lists, and the
// arithmetic between byte offsets and cylinder/head/sector positions.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// partition_record.status
enum {
    STATUS_DELETED = 0,
    STATUS_PRIM = 1,
    STATUS_PRIM_BOOT = 2,
    STATUS_LOG = 3,
    STATUS_EXT = 4,
    STATUS_EXT_IN_EXT = 5,
};

// partition_record.upart_type: file-system kind codes
enum {
    UP_UNK = 0,
    UP_BTRFS = 2,
    UP_CRAMFS = 3,
    UP_EXFAT = 4,
    UP_EXTENDED = 8,
    UP_FAT12 = 9,
    UP_FAT16 = 10,
    UP_FAT32 = 11,
    UP_GFS2 = 14,
    UP_HPFS = 18,
    UP_ISO = 19,
    UP_NETWARE = 28,
    UP_NTFS = 29,
    UP_OS2MB = 31,
};

#define PARTITION_NO_ORDER 255

typedef struct partition_record {
    char fs_label[80];
    char name_text[112];      // GPT name as UTF-8: 36 units of up to 3 bytes, terminated
    char info_text[80];
    uint64_t part_offset;     // first byte on the disk
    uint64_t part_size;       // bytes
    uint64_t boot_origin;     // offset in the partition of the primary boot sector/superblock
    uint64_t boot_offset;     // offset of the copy it was found through; 0 = primary
    uint32_t boot_size;
    uint32_t fs_block_size;   // cluster/block size in bytes when known
    uint8_t part_guid[16];
    uint8_t part_type_guid[16];
    uint32_t part_type_mbr;
    uint32_t upart_type;
    uint32_t status;
    uint32_t order;           // 255 = none
    uint32_t error_code;
    const partition_scheme* scheme;
} partition_record;

typedef struct partition_list_node {
    partition_record* part;
    struct partition_list_node* prev;
    struct partition_list_node* next;
    int to_be_removed;
} partition_list_node;

typedef struct chs_position {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;          // from 1
} chs_position;

void partition_record_reset(partition_record* part, const partition_scheme* scheme);
partition_record* partition_record_new(const partition_scheme* scheme);
void partition_record_copy(partition_record* dst, const partition_record* src);
void guid_copy(uint8_t* dst, const uint8_t* src);
partition_list_node* partition_list_node_new(partition_record* part);

partition_list_node* partition_list_insert(partition_list_node* list, partition_record* part, int force,
                                           int* duplicate);
partition_list_node* partition_list_copy_non_deleted(partition_list_node* list);
partition_list_node* partition_list_sort_unique(partition_list_node* list);
int partition_list_overlap(const partition_list_node* list);
void partition_list_free(partition_list_node* list);
void partition_list_free_nodes(partition_list_node* list);

uint32_t offset_to_sector(const disk_record* disk, uint64_t offset);
uint32_t offset_to_head(const disk_record* disk, uint64_t offset);
uint32_t offset_to_cylinder(const disk_record* disk, uint64_t offset);
void offset_to_chs(const disk_record* disk, uint64_t offset, chs_position* out);
uint32_t chs_to_lba(const disk_record* disk, uint32_t cylinder, uint32_t head, uint32_t sector);
uint64_t chs_to_offset(const disk_record* disk, const chs_position* chs);
void size_to_unit_text(uint64_t size, char* out);   // out: at least 32 bytes
void choose_display_unit(disk_record* disk);
uint32_t get_geometry_from_list_part(const disk_record* disk, const partition_list_node* list, int verbose);
uint32_t get_geometry_from_list_part_aux(const disk_record* disk, const partition_list_node* list,
                                         int verbose);

#ifdef __cplusplus
}
#endif
