// The device operations through which libntfs-3g reads one partition of a
// disk_record: every library read at a volume position becomes a read of the
// disk record at part_offset + position. The disks are read-only, so the write
// operations always fail. Include only from NTFS code; the table itself is the
// library's struct ntfs_device_operations (see libkrcore/common/ntfs3g.h).
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

struct ntfs_device;
struct ntfs_device_operations;

#ifdef __cplusplus
extern "C" {
#endif

// The private data of a library device over this table. Neither pointer is
// owned; both must outlive the device.
typedef struct ntfs_device_disk_state {
    disk_record* disk;
    partition_record* partition;   // gives part_offset and part_size
    uint64_t position;             // volume position of read/write/seek, 0 when created
} ntfs_device_disk_state;

// open, close, seek, read, write, pread, pwrite, sync, stat, ioctl. Not const:
// ntfs_device_alloc takes a non-const table.
extern struct ntfs_device_operations ntfs_device_velquist_io_ops;

// Allocates a library device named "/" over the table with a fresh
// ntfs_device_disk_state {disk, partition, 0}. Null (errno set) on failure.
struct ntfs_device* ntfs_device_velquist_new(disk_record* disk, partition_record* partition);
// Frees the state and the device (the device must be closed). 0, or -1 with
// errno EBUSY when the device is still open (nothing is freed then).
int ntfs_device_velquist_free(struct ntfs_device* device);

#ifdef __cplusplus
}
#endif
