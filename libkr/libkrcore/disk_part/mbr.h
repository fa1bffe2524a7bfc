// The classic PC partition table: sector 0 of a disk (the MBR) and the chain of
// extended boot records (EBRs) behind an extended partition. Read side, status
// and structure editing, and the write side (which goes through the disk
// record's pwrite, so it is refused on every device this system opens).
// Offsets and sizes are 64-bit byte counts unless named otherwise.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"

// Layout of the MBR and of every EBR (same form).
enum {
    MBR_SECTOR_SIZE = 512,          // EBRs are always read and written as 512 bytes
    MBR_BOOT_CODE_SIZE = 440,       // boot program bytes 0-439
    MBR_KEEP_SIZE = 446,            // bytes 0-445 are not interpreted
    MBR_ENTRIES_OFFSET = 446,       // four 16-byte entries
    MBR_ENTRY_SIZE = 16,
    MBR_ENTRY_COUNT = 4,
    MBR_SIGNATURE_OFFSET = 510,     // 0x55 0xAA
};

// Layout of one 16-byte partition entry.
enum {
    MBR_E_BOOT = 0,                 // boot indicator; non-zero = bootable
    MBR_E_START_HEAD = 1,
    MBR_E_START_SECTOR = 2,         // bits 0-5 sector, 6-7 cylinder bits 8-9
    MBR_E_START_CYL = 3,            // cylinder bits 0-7
    MBR_E_TYPE = 4,                 // 0 = empty entry
    MBR_E_END_HEAD = 5,
    MBR_E_END_SECTOR = 6,
    MBR_E_END_CYL = 7,
    MBR_E_LBA = 8,                  // u32 start sector, relative to the entry's base
    MBR_E_SECTORS = 12,             // u32 number of sectors
};

// A well-formed chain numbers its logical partitions 5 to this value.
#define MBR_LAST_LOGICAL_NUMBER 29u
// EBRs a chain walk reads at most: a chain of links without logicals must end too.
#define MBR_MAX_EBR_COUNT 64u

#ifdef __cplusplus
extern "C" {
#endif

// 1 for the extended types 0x05, 0x0F and 0x85, else 0.
int is_extended_type_i386(uint32_t type);
// Name of an MBR type byte, or null when it has no name.
const char* i386_type_name_of(uint32_t type);

// Scheme operations (slots of partition_i386).
partition_list_node* read_table_i386(disk_record* disk, int verbose, int save_header);
int write_table_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose);
partition_list_node* init_part_order_i386(const disk_record* disk, partition_list_node* list);
// sector: at least 512 bytes. 1 = no 0x55AA signature, 0 otherwise (geometry
// filled when plausible, else its cylinders/heads/sectors cleared to 0).
int get_geometry_from_i386mbr(const unsigned char* sector, int verbose, disk_geometry* geometry);
int check_part_i386(disk_record* disk, int verbose, partition_record* part, int save_header);
int write_boot_code_i386(disk_record* disk);
void prev_status_i386(const disk_record* disk, partition_record* part);
void next_status_i386(const disk_record* disk, partition_record* part);
int test_structure_i386(const partition_list_node* list);
uint32_t get_type_i386(const partition_record* part);
int set_type_i386(partition_record* part, uint32_t type);
void init_structure_i386(const disk_record* disk, partition_list_node* list, int verbose);
int clear_table_i386(disk_record* disk);
const char* type_name_i386(const partition_record* part);
int is_known_type_i386(const partition_record* part);

// For the lost-partition search. sector: at least 512 bytes carrying 0x55AA.
// 0 when part was filled (status 0, order 255) from the sector's first usable entry.
int entry_as_deleted_i386(disk_record* disk, const unsigned char* sector, partition_record* part);
// Fills part from one 16-byte entry at base (bytes) and runs the scheme's check.
void fill_part_from_entry_i386(disk_record* disk, uint64_t base, partition_record* part,
                               const unsigned char* entry, uint32_t status, uint32_t order, int verbose,
                               int save_header);
// Logs every record whose status does not belong in sector 0.
void test_MBR_data(const partition_list_node* list);
// Logs one 16-byte entry (type name or byte, CHS fields, LBA and sector count) at level 8.
void log_entry_i386(const unsigned char* entry);
// Can the partition start a logical partition (room for its EBR before it)?
int can_be_logical_i386(const disk_record* disk, const partition_record* part);

// Write side. 0 ok, 1 a read-back or write failed (or the list is inconsistent).
int write_mbr_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose);
int write_all_log_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose);
// Encodes part as a 16-byte entry relative to base (bytes).
void mbr_encode_entry_i386(const disk_record* disk, const partition_record* part, uint64_t base,
                           unsigned char* entry);
// The scheme's own 440-byte boot program.
extern const unsigned char i386_boot_code[MBR_BOOT_CODE_SIZE];

#ifdef __cplusplus
}
#endif
