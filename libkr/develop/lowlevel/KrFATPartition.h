// The partition object of a FAT12/16/32 partition: the boot sector's geometry,
// cluster <-> byte arithmetic, entries of the first FAT, bounded cluster-chain
// walks and the runs of free clusters. FAT12 volumes are recognised only: their
// FAT is never read, so no scan finds files on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "develop/lowlevel/KrPartition.h"

class KrFATPartition : public KrPartition {
public:
    typedef std::map<uint32_t, uint32_t> FreeMap;   // first cluster of a free run -> its last, inclusive

    // Takes ownership of record as KrPartition does.
    KrFATPartition(partition_record* record, KrDisk* disk);
    // Copies the base part of another partition object (its geometry is not copied).
    explicit KrFATPartition(const KrPartition& other);
    ~KrFATPartition() override;

    // Reads the boot sector: 0 on success or when already initialised, -1 when
    // the boot sector is unusable (zero fields, a bad cluster size, or a data
    // area that does not fit inside the volume).
    int Init() override;
    uint32_t GetClusterSize() override { return mClusterBytes; }
    // One free run per block, in cluster order: 0, or -1 for an empty map.
    int GetFreeSpace(KrBlockList& blocks) override;

    // The entry of cluster in the first FAT: 0 free; 1 end of chain, bad,
    // reserved, unreadable as "not free" or no usable FAT; else the next cluster
    // (not range-checked: chain walks do that).
    uint32_t GetFATEntry(uint32_t cluster);
    // The unmasked stored entry; 0 for FAT12 or a failed read.
    uint32_t ReadFATEntryRaw(uint32_t cluster);
    // Follows the chain of first: appends each cluster (first included) to out,
    // at most maxClusters of them (0: no limit but the volume's cluster count).
    // Stops at an end mark, a free, bad or out-of-range entry, a read error or a
    // cycle. A first cluster outside 2..last gives nothing. Returns the number
    // of clusters appended.
    size_t WalkChain(uint32_t first, std::vector<uint32_t>& out, size_t maxClusters = 0);

    void BuildFreeClusterMap(FreeMap& map);
    bool IsClusterFree(uint32_t cluster) const;
    // The last cluster of the free run holding cluster (runs that touch count
    // as one); 0 when it is not free.
    uint32_t FreeRunEnd(uint32_t cluster) const;
    void MarkAllClustersFree();

    uint64_t ClusterToOffset(uint64_t cluster) const;
    uint32_t OffsetToCluster(uint64_t offset) const;
    uint64_t SectorToOffset(uint64_t sector) const { return sector * mBytesPerSector; }
    // 512 bytes of the partition at sector into buffer; bytes read or the
    // partition read's error.
    int ReadSector(uint64_t sector, void* buffer) const;
    int ReadBootSector(void* buffer) const { return ReadSector(0, buffer); }

    uint32_t GetFATKind() const { return mFATKind; }
    uint32_t GetFATEntrySize() const { return mFATEntrySize; }
    uint32_t IsFATUsable() const { return mFATUsable; }
    uint32_t GetTotalSectors() const { return mTotalSectors; }
    uint32_t GetLastCluster() const { return mLastCluster; }
    uint32_t GetRootCluster() const { return mRootCluster; }
    uint32_t GetRootEntries() const { return mRootEntries; }
    uint64_t GetDataStart() const { return mDataStart; }
    // Byte offset of the fixed FAT16 root directory, right after the FATs.
    uint64_t GetRootDirectoryOffset() const {
        return (static_cast<uint64_t>(mReservedSectors) + static_cast<uint64_t>(mNumberOfFATs) * mSectorsPerFAT) *
               mBytesPerSector;
    }
    bool IsInitialised() const { return mInitialised != 0; }

    // Guessed geometry of a formatted volume.
    void SetFATUsable(int usable) { mFATUsable = usable != 0 ? 1 : 0; }
    void SetClusterSize(uint32_t bytes) { mClusterBytes = bytes; }
    void SetDataStart(uint64_t offset) { mDataStart = offset; }
    void SetLastCluster(uint32_t cluster) { mLastCluster = cluster; }
    void SetFreeClusterMap(const FreeMap& map) { mFreeClusters = map; }
    void SetInitialised() { mInitialised = 1; }

    // size bytes of the partition at offset into the file at path, created anew
    // or appended to; 0, or -1 (reported) when the file cannot be opened or a
    // read or write fails. The third argument is not read.
    int CopyToFile(uint64_t offset, uint32_t size, void* unused, const std::string& path);
    int AppendToFile(uint64_t offset, uint32_t size, void* unused, const std::string& path);

private:
    void ClearGeometry();
    // The partition record of the first FAT alone, so FAT reads can never leave it.
    partition_record FATWindow() const;
    // Entry decoding shared by the single reads and the bulk map build.
    uint32_t MapEntry(uint32_t raw) const;

    uint16_t mBytesPerSector;
    uint8_t mSectorsPerCluster;
    uint16_t mReservedSectors;
    uint8_t mNumberOfFATs;
    uint16_t mRootEntries;
    uint32_t mSectorsPerFAT;
    uint32_t mRootCluster;
    uint32_t mClusterBytes;
    uint32_t mTotalSectors;
    uint32_t mLastCluster;
    uint64_t mDataStart;
    uint32_t mFATEntrySize;
    FreeMap mFreeClusters;
    uint32_t mFATUsable;
    uint32_t mInitialised;
    uint32_t mFATKind;
};
