/*
 * Implements the record of one recovered file or folder: its IDs, names, times, flags and an
 * ordered list of data blocks whose sizes add up to the file's data. Producers build the block
 * list with AddDataBlock, which merges a block into the previous one when they are adjacent on the
 * same disk, and may shorten its end with TruncateTo. Readers map file offsets onto the blocks
 * through ReadData and GetFirstBlockOffsetOnDiks. Tree links (mpParent, mChildren, mLinkState) are
 * set by the tree that links the entry and are never copied. The string helpers format size, time,
 * extension and parent path for display.
 */
#include "develop/middlelevel/KrFileDescriptor.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <boost/make_shared.hpp>

#include "libkrcore/common/KrTimeZone.h"
#include "libkrcore/common/logger.h"

namespace {

// Bound for the overflow checks made before offsets and sizes are added.
const uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// The last block as a real disk extent of disk that a new extent may extend.
KrCommonDataBlock* ExtendableTail(KrBlockList& blocks, KrDisk* disk) {
    // Only a last block that is a disk-backed KrCommonDataBlock, not a fill block, and on the same
    // disk qualifies; anything else gives NULL and the new block is appended.
    if (blocks.empty() || !blocks.back() || !blocks.back()->IsNonResident())
        return NULL;
    KrCommonDataBlock* last = dynamic_cast<KrCommonDataBlock*>(blocks.back().get());
    if (last == NULL || last->mIsFill || last->mpDisk != disk)
        return NULL;
    return last;
}

}  // namespace

// A default entry has ID 0, parent ID 0 and no blocks; the tree's AddFile refuses ID 0, so the ID
// must be set before filing.
KrFileDescriptor::KrFileDescriptor()
    : mID(0), mParentID(0), mpParent(NULL), mFileSize(0), mModifyTime(0), mCreateTime(0),
      mChecked(false), mCorrupted(false), mDeleted(false), mIsDirectory(false), mLinkState(0),
      mCutToEnd(false), mDataShort(false), mDotEntry(false), mRecycleBin(false), mShortName(false) {}

// The access time is accepted but not kept.
KrFileDescriptor::KrFileDescriptor(uint64_t id, uint64_t parentId, bool isDirectory, const std::string& name,
                                   uint64_t fileSize, uint32_t modifyTime, uint32_t createTime,
                                   uint32_t /*accessTime*/, bool checked, const KrBlockList& blocks,
                                   bool deleted)
    : mID(id), mParentID(parentId), mpParent(NULL), mDataBlocks(blocks), mName(name), mFileSize(fileSize),
      mModifyTime(modifyTime), mCreateTime(createTime), mChecked(checked), mCorrupted(false),
      mDeleted(deleted), mIsDirectory(isDirectory), mLinkState(0), mCutToEnd(false),
      mDataShort(false), mDotEntry(false), mRecycleBin(false), mShortName(false) {}

// The copy gets no parent pointer, no children, link state 0 and its own copy of the stored name,
// so it can be filed in another tree without sharing links.
KrFileDescriptor::KrFileDescriptor(const KrFileDescriptor& other)
    : mID(other.mID), mParentID(other.mParentID), mpParent(NULL), mDataBlocks(other.mDataBlocks),
      mName(other.mName), mFileSize(other.mFileSize), mModifyTime(other.mModifyTime),
      mCreateTime(other.mCreateTime), mChecked(other.mChecked), mCorrupted(other.mCorrupted),
      mDeleted(other.mDeleted), mIsDirectory(other.mIsDirectory), mLinkState(0),
      mCutToEnd(other.mCutToEnd), mDataShort(other.mDataShort), mDotEntry(other.mDotEntry),
      mRecycleBin(other.mRecycleBin), mShortName(other.mShortName),
      mStoredName(other.mStoredName ? new std::string(*other.mStoredName) : nullptr) {}

KrFileDescriptor& KrFileDescriptor::operator=(const KrFileDescriptor& other) {
    if (this == &other)
        return *this;
    // The tree links belong to the tree that holds this entry, not to the copy.
    mID = other.mID;
    mParentID = other.mParentID;
    mDataBlocks = other.mDataBlocks;
    mName = other.mName;
    mFileSize = other.mFileSize;
    mModifyTime = other.mModifyTime;
    mCreateTime = other.mCreateTime;
    mChecked = other.mChecked;
    mCorrupted = other.mCorrupted;
    mDeleted = other.mDeleted;
    mIsDirectory = other.mIsDirectory;
    mCutToEnd = other.mCutToEnd;
    mDataShort = other.mDataShort;
    mDotEntry = other.mDotEntry;
    mRecycleBin = other.mRecycleBin;
    mShortName = other.mShortName;
    mStoredName.reset(other.mStoredName ? new std::string(*other.mStoredName) : nullptr);
    return *this;
}

KrFileDescriptor::~KrFileDescriptor() {}

// A stored name equal to the shown name is not kept, so a null mStoredName means the stored name
// is mName.
void KrFileDescriptor::SetStoredName(const std::string& stored) {
    mStoredName.reset(stored == mName ? nullptr : new std::string(stored));
}

int KrFileDescriptor::GetMemorySize() {
    // The fixed 72 is this code's estimate for the entry itself; the stored name's capacity and
    // each block's own estimate are added, and the sum is clamped to INT_MAX.
    int64_t total = 72;
    if (mStoredName)
        total += static_cast<int64_t>(mStoredName->capacity());
    for (KrBlockList::iterator it = mDataBlocks.begin(); it != mDataBlocks.end(); ++it)
        if (*it)
            total += (*it)->GetMemorySize();
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int KrFileDescriptor::ReadData(void* buffer, uint64_t offset, uint64_t size) {
    uint64_t dataSize = GetDataSize();
    // The two-step check keeps offset + size from overflowing: size is bounded by dataSize first,
    // then offset by dataSize - size. Example: dataSize 1000 and size 400 allow offsets 0 to 600.
    if (buffer == NULL || size > dataSize || offset > dataSize - size)
        return -1;
    // The count travels as an int.
    if (size > static_cast<uint64_t>(INT_MAX))
        return -1;
    return ReadBlocks(buffer, offset, size);
}

// Unlike ReadData, the range is not checked against the data size, so a read past the end returns
// a short count.
int KrFileDescriptor::ReadDataUnchecked(void* buffer, uint64_t offset, uint64_t size) {
    if (buffer == NULL || size > static_cast<uint64_t>(INT_MAX))
        return -1;
    return ReadBlocks(buffer, offset, size);
}

int KrFileDescriptor::ReadBlocks(void* buffer, uint64_t offset, uint64_t size) {
    // pos starts as the file offset and becomes the offset inside the current block; whole blocks
    // before it are skipped by subtracting their size. Example: blocks of 512 and 1024, offset
    // 700, size 300: the first block is skipped leaving pos 188, and 300 bytes are read from the
    // second block at 188.
    uint64_t pos = offset;
    uint64_t rest = size;
    char* out = static_cast<char*>(buffer);
    for (KrBlockList::iterator it = mDataBlocks.begin(); it != mDataBlocks.end() && rest > 0; ++it) {
        if (!*it)
            continue;
        uint64_t blockSize = (*it)->GetSize();
        if (pos >= blockSize) {
            pos -= blockSize;
            continue;
        }
        uint64_t n = (rest > blockSize - pos) ? blockSize - pos : rest;
        int got = (*it)->Read(out, pos, static_cast<int>(n));
        // A failed or short block read stops the copy; the return counts only bytes from the
        // blocks read in full before it.
        if (got < 0 || static_cast<uint64_t>(got) != n) {
            log_error("KrFileDescriptor::ReadData, 无法再DataBlock中读取指定数据.curOffset:" +
                      std::to_string(pos) + "rSize" + std::to_string(n) + (*it)->ToString());
            return static_cast<int>(size - rest);
        }
        rest -= n;
        pos = 0;
        out += n;
    }
    // Past the last block (only the unchecked form gets here with rest > 0).
    return static_cast<int>(size - rest);
}

int KrFileDescriptor::AddDataBlock(uint64_t offset, uint64_t size, KrDisk* disk) {
    return AddDataBlock(KrCommonDataBlock(offset, size, disk));
}

int KrFileDescriptor::AddDataBlock(const KrCommonDataBlock& block) {
    // The file size grows by the block's size whether or not the block merges.
    mFileSize += block.mSize;
    KrCommonDataBlock* last = block.mIsFill ? NULL : ExtendableTail(mDataBlocks, block.mpDisk);
    // A merge needs the new block to start exactly where the last one ends, with both additions
    // free of overflow. Example: a last block at 4096 of size 512 and a new one at 4608 of size
    // 1024 become one block of 1536 at 4096.
    if (last != NULL && last->mSize <= kU64Max - last->mOffset &&
        last->mOffset + last->mSize == block.mOffset && block.mSize <= kU64Max - last->mSize) {
        last->SetSize(last->mSize + block.mSize);
        return 0;
    }
    mDataBlocks.push_back(boost::make_shared<KrCommonDataBlock>(block));
    return 0;
}

int KrFileDescriptor::TruncateTo(uint64_t size) {
    uint64_t total = GetDataSize();
    // A target at or above the current size changes nothing, which also covers an empty block list
    // (size 0) before back() is used.
    if (size >= total) {
        log_warning("TruncateTo要求截断为" + std::to_string(size) + "，文件实际大小为" + std::to_string(total) +
                    "，无须截断！");
        return 0;
    }
    uint64_t lastSize = mDataBlocks.back() ? mDataBlocks.back()->GetSize() : 0;
    // Only the last block is shortened. Example: total 3000, last block 1000 and target 2500 cut
    // 500, leaving a last block of 500; a target of 1500 would need 1500 cut and is refused.
    if (lastSize < total - size) {
        log_error("TruncateTo要求截断为" + std::to_string(size) + "，文件实际大小为" + std::to_string(total) +
                  "，最后一个DataBlock的大小为" + std::to_string(lastSize) +
                  "，超过一个DataBlock的截断是不被允许的！");
        return -1;
    }
    mDataBlocks.back()->SetSize(lastSize - (total - size));
    mCutToEnd = true;
    return 0;
}

uint64_t KrFileDescriptor::GetDataSize() const { return GetBlockListSize(mDataBlocks); }

// The result is the first block's disk offset, or the invalid ID when the list is empty or starts
// with a block that is not a KrCommonDataBlock.
uint64_t KrFileDescriptor::GetFirstBlockOffsetOnDiks() const {
    if (mDataBlocks.empty()) {
        log_warning(">>> KrFileDescriptor::GetFirstBlockOffsetOnDiks: empty block list");
        return GetInvalidID();
    }
    // A block held in memory has no place on a disk.
    const KrCommonDataBlock* first = dynamic_cast<const KrCommonDataBlock*>(mDataBlocks.front().get());
    return first != NULL ? first->mOffset : GetInvalidID();
}

uint64_t KrFileDescriptor::GetFirstBlockOffsetOnDiks(const uint64_t& fileOffset) const {
    if (mDataBlocks.empty()) {
        log_warning(">>> KrFileDescriptor::GetFirstBlockOffsetOnDiks: empty block list");
        return GetInvalidID();
    }
    // Offsets at or above 2^63 are refused as negative.
    if (static_cast<int64_t>(fileOffset) < 0)
        return GetInvalidID();
    uint64_t pos = fileOffset;
    // Example: blocks (offset 8192, size 4096) and (offset 65536, size 4096) with file offset 5000
    // leave pos 904 in the second block, giving 65536 + 904 = 66440; an offset past the last block
    // gives the invalid ID.
    for (KrBlockList::const_iterator it = mDataBlocks.begin(); it != mDataBlocks.end(); ++it) {
        const KrCommonDataBlock* block = dynamic_cast<const KrCommonDataBlock*>(it->get());
        if (block == NULL)
            return GetInvalidID();
        if (pos < block->mSize)
            return pos > kU64Max - block->mOffset ? GetInvalidID() : block->mOffset + pos;
        pos -= block->mSize;
    }
    return GetInvalidID();
}

std::string KrFileDescriptor::GetSizeString() const {
    if (mIsDirectory)
        return std::string();
    static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
    double x = static_cast<double>(mFileSize);
    int unit = 0;
    // The size is divided by 1024 while it is above 1024, up to GB, and any value above bytes gets
    // 1 added before truncation. Example: 1536 bytes gives 1.5, then 2.5, printed as 2KB; exactly
    // 1024 bytes stays 1024B.
    while (x > 1024 && unit < 3) {
        x /= 1024;
        ++unit;
    }
    if (unit != 0)
        x += 1;
    return std::to_string(static_cast<uint64_t>(x)) + kUnits[unit];
}

std::string KrFileDescriptor::GetTimeString() const {
    if (mIsDirectory)
        return std::string();
    // 64-bit arithmetic: a u32 time near 2^32 plus the offset stays exact.
    const int64_t utc = static_cast<int64_t>(mModifyTime);
    // The zone offset is looked up for the UTC time itself and added, so gmtime_r splits local
    // wall-clock fields; a value gmtime_r cannot split gives an empty string.
    time_t t = static_cast<time_t>(utc + g_TimeZone.GetOffsetSeconds(utc));
    struct tm parts;
    if (gmtime_r(&t, &parts) == NULL)
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string KrFileDescriptor::GetExtension() const {
    if (mName.size() <= 1)
        return std::string();
    // The part after the last dot: "a.tar.gz" gives "gz", "a." or a name without a dot gives an
    // empty string, and ".x" gives "x".
    std::string::size_type dot = mName.rfind('.');
    if (dot == std::string::npos || dot + 1 == mName.size())
        return std::string();
    return mName.substr(dot + 1);
}

std::string KrFileDescriptor::GetIDString() const { return std::to_string(static_cast<int64_t>(mID)); }

std::string KrFileDescriptor::GetParentIDString() const { return std::to_string(static_cast<int64_t>(mParentID)); }

std::string KrFileDescriptor::GetParentPath() const {
    std::vector<const KrFileDescriptor*> chain;
    // Hand-made links may loop: a second pointer at half speed meets the first
    // inside any cycle, and the walk stops there.
    const KrFileDescriptor* slow = this;
    // The entry itself is left out; ancestors are gathered up to one whose ID is the invalid ID,
    // then joined from the top down, each followed by the separator.
    for (const KrFileDescriptor* p = mpParent; p != NULL && p->mID != GetInvalidID(); p = p->mpParent) {
        chain.push_back(p);
        if (chain.size() % 2 == 0)
            slow = slow->mpParent;
        if (p == slow)
            break;
    }
    std::string path;
    for (std::vector<const KrFileDescriptor*>::reverse_iterator it = chain.rbegin(); it != chain.rend(); ++it)
        path += (*it)->mName + GetPathSeparator();
    return path;
}

std::string KrFileDescriptor::GetPreviewString(int /*ignored*/) const { return "无法生成预览"; }

std::list<KrFileDescriptor*> KrFileDescriptor::GetChildren() const {
    return std::list<KrFileDescriptor*>(mChildren.begin(), mChildren.end());
}

void KrFileDescriptor::SetCheckedRecursive(bool checked) {
    // The entry and every entry reachable through child lists get the same flag; files are set but
    // never entered.
    mChecked = checked;
    // Iterative: a corrupt file system can give very deep folder chains. Each
    // folder is entered once, so even hand-made loops end.
    std::vector<KrFileDescriptor*> pending(1, this);
    std::unordered_set<const KrFileDescriptor*> entered;
    entered.insert(this);
    while (!pending.empty()) {
        KrFileDescriptor* folder = pending.back();
        pending.pop_back();
        // The child list is taken as a vector, and the walk reads that vector.
        std::vector<KrFileDescriptor*> children(folder->mChildren.ToVector());
        for (size_t i = 0; i < children.size(); ++i) {
            KrFileDescriptor* child = children[i];
            if (child == NULL)
                continue;
            child->mChecked = checked;
            if (child->mIsDirectory && entered.insert(child).second)
                pending.push_back(child);
        }
    }
}

// The first occurrence of each child pointer is kept, in the original order.
void KrFileDescriptor::RemoveDuplicateChildren() {
    std::unordered_set<KrFileDescriptor*> seen;
    std::vector<KrFileDescriptor*> kept;
    for (size_t i = 0; i < mChildren.size(); ++i)
        if (seen.insert(mChildren[i]).second)
            kept.push_back(mChildren[i]);
    mChildren.Assign(kept);
}

std::ostream& operator<<(std::ostream& out, const KrFileDescriptor& file) {
    // Only ID, parent ID and name are printed, with IDs shown as signed.
    out << "----------------------------------------"
        << "\nID: " << static_cast<int64_t>(file.mID) << "\nParentID: " << static_cast<int64_t>(file.mParentID)
        << "\nName: " << file.mName << "\n";
    return out;
}
