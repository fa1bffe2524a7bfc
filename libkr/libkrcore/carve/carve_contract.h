// What the carving driver and every format checker share: the record of the
// file being carved, the format descriptors and their per-run counters, the
// registered signatures and the index the carving loop searches.
//
// A format plugs in with one file: its format_hint row names a registration
// operation (declared in carve_formats.h) that calls register_header_signature
// for each of its signatures; a header check then fills the candidate record
// (extension, sizes, data/end checks). Offsets on the device are absolute byte
// offsets; sizes are bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libkrcore/carve/carve_list.h"

struct format_stat;
struct carve_file_record;
struct search_space_entry;
struct virtual_file;

// Header check: buffer points at a block that may start a file, with at least
// buffer_size bytes readable from there and the previous block readable just
// before it. Non-zero when a file starts here; then the check has reset and
// filled candidate. It never changes current.
typedef int (*header_check_fn)(const unsigned char* buffer, uint32_t buffer_size, int safe,
                               const carve_file_record* current, carve_file_record* candidate);
// Data check: buffer holds the previous and the newly appended block
// (buffer_size = 2 x block size); file_size does not count the new block yet.
// 2 ends the file (the check may set file_size to the true length first, or
// call data_check_end_at).
typedef int (*data_check_fn)(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
typedef void (*end_check_fn)(carve_file_record* file);
typedef void (*rename_file_fn)(carve_file_record* file);
typedef void (*register_signatures_fn)(format_stat* stat);

// One byte range of a carved file on the device, inclusive.
struct file_location_entry {
    td_list_link link;
    uint64_t start;
    uint64_t end;
    uint32_t data;
};

struct format_hint {
    const char* extension;
    const char* description;
    uint64_t minimum_header_distance;   // no header search while file_size <= this; 0 = none
    uint64_t maximum_file_size;         // the file stops growing at this size; 0 = no limit
    uint32_t recover;                   // 0: recognised and consumed, but no output
    uint32_t enabled_by_default;
    register_signatures_fn register_signatures;
};

struct format_enable_entry {
    const format_hint* hint;
    uint32_t enable;
};

struct format_stat {
    uint32_t unrecovered;
    uint32_t recovered;
    const format_hint* hint;   // null closes a format_stat array
};

const size_t kCarveNameSize = 2048;

struct carve_file_record {
    char filename[kCarveNameSize];
    file_location_entry location;   // list head; its start is the file's first byte
    search_space_entry* start_entry;
    format_stat* stat;              // null: no file
    virtual_file* output;
    uint32_t file_time;
    uint64_t file_size;
    uint64_t file_size_on_disk;
    const char* extension;          // not owned (a literal)
    uint64_t minimum_size;
    uint64_t good_offset;
    uint64_t error_offset;
    uint64_t extra;
    uint64_t expected_size;
    data_check_fn data_check;
    end_check_fn end_check;
    rename_file_fn rename_file;
    uint64_t resume_offset;
    uint32_t resume_status;
    uint32_t blocksize;
    uint32_t checker_flags;
    // Set with file_size by a data check that found the file's true end, so
    // the loop keeps that size even when it falls on the block boundary.
    uint32_t exact_end;
    // Bytes the data and end checks have read back from output (see
    // carve_read_budget_take).
    uint64_t check_reads;
};

// One registered signature: value[0..length) expected at offset from the
// candidate file's first byte (length 0: no byte comparison).
struct file_check_t {
    td_list_link link;
    const unsigned char* value;   // not owned
    uint32_t length;
    uint32_t offset;
    header_check_fn header_check;
    format_stat* stat;
};

// ---- format table and switches ----

// 36 rows, ended by a row whose hint is null. Every row is off at start.
extern format_enable_entry format_enable_table[];
const int kCarveFormatCount = 36;

void EnableAllCarveFormats();
void DisableAllCarveFormats();
// 1 when a row has exactly this extension (case-sensitive) and was switched.
int SetCarveFormatEnabled(const std::string& extension, bool enable);
int IsCarveFormatEnabled(const std::string& extension);
int CountEnabledCarveFormats();
// Everything on except the file-system structures "mft", "fat" and "fatseg".
void EnableCarveFormatsExceptFs();
// The row of that extension, or null.
const format_hint* find_format_hint(const format_enable_entry* table, const std::string& extension);

// ---- signature registry ----

// The signatures registered for the coming run (or a KrFileType's Init).
extern td_list_link file_check_plist;

// Signature order of the registry and of every bucket.
int file_check_compare(const file_check_t* a, const file_check_t* b);
void register_header_signature(uint32_t offset, const void* value, uint32_t length, header_check_fn check,
                               format_stat* stat);
// Frees every entry of file_check_plist.
void free_file_check_plist();
// One format_stat per enabled row of table (in order) and a closing element;
// the enabled formats' signatures are registered and indexed. free() it.
format_stat* format_stats_new(const format_enable_entry* table);
// Moves file_check_plist into the index; the number moved.
uint32_t build_signature_index();
void free_signature_index();
// Looks a block up: the first header check that accepts it wins; its format
// becomes candidate->stat. Null when nothing matched.
const file_check_t* signature_index_lookup(const unsigned char* block, uint32_t size, int safe,
                                           const carve_file_record* current, carve_file_record* candidate);
// Number of index nodes (distinct signature offsets), for tests.
uint32_t signature_index_node_count();

carve_file_record* carve_file_record_reset(carve_file_record* file);
void carve_file_record_copy(carve_file_record* dst, const carve_file_record* src);

// ---- shared checks ----

int data_check_by_size(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Ends the file at end (a file offset inside the buffer): sets file_size
// and exact_end and returns 2.
int data_check_end_at(carve_file_record* file, uint64_t end);
// After a data check that returned result with file_size at before: true when
// the check ended the file at its true length, so the new block must not be
// counted on top. A true length of 0 rejects the file: no block is added.
inline bool data_check_kept_size(const carve_file_record* file, int result, uint64_t before) {
    return result == 2 && (file->file_size != before || file->exact_end);
}
int data_check_nonzero(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_by_size(carve_file_record* file);
void end_check_clamp_size(carve_file_record* file);
void search_footer(carve_file_record* file, const unsigned char* footer, uint32_t footer_length,
                   uint32_t extra_length);
uint64_t search_backward(virtual_file* handle, uint64_t offset, const unsigned char* needle,
                         uint32_t needle_length);
// mode bit 1: "\n" after file_size adds 1; else bit 2: "\r\n" adds 2; else bit 4: "\r" adds 1.
void allow_trailing_newline(carve_file_record* file, uint32_t mode);
