// The contract the FAT fuzz targets hold the found files to: a name is valid,
// NUL-free UTF-8 of bounded length, and a file's data lies inside its
// partition and holds no more than its size. A broken contract aborts.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/FATUtils.h"

// Longest name a group can give: 20 long entries of 13 units, 3 bytes each
// (a surrogate pair gives 4 bytes for 2 units), or an 8.3 name.
const size_t kFuzzMaxFATName = 20 * 13 * 3;

inline bool FuzzIsValidUtf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c == 0)
            return false;
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

inline void FuzzCheckName(const std::string& name) {
    if (name.size() > kFuzzMaxFATName || !FuzzIsValidUtf8(name))
        abort();
}

// Every block of a found file inside the partition; a file's blocks sum to no
// more than its size.
inline void FuzzCheckFoundFile(const KrFileDescriptor& file, const KrFATPartition& part) {
    FuzzCheckName(file.GetName());
    const uint64_t start = part.GetOffset();
    const uint64_t size = part.GetSize();
    uint64_t total = 0;
    for (const auto& block : file.GetDataBlocks()) {
        if (!block)
            abort();
        const KrCommonDataBlock* b = dynamic_cast<const KrCommonDataBlock*>(block.get());
        if (b == nullptr)
            abort();
        if (!b->mIsFill && (b->mOffset < start || b->mSize > size || b->mOffset - start > size - b->mSize))
            abort();
        total += b->mSize;
    }
    if (!file.IsDirectory() && total > file.GetFileSize())
        abort();
}

inline void FuzzCheckList(const FATUtils::FileListPtr& list, const KrFATPartition& part) {
    if (!list)
        return;
    for (const auto& file : *list) {
        if (!file)
            abort();
        FuzzCheckFoundFile(*file, part);
    }
}
