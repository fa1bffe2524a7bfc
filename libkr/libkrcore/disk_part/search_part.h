// The lost-partition search: walks a whole disk for the boot sectors of FAT
// and NTFS file systems (and, on MBR disks, stray partition tables) and
// returns every partition it finds as a deleted record. Also the operations
// that turn a search result into a partition table.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status and sub-status texts of the search.
#define SEARCH_PART_STATUS "正在努力搜索分区痕迹"
#define SEARCH_PART_FOUND "搜索到一个分区. 大小为 %f GB."
#define SEARCH_PART_FOUND_FAT "搜索到一个FAT分区. 大小为 %f GB。"
#define SEARCH_PART_FOUND_NTFS "搜索到一个NTFS分区. 大小为 %f GB。"
#define SEARCH_PART_FOUND_AGAIN "搜索到一个分区. 大小为 %f GB。"

// known: partitions already known (their offsets seed the probes; not changed
// nor kept). fast_mode > 0 adds the NTFS re-search after the walk; aligned > 0
// adds the 1 MiB progressions. Returns a new ordered list owned by the caller,
// or null when nothing was found. Honours the progress record's stop flag
// (cleared again on return).
partition_list_node* search_part(disk_record* disk, const partition_list_node* known, int verbose, int dump,
                                 int fast_mode, int progress, int aligned);
partition_list_node* run_search_part(disk_record* disk, const partition_list_node* known, int verbose,
                                     int dump, int fast_mode, int progress, int aligned);
// buffer: 4096 bytes read at part->part_offset. 1 when part was filled from a
// FAT or NTFS boot sector, or from an MBR entry naming no known file system.
int search_type_0(const unsigned char* buffer, disk_record* disk, partition_record* part, int verbose, int dump);

// ---- from a search result to a table ----
// Frees the records of status 0; returns the list's new head.
partition_list_node* remove_deleted_records(partition_list_node* list);
// When part has status 2, every other record of status 2 becomes 1.
void set_single_bootable(partition_list_node* list, const partition_record* part);
// 0, -1 for a missing argument, -2 when the list is shorter than n (from 1).
int list_get_record(partition_list_node* list, partition_record** out, unsigned int n);
// direction 0 next status, 1 previous; -1 otherwise.
int step_partition_status(const disk_record* disk, partition_record* part, int direction);

typedef struct settable_type {
    uint32_t type;
    const char* name;
} settable_type;
// out: room for 256 entries. Returns the count.
int list_settable_types(const partition_record* part, settable_type* out);
int set_type_from_list(partition_record* part, int index, const settable_type* types);
int test_list_structure(const disk_record* disk, const partition_list_node* list);
// Replaces the list's extended records by one around its logical records
// (none when it holds no logical). max_ext: as large as the neighbours
// allow; else as small as the logicals allow. Returns the list's new head.
partition_list_node* add_ext_part_i386(const disk_record* disk, partition_list_node* list, int max_ext, int align,
                                       int verbose);
// Deleted records go, the rest are ordered, given an extended partition and
// numbered. Returns the list's new head.
partition_list_node* table_from_search(const disk_record* disk, partition_list_node* list);
// Extends every partition's end to the unit the partitions' alignment
// suggests and sets up the table structure. mode (may be null) gets 0 for
// sectors (mixed alignment), 1 for 1 MiB, 2 for cylinders. Returns the heads
// count that best explains the boundaries on an MBR disk, else 0; -1 for an
// empty list.
int align_search_result(const disk_record* disk, partition_list_node* list, int* mode);

#ifdef __cplusplus
}
#endif
