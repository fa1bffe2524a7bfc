// The engine's object for one partition of a disk: owns the partition record,
// refers to the disk that holds it, names its file-system kind and reads bytes
// inside it with bounds checks. The NTFS, FAT and exFAT classes derive from it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "develop/lowlevel/KrFileDataBlock.h"
#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"

class KrDisk;

class KrPartition {
public:
    // Takes ownership of record (freed with free()); disk is not owned and
    // must outlive the object. Either may be null (a placeholder partition).
    KrPartition(partition_record* record, KrDisk* disk);
    // Copies the other's record into a new allocation; on failure the object
    // has no record (reported) and every read fails.
    KrPartition(const KrPartition& other);
    KrPartition& operator=(const KrPartition&) = delete;
    virtual ~KrPartition();

    // Appends one disk extent covering the whole partition; 0.
    virtual int GetFreeSpace(KrBlockList& blocks);
    virtual int Init();
    virtual int IsNTFSObject();
    // Bytes per cluster: 4096 here.
    virtual uint32_t GetClusterSize();
    virtual double GetClusterSizeKB();

    partition_record* GetPart() { return mpPart; }
    KrDisk* GetDisk() { return mpDisk; }
    const KrDisk* GetDisk() const { return mpDisk; }
    disk_record* GetDiskRecord();
    uint64_t GetOffset() const;   // bytes from the start of the disk
    uint64_t GetSize() const;     // bytes
    double GetSizeGB() const;

    // size bytes at offset (from the start of the partition) into buffer:
    // bytes read, or 0 (size <= 0), -1 (range wraps), -3 (past the partition),
    // or the disk's own error.
    int Read(const uint64_t& offset, const int& size, void* buffer) const;

    bool IsNTFS() const;
    bool IsFAT() const;
    bool IsFAT16() const;
    bool IsFAT32() const;
    bool IsExFAT() const;
    bool IsDeleted() const;
    std::string GetFSTypeName() const;

protected:
    partition_record* mpPart;   // owned
    KrDisk* mpDisk;             // not owned
};

std::ostream& operator<<(std::ostream& out, const KrPartition& part);
