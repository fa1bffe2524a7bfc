// The formatted-partition search over an untrusted partition: the signature
// search for folder heads, directory segments and MFT records, the rebuild of
// old FAT32 volumes from the geometry the heads imply, and the MFT tree. The
// first input byte holds options: bit 0 makes the partition a FAT32 object
// (its boot sector is the input's first sector; else a plain partition whose
// whole space is searched). The partition starts 4 KiB into the disk. Every
// found file must be named in valid UTF-8 and read only inside the partition.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/toplevel/KrUnformat.h"
#include "fuzz_fat_support.h"
#include "libkrcore/disk_part/mem_disk.h"

namespace {

const size_t kMaxVolume = 1 << 20;
const uint64_t kPartStart = 4096;

void CheckTreeEntry(const KrFileDescriptor& file, uint64_t start, uint64_t size) {
    if (!FuzzIsValidUtf8(file.GetName()) || file.GetName().size() > 4096)
        abort();
    for (const auto& block : file.GetDataBlocks()) {
        if (!block)
            abort();
        // MFT files may hold resident data; only disk extents are checked.
        const KrCommonDataBlock* b = dynamic_cast<const KrCommonDataBlock*>(block.get());
        if (b != nullptr && !b->mIsFill &&
            (b->mOffset < start || b->mSize > size || b->mOffset - start > size - b->mSize))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 512 || size > kMaxVolume + 1)
        return 0;
    const bool fat = (data[0] & 1) != 0;
    // Whole sectors only: the partition ends where the input does.
    const size_t volume = (size - 1) / 512 * 512;
    std::vector<uint8_t> image(kPartStart + volume, 0);
    std::copy(data + 1, data + 1 + volume, image.begin() + kPartStart);

    KrDisk disk(mem_disk_new(image.data(), image.size(), 512));
    partition_record* rec = static_cast<partition_record*>(calloc(1, sizeof(partition_record)));
    rec->part_offset = kPartStart;
    rec->part_size = volume;
    rec->upart_type = fat ? UP_FAT32 : UP_UNK;
    rec->status = STATUS_PRIM;
    std::unique_ptr<KrPartition> part;
    if (fat)
        part.reset(new KrFATPartition(rec, &disk));
    else
        part.reset(new KrPartition(rec, &disk));

    KrDirTreeList trees;
    UnformatDirectoryPass(trees, part.get(), &disk);
    for (const auto& tree : trees) {
        if (!tree)
            abort();
        for (const auto& entry : tree->mFileMap) {
            if (!entry.second)
                abort();
            CheckTreeEntry(*entry.second, kPartStart, volume);
        }
    }
    return 0;
}
