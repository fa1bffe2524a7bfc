// One found file or folder: its identity in a tree of found files, its name,
// size and times, the user's check mark, and where its bytes lie (a list of
// shared data blocks). Kept compact: a tree may hold millions of them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrFileDataBlock.h"

class KrDisk;
class KrNTFSMFTRecord;
class KrFileDescriptor;

// The child links of an entry, in the order the tree adds them. Most entries
// are files without children: an empty list costs one pointer.
class KrChildList {
public:
    typedef std::vector<KrFileDescriptor*>::const_iterator const_iterator;

    KrChildList() {}
    KrChildList(const KrChildList& other) { *this = other; }
    KrChildList& operator=(const KrChildList& other) {
        if (this != &other)
            mItems.reset(other.empty() ? nullptr : new std::vector<KrFileDescriptor*>(*other.mItems));
        return *this;
    }

    const_iterator begin() const { return mItems ? mItems->begin() : Empty().begin(); }
    const_iterator end() const { return mItems ? mItems->end() : Empty().end(); }
    size_t size() const { return mItems ? mItems->size() : 0; }
    bool empty() const { return size() == 0; }
    KrFileDescriptor* operator[](size_t i) const { return (*mItems)[i]; }
    KrFileDescriptor* front() const { return mItems->front(); }
    KrFileDescriptor* back() const { return mItems->back(); }
    void push_back(KrFileDescriptor* child) {
        if (!mItems)
            mItems.reset(new std::vector<KrFileDescriptor*>());
        mItems->push_back(child);
    }
    void clear() { mItems.reset(); }
    std::vector<KrFileDescriptor*> ToVector() const { return std::vector<KrFileDescriptor*>(begin(), end()); }
    void Assign(const std::vector<KrFileDescriptor*>& items) {
        mItems.reset(items.empty() ? nullptr : new std::vector<KrFileDescriptor*>(items));
    }

private:
    static const std::vector<KrFileDescriptor*>& Empty() {
        static const std::vector<KrFileDescriptor*> none;
        return none;
    }
    std::unique_ptr<std::vector<KrFileDescriptor*>> mItems;
};

class KrFileDescriptor {
public:
    KrFileDescriptor();
    // The third time (the FAT last-access date) is not kept.
    KrFileDescriptor(uint64_t id, uint64_t parentId, bool isDirectory, const std::string& name,
                     uint64_t fileSize, uint32_t modifyTime, uint32_t createTime, uint32_t accessTime,
                     bool checked, const KrBlockList& blocks, bool deleted);
    // The found file made from an NTFS record; defined with the NTFS record code.
    KrFileDescriptor(const boost::shared_ptr<KrNTFSMFTRecord>& record, uint64_t unused, void* unused2);
    // A copy shares the blocks and is not linked into any tree.
    KrFileDescriptor(const KrFileDescriptor& other);
    KrFileDescriptor& operator=(const KrFileDescriptor& other);
    virtual ~KrFileDescriptor();

    // 72 plus the blocks' footprints and a stored name kept apart.
    virtual int GetMemorySize();

    // Copies size bytes of the file from offset into buffer, across the blocks.
    // Bytes copied (fewer when a block reads short, with an error line), or -1
    // for a range past the data, a null buffer or more than 2^31-1 bytes.
    int ReadData(void* buffer, uint64_t offset, uint64_t size);
    // The carved-file output's form: the caller has checked the range already.
    // Still refuses a null buffer or a range past the data (-1).
    int ReadDataUnchecked(void* buffer, uint64_t offset, uint64_t size);

    // Adds the extent's size to mFileSize and appends the extent, growing the
    // last block instead when it is an extent of the same disk ending at offset.
    // Always 0.
    int AddDataBlock(uint64_t offset, uint64_t size, KrDisk* disk);
    int AddDataBlock(const KrCommonDataBlock& block);
    // Shortens the data (only the last block) to size bytes: 0, or -1 when the
    // cut would reach past the last block. mFileSize is kept; a cut marks the
    // data as the whole file (IsCutToEnd).
    int TruncateTo(uint64_t size);
    uint64_t GetDataSize() const;
    // Disk offset of the first block / of the file byte offset; -1 (all bits
    // set) when there is none (empty list, resident block, past the end).
    uint64_t GetFirstBlockOffsetOnDiks() const;
    uint64_t GetFirstBlockOffsetOnDiks(const uint64_t& fileOffset) const;
    KrBlockList& GetDataBlocks() { return mDataBlocks; }
    const KrBlockList& GetDataBlocks() const { return mDataBlocks; }
    void SetDataBlocks(const KrBlockList& blocks) { mDataBlocks = blocks; }
    void ClearDataBlocks() { mDataBlocks.clear(); }
    size_t GetDataBlockCount() const { return mDataBlocks.size(); }
    size_t GetDataBlockNum() const { return mDataBlocks.size(); }

    // Writes the file (or creates the folder) inside folder; 0 when written (a
    // file shorter than its size too, as far as its data goes), -1 otherwise.
    // The name is made safe first (see KrSafePath.h); a name taken there gets
    // the next numbered name, nothing is overwritten (KrCopyOut.h).
    int CopyFileTo(std::string folder);
    // The same, writing the file under the given safe outName.
    int CopyFileTo(std::string folder, const std::string& outName);

    std::string GetSizeString() const;
    std::string GetTimeString() const;
    std::string GetExtension() const;
    std::string GetIDString() const;
    std::string GetParentIDString() const;
    // Ancestors' names from the topmost down to the parent, each followed by "/".
    std::string GetParentPath() const;
    std::string GetPreviewString(int ignored) const;

    void SetCheckedRecursive(bool checked);
    void RemoveDuplicateChildren();

    uint64_t GetID() const { return mID; }
    void SetID(uint64_t id) { mID = id; }
    uint64_t GetParentID() const { return mParentID; }
    void SetParentID(uint64_t id) { mParentID = id; }
    KrFileDescriptor* GetParent() const { return mpParent; }
    void SetParent(KrFileDescriptor* parent) { mpParent = parent; }
    void ResetParent() { mpParent = NULL; }
    std::list<KrFileDescriptor*> GetChildren() const;
    // The children without a copy, for walks over large trees.
    const KrChildList& GetChildrenRef() const { return mChildren; }
    void AddChild(KrFileDescriptor* child) { mChildren.push_back(child); }
    void ClearChildren() { mChildren.clear(); }
    // The name shown and written (cleaned by the names rule, KrNameRules.h).
    // A name set is the entry's name from then on, as shown and as stored.
    std::string GetName() const { return mName; }
    void SetName(const std::string& name) {
        mName = name;
        mStoredName.reset();
        mShortName = false;
    }
    // The name as its source stored it, which every check of what a name
    // means reads (a folder's own entry, a system name, the recycle bin, a bin
    // record): a FAT long name as UTF-8, an 8.3 name's bytes as on the disk
    // (in capitals, as FAT writes them), an NTFS name. The shown name where
    // the source gave none apart.
    const std::string& GetStoredName() const { return mStoredName ? *mStoredName : mName; }
    // Keeps stored beside the shown name; held only when the two differ, so
    // an entry whose name needed no cleaning costs nothing more.
    void SetStoredName(const std::string& stored);
    // A folder's own "." or ".." entry, as its source's entry says (the FAT
    // 8.3 entry), whatever its names read.
    bool IsDotEntry() const { return mDotEntry; }
    void SetDotEntry(bool dot) { mDotEntry = dot; }
    // The stored name is a FAT 8.3 name, whose case FAT ignores (it is shown
    // in small letters).
    bool IsShortName() const { return mShortName; }
    void SetShortName(bool shortName) { mShortName = shortName; }
    // The folder the engine made for the recycle bin (or took for it and
    // renamed), whatever it is named: a user's folder of the same name is none.
    bool IsRecycleBin() const { return mRecycleBin; }
    void SetRecycleBin(bool bin) { mRecycleBin = bin; }
    uint64_t GetFileSize() const { return mIsDirectory ? 0 : mFileSize; }
    void SetFileSize(uint64_t size) { mFileSize = size; }
    uint32_t GetModifyTime() const { return mModifyTime; }
    uint32_t GetCreateTime() const { return mCreateTime; }
    // A carved file's times, taken from its own metadata (seconds since 1970).
    void SetTimes(uint32_t modifyTime, uint32_t createTime) {
        mModifyTime = modifyTime;
        mCreateTime = createTime;
    }
    bool IsChecked() const { return mChecked; }
    void SetChecked(bool checked) { mChecked = checked; }
    bool IsCorrupted() const { return mCorrupted; }
    void SetCorrupted(int corrupted) { mCorrupted = corrupted != 0; }
    bool IsDeleted() const { return mDeleted; }
    void SetDeleted(bool deleted) { mDeleted = deleted; }
    bool IsDirectory() const { return mIsDirectory; }
    // The data was cut where the file ends: it is the whole file, though
    // mFileSize may be larger (a carved file keeps the whole blocks it took).
    bool IsCutToEnd() const { return mCutToEnd; }
    // Its source knew the data ends before the file does (an NTFS record whose
    // runs stop early lowers its size to them): never a whole file.
    bool IsDataShort() const { return mDataShort; }
    void SetDirectory(bool isDirectory) { mIsDirectory = isDirectory; }

    static uint64_t GetRootID() { return 0; }
    static uint64_t GetInvalidID() { return static_cast<uint64_t>(-1); }
    static std::string GetPathSeparator() { return "/"; }

    // Fields, public because the scanners and the GUI fill and read them.
    uint64_t mID;
    uint64_t mParentID;                       // -1 for a tree's root
    KrFileDescriptor* mpParent;               // not owned; set by the tree
    KrChildList mChildren;                    // not owned; in the order added
    KrBlockList mDataBlocks;                  // the file's bytes, in file order
    std::string mName;                        // UTF-8, no path
    uint64_t mFileSize;                       // bytes, as recorded
    uint32_t mModifyTime;                     // seconds since 1970
    uint32_t mCreateTime;
    bool mChecked;
    bool mCorrupted;
    bool mDeleted;
    bool mIsDirectory;

private:
    friend class KrDirTree;
    // Scratch state of the tree's linking pass; fits in padding.
    uint8_t mLinkState;
    // Flags of one byte, which fits in padding too.
    bool mCutToEnd : 1;
    bool mDataShort : 1;
    bool mDotEntry : 1;
    bool mRecycleBin : 1;
    bool mShortName : 1;
    std::unique_ptr<std::string> mStoredName;   // null when the stored name is mName

    int ReadBlocks(void* buffer, uint64_t offset, uint64_t size);
};

std::ostream& operator<<(std::ostream& out, const KrFileDescriptor& file);
