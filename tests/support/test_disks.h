// Disks and images of the parser tests: owners of memory disks and partition
// lists, a disk that takes writes, blank partition records and the images the
// fixture scripts make.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_support.h"

namespace krtest {

// A memory disk over a copy of bytes, freed with the object.
class MemDisk {
public:
    explicit MemDisk(const std::vector<uint8_t>& bytes, uint32_t sector_size = 512);
    ~MemDisk();
    MemDisk(const MemDisk&) = delete;
    MemDisk& operator=(const MemDisk&) = delete;
    disk_record* get() const { return disk; }
    disk_record* operator->() const { return disk; }

    disk_record* const disk;
};

struct ListFree {
    void operator()(partition_list_node* list) const { partition_list_free(list); }
};
using ListPtr = std::unique_ptr<partition_list_node, ListFree>;

// The records of a list, first to last.
std::vector<partition_record*> Records(const ListPtr& list);
// A list of recs, each inserted as the readers insert theirs.
ListPtr ListOf(std::initializer_list<partition_record*> recs);

// A disk whose writes land in bytes (every record of the engine refuses
// writes), to look at what the write side produces. 512-byte sectors, 255
// heads, 63 sectors per track.
struct VecDisk {
    disk_record rec{};
    std::vector<uint8_t> bytes;
    explicit VecDisk(size_t size) : VecDisk(std::vector<uint8_t>(size, 0)) {}
    explicit VecDisk(std::vector<uint8_t> data);
    VecDisk(const VecDisk&) = delete;
    VecDisk& operator=(const VecDisk&) = delete;
};

// A zeroed record of the span, in scheme.
partition_record Part(uint64_t offset, uint64_t size, const partition_scheme* scheme = &partition_none);

// An image of size bytes from /dev/urandom, so every offset holds its own bytes.
std::string MakeRandomImage(const TempDir& dir, const std::string& name, uint64_t size);

// The image a fixture script writes into dir (run with dir as its argument),
// as bytes; empty when one of tools is missing or the script fails.
std::vector<uint8_t> MakeFixtureImage(const TempDir& dir, std::initializer_list<const char*> tools,
                                      const std::string& script, const std::string& image);

// One image made by tests/fixtures/none_make_image.sh, with what the tools
// reported about it (OUT.expect, key=value lines).
struct ToolImage {
    std::string path;
    std::vector<uint8_t> bytes;
    std::map<std::string, std::string> expect;
    uint64_t digest = 0;
};
bool MakeToolImage(const TempDir& dir, const std::string& kind, ToolImage* out);

// The fixtures' file-system probe lines ("<start sector> <TYPE> <VERSION>")
// as start sector -> file-system kind code of the engine.
std::map<uint64_t, uint32_t> ParseFsProbe(const std::string& path);

}  // namespace krtest
