// The search space of one carving run: ascending, non-overlapping byte ranges
// of the device still to examine. Entries that begin at a found header are
// tagged with the header's format, and ranges taken as file data carry a data
// flag, so a finished file can be cut out and the search resumed behind it.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

struct search_space_entry {
    td_list_link link;
    uint64_t start;      // device byte offset of the first byte
    uint64_t end;        // of the last byte, inclusive
    format_stat* stat;   // format of a header found at start, or null
    uint32_t data;       // 1 when the range became file data
};

inline search_space_entry* search_space_next(search_space_entry* e) {
    return td_list_entry<search_space_entry>(e->link.next);
}
inline search_space_entry* search_space_prev(search_space_entry* e) {
    return td_list_entry<search_space_entry>(e->link.previous);
}

void search_space_head_init(search_space_entry* head);
// [part_offset, part_offset + part_size - 1], cut at the disk's usable and device size.
void search_space_init_partition(search_space_entry* head, const disk_record* disk, const partition_record* part);
// [0, device_size - 1].
void search_space_init_disk(search_space_entry* head, const disk_record* disk);
// Removes [start, end] (inclusive); nothing when start > end.
void search_space_remove_range(search_space_entry* head, uint64_t start, uint64_t end);
// Tags offset as a header of stat; the entry that now begins at offset.
search_space_entry* search_space_mark_header(search_space_entry* current, uint64_t offset, format_stat* stat);
// Marks the block at offset as data; the entry that now holds offset.
search_space_entry* file_add_data(search_space_entry* current, uint64_t offset, uint32_t data);
void search_space_next_block(search_space_entry* head, search_space_entry** current, uint64_t* offset,
                             uint32_t blocksize);
// 0 with the position moved to an earlier tagged entry (at most 10 entries or
// 1 GiB back), else -1 with the position unchanged.
int search_space_previous_header(search_space_entry* head, search_space_entry** current, uint64_t* offset);
// Cuts the finished file out; the entry where the search goes on (head when none).
search_space_entry* search_space_truncate_file(search_space_entry* head, const carve_file_record* file,
                                               uint32_t sector_size, uint32_t blocksize);
// Splits at the file's error_offset; the entry where the search goes on, or null.
search_space_entry* search_space_error_split(search_space_entry* head, const carve_file_record* file,
                                             uint32_t blocksize);
search_space_entry* search_space_error_split_plain(search_space_entry* head, const carve_file_record* file,
                                                   uint32_t blocksize);
search_space_entry* search_space_truncate_file_plain(search_space_entry* head, const carve_file_record* file,
                                                     uint32_t sector_size, uint32_t blocksize);
void search_space_count_tags(search_space_entry* head, const search_space_entry* current, uint32_t sector_size,
                             int verbosity);
void search_space_free(search_space_entry* head);
// Frees every entry and remembers the end of the last one (search_space_kept_end).
void search_space_free_keep_end(search_space_entry* head);
extern uint64_t search_space_kept_end;
// Block size deduced from the tagged entries and their common alignment.
uint32_t find_block_size(search_space_entry* head, uint32_t default_blocksize, uint64_t* alignment);
// Moves each start up onto the grid alignment + k x blocksize; drops entries left empty.
void align_search_space(uint32_t blocksize, search_space_entry* head, uint64_t alignment);
// Splits so that an entry begins at the file's start and tags it with its format.
void search_space_mark_file(search_space_entry* head, const carve_file_record* file);
// Removes the file's location ranges (whole blocks); position reported in/out.
void search_space_remove_file(search_space_entry* head, const carve_file_record* file, uint32_t blocksize,
                              search_space_entry** current, uint64_t* offset);
void log_file_location(const carve_file_record* file, uint32_t sector_size);
// Creates "<name>.<n>" from n on; the number used, -1 on failure.
int create_numbered_directory(const char* name, int number);
// Records a block in a carved file's location list, merging with the last range.
void file_location_add(file_location_entry* head, uint64_t offset, uint32_t size, uint32_t data);
