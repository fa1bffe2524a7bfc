// A partition-table scheme (MBR, GPT, none) is one constant table of operations;
// callers reach a scheme's work only through it. Also the disk/partition API
// built on the schemes: scheme detection and reading a disk's table.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct disk_geometry {
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectors_per_track;
    uint32_t bytes_per_sector;
} disk_geometry;

struct partition_scheme {
    const char* display_name;     // "Intel", "EFI GPT", "None"
    const char* option_name;      // "partition_i386", ...
    const char* status_legend;    // may be null
    // New ordered list owned by the caller; null = no table of this scheme.
    partition_list_node* (*read_table)(disk_record* disk, int verbose, int save_header);
    int (*write_table)(disk_record* disk, const partition_list_node* list, int dry_run, int verbose);
    partition_list_node* (*number_partitions)(const disk_record* disk, partition_list_node* list);
    int (*geometry_from_table)(const unsigned char* sector, int verbose, disk_geometry* out);
    // 0 = a file system was recognised and the record filled.
    int (*check_partition)(disk_record* disk, int verbose, partition_record* part, int save_header);
    int (*write_boot_code)(disk_record* disk);
    void (*previous_status)(const disk_record* disk, partition_record* part);
    void (*next_status)(const disk_record* disk, partition_record* part);
    int (*test_structure)(const partition_list_node* list);   // 0 = valid table
    uint32_t (*get_type)(const partition_record* part);
    int (*set_type)(partition_record* part, uint32_t type);
    void (*init_structure)(const disk_record* disk, partition_list_node* list, int verbose);
    int (*clear_list)(disk_record* disk);
    const char* (*type_name)(const partition_record* part);
    int (*is_known_type)(const partition_record* part);
};

extern const partition_scheme partition_i386;
extern const partition_scheme partition_gpt;
extern const partition_scheme partition_none;

void detect_partition_scheme(disk_record* disk);
partition_list_node* read_partition_table(disk_record* disk);
partition_list_node* read_partition_table_auto(disk_record* disk);
disk_record* update_geometry_from_table(disk_record* disk, const unsigned char* sector, int verbose);
void refresh_disk_geometry(disk_record* disk, int use_first_head);
void refresh_disk_list_geometry(disk_list_node* list, int use_first_head);
disk_list_node* enumerate_disks_rw(disk_list_node* list);
disk_list_node* enumerate_disks_ro(disk_list_node* list);
int print_disk_list(disk_list_node* list, int selected);
int print_partition_list(disk_record* disk, const partition_list_node* list, int selected);
unsigned char* read_boot_sector(disk_record* disk, const partition_record* part);
uint32_t compare_part_serial(disk_record* disk, const partition_record* part);

#ifdef __cplusplus
}
#endif
