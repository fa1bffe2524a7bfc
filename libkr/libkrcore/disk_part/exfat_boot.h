// exFAT boot-region layout as the detectors and the used-space map read it.
// Offsets in bytes from the start of the boot sector; values little-endian.
#pragma once

#include <stdint.h>

enum {
    EXFAT_BS_NAME = 3,                  // 8 bytes "EXFAT   "
    EXFAT_BS_PARTITION_OFFSET = 64,     // u64, sectors
    EXFAT_BS_VOLUME_LENGTH = 72,        // u64, sectors
    EXFAT_BS_FAT_OFFSET = 80,           // u32, sectors
    EXFAT_BS_FAT_LENGTH = 84,           // u32, sectors
    EXFAT_BS_CLUSTER_HEAP_OFFSET = 88,  // u32, sectors
    EXFAT_BS_CLUSTER_COUNT = 92,        // u32
    EXFAT_BS_ROOT_CLUSTER = 96,         // u32
    EXFAT_BS_BYTES_PER_SECTOR_SHIFT = 108,     // u8
    EXFAT_BS_SECTORS_PER_CLUSTER_SHIFT = 109,  // u8
    EXFAT_BS_SIGNATURE = 510,           // u16 0xAA55
};

// The boot region (boot sector, extended boot sectors, OEM, reserved, checksum).
#define EXFAT_BOOT_REGION_SECTORS 12u
// Sectors of 512 to 4096 bytes; clusters of at most 32 MiB.
#define EXFAT_MIN_BPS_SHIFT 9u
#define EXFAT_MAX_BPS_SHIFT 12u
#define EXFAT_MAX_CLUSTER_SHIFT 25u
