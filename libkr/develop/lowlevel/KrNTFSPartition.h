// The partition object of an NTFS partition: mounts the volume read-only over
// the engine's device operations, reads MFT records by number (through $MFT or
// straight from the disk), lists the free clusters, and runs the MFT scans that
// turn records into lists of KrNTFSMFTRecord.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrNTFSMFTRecord.h"
#include "develop/lowlevel/KrPartition.h"

struct ntfs_device;

typedef std::list<boost::shared_ptr<KrNTFSMFTRecord>> KrNTFSMFTRecordList;

class KrNTFSPartition : public KrPartition {
public:
    // No I/O: the volume is mounted by the first Init.
    KrNTFSPartition(partition_record* record, KrDisk* disk);
    // An unmounted object on a copy of other's record and on its disk.
    explicit KrNTFSPartition(const KrPartition& other);
    ~KrNTFSPartition() override;

    // Free clusters from $Bitmap as absolute disk extents (the list is
    // replaced). 0; -1 when the volume cannot be mounted or $Bitmap read.
    int GetFreeSpace(KrBlockList& blocks) override;
    // 0 when the volume is mounted (also when it already was), -1 otherwise.
    int Init() override;
    int IsNTFSObject() override { return 1; }
    // The mounted volume's cluster size; the base's 4096 before a mount.
    uint32_t GetClusterSize() override;
    double GetNTFSClusterSizeKB() { return GetClusterSize() / 1024.0; }

    // Record number through $MFT's $DATA (fix-ups applied): the parse's result
    // (0, -1, -2), or -1 when it cannot be read.
    int ReadFileRecord(KrNTFSMFTRecord& record, uint64_t number);
    // The same, reading straight from the disk where $MFT lies (its run list,
    // continued contiguously past its allocation).
    int ReadFileRecordRaw(KrNTFSMFTRecord& record, uint64_t number);
    // Parent record number (low 48 bits); 0xFFFFFFFFFFFF without $FILE_NAME,
    // 0xFFFFFFFFFFFE without the magic, all bits set when unreadable.
    uint64_t ReadParentID(uint64_t number);
    void SetRecbinID(uint64_t id) { mRecbinID = id; }
    uint64_t GetRecbinID() const { return mRecbinID; }
    // Byte offset of record number inside the partition, from $MFT's first
    // cluster and run list; -1 (all bits) when the volume is not mounted.
    uint64_t MFTRecordOffset(uint64_t number) const;
    // Records that $MFT's $DATA initialises; 0 before a mount.
    uint64_t GetRecordCount() const;
    ntfs_volume* GetVolume() const { return mpVolume; }

    // The MFT scans. Each appends new records to list and returns its length
    // (what the caller had counts), -1 when the volume cannot be mounted or
    // $MFT's bitmap cannot be opened.
    // mode 0 every record, -1 those free in the MFT bitmap, 1 those in use.
    int ScanFileRecords(KrNTFSMFTRecordList& list, int mode);
    int ScanDeletedFileRecord(KrNTFSMFTRecordList& list) { return ScanFileRecords(list, -1); }
    // The recycle-bin folder and the free records whose parents lead into it;
    // 0 when the root holds no recycle-bin folder.
    int ScanRecbin(KrNTFSMFTRecordList& list);
    // The records a format left behind the current $MFT, up to the first gap.
    int ScanMFTTail(KrNTFSMFTRecordList& list);
    // Directory-walk callback of the recycle-bin search (uses g_RecbinPartition).
    // (The library's ntfs_filldir_t: name in UTF-16LE units, 64-bit file reference.)
    static int FindRecbinCallback(void* context, const uint16_t* name, const int nameLength, const int nameSpace,
                                  const int64_t pos, const uint64_t mref, const unsigned type);

protected:
    struct ntfs_device* mpDevice;   // owned; null until mounted
    ntfs_volume* mpVolume;          // owned; null until mounted
    uint64_t mRecbinID;

private:
    // One record's bytes (fix-ups applied) through $MFT; false after reporting.
    bool ReadRecordBytes(uint64_t number, std::vector<uint8_t>& buffer);
    int ParseRecord(KrNTFSMFTRecord& record, const std::vector<uint8_t>& buffer);
};

// The partition whose root folder the recycle-bin search walks: one such
// search at a time.
extern KrNTFSPartition* g_RecbinPartition;

// Whether cluster is in use in the volume's $Bitmap (non-zero), or -1.
int ntfs_bitmap_cluster_used(ntfs_volume* vol, uint64_t cluster);
