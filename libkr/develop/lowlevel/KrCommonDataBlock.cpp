/*
 * A common data block is either an extent of a disk (absolute offset, size, disk) or a fill run
 * that reads as one repeated byte and holds no disk bytes. Read and Write take offsets relative to
 * the block, cut the request off at the block's end, and add the block's offset to reach the disk.
 * Bad calls are reported and return 0.
 */
#include "develop/lowlevel/KrFileDataBlock.h"

#include <cassert>
#include <cstring>
#include <limits>

#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/common/KrError.h"

namespace {

void Report(const std::string& text) { KrError::ReportError(text, true, true, 0); }

// Bytes of a request of size at offset that lie inside a block of blockSize
// (offset <= blockSize, size >= 0).
uint64_t ClampCount(uint64_t blockSize, uint64_t offset, int size) {
    // Callers reject offset > mSize first, so this cannot wrap; for a block of 100 bytes, offset
    // 90 and size 50, left is 10 and 10 bytes are returned.
    uint64_t left = blockSize - offset;
    return static_cast<uint64_t>(size) > left ? left : static_cast<uint64_t>(size);
}

// True when [base + offset, base + offset + count) is addressable without the
// 64-bit sum wrapping; a corrupt run can put an extent near 2^64.
bool DiskRangeFits(uint64_t base, uint64_t offset, uint64_t count) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    return offset <= max - base && count <= max - (base + offset);
}

}  // namespace

KrCommonDataBlock::KrCommonDataBlock(uint64_t offset, uint64_t size, KrDisk* disk)
    : mOffset(offset), mSize(size), mIsFill(false), mFillByte(0), mpDisk(disk) {}

void KrCommonDataBlock::Set(uint64_t offset, uint64_t size, KrDisk* disk) {
    assert(disk != NULL && "p != NULL");
    mOffset = offset;
    mSize = size;
    mpDisk = disk;
    mIsFill = false;
}

// Only the size and fill byte change; mOffset and mpDisk keep their old values, and Set in turn
// leaves mFillByte as it was.
void KrCommonDataBlock::SetFill(uint64_t size, uint8_t fillByte) {
    mSize = size;
    mFillByte = fillByte;
    mIsFill = true;
}

int KrCommonDataBlock::Read(void* buffer, uint64_t offset, int size) {
    if (offset > mSize) {
        Report("读取DataBlock越界");
        return 0;
    }
    if (size < 0) {
        Report("错误的调用!无法读取指定大小数据块!");
        return 0;
    }
    uint64_t n = ClampCount(mSize, offset, size);
    // A fill read that reaches no bytes returns before the buffer check, so it is not reported.
    if (n == 0 && mIsFill)
        return 0;
    if (buffer == NULL) {
        Report("错误的调用!无法读取指定大小数据块!");
        return 0;
    }
    if (mIsFill) {
        std::memset(buffer, mFillByte, static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    // The sum mOffset + offset + n must not wrap before the disk's own bounds check sees it.
    if (mpDisk == NULL || !DiskRangeFits(mOffset, offset, n)) {
        Report("读取DataBlock越界");
        return 0;
    }
    // n is at most size, so it fits back into an int.
    return mpDisk->Read(buffer, mOffset + offset, static_cast<int>(n));
}

int KrCommonDataBlock::Write(const void* buffer, uint64_t offset, int size) {
    if (offset > mSize) {
        Report("写入DataBlock越界");
        return 0;
    }
    if (size < 0) {
        Report("错误的调用!无法写入指定大小数据块!");
        return 0;
    }
    // A fill run has no place on a disk to write to.
    if (mIsFill) {
        Report("数据已经被破坏，无法写入!");
        return 0;
    }
    uint64_t n = ClampCount(mSize, offset, size);
    if (mpDisk == NULL || !DiskRangeFits(mOffset, offset, n)) {
        Report("写入DataBlock越界");
        return 0;
    }
    return mpDisk->Write(buffer, mOffset + offset, static_cast<int>(n));
}

std::string KrCommonDataBlock::ToString() {
    return "A NonResident Data Block: Offset = " + std::to_string(mOffset) +
           " size = " + std::to_string(mSize);
}

std::ostream& operator<<(std::ostream& out, const KrCommonDataBlock& block) {
    out << "offset on disk:" << block.mOffset << "\nsize:" << block.mSize;
    return out;
}
