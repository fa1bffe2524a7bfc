// One NTFS MFT record reduced to what a found file needs: record number,
// times, folder flag, parent, name, size and the extents of its data. Parsed
// from the record's raw bytes, so records that no mounted volume describes
// (free records, records a format left behind) parse as well. The parse does
// no I/O: the data blocks only say where the bytes lie.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "develop/lowlevel/KrFileDataBlock.h"

class KrDisk;
struct _ntfs_volume;
typedef struct _ntfs_volume ntfs_volume;

class KrNTFSMFTRecord {
public:
    KrNTFSMFTRecord();

    // Parses the length bytes of one record (fix-ups are applied to a copy
    // when they check out; an already fixed-up buffer is taken as it is).
    // partOffset is the partition's byte offset on disk, which the data blocks
    // read from; vol gives the cluster size. 0 parsed with a parent; -1 parsed
    // without one (no $FILE_NAME); -2 no "FILE" magic or a header that does not
    // fit the buffer (the record is then untouched).
    int Parse(const uint8_t* record, uint32_t length, uint64_t partOffset, KrDisk* disk, ntfs_volume* vol);
    // Takes the name and parent from every $FILE_NAME of a checked record.
    // Number of $FILE_NAME attributes, or -1 (null or unsound record).
    int GetFileNames(const uint8_t* record, uint32_t length);
    // The extents of the record's unnamed $DATA into blocks (replaced), mSize
    // set. Number of blocks, or -1.
    int GetData(ntfs_volume* vol, const uint8_t* record, uint32_t length, KrBlockList& blocks, KrDisk* disk,
                uint64_t partOffset);
    bool IsSystemFile() const;
    std::ostream& Dump(std::ostream& out) const;
    void Reset();

    uint64_t GetID() const { return mID; }
    void SetID(uint64_t id) { mID = id; }
    uint32_t GetCreationTime() const { return mCreationTime; }
    void SetCreationTime(uint32_t t) { mCreationTime = t; }
    uint32_t GetModificationTime() const { return mModificationTime; }
    void SetModificationTime(uint32_t t) { mModificationTime = t; }
    bool IsDirectory() const { return mIsDirectory; }
    void SetDirectory(bool isDirectory) { mIsDirectory = isDirectory; }
    uint64_t GetParentID() const { return mParentID; }
    void SetParentID(uint64_t id) { mParentID = id; }
    std::string GetName() const { return mName; }
    // The name as the record stores it, before the names rule: what system
    // names are matched against.
    const std::string& GetStoredName() const { return mStoredName; }
    uint64_t GetSize() const { return mSize; }
    KrBlockList GetDataBlocks() const { return mDataBlocks; }
    bool IsDeleted() const { return mDeleted; }
    void SetDeleted(bool deleted) { mDeleted = deleted; }
    // The data is stored in a form the extents cannot give back (compressed):
    // the found file is marked corrupted rather than copied as garbage.
    bool IsCorrupted() const { return mCorrupted; }
    // The runs ended before the data did (damage, or runs kept in other
    // records): mSize was lowered to what they hold, and that is not the file.
    bool IsDataShort() const { return mDataShort; }

    uint64_t mID;                 // record number from the header; -1 unset
    uint32_t mCreationTime;       // seconds since 1970 (UTC)
    uint32_t mModificationTime;   // last data change, seconds since 1970
    bool mIsDirectory;            // has $INDEX_ROOT
    uint64_t mParentID;           // low 48 bits of the parent reference; -1 unset
    std::string mName;            // UTF-8, cleaned (KrCleanName)
    std::string mStoredName;      // UTF-8 as the record holds it: what IsSystemFile matches
    uint64_t mSize;               // bytes
    KrBlockList mDataBlocks;      // file order; never longer than mSize
    bool mDeleted;                // free in the MFT bitmap
    bool mCorrupted;
    bool mDataShort;              // see IsDataShort

private:
    int TakeFileNames(const uint8_t* record);
    int TakeData(ntfs_volume* vol, const uint8_t* record, KrBlockList& blocks, KrDisk* disk, uint64_t partOffset);
};

// Parent record number of the record's first $FILE_NAME: -1 for a null or
// unsound record or one without $FILE_NAME, -2 without the "FILE" magic.
int64_t MFTRecordGetParentID(const uint8_t* record, uint32_t length);

// NTFS time (100 ns units since 1601) to seconds since 1970, cut to 32 bits.
uint32_t NTFSTimeToUnix(uint64_t ntfsTime);
