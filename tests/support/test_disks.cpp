/*
 * Implements the test disks. MemDisk holds a mem_disk_new disk and frees it on destruction. ListOf
 * and Records build and walk partition lists. VecDisk fills a disk_record whose callbacks reach
 * its byte vector through private_data. The other helpers make zeroed records, run dd or fixture
 * scripts and read back the images, and turn probe lines into the engine's kind codes.
 */
#include "support/test_disks.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "libkrcore/disk_part/mem_disk.h"

namespace krtest {

MemDisk::MemDisk(const std::vector<uint8_t>& bytes, uint32_t sector_size)
    : disk(mem_disk_new(bytes.data(), bytes.size(), sector_size)) {}

MemDisk::~MemDisk() { mem_disk_free(disk); }

std::vector<partition_record*> Records(const ListPtr& list) {
    std::vector<partition_record*> out;
    // The ListPtr keeps ownership, so these pointers are valid only as long as the list lives.
    for (partition_list_node* n = list.get(); n; n = n->next) out.push_back(n->part);
    return out;
}

ListPtr ListOf(std::initializer_list<partition_record*> recs) {
    partition_list_node* l = nullptr;
    // Starts from a null list, and each insert's result is the head passed to the next insert.
    for (auto* r : recs) l = partition_list_insert(l, r, 1, nullptr);
    return ListPtr(l);
}

VecDisk::VecDisk(std::vector<uint8_t> data) : bytes(std::move(data)) {
    const size_t size = bytes.size();
    rec.sector_size = 512;
    rec.head_count = 255;
    rec.sectors_per_track = 63;
    // Cylinders round up past the last partial one: 1 MiB is 2048 sectors, 2048/255 = 8 and 8/63 =
    // 0, so the count is 1.
    rec.cylinder_count = static_cast<uint32_t>(size / 512 / 255 / 63 + 1);
    rec.usable_size = rec.device_size = size;
    rec.private_data = this;
    rec.pread = [](disk_record* d, void* buf, uint32_t n, uint64_t off) -> int {
        auto* v = static_cast<VecDisk*>(d->private_data);
        // A read at or past the end gives 0 bytes, and one that crosses the end is cut short to
        // what remains.
        if (off >= v->bytes.size()) return 0;
        size_t k = std::min<uint64_t>(n, v->bytes.size() - off);
        std::memcpy(buf, v->bytes.data() + off, k);
        return static_cast<int>(k);
    };
    rec.read_view = [](disk_record* d, void* buf, uint32_t n, uint64_t off) -> const void* {
        // A short read, such as one that crosses the end, gives nullptr.
        return d->pread(d, buf, n, off) == static_cast<int>(n) ? buf : nullptr;
    };
    rec.pwrite = [](disk_record* d, const void* buf, uint32_t n, uint64_t off) -> int {
        auto* v = static_cast<VecDisk*>(d->private_data);
        // Only writes that fit wholly inside the vector land, and the vector never grows.
        // Comparing n with size - off avoids computing off + n, which could wrap.
        if (off > v->bytes.size() || n > v->bytes.size() - off) return -1;
        std::memcpy(v->bytes.data() + off, buf, n);
        return static_cast<int>(n);
    };
    rec.flush = [](disk_record*) { return 0; };
}

partition_record Part(uint64_t offset, uint64_t size, const partition_scheme* scheme) {
    partition_record p;
    std::memset(&p, 0, sizeof p);
    p.part_offset = offset;
    p.part_size = size;
    p.scheme = scheme;
    return p;
}

std::string MakeRandomImage(const TempDir& dir, const std::string& name, uint64_t size) {
    const std::string path = dir.file(name);
    // iflag=fullblock keeps dd reading until its single size-byte block is full, even when
    // /dev/urandom returns short reads.
    EXPECT_EQ(RunCommand("dd if=/dev/urandom of='" + path + "' bs=" + std::to_string(size) +
                         " count=1 iflag=fullblock status=none"),
              0);
    return path;
}

std::vector<uint8_t> MakeFixtureImage(const TempDir& dir, std::initializer_list<const char*> tools,
                                      const std::string& script, const std::string& image) {
    if (!HavePrograms(tools) || RunFixture(script, {dir.path()}) != 0) return {};
    return ReadFileBytes(dir.file(image));
}

bool MakeToolImage(const TempDir& dir, const std::string& kind, ToolImage* out) {
    out->path = dir.file(kind + ".img");
    if (RunFixture("none_make_image.sh", {kind, out->path}, true) != 0) return false;
    out->bytes = ReadFileBytes(out->path);
    out->digest = FileDigest(out->path);
    std::ifstream in(out->path + ".expect");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Each line splits at its first '=', and lines without one are skipped. A repeated key
        // keeps its last value, and a missing .expect file leaves expect empty.
        if (eq != std::string::npos) out->expect[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return !out->bytes.empty();
}

std::map<uint64_t, uint32_t> ParseFsProbe(const std::string& path) {
    std::map<uint64_t, uint32_t> kinds;
    std::ifstream in(path);
    uint64_t start;
    std::string type, version;
    while (in >> start >> type >> version) {
        uint32_t kind = UP_UNK;
        if (type == "ntfs") kind = UP_NTFS;
        if (type == "exfat") kind = UP_EXFAT;
        // Other types stay UP_UNK, and a vfat version other than FAT32 or FAT16 counts as FAT12. A
        // repeated start sector keeps its last line.
        if (type == "vfat") kind = version == "FAT32" ? UP_FAT32 : version == "FAT16" ? UP_FAT16 : UP_FAT12;
        kinds[start] = kind;
    }
    return kinds;
}

}  // namespace krtest
