// The NTFS volume lister: mounts an NTFS partition read-only through the NTFS
// library over the engine's device operations, for the used-space removal of
// a deep scan, and describes it by a record with list, copy and close
// operations. Include without the NTFS library headers; the volume is opaque.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libkrcore/carve/carve_list.h"
#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

struct dir_lister;
struct ntfs_lister_state;

// One entry of a listing; the status block follows the platform's file status.
struct ntfs_dir_entry {
    td_list_link link;
    char entry_name[1024];   // UTF-8
    struct {
        uint64_t st_dev;
        uint64_t st_ino;      // MFT record number
        uint32_t st_mode;     // 0x416D folder, 0x8124 data stream
        uint32_t st_nlink;
        uint32_t st_uid;
        uint32_t st_gid;
        uint64_t st_size;
        uint32_t access_time;    // seconds since 1970
        uint32_t modify_time;
        uint32_t create_time;
    } status;
    uint32_t entry_status;
};

typedef td_list_link* (*lister_list_fn)(disk_record* disk, const partition_record* part, dir_lister* lister,
                                        uint32_t directory_record);
typedef int (*lister_copy_fn)(disk_record* disk, const partition_record* part, dir_lister* lister,
                              const ntfs_dir_entry* entry);
typedef void (*lister_close_fn)(dir_lister* lister);

struct dir_lister {
    char current_directory[1024];
    uint32_t current_record;
    int verbosity;
    uint32_t param_flags;
    uint32_t capability_flags;
    lister_list_fn list_op;
    lister_copy_fn copy_op;
    lister_close_fn close_op;
    char* local_directory;            // target folder of the copy operation
    ntfs_lister_state* private_state; // owned; freed by close_op
};

// 0 with the volume mounted and the lister filled; -1 when the volume cannot
// be mounted (nothing to close then).
int ntfs_lister_open(disk_record* disk, partition_record* part, dir_lister* lister, int verbosity);
void ntfs_lister_close(dir_lister* lister);
// The mounted library volume (ntfs_volume*), or null.
void* ntfs_lister_volume(const dir_lister* lister);
// 1 when only the library's start-up step (no full mount) opened the volume.
int ntfs_lister_startup_only(const dir_lister* lister);

// The entries of the folder with that record number, sorted; null on failure.
// The list belongs to the lister and lives until the next listing or close.
td_list_link* ntfs_dir(disk_record* disk, const partition_record* part, dir_lister* lister,
                       uint32_t directory_record);
// Copies the entry named by current_directory below local_directory: 0; -1
// record not opened; -2 no buffer; -3 no data attribute; -4 no output file.
int ntfs_copy(disk_record* disk, const partition_record* part, dir_lister* lister, const ntfs_dir_entry* entry);

// (t - 116444736000000000) / 10^7, low 32 bits.
uint32_t ntfs_time_to_unix(int64_t ntfs_time);
unsigned char ntfs_name_char_sanitize(unsigned char c);
// At most length bytes of in (to its first NUL), sanitised, trailing blanks
// and dots dropped; "_" for a name of only blanks and dots. out holds
// length + 1 bytes. The length written.
uint32_t ntfs_name_sanitize(char* out, const char* in, uint32_t length);
// prefix + name, every component of name made safe and kept under prefix.
FILE* ntfs_open_output_file(char** path_out, const char* prefix, const char* name);
const char* ntfs_lister_library_version();
// Folders first, then "." and "..", then by name in byte order.
int ntfs_dir_entry_compare(const ntfs_dir_entry* a, const ntfs_dir_entry* b);
// Frees a chain of entries (their list); the number freed.
int ntfs_dir_entries_free(td_list_link* head);

// UTF-16LE name of length code units to UTF-8 in *out (out_size bytes, NUL
// included) through converter (an iconv handle; (void*)-1 = none): 0, or -1.
int ntfs_ucstoutf8(void* converter, const uint16_t* name, int length, char** out, int out_size);
struct _ntfs_inode;
// Index block size of the inode's index root (u32 at 8 of its value); 0 when none.
uint32_t ntfs_index_block_size(struct _ntfs_inode* inode);
