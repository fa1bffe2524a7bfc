// Small disks for the tests of formatted-FAT32 reconstruction: a memory disk
// holding folder clusters and directory entries written byte by byte, a
// virtual disk on which every sector reads as a folder head, and the found
// heads and segments as the signature scan makes them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/FATUtils.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/recovered_files.h"

namespace krtest {

typedef boost::shared_ptr<KrFileDescriptor> Found;

inline void PutLE32(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One 8.3 entry: name11 is the 11 name bytes as stored.
inline void ShortEntry(std::vector<uint8_t>& b, size_t at, const char* name11, uint8_t attr, uint32_t cluster,
                       uint32_t size) {
    std::memcpy(&b[at], name11, 11);
    b[at + 11] = attr;
    const uint32_t date = (30u << 9) | (6u << 5) | 15u, time = 10u << 11;   // 2010-06-15 10:00
    PutLE32(b, at + 14, time, 2);
    PutLE32(b, at + 16, date, 2);
    PutLE32(b, at + 18, date, 2);
    PutLE32(b, at + 20, cluster >> 16, 2);
    PutLE32(b, at + 22, time, 2);
    PutLE32(b, at + 24, date, 2);
    PutLE32(b, at + 26, cluster & 0xFFFF, 2);
    PutLE32(b, at + 28, size, 4);
}

// The "." and ".." entries of a folder's first cluster.
inline void DirHead(std::vector<uint8_t>& b, size_t at, uint32_t self, uint32_t parent) {
    ShortEntry(b, at, ".          ", 0x10, self, 0);
    ShortEntry(b, at + 32, "..         ", 0x10, parent, 0);
}

inline std::string HexOf(uint64_t v) {
    std::ostringstream out;
    out << std::hex << v;
    return out.str();
}

// A found head (ID, parent ID, folder, one block) or segment, as the scan
// names and shapes them.
inline Found Head(KrDisk* disk, uint64_t diskOffset, uint64_t partOffset, uint64_t id, uint64_t parent,
                  uint64_t size = 512) {
    KrBlockList blocks;
    blocks.push_back(boost::make_shared<KrCommonDataBlock>(diskOffset, size, disk));
    return boost::make_shared<KrFileDescriptor>(id, parent, true, "fatdir" + HexOf(diskOffset - partOffset), size,
                                                0, 0, 0, false, blocks, false);
}
inline Found Segment(KrDisk* disk, uint64_t diskOffset, uint64_t partOffset, uint64_t size = 512) {
    KrBlockList blocks;
    blocks.push_back(boost::make_shared<KrCommonDataBlock>(diskOffset, size, disk));
    return boost::make_shared<KrFileDescriptor>(0, 0, false, "fatseg" + HexOf(diskOffset - partOffset), size, 0,
                                                0, 0, false, blocks, false);
}

inline partition_record* PartRecord(uint64_t offset, uint64_t size, uint32_t status = STATUS_PRIM) {
    partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
    rec->part_offset = offset;
    rec->part_size = size;
    rec->upart_type = UP_FAT32;
    rec->status = status;
    rec->scheme = &partition_none;
    return rec;
}

// Base name -> sha256 of every file copied under dir.
inline std::map<std::string, std::string> CopiedSums(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : TreeSums(dir))
        out[f.first.substr(f.first.rfind('/') + 1)] = f.second;
    return out;
}

// A disk of bytes built by the test: write into bytes, then Open.
struct MemVolume {
    std::vector<uint8_t> bytes;
    uint64_t partOffset;
    uint64_t partSize;
    std::unique_ptr<KrDisk> disk;
    std::unique_ptr<KrPartition> part;

    MemVolume(size_t diskSize, uint64_t offset, uint64_t size)
        : bytes(diskSize, 0), partOffset(offset), partSize(size) {}
    void Open() {
        disk.reset(new KrDisk(mem_disk_new(bytes.data(), bytes.size(), 512)));
        part.reset(new KrPartition(PartRecord(partOffset, partSize), disk.get()));
    }
    // Disk offset of cluster c under data start ds and cs-byte clusters.
    uint64_t At(uint64_t ds, uint32_t cs, uint32_t c) const { return partOffset + ds + uint64_t(c - 2) * cs; }
};

// Every sector of this disk reads as a folder's first sector, so heads can
// sit at any offset of a large disk without memory behind it.
inline int HeadPatternRead(disk_record*, void* buffer, uint32_t count, uint64_t offset) {
    static std::vector<uint8_t> sector;
    if (sector.empty()) {
        sector.assign(512, 0);
        DirHead(sector, 0, 3, 0);
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = sector[(offset + i) % 512];
    return static_cast<int>(count);
}

struct PatternDisk {
    std::unique_ptr<KrDisk> disk;
    explicit PatternDisk(uint64_t size) {
        disk_record* rec = mem_disk_new_padded("", 0, size, 512);
        rec->pread = HeadPatternRead;
        rec->read_view = nullptr;
        disk.reset(new KrDisk(rec));
    }
};

}  // namespace krtest
