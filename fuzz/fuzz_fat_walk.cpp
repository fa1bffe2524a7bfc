// The whole FAT directory walk over a small untrusted volume: the partition
// object's Init, the volume listing with deleted entries, the recycle-bin
// search and the pruned walk. The first input byte holds options: bit 0 reads
// the volume as FAT32 (else FAT16), bit 1 marks the partition deleted (no free
// map). The rest is the volume, padded with zeros to the size its boot sector
// gives (at most 1 MiB), so a seed need not carry its all-zero tail.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "fuzz_fat_support.h"
#include "libkrcore/disk_part/mem_disk.h"

namespace {

const size_t kMaxVolume = 1 << 20;

uint32_t LE(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 512 || size > kMaxVolume + 1)
        return 0;
    const bool fat32 = (data[0] & 1) != 0;
    std::vector<uint8_t> image(data + 1, data + size);
    const uint64_t sectors = LE(image, 19, 2) != 0 ? LE(image, 19, 2) : LE(image, 32, 4);
    const uint64_t claimed = sectors * LE(image, 11, 2);
    // The zeros up to the claimed size are the memory disk's padding, never
    // held: a seed of a few KiB costs a few KiB per run.
    uint64_t volume = image.size();
    if (claimed > volume)
        volume = claimed < kMaxVolume ? claimed : kMaxVolume;

    KrDisk disk(mem_disk_new_padded(image.data(), image.size(), volume, 512));
    partition_record* rec = static_cast<partition_record*>(calloc(1, sizeof(partition_record)));
    rec->part_size = volume;
    rec->upart_type = fat32 ? UP_FAT32 : UP_FAT16;
    rec->status = (data[0] & 2) != 0 ? STATUS_DELETED : STATUS_PRIM;
    KrFATPartition part(rec, &disk);
    if (part.Init() != 0)
        return 0;
    if (part.GetLastCluster() > part.GetSize() / (part.GetClusterSize() ? part.GetClusterSize() : 1) + 1)
        abort();

    FATUtils::FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(&part, list);
    FuzzCheckList(list, part);
    FuzzCheckList(FATUtils::ReadRecycleBin(&part), part);
    FuzzCheckList(FATUtils::ReadDirectory(FATUtils::GetRootDirectory(&part), &part, 1, 1, FATUtils::FileListPtr()),
                  part);
    KrBlockList free;
    part.GetFreeSpace(free);
    for (const auto& b : free) {
        const KrCommonDataBlock* c = dynamic_cast<const KrCommonDataBlock*>(b.get());
        if (c == nullptr || c->mSize > part.GetSize() || c->mOffset > part.GetSize() - c->mSize)
            abort();
    }
    return 0;
}
