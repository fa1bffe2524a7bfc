// The read cache: a disk_record in front of a device record that keeps the
// last 16 reads in memory, reads ahead past small requests, hands out views of
// cached bytes and retries a failed large read sector by sector.
//
// A line holds only bytes the device delivered: a short or failed device read
// leaves a line that covers what was read (or an empty one), so no look-up
// ever serves bytes that were not read at the line's offset. A large request
// (DISK_CACHE_DIRECT_READ) goes straight to the caller's buffer and leaves only
// its tail in a line, so streaming reads cost one copy. No locking here: one
// operation at a time per cached record (KrDisk adds the lock).
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DISK_CACHE_LINES = 16,
    DISK_CACHE_MIN_LINE = 32768,      // bytes of a line buffer at least
    // A miss of at least this many bytes (with no read-ahead to add) is read
    // into the caller's buffer directly; its line keeps only the last
    // DISK_CACHE_DIRECT_KEEP bytes of it.
    DISK_CACHE_DIRECT_READ = 262144,
    DISK_CACHE_DIRECT_KEEP = 65536,
};

typedef struct cache_line {
    unsigned char* buffer;   // owned; null until first used
    uint32_t capacity;       // allocated bytes of buffer
    uint32_t size;           // device bytes the line holds from offset; 0 = empty
    uint64_t offset;         // device offset of the line's first byte
    int read_result;         // what the device read returned when the line was filled
} cache_line;

typedef struct disk_cache {
    disk_record* underlying;            // owned device record
    cache_line lines[DISK_CACHE_LINES];
    uint32_t current_line;              // line filled last; look-ups start here
    uint32_t read_ahead;                // bytes read for smaller requests: 8192, 32768 or 0
    uint32_t short_reads;               // consecutive short device reads
} disk_cache;

// A cached record over device (which it then owns), sharing device's texts and
// scheme. Read-ahead 8 KiB with mode flag 4, else 32 KiB with flag 8, else none.
// Null for a null device.
disk_record* disk_cache_new(disk_record* device, int mode);

// Operations of a cached record.
const char* cache_describe(disk_record* disk);
const char* cache_describe_short(disk_record* disk);
// count bytes at offset: inside a line when one holds them and more, else in
// buffer after a full read; null when fewer bytes could be read.
const void* cache_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
int cache_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
// The bytes read (the leading bytes of buffer that hold device data), or -1;
// read_ahead_allowed lets a small request load a whole read-ahead window.
int cache_read(disk_record* disk, void* buffer, uint32_t count, uint64_t offset, int read_ahead_allowed);
// Empties the lines the range touches, then asks the device (which refuses).
int cache_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
int cache_flush(disk_record* disk);
// Closes and frees the device record (not the shared texts), the lines and
// the cache; the cached record itself stays for its owner to free.
int cache_close_and_free(disk_record* disk);

#ifdef __cplusplus
}
#endif
