// FAT directory entries from untrusted bytes: the input is a run of 32-byte
// entries (a partial entry at the end is kept for the refused-count path). Each
// entry is decoded, the run is grouped and split into a table, and the groups
// become found files over two small made-up volumes (FAT16 and FAT32) whose
// FATs hold chains, loops, a bad cluster, free runs and folder heads.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "fuzz_fat_support.h"
#include "libkrcore/disk_part/mem_disk.h"

namespace {

const uint32_t kBps = 512;
const uint32_t kClusters = 100;   // clusters 2..101, one sector each
const size_t kMaxEntries = 128;

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A "." / ".." folder head at byte offset at.
void PutDirHead(std::vector<uint8_t>& b, size_t at, uint32_t self, uint32_t parent) {
    const char* names[2] = {".          ", "..         "};
    const uint32_t clusters[2] = {self, parent};
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = &b[at + 32 * i];
        memcpy(e, names[i], 11);
        e[11] = 0x10;
        Put(b, at + 32 * i + 14, 0x6000, 2);   // 12:00
        Put(b, at + 32 * i + 16, 0x5021, 2);   // 2020-01-01
        Put(b, at + 32 * i + 22, 0x6000, 2);
        Put(b, at + 32 * i + 24, 0x5021, 2);
        Put(b, at + 32 * i + 20, clusters[i] >> 16, 2);
        Put(b, at + 32 * i + 26, clusters[i] & 0xFFFF, 2);
    }
}

struct Volume {
    KrDisk* disk;
    KrFATPartition* part;
};

Volume MakeVolume(bool fat32) {
    const uint32_t reserved = fat32 ? 4 : 1;
    const uint32_t rootSectors = fat32 ? 0 : 1;
    const uint32_t total = reserved + 1 + rootSectors + kClusters;
    std::vector<uint8_t> b(static_cast<size_t>(total) * kBps, 0);
    b[0] = 0xEB; b[1] = 0x58; b[2] = 0x90;
    Put(b, 11, kBps, 2);
    b[13] = 1;
    Put(b, 14, reserved, 2);
    b[16] = 1;
    Put(b, 19, total, 2);
    if (fat32) {
        Put(b, 36, 1, 4);
        Put(b, 44, 2, 4);
    } else {
        Put(b, 17, 16, 2);
        Put(b, 22, 1, 2);
    }
    Put(b, 510, 0xAA55, 2);
    const uint32_t entry = fat32 ? 4 : 2;
    const uint32_t eoc = fat32 ? 0x0FFFFFF8 : 0xFFF8;
    const uint32_t bad = fat32 ? 0x0FFFFFF7 : 0xFFF7;
    const size_t fat = static_cast<size_t>(reserved) * kBps;
    auto set = [&](uint32_t c, uint32_t v) { Put(b, fat + c * entry, v, static_cast<int>(entry)); };
    set(0, eoc);
    set(1, eoc);
    set(2, eoc);
    set(3, 4), set(4, 5), set(5, eoc);   // a file of three clusters
    set(6, 6);                            // a chain onto itself
    set(7, 8), set(8, 7);                 // a loop of two
    set(9, 200);                          // out of the volume
    set(10, eoc);                         // a folder
    set(11, 12), set(12, eoc);            // a folder of two clusters
    set(13, bad);
    set(41, 1);
    for (uint32_t c = 42; c < 60; ++c)
        set(c, c + 1);
    set(60, eoc);
    const size_t data = static_cast<size_t>(reserved + 1 + rootSectors) * kBps;
    PutDirHead(b, data + (10 - 2) * kBps, 10, 0);
    PutDirHead(b, data + (11 - 2) * kBps, 11, 10);

    Volume v;
    v.disk = new KrDisk(mem_disk_new(b.data(), b.size(), kBps));
    partition_record* rec = static_cast<partition_record*>(calloc(1, sizeof(partition_record)));
    rec->part_size = b.size();
    rec->upart_type = fat32 ? UP_FAT32 : UP_FAT16;
    rec->status = STATUS_PRIM;
    v.part = new KrFATPartition(rec, v.disk);
    if (v.part->Init() != 0)
        abort();
    return v;
}

void CheckEntry(const boost::shared_ptr<KrDirEntry>& e) {
    if (!e)
        return;
    FuzzCheckName(e->GetName());
    if (e->GetKind() == 0) {
        FuzzCheckName(*e->GetExtension());
        e->GetFirstCluster();
        e->GetFileSize();
        e->IsDirectory();
        FATUtils::LocalTimeToSeconds(e->GetModifyTime());
        FATUtils::LocalTimeToSeconds(e->GetCreateTime());
        FATUtils::LocalTimeToSeconds(e->GetAccessTime());
    } else {
        e->IsLastLongEntry();
        e->GetSequenceNumber();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Volume volumes[2] = {MakeVolume(false), MakeVolume(true)};
    if (size < kFATDirEntrySize || size > kMaxEntries * kFATDirEntrySize + kFATDirEntrySize - 1)
        return 0;
    // Exactly the input's bytes, so a read past them is seen.
    std::vector<uint8_t> bytes(data, data + size);
    const uint32_t count = static_cast<uint32_t>(size / kFATDirEntrySize);
    for (uint32_t i = 0; i < count; ++i)
        CheckEntry(MakeDirEntry(bytes.data() + kFATDirEntrySize * i));

    boost::shared_ptr<EntriesGroup> group = InitEntriesGroup(bytes.data(), count);
    if (group)
        for (const auto& e : *group)
            CheckEntry(e);

    FATUtils::ReadEntriesTable(bytes.data(), static_cast<uint32_t>(size), boost::shared_ptr<EntriesTable>());
    boost::shared_ptr<EntriesTable> table =
        FATUtils::ReadEntriesTable(bytes.data(), count * kFATDirEntrySize, boost::shared_ptr<EntriesTable>());
    if (!table)
        abort();

    for (const Volume& v : volumes) {
        if (group) {
            boost::shared_ptr<KrFileDescriptor> file = FATUtils::GenerateFileDescriptor(*group, v.part, 7);
            if (file)
                FuzzCheckFoundFile(*file, *v.part);
        }
        FATUtils::FileListPtr list = FATUtils::GenerateFileList(*table, v.part, FATUtils::FileListPtr(), 7);
        FuzzCheckList(list, *v.part);
        if (list) {
            FATUtils::ResolveDuplicateIDs(*list, 1);
            FuzzCheckList(list, *v.part);
        }
    }
    return 0;
}
