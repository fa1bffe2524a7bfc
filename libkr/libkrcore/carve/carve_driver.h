// One carving pass over a whole disk or one partition: the search space is
// read block by block, headers are found through the signature index, the
// following blocks are appended to the file being carved until its checks, a
// size limit, the next header or the end of the search space end it, and every
// kept file lands in the carved-file table. Progress and the stop request go
// through g_TaskStatus. One pass at a time, on the scan thread.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/search_space.h"
#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

class KrDisk;
class KrPartition;

struct carve_run_options {
    int paranoid;                        // end checks run only above 0
    int verbosity;
    const format_enable_entry* table;    // the formats to carve
};

struct carve_run_params {
    uint32_t blocksize;                  // 0: detect
    disk_record* disk;
    const partition_record* partition;   // null for a whole disk
    format_stat* stats;                  // the run's formats (set by the driver)
    KrDisk* carve_disk;                  // the disk the carved blocks refer to
    int grid_known;                      // 1: blocks align to grid_alignment
    uint64_t grid_alignment;             // device offset of a cluster, mod blocksize
};

// Counters of the last pass, for benchmarks and tests.
struct carve_pass_counters {
    uint64_t blocks;        // blocks handled by the main loop
    uint64_t reads;         // device reads issued
    uint64_t bytes_read;    // bytes asked of the device
};
extern carve_pass_counters g_carve_counters;

int carve_disk_run(KrDisk* disk, int paranoid, uint32_t blocksize);
int carve_partition_run(KrDisk* disk, KrPartition* partition, int carve_free_space_only, int paranoid,
                        uint32_t blocksize);
// The same with the formats of table, for callers that carve other formats.
int carve_disk_run_with(KrDisk* disk, const format_enable_entry* table, int paranoid, uint32_t blocksize);
int carve_partition_run_with(KrDisk* disk, const partition_record* part, const format_enable_entry* table,
                             int carve_free_space_only, int paranoid, uint32_t blocksize);
// Removes the clusters the partition's FAT, exFAT or NTFS file system uses;
// the cluster size in bytes, 0 when nothing reliable was removed. When
// grid_alignment is given and the result is not 0, it receives the device
// offset of the first data cluster modulo the cluster size.
uint32_t remove_used_space_by_fs(disk_record* disk, const partition_record* part, search_space_entry* head,
                                 uint64_t* grid_alignment = nullptr);
int carve_driver(carve_run_params* params, const carve_run_options* options, search_space_entry* head);
int carve_main_loop(carve_run_params* params, const carve_run_options* options, search_space_entry* head);
// The file end step: 1 kept and cut out (position moved behind it), -1 a
// rejected file's error point became the position, 0 otherwise.
int carve_file_finish(carve_file_record* file, carve_run_params* params, const carve_run_options* options,
                      search_space_entry* head, search_space_entry** current, uint64_t* offset);
void carve_file_name(carve_file_record* file, const carve_run_params* params);
virtual_file* carve_open_output(const char* name, const char* mode);
// The passes before carving (used-space removal, block-size detection) show
// this step text with their progress and leave early on a stop request; the
// run then takes the request and carves nothing.
extern const char kCarvePrePassStatus[];
void carve_pre_pass_begin(uint64_t total);
// True when a stop was requested; the request is taken (flag cleared).
bool carve_take_stop();
// The tagging pass before find_block_size.
void scan_headers_for_block_size(carve_run_params* params, const carve_run_options* options,
                                 search_space_entry* head);
// Operations nothing calls.
int carve_always_one();
uint32_t carve_list_count(const td_list_link* head);
uint32_t carve_list_count_flag(const td_list_link* head);
void carve_file_record_dump(const carve_file_record* file);
