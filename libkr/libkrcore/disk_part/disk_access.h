// Raw device access of the engine: opening the devices of the disk map as
// disk_records, the device list, the device queries and the record operations
// (aligned reads through a bounce buffer, refused writes, descriptions).
//
// The routine names keep the engine's own names for its access layer; their
// bodies call the platform layer (platform/device.h), which resolves the
// logical names "\\.\PhysicalDriveN" and "\\.\C:" and opens every device
// read-only. Sizes and offsets are bytes. Diagnostics go to the core log
// (clog_print) at the levels given; allocations use checked_malloc.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "platform/device.h"

#ifdef __cplusplus
extern "C" {
#endif

// Access values of an open handle.
enum { WIN32_ACCESS_READ = 1, WIN32_ACCESS_READ_WRITE = 3 };

// private_data of a device record opened here.
typedef struct win32_device_state {
    kr_device* handle;
    int access;          // WIN32_ACCESS_READ or WIN32_ACCESS_READ_WRITE
} win32_device_state;

// Device list and opening.
disk_list_node* scan_devices_win32(disk_list_node* list, int verbose, const partition_scheme* scheme, int mode);
// Null when the device does not open or reports no size.
disk_record* file_test_availability_win32(const char* path, int verbose, const partition_scheme* scheme, int mode);
void disk_record_init(disk_record* disk);
disk_list_node* disk_list_append(disk_list_node* list, disk_record* disk);
disk_list_node* disk_list_append_unique(disk_list_node* list, disk_record* disk, const char* path, int verbose);
// Closes and frees every record (texts included) and node; the OR of was_written.
int disk_list_free(disk_list_node* list);
// Size in bytes of the volume of that letter, 0 when it does not open.
uint64_t drive_letter_size_win32(char letter);

// Releases a record that never reached a list or a disk object: its private
// state, texts and the record itself.
void disk_record_release(disk_record* disk);

// Device queries over an open handle.
uint32_t disk_get_sector_size_win32(kr_device* handle);
void disk_get_geometry_win32(disk_record* disk, kr_device* handle, const char* path, int verbose);
uint64_t disk_get_size_win32(kr_device* handle, const char* path, int verbose);
uint64_t filewin32_getfilesize(kr_device* handle, const char* path);
uint64_t filewin32_setfilepointer(kr_device* handle, const char* path);
// Reads 512, 1024, 2048, 4096 bytes from the current position; the first size
// read whole, or 0.
uint32_t disk_probe_sector_size(kr_device* handle);
void disk_fix_size(disk_record* disk);
void disk_get_model_win32(kr_device* handle, disk_record* disk, int verbose);

// Operations of a device record opened here.
const char* file_win32_describe(disk_record* disk);
const char* file_win32_describe_short(disk_record* disk);
const void* file_win32_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_win32_pread_aligned(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_win32_pwrite_aligned(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_win32_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_win32_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_win32_nopwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_win32_flush(disk_record* disk);
int file_win32_close_and_free(disk_record* disk);

// Reads and writes of any byte range through whole-sector device transfers.
typedef int (*raw_pread_fn)(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
typedef int (*raw_pwrite_fn)(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
// Bytes of the request read (never the zero fill past a short device read), or -1.
int aligned_pread(raw_pread_fn raw_read, disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int aligned_pwrite(raw_pread_fn raw_read, raw_pwrite_fn raw_write, disk_record* disk, const void* buffer,
                   uint32_t count, uint64_t offset);

// The descriptor access layer beside the one above: the same record
// operations over a handle kept as a plain descriptor. Nothing in the engine
// creates such a record; whoever builds one installs these operations.
typedef struct file_descriptor_state {
    kr_device* handle;
    int mode;            // open-mode bits as opened
} file_descriptor_state;

uint32_t disk_get_sector_size(kr_device* handle, const char* path, int verbose);
void disk_get_geometry(disk_record* disk, kr_device* handle, const char* path, int verbose);
uint64_t disk_get_size(kr_device* handle, const char* path, int verbose);
void disk_get_model(kr_device* handle, disk_record* disk, int verbose);
const char* file_describe(disk_record* disk);
const char* file_describe_short(disk_record* disk);
const void* file_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_pread_aligned(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int file_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_pwrite_aligned(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_nopwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int file_flush(disk_record* disk);
int file_close_and_free(disk_record* disk);

#ifdef __cplusplus
}
#endif
