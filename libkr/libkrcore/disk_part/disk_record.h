// The plain record through which the core routines read one device (a disk, a
// volume or an image), and the device list. Every layer stacked on a device
// (read cache, per-disk lock) is another disk_record with the same operations.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct partition_scheme partition_scheme;
typedef struct disk_record disk_record;

// Open-mode bits.
enum {
    DISK_MODE_RW = 2,             // open read-write (always refused here)
    DISK_MODE_READAHEAD_8K = 4,
    DISK_MODE_READAHEAD_32K = 8,
    DISK_MODE_KEEP_DUPLICATES = 16,
    DISK_MODE_ALIGNED_BUFFERS = 0x4000,
};

struct disk_record {
    char description_text[128];
    char short_description_text[128];
    uint32_t cylinder_count;
    uint32_t head_count;
    uint32_t sectors_per_track;
    uint32_t geometry_bytes_per_sector;   // from a partition table's geometry; 0 otherwise
    uint64_t usable_size;                 // bytes the partition layer uses
    char* device_path;                    // owned
    char* model_text;                     // owned, may be null
    char* serial_text;                    // may be null
    char* firmware_text;                  // may be null
    const char* (*describe)(disk_record* disk);
    const char* (*describe_short)(disk_record* disk);
    // count bytes at offset: inside a cache line, or buffer after a full read; null when short.
    const void* (*read_view)(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
    // Bytes read (0..count) or -1.
    int (*pread)(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);
    int (*pwrite)(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset);
    int (*flush)(disk_record* disk);
    // Releases private_data and the bounce buffers; not the record nor its texts.
    int (*close_and_free)(disk_record* disk);
    const partition_scheme* scheme;
    void* private_data;
    const partition_scheme* spare_scheme;   // never set
    uint64_t device_size;                 // bytes of the device; upper bound of reads
    uint64_t reserved[3];
    uint64_t base_offset;                 // added by the aligned helpers; 0 here
    void* read_bounce;
    void* write_bounce;
    uint32_t read_bounce_size;
    uint32_t write_bounce_size;
    int was_written;
    int geometry_guessed;
    int open_mode;
    int display_unit;                     // 1 sectors, 2 cylinder/head/sector
    uint32_t sector_size;
};

typedef struct disk_list_node {
    disk_record* disk;
    struct disk_list_node* prev;
    struct disk_list_node* next;
} disk_list_node;

#ifdef __cplusplus
}
#endif
