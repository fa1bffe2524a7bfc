/*
 * Holds a private heap copy of a resident attribute's value and serves reads and writes against
 * it. mSize is the value's length and mCapacity the bytes actually allocated. Every transfer is
 * clipped to both through TransferSize. SetData replaces the copy, and copying a block duplicates
 * its buffer.
 */
#include "develop/lowlevel/KrFileDataBlock.h"

#include <climits>
#include <cstring>
#include <new>

#include "libkrcore/common/KrError.h"

namespace {

void Report(const std::string& text) { KrError::ReportError(text, true, true, 0); }

// Bytes a transfer of size at offset may move: within the value (valueSize)
// and the held copy (capacity, which a raised size may pass). -1 after
// reporting a bad call: boundsText for an offset past the value, callText for
// a negative size or a missing buffer.
int64_t TransferSize(uint64_t offset, int size, const void* buffer, uint64_t valueSize, uint64_t capacity,
                     const char* boundsText, const char* callText) {
    if (offset > valueSize) {
        Report(boundsText);
        return -1;
    }
    if (size < 0) {
        Report(callText);
        return -1;
    }
    // For example, with a value of 100 bytes, offset 90 and size 20, n becomes 10.
    uint64_t n = valueSize - offset;
    if (static_cast<uint64_t>(size) < n)
        n = static_cast<uint64_t>(size);
    // An offset at or past capacity leaves nothing held and gives 0.
    uint64_t held = offset < capacity ? capacity - offset : 0;
    if (n > held)
        n = held;
    // A transfer at the value's end, or of zero bytes, returns 0 before the buffer is checked, so
    // a null buffer is allowed there.
    if (n == 0)
        return 0;
    if (buffer == NULL) {
        Report(callText);
        return -1;
    }
    return static_cast<int64_t>(n);
}

}  // namespace

KrNTFSResidentDataBlock::KrNTFSResidentDataBlock() : mSize(0), mpData(NULL), mCapacity(0) {}

KrNTFSResidentDataBlock::KrNTFSResidentDataBlock(const KrNTFSResidentDataBlock& other)
    : KrFileDataBlock(), mSize(0), mpData(NULL), mCapacity(0) {
    *this = other;
}

KrNTFSResidentDataBlock& KrNTFSResidentDataBlock::operator=(const KrNTFSResidentDataBlock& other) {
    if (this != &other) {
        SetData(other.mpData, other.mCapacity);
        // mSize is copied after SetData, which set it to the capacity, so a raised size carries
        // over.
        mSize = other.mSize;
    }
    return *this;
}

KrNTFSResidentDataBlock::~KrNTFSResidentDataBlock() { FreeData(); }

void KrNTFSResidentDataBlock::FreeData() {
    delete[] mpData;
    mpData = NULL;
    mCapacity = 0;
}

void KrNTFSResidentDataBlock::SetData(const void* data, uint64_t size) {
    FreeData();
    mSize = 0;
    // An empty value (a 0-byte resident $DATA) holds nothing; never ask the
    // allocator for 0 bytes.
    if (size == 0)
        return;
    // The "()" zero-fills the copy, so a null data pointer gives a value of zeros.
    uint8_t* copy = (size <= SIZE_MAX) ? new (std::nothrow) uint8_t[static_cast<size_t>(size)]() : NULL;
    if (copy == NULL) {
        Report("KrNTFSResidentDataBlock::SetData: unable to allocate " + std::to_string(size) + " bytes.");
        // On failure the block is left empty, with mSize 0, after the report.
        return;
    }
    if (data != NULL)
        std::memcpy(copy, data, static_cast<size_t>(size));
    mpData = copy;
    mCapacity = size;
    mSize = size;
}

int KrNTFSResidentDataBlock::Read(void* buffer, uint64_t offset, int size) {
    const int64_t n = TransferSize(offset, size, buffer, mSize, mCapacity, "读取DataBlock越界",
                                   "错误的调用!无法读取指定大小数据块!");
    if (n <= 0)
        return static_cast<int>(n);
    std::memcpy(buffer, mpData + offset, static_cast<size_t>(n));
    // n never exceeds size, so it fits in an int.
    return static_cast<int>(n);
}

int KrNTFSResidentDataBlock::Write(const void* buffer, uint64_t offset, int size) {
    const int64_t n = TransferSize(offset, size, buffer, mSize, mCapacity, "写入DataBlock越界",
                                   "错误的调用!无法写入指定大小数据块!");
    if (n <= 0)
        return static_cast<int>(n);
    std::memcpy(mpData + offset, buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int KrNTFSResidentDataBlock::GetMemorySize() {
    // The value's bytes plus 24 for the block, capped at INT_MAX.
    return mSize > static_cast<uint64_t>(INT_MAX - 24) ? INT_MAX : static_cast<int>(mSize + 24);
}

std::string KrNTFSResidentDataBlock::ToString() {
    return "A Resident Data Block: size = " + std::to_string(mSize);
}
