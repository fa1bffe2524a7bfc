// A FAT partition object over the whole of an image held in memory, opened the
// way the FAT tests open one, and FAT32 volumes written byte by byte.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/fat_head_builder.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "support/hostile_table.h"

namespace krtest {

using DiskPread = int (*)(disk_record* disk, void* buffer, uint32_t count, uint64_t offset);

// 512-byte sectors. A pread, when given, takes every read of the disk (read
// views off), for the tests that count or fail reads.
struct MemFATVolume {
    explicit MemFATVolume(const std::vector<uint8_t>& bytes, uint32_t kind = UP_FAT32, uint32_t status = STATUS_PRIM,
                          DiskPread pread = nullptr)
        : disk(Open(bytes, pread)) {
        partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
        rec->part_size = bytes.size();
        rec->upart_type = kind;
        rec->status = status;
        part.reset(new KrFATPartition(rec, &disk));
    }
    KrDisk disk;
    std::unique_ptr<KrFATPartition> part;

private:
    static disk_record* Open(const std::vector<uint8_t>& bytes, DiskPread pread) {
        disk_record* record = mem_disk_new(bytes.data(), bytes.size(), 512);
        if (pread) {
            record->pread = pread;
            record->read_view = nullptr;
        }
        return record;
    }
};

// A FAT32 volume written entry by entry: 512-byte sectors and clusters, 32
// reserved sectors, one FAT, the root folder in cluster 2. Clusters are free
// until linked.
struct HandFAT32 {
    explicit HandFAT32(uint32_t clusters)
        : fatSectors((clusters + 2) * 4 / 512 + 1), bytes(static_cast<size_t>(32 + fatSectors + clusters) * 512, 0) {
        hostile_fat32_boot(bytes.data(), 32 + fatSectors + clusters);
        bytes[FAT_BS_FATS] = 1;
        PutLE32(bytes, FAT_BS_FAT32_LENGTH, fatSectors, 4);
        Link(0, 0x0FFFFFF8);
        Link(1, 0x0FFFFFFF);
        Link(2, kEnd);
    }
    static const uint32_t kEnd = 0x0FFFFFFF;
    uint64_t At(uint32_t cluster) const { return (32 + fatSectors + static_cast<uint64_t>(cluster - 2)) * 512; }
    void Link(uint32_t cluster, uint32_t next) { PutLE32(bytes, 32 * 512 + 4 * cluster, next, 4); }
    // The short entry in the given slot of the folder held in cluster folder;
    // a deleted one's name starts with 0xE5.
    void Put(uint32_t folder, int slot, const char* name11, uint8_t attr, uint32_t first, uint32_t size = 0) {
        ShortEntry(bytes, At(folder) + 32 * slot, name11, attr, first, size);
    }

    uint32_t fatSectors;
    std::vector<uint8_t> bytes;
};

}  // namespace krtest
