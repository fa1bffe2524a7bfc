// A read-only disk_record over bytes in memory: the disk of the parser tests and
// fuzzers, with no device below it. Reads past the end come back short.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies size bytes. sector_size 0 means 512. Geometry 255 heads / 63 sectors.
// Free with mem_disk_free (or as any record: close_and_free, then the path and record).
disk_record* mem_disk_new(const void* data, size_t size, uint32_t sector_size);
// The same over size bytes followed by zeros up to device_size (when larger):
// the zeros cost no memory, so a fuzz input need not carry them.
disk_record* mem_disk_new_padded(const void* data, size_t size, uint64_t device_size, uint32_t sector_size);
void mem_disk_free(disk_record* disk);

#ifdef __cplusplus
}
#endif
