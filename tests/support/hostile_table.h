// A small image with a GPT of many basic-data entries, each over a file
// system the table read probes: the shape of a hostile table that makes every
// entry cost device reads. Shared by the tests (which count device bytes) and
// the benchmark (which times it). Header-only: the benchmark has no test support.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "libkrcore/disk_part/fat_boot_sector.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/gpt_image.h"
#include "libkrcore/disk_part/ntfs_boot.h"

namespace krtest {

const uint64_t kHostileImageSize = 24u << 20;
const uint64_t kHostileFirstLba = 2048;
const uint32_t kHostileNtfsSectors = 8;     // each NTFS entry's own volume
const uint32_t kHostileFat32Sectors = 70000;  // one FAT32 volume all entries share

inline void hostile_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void hostile_put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 512-byte-sector NTFS boot sector of a volume of `sectors` sectors whose
// MFT starts at cluster 2; record_byte is the clusters-per-record byte
// (0xF6 asks for 1 KiB records, 0xEA for 4 MiB).
inline void hostile_ntfs_boot(uint8_t* bs, uint32_t sectors, uint8_t record_byte) {
    std::memset(bs, 0, 512);
    bs[0] = 0xEB;
    bs[1] = 0x52;
    bs[2] = 0x90;
    std::memcpy(bs + NTFS_BS_OEM_ID, "NTFS    ", 8);
    hostile_put16(bs + NTFS_BS_BYTES_PER_SECTOR, 512);
    bs[NTFS_BS_SECTORS_PER_CLUSTER] = 1;
    hostile_put16(bs + NTFS_BS_SECS_TRACK, 63);
    hostile_put16(bs + NTFS_BS_HEADS, 255);
    hostile_put32(bs + NTFS_BS_NUMBER_OF_SECTORS, sectors - 1);
    hostile_put32(bs + NTFS_BS_MFT_LCN, 2);
    hostile_put32(bs + NTFS_BS_MFTMIRR_LCN, 4);
    bs[NTFS_BS_CLUSTERS_PER_MFT] = record_byte;
    bs[NTFS_BS_CLUSTERS_PER_INDEX] = 0xF4;
    hostile_put16(bs + NTFS_BS_SIGNATURE, 0xAA55);
}

// A FAT32 boot sector (512-byte sectors, 1 sector per cluster, 32 reserved,
// two FATs of 548 sectors) of `sectors` sectors.
inline void hostile_fat32_boot(uint8_t* bs, uint32_t sectors) {
    std::memset(bs, 0, 512);
    bs[0] = 0xEB;
    bs[1] = 0x58;
    bs[2] = 0x90;
    std::memcpy(bs + 3, "MSWIN4.1", 8);
    hostile_put16(bs + FAT_BS_BYTES_PER_SECTOR, 512);
    bs[FAT_BS_SECTORS_PER_CLUSTER] = 1;
    hostile_put16(bs + FAT_BS_RESERVED, 32);
    bs[FAT_BS_FATS] = 2;
    bs[FAT_BS_MEDIA] = 0xF8;
    hostile_put16(bs + FAT_BS_SECS_TRACK, 63);
    hostile_put16(bs + FAT_BS_HEADS, 255);
    hostile_put32(bs + FAT_BS_TOTAL_SECT, sectors);
    hostile_put32(bs + FAT_BS_FAT32_LENGTH, 548);
    hostile_put32(bs + FAT_BS_ROOT_CLUSTER, 2);
    hostile_put16(bs + FAT_BS_INFO_SECTOR, 1);
    hostile_put16(bs + FAT_BS_BACKUP_BOOT, 6);
    bs[66] = 0x29;
    std::memcpy(bs + FAT32_BS_LABEL, "NO NAME    ", 11);
    std::memcpy(bs + FAT32_BS_FS_NAME, "FAT32   ", 8);
    hostile_put16(bs + FAT_BS_SIGNATURE, 0xAA55);
}

enum class HostileKind { Ntfs, NtfsSpread, Fat32 };
const uint32_t kHostileSpreadVolumes = 40;
const uint32_t kHostileSpreadSectors = 1024;   // 512 KiB apart: more than the cache keeps

// 24 MiB, 512-byte sectors. Ntfs: entry i spans its own 8-sector NTFS volume
// at LBA 2048 + 8 i (neighbours share cache lines). NtfsSpread: entry i spans
// NTFS volume i mod 40 of 40 volumes of 512 KiB, so each entry's reads miss
// the cache. Fat32: every entry spans the same FAT32 volume at LBA 2048
// (which runs past the image end; the table does not know).
inline std::vector<uint8_t> hostile_gpt_image(HostileKind kind, uint32_t entries, uint8_t record_byte = 0xF6) {
    const uint32_t ss = 512;
    std::vector<uint8_t> image(kHostileImageSize, 0);
    if (gpt_image_layout(image.data(), image.size(), ss, entries) != 0) return {};
    for (uint32_t i = 0; i < entries; i++) {
        uint64_t first = kHostileFirstLba;
        uint64_t last = kHostileFirstLba + kHostileFat32Sectors - 1;
        if (kind != HostileKind::Fat32) {
            const bool spread = kind == HostileKind::NtfsSpread;
            const uint32_t sectors = spread ? kHostileSpreadSectors : kHostileNtfsSectors;
            first = kHostileFirstLba + static_cast<uint64_t>(sectors) * (spread ? i % kHostileSpreadVolumes : i);
            last = first + sectors - 1;
            if ((last + 1) * ss > image.size()) return {};
            hostile_ntfs_boot(image.data() + first * ss, sectors, record_byte);
        }
        if (gpt_image_set_entry(image.data(), image.size(), ss, i, FS_GUID_BASIC_DATA, first, last) != 0) return {};
    }
    if (kind == HostileKind::Fat32) hostile_fat32_boot(image.data() + kHostileFirstLba * ss, kHostileFat32Sectors);
    if (gpt_image_seal(image.data(), image.size(), ss) != 0) return {};
    return image;
}

}  // namespace krtest
