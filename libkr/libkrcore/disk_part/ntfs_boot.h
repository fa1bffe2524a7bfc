// NTFS on-disk layout as the detectors read it: the boot sector, the MFT record
// header and the attribute header. Offsets in bytes; values little-endian.
#pragma once

#include <stdint.h>

// Boot sector.
enum {
    NTFS_BS_OEM_ID = 3,               // 4 bytes "NTFS"
    NTFS_BS_BYTES_PER_SECTOR = 11,    // u16
    NTFS_BS_SECTORS_PER_CLUSTER = 13, // u8
    NTFS_BS_RESERVED = 14,            // u16, must be 0
    NTFS_BS_FATS = 16,                // u8, must be 0
    NTFS_BS_DIR_ENTRIES = 17,         // 2 bytes, must be 0
    NTFS_BS_SECTORS16 = 19,           // 2 bytes, must be 0
    NTFS_BS_FAT_LENGTH = 22,          // u16, must be 0
    NTFS_BS_SECS_TRACK = 24,          // u16
    NTFS_BS_HEADS = 26,               // u16
    NTFS_BS_TOTAL_SECT32 = 32,        // u32, must be 0
    NTFS_BS_NUMBER_OF_SECTORS = 40,   // u64: the volume holds this + 1 sectors
    NTFS_BS_MFT_LCN = 48,             // u64
    NTFS_BS_MFTMIRR_LCN = 56,         // u64
    NTFS_BS_CLUSTERS_PER_MFT = 64,    // s8: > 0 clusters, <= 0 2^-n bytes
    NTFS_BS_CLUSTERS_PER_INDEX = 68,  // s8
    NTFS_BS_SIGNATURE = 510,          // u16 0xAA55
};

// MFT record header.
enum {
    NTFS_MFT_MAGIC = 0,               // "FILE"
    NTFS_MFT_USA_OFFSET = 4,          // u16: update-sequence array
    NTFS_MFT_USA_COUNT = 6,           // u16: entries, the sequence number included
    NTFS_MFT_ATTRS_OFFSET = 20,       // u16: first attribute
    NTFS_MFT_BYTES_ALLOCATED = 28,    // u32
    NTFS_MFT_MIN_RECORD = 48,         // smallest record the label walk accepts
    NTFS_MFT_MIN_ATTRS_OFFSET = 42,
};

// Attribute header.
enum {
    NTFS_ATTR_TYPE = 0,               // u32, 0xFFFFFFFF ends the list
    NTFS_ATTR_LENGTH = 4,             // low 16 bits of u32
    NTFS_ATTR_NON_RESIDENT = 8,       // u8
    NTFS_ATTR_VALUE_LENGTH = 16,      // resident: low 16 bits of u32
    NTFS_ATTR_VALUE_OFFSET = 20,      // resident: u16
    NTFS_ATTR_MIN_LENGTH = 24,
    NTFS_ATTR_MAPPING_PAIRS = 32,     // non-resident: u16 offset of the run list
    NTFS_FILE_NAME_LENGTH = 64,       // $FILE_NAME value: u8 name length (UTF-16 units)
    NTFS_FILE_NAME_NAME = 66,         // $FILE_NAME value: the name
};

// Fix-ups protect the last two bytes of every 512-byte stride of a record.
#define NTFS_FIXUP_STRIDE 512u

#define NTFS_AT_FILE_NAME 0x30u
#define NTFS_AT_VOLUME_NAME 0x60u
#define NTFS_AT_DATA 0x80u
#define NTFS_AT_INDEX_ROOT 0x90u
#define NTFS_AT_END 0xFFFFFFFFu

// Largest MFT (and index) record the system accepts: the volume start-up and
// the label read share it, so a boot sector no mount would take costs no more
// to probe than one it would.
#define NTFS_MFT_RECORD_MAX 65536u
