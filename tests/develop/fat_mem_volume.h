// A FAT partition object over the whole of an image held in memory, opened the
// way the FAT tests open one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "libkrcore/disk_part/mem_disk.h"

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

}  // namespace krtest
