// The GUID partition table: header at LBA 1, the entry array it points to, their
// CRC-32s, the type-name table, the status and structure operations and the
// write side (primary and backup tables plus a protective MBR, all through the
// disk record's pwrite, which every device of this system refuses).
// Offsets and sizes are 64-bit byte counts; LBA n lies at n × sector_size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"

// GPT header (little-endian).
enum {
    GPT_H_SIGNATURE = 0,            // 8 bytes "EFI PART"
    GPT_H_REVISION = 8,             // u32, written as 0x00010000
    GPT_H_SIZE = 12,                // u32 header size in bytes
    GPT_H_CRC = 16,                 // u32 CRC over the header size with this field zero
    GPT_H_RESERVED = 20,            // u32, written as 0
    GPT_H_MY_LBA = 24,              // u64 LBA of this header
    GPT_H_ALTERNATE_LBA = 32,       // u64 LBA of the other header
    GPT_H_FIRST_USABLE = 40,        // u64
    GPT_H_LAST_USABLE = 48,         // u64
    GPT_H_DISK_GUID = 56,           // 16 bytes
    GPT_H_ENTRIES_LBA = 72,         // u64 LBA of the entry array
    GPT_H_ENTRY_COUNT = 80,         // u32
    GPT_H_ENTRY_SIZE = 84,          // u32 bytes per entry
    GPT_H_ENTRIES_CRC = 88,         // u32 CRC over count × size bytes
    GPT_HEADER_MIN_SIZE = 92,
};

// GPT partition entry; only the first 128 bytes are used.
enum {
    GPT_E_TYPE_GUID = 0,            // 16 bytes; all zero = unused entry
    GPT_E_PART_GUID = 16,           // 16 bytes
    GPT_E_FIRST_LBA = 32,           // u64
    GPT_E_LAST_LBA = 40,            // u64, inclusive
    GPT_E_ATTRIBUTES = 48,          // u64, written as 0
    GPT_E_NAME = 56,                // 36 UTF-16LE code units
    GPT_NAME_UNITS = 36,
    GPT_ENTRY_MIN_SIZE = 128,
};

// Bounds on what a header may ask for, checked before anything is sized by it.
#define GPT_MAX_ENTRY_COUNT 4096u
#define GPT_MAX_ENTRY_SIZE 4096u
#define GPT_MIN_ARRAY_SIZE 16384u
// The write side's array: 128 entries of 128 bytes.
#define GPT_WRITE_ENTRY_COUNT 128u
// Bytes gpt_name_to_text may write: 36 units of at most 3 UTF-8 bytes each
// (a surrogate pair, 2 units, gives 4) and a terminator.
#define GPT_NAME_TEXT_SIZE 109u

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320), started with 0xFFFFFFFF and
// complemented at the end: the stored form of both GPT CRCs.
uint32_t gpt_crc32(const void* data, size_t length);

// Entry name (72 bytes, 36 UTF-16LE units) to display text, stopping at a zero
// unit: UTF-8 (the system's text), converted like every UTF-16 name. out holds
// out_size bytes (GPT_NAME_TEXT_SIZE is always enough), is cut on a character
// boundary and always terminated.
void gpt_name_to_text(const unsigned char* name, char* out, size_t out_size);
// Text to an entry name: one unit per character (UTF-8 sequences decoded, a
// character past U+FFFF as a surrogate pair, any other byte widened as it is),
// at most 36 units, zero-terminated when shorter.
void text_to_gpt_name(const char* text, unsigned char* name);

// Name of a type GUID (16 bytes, on-disk order), or null when it has no name.
const char* gpt_type_name_of(const unsigned char* type_guid);
// 1 for the basic-data and reserved type GUIDs, whose file systems the check probes.
int gpt_type_is_probed(const unsigned char* type_guid);

// Scheme operations (slots of partition_gpt).
partition_list_node* read_table_gpt(disk_record* disk, int verbose, int save_header);
// 0 ok (or dry run), 1 a write failed or the disk is too small for the table.
int write_table_gpt(disk_record* disk, const partition_list_node* list, int dry_run, int verbose);
partition_list_node* init_part_order_gpt(const disk_record* disk, partition_list_node* list);
int check_part_gpt(disk_record* disk, int verbose, partition_record* part, int save_header);
void toggle_status_gpt(const disk_record* disk, partition_record* part);
int test_structure_gpt(const partition_list_node* list);
void init_structure_gpt(const disk_record* disk, partition_list_node* list, int verbose);
const char* type_name_gpt(const partition_record* part);
int is_known_type_gpt(const partition_record* part);

#ifdef __cplusplus
}
#endif
