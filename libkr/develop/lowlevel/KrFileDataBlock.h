// A found file's bytes are described, not copied: a file is a list of data
// blocks in file order. A block is either an extent of a disk (KrCommonDataBlock:
// a run of bytes at an absolute disk offset, or a run of one repeated fill byte
// where the file system records a hole) or a small value held in memory
// (KrNTFSResidentDataBlock: a resident NTFS attribute). Blocks are shared
// between lists through boost::shared_ptr.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

class KrDisk;

class KrFileDataBlock {
public:
    virtual ~KrFileDataBlock() {}

    // The seven operations, in this order.
    virtual void SetSize(uint64_t size) = 0;
    virtual uint64_t GetSize() const = 0;
    // Offsets count from the start of the block. Bytes read / written; the
    // error results differ by kind (see the derived classes).
    virtual int Read(void* buffer, uint64_t offset, int size) = 0;
    virtual int Write(const void* buffer, uint64_t offset, int size) = 0;
    virtual int GetMemorySize() = 0;
    virtual std::string ToString() = 0;
    // True for an extent that lies on a disk.
    virtual bool IsNonResident() = 0;
};

// A file's data, block after block in file order.
typedef std::list<boost::shared_ptr<KrFileDataBlock>> KrBlockList;

// An extent of a disk, or a fill run. The disk is not owned and must outlive
// the block.
class KrCommonDataBlock : public KrFileDataBlock {
public:
    KrCommonDataBlock(uint64_t offset, uint64_t size, KrDisk* disk);
    KrCommonDataBlock(const KrCommonDataBlock& other) = default;
    KrCommonDataBlock& operator=(const KrCommonDataBlock& other) = default;

    // Sets the three and clears the fill flag; the disk must not be null.
    void Set(uint64_t offset, uint64_t size, KrDisk* disk);
    // Makes the block a fill run of size bytes reading as fillByte.
    void SetFill(uint64_t size, uint8_t fillByte);
    void SetOffset(uint64_t offset) { mOffset = offset; }
    uint64_t GetOffset() const { return mOffset; }
    bool IsFill() const { return mIsFill; }
    uint8_t GetFillByte() const { return mFillByte; }
    KrDisk* GetDisk() const { return mpDisk; }

    void SetSize(uint64_t size) override { mSize = size; }
    uint64_t GetSize() const override { return mSize; }
    // Bytes read; 0 (with a report) for an offset past the block, a negative
    // size or a range the disk cannot address; -1 or a short count from the disk.
    int Read(void* buffer, uint64_t offset, int size) override;
    // Devices are read-only: the disk refuses (-1); 0 with a report for a bad
    // call or a fill run.
    int Write(const void* buffer, uint64_t offset, int size) override;
    int GetMemorySize() override { return 32; }
    std::string ToString() override;
    bool IsNonResident() override { return true; }

    uint64_t mOffset;      // absolute byte offset on the disk
    uint64_t mSize;        // bytes
    bool mIsFill;          // no bytes on disk: reads give mFillByte
    uint8_t mFillByte;
    KrDisk* mpDisk;        // not owned
};

std::ostream& operator<<(std::ostream& out, const KrCommonDataBlock& block);

// Bytes held in memory: the value of a resident NTFS attribute. Small (it fits
// inside an MFT record).
class KrNTFSResidentDataBlock : public KrFileDataBlock {
public:
    KrNTFSResidentDataBlock();
    KrNTFSResidentDataBlock(const KrNTFSResidentDataBlock& other);
    KrNTFSResidentDataBlock& operator=(const KrNTFSResidentDataBlock& other);
    ~KrNTFSResidentDataBlock() override;

    // Keeps an own copy of size bytes (zeros when data is null); replaces the old
    // copy. A size of 0 holds nothing. A copy that cannot be allocated leaves
    // the block empty, with a report.
    void SetData(const void* data, uint64_t size);
    void FreeData();
    const uint8_t* GetData() const { return mpData; }

    // Records the size only. Bytes past the held copy are not there: reads and
    // writes stop at the end of the copy.
    void SetSize(uint64_t size) override { mSize = size; }
    uint64_t GetSize() const override { return mSize; }
    // Bytes copied; -1 (with a report) for an offset past the block or a
    // negative size.
    int Read(void* buffer, uint64_t offset, int size) override;
    int Write(const void* buffer, uint64_t offset, int size) override;
    int GetMemorySize() override;
    std::string ToString() override;
    bool IsNonResident() override { return false; }

    uint64_t mSize;        // bytes the block claims
    uint8_t* mpData;       // own copy, new[]
    uint64_t mCapacity;    // bytes actually held in mpData
};

// Largest extent a merge may make; reads take an int count.
const uint64_t kMaxMergedBlockSize = 0x7FFFFFFD;
// Joins neighbouring disk extents that follow each other on the same disk
// while the joined size stays within kMaxMergedBlockSize bytes.
void MergeBlockList(KrBlockList& list);
// Cuts the list so that its blocks add up to size bytes: 0 for an empty list,
// else 1 (also when the list is shorter than size and stays unchanged).
int TruncateBlockList(KrBlockList& list, uint64_t size);
// Sum of the block sizes in bytes; empty pointers are skipped.
uint64_t GetBlockListSize(const KrBlockList& list);
// Adds delta bytes to the last block's size (clamped to 0 .. 2^64-1).
void ExtendBlockList(KrBlockList& list, int64_t delta);
