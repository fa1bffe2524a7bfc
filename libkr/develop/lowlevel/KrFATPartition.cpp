/*
 * Reads a FAT16 or FAT32 boot sector into geometry fields, then answers questions about clusters:
 * where each lies in bytes, what the first FAT says about it, which chain it starts, and whether
 * it is free. Init must run first, because every other method works from the geometry it sets;
 * before that, the fields are zero. FAT entries are read through a partition record narrowed to
 * the first FAT, and MapEntry reduces each one to free (0), not free or terminal (1), or the next
 * cluster. WalkChain follows chains in bounded pieces. BuildFreeClusterMap turns one pass over the
 * FAT into the map of free runs that FreeRunEnd and GetFreeSpace query. The copy helpers stream
 * byte ranges of the partition into files in 64 KiB reads.
 */
#include "develop/lowlevel/KrFATPartition.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/fat_boot_sector.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// Values of mFATKind; 0 means neither FAT16 nor FAT32, which leaves mFATEntrySize at 0 so no FAT
// entry is ever read.
const uint32_t kFAT16Kind = 1;
const uint32_t kFAT32Kind = 2;
// A FAT32 entry holds 28 bits; 0x0FFFFFF0 and up are reserved values.
const uint32_t kFAT32Mask = 0x0FFFFFFF;
const uint32_t kFAT32Reserved = 0x0FFFFFF0;
const uint32_t kFAT16Reserved = 0xFFF0;
// The free map reads the FAT in pieces of this size rather than one entry a read.
const uint32_t kFATReadPiece = 1024 * 1024;
// Clusters a chain walk holds per call of the chain walker.
const uint32_t kChainPiece = 4096;
// Bytes a range copy moves per read.
const int kCopyPiece = 64 * 1024;

}  // namespace

// mFATUsable starts at 1 so entry reads go to the disk, and mInitialised starts at 0 so Init will
// parse the boot sector.
KrFATPartition::KrFATPartition(partition_record* record, KrDisk* disk) : KrPartition(record, disk) {
    ClearGeometry();
    mFATUsable = 1;
    mInitialised = 0;
    mFATKind = 0;
}

KrFATPartition::KrFATPartition(const KrPartition& other) : KrPartition(other) {
    ClearGeometry();
    mFATUsable = 1;
    mInitialised = 0;
    mFATKind = 0;
}

KrFATPartition::~KrFATPartition() { mFreeClusters.clear(); }

// Run before each parse so that no value from an earlier parse survives into the new geometry.
void KrFATPartition::ClearGeometry() {
    mBytesPerSector = 0;
    mSectorsPerCluster = 0;
    mReservedSectors = 0;
    mNumberOfFATs = 0;
    mRootEntries = 0;
    mSectorsPerFAT = 0;
    mRootCluster = 0;
    mClusterBytes = 0;
    mTotalSectors = 0;
    mLastCluster = 0;
    mDataStart = 0;
    mFATEntrySize = 0;
}

// Order matters: the kind picks which boot fields count, those fields give the geometry, the
// geometry bounds mLastCluster, and only then can the free map be built, since BuildFreeClusterMap
// scans up to mLastCluster.
int KrFATPartition::Init() {
    if (mInitialised) {
        log_info(">>> KrFATPartition::Init: partition already initialized.");
        return 0;
    }
    ClearGeometry();
    unsigned char boot[FAT_BOOT_SECTOR_SIZE];
    std::memset(boot, 0, sizeof boot);
    // A boot sector that cannot be read is not parsed as zeros.
    if (ReadBootSector(boot) != static_cast<int>(sizeof boot)) {
        log_error(">>> KrFATPartition::Init(): unable to read the boot sector.");
        return -1;
    }

    // The kind comes from the detector's name, not from the fields parsed below; anything other
    // than FAT16 or FAT32 keeps mFATEntrySize at 0.
    const std::string kind = GetFSTypeName();
    mFATKind = 0;
    if (kind == "FAT16") {
        mFATKind = kFAT16Kind;
        mFATEntrySize = 2;
    } else if (kind == "FAT32") {
        mFATKind = kFAT32Kind;
        mFATEntrySize = 4;
    }

    fat_boot_fields f;
    fat_boot_read(boot, &f);
    // Only the fields of this kind count: the others may hold anything.
    if (mFATKind == kFAT32Kind) {
        f.fat_length16 = 0;
        f.dir_entries = 0;
    } else {
        f.fat32_length = 0;
        if (mFATKind != kFAT16Kind)
            f.dir_entries = 0;
    }
    mBytesPerSector = static_cast<uint16_t>(f.bytes_per_sector);
    mSectorsPerCluster = static_cast<uint8_t>(f.sectors_per_cluster);
    mReservedSectors = static_cast<uint16_t>(f.reserved);
    mNumberOfFATs = static_cast<uint8_t>(f.fats);
    mSectorsPerFAT = mFATKind == kFAT32Kind ? f.fat32_length : f.fat_length16;
    // The 16-bit total wins when it is nonzero; a volume too large for it stores 0 there and keeps
    // its count in the 32-bit field.
    mTotalSectors = f.sectors16 != 0 ? f.sectors16 : f.total_sect;
    mRootCluster = mFATKind == kFAT32Kind ? f.root_cluster : 0;
    mRootEntries = static_cast<uint16_t>(f.dir_entries);

    if (mBytesPerSector == 0 || mReservedSectors == 0 || mNumberOfFATs == 0 || mSectorsPerFAT == 0 ||
        mTotalSectors == 0) {
        log_error(">>> KrFATPartition::Init(): invalid 0 parameter in FAT boot sector.");
        return -1;
    }
    const uint32_t spc = mSectorsPerCluster;
    // The value must be a power of two from 1 to 128: 8 passes because 8 & 7 == 0, while 6 fails
    // because 6 & 5 == 4.
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) {
        log_error(">>> KrFATPartition::Init(): invalid sectors per FAT.");
        return -1;
    }
    mClusterBytes = static_cast<uint32_t>(mBytesPerSector) * spc;

    // The geometry in 64 bits, the fixed root in whole sectors: a data area that
    // starts at or past the volume's end would wrap the cluster count.
    fat_geometry g;
    if (fat_geometry_compute(&f, &g) != 0) {
        log_error(">>> KrFATPartition::Init(): data area past the end of the volume.");
        return -1;
    }
    // Byte offset of cluster 2 within the partition; ClusterToOffset adds (cluster - 2) *
    // mClusterBytes to it.
    mDataStart = g.start_data * mBytesPerSector;
    // Cluster numbers start at 2, so N data clusters end at cluster N + 1.
    uint64_t last = static_cast<uint64_t>(g.no_of_cluster) + 1;
    // No cluster may lie past the partition or have no entry in the FAT.
    const uint64_t partSize = GetSize();
    if (mDataStart >= partSize) {
        log_error(">>> KrFATPartition::Init(): data area past the end of the volume.");
        return -1;
    }
    // Counts only clusters that lie wholly inside the partition. For example, with 1,000,000
    // bytes, data at 200,000 and 4096-byte clusters, 800,000 / 4096 = 195, plus 1 gives a last
    // cluster of 196.
    const uint64_t fitting = (partSize - mDataStart) / mClusterBytes + 1;
    if (last > fitting)
        last = fitting;
    if (mFATEntrySize != 0) {
        // Entries the FAT can hold, numbered from 0: 256 sectors * 512 bytes / 4 = 32768 entries,
        // so the last cluster is at most 32767.
        const uint64_t entries = static_cast<uint64_t>(mSectorsPerFAT) * mBytesPerSector / mFATEntrySize;
        if (last > entries - 1)
            last = entries - 1;
        // Keeps every valid cluster number below the kind's reserved range, so none collides with
        // an end or bad mark.
        const uint64_t kindMax = mFATKind == kFAT32Kind ? kFAT32Reserved - 1 : kFAT16Reserved - 1;
        if (last > kindMax)
            last = kindMax;
    }
    mLastCluster = static_cast<uint32_t>(last);

    // A deleted partition gets no free map, so GetFreeSpace returns -1 until a map is set.
    if (!IsDeleted())
        BuildFreeClusterMap(mFreeClusters);
    mInitialised = 1;
    return 0;
}

// Copies the partition record but moves its offset to the first FAT and its size to the FAT's
// length, so readers given this record reach only the first FAT.
partition_record KrFATPartition::FATWindow() const {
    partition_record window;
    std::memset(&window, 0, sizeof window);
    if (mpPart != NULL)
        window = *mpPart;
    const uint64_t start = static_cast<uint64_t>(mReservedSectors) * mBytesPerSector;
    uint64_t length = static_cast<uint64_t>(mSectorsPerFAT) * mBytesPerSector;
    const uint64_t size = GetSize();
    // A FAT that starts past the partition gets length 0, and one that runs past the partition's
    // end is cut there.
    length = start >= size ? 0 : (length > size - start ? size - start : length);
    window.part_offset = GetOffset() + start;
    // A zero size means "unknown" to the FAT readers: one byte that no entry fits.
    window.part_size = length != 0 ? length : 1;
    return window;
}

// Three outcomes: 0 for free, 1 for the value 1 and for anything at or above the kind's reserved
// base, else the next cluster. For example, FAT32 raw 0xF0000005 masks to 5, and 0x0FFFFFF8 maps
// to 1. Unknown kinds pass the raw value through.
uint32_t KrFATPartition::MapEntry(uint32_t raw) const {
    if (mFATKind == kFAT32Kind) {
        const uint32_t v = raw & kFAT32Mask;
        return (v == 1 || v >= kFAT32Reserved) ? 1 : v;
    }
    if (mFATKind == kFAT16Kind) {
        const uint32_t v = raw & 0xFFFF;
        return (v == 1 || v >= kFAT16Reserved) ? 1 : v;
    }
    return raw;
}

// With mFATUsable cleared, every cluster reads as 1, so chains stop at once. With no disk record,
// the result is 0, which reads as free.
uint32_t KrFATPartition::GetFATEntry(uint32_t cluster) {
    if (!mFATUsable)
        return 1;
    // FAT12 entries are never read.
    if (mFATEntrySize == 0)
        return 0;
    disk_record* disk = GetDiskRecord();
    if (disk == NULL)
        return 0;
    const partition_record window = FATWindow();
    const int kind = mFATKind == kFAT32Kind ? UP_FAT32 : UP_FAT16;
    return MapEntry(get_next_cluster(disk, &window, kind, 0, cluster));
}

// Reads at reserved sectors * sector size + cluster * entry size, without the window or MapEntry,
// so end marks and the upper FAT32 bits come back as stored.
uint32_t KrFATPartition::ReadFATEntryRaw(uint32_t cluster) {
    if (mFATEntrySize == 0)
        return 0;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const uint64_t at = static_cast<uint64_t>(mReservedSectors) * mBytesPerSector +
                        static_cast<uint64_t>(cluster) * mFATEntrySize;
    if (Read(at, static_cast<int>(mFATEntrySize), bytes) != static_cast<int>(mFATEntrySize))
        return 0;
    return mFATEntrySize == 4 ? fsd_le32(bytes) : fsd_le16(bytes);
}

size_t KrFATPartition::WalkChain(uint32_t first, std::vector<uint32_t>& out, size_t maxClusters) {
    if (first < 2 || first > mLastCluster) {
        log_warning(">>> KrFATPartition::WalkChain: first cluster " + std::to_string(first) +
                    " outside the volume's clusters 2.." + std::to_string(mLastCluster) + ".");
        return 0;
    }
    disk_record* disk = GetDiskRecord();
    // Without a readable FAT only first itself is known, so the result is a one-cluster chain.
    if (!mFATUsable || mFATEntrySize == 0 || disk == NULL) {
        out.push_back(first);
        return 1;
    }
    // A chain visits each cluster once: more steps than clusters is a cycle.
    const uint64_t clusters = static_cast<uint64_t>(mLastCluster) - 1;
    // A cap of 0, or one at or above the cluster count, leaves the cluster count as the only
    // bound; reaching it is then reported as a loop rather than as the cap.
    const bool capped = maxClusters != 0 && maxClusters < clusters;
    const uint64_t limit = capped ? maxClusters : clusters;
    const partition_record window = FATWindow();
    const int kind = mFATKind == kFAT32Kind ? UP_FAT32 : UP_FAT16;
    // The buffer holds at most 4096 clusters, and each pass resumes after the last one taken; a
    // chain of 10,000 clusters takes passes of 4096, 4096 and 1808.
    std::vector<uint32_t> piece(static_cast<size_t>(limit < kChainPiece ? limit : kChainPiece));
    uint64_t added = 0;
    uint32_t cur = first;
    while (added < limit) {
        const uint64_t left = limit - added;
        const uint32_t want = static_cast<uint32_t>(left < piece.size() ? left : piece.size());
        uint32_t count = 0;
        const int rc = fat_chain_walk(disk, &window, kind, 0, mLastCluster - 1, cur, piece.data(), want, &count);
        // The clusters a call wrote are kept even when it fails, so a broken chain still gives its
        // readable start.
        out.insert(out.end(), piece.begin(), piece.begin() + count);
        added += count;
        if (rc == FAT_CHAIN_END)
            break;
        if (rc == FAT_CHAIN_BAD) {
            // A freed chain (next entry 0) is what a deleted file leaves; anything
            // else points outside the volume.
            if (count > 0 && GetFATEntry(out.back()) != 0)
                log_warning(">>> KrFATPartition::WalkChain: chain of cluster " + std::to_string(first) +
                            " leaves the volume after " + std::to_string(out.back()) + ".");
            break;
        }
        if (rc != FAT_CHAIN_FULL) {
            log_warning(">>> KrFATPartition::WalkChain: chain of cluster " + std::to_string(first) +
                        (rc == FAT_CHAIN_LOOP ? " loops." : " cannot be read."));
            break;
        }
        if (added >= limit) {
            if (!capped)
                log_warning(">>> KrFATPartition::WalkChain: chain of cluster " + std::to_string(first) + " loops.");
            break;
        }
        // A full piece ends on a cluster whose successor was not yet taken; its entry starts the
        // next piece, and an entry of 0 or 1 ends the chain.
        const uint32_t next = GetFATEntry(out.back());
        if (next < 2)
            break;
        cur = next;
    }
    return static_cast<size_t>(added);
}

// One pass over clusters 2..mLastCluster opens a run at a free entry and closes it at the next
// used one. The map is added to, not cleared. For example, free entries 5, 6, 7 and 10 on a volume
// ending at 10 give 5->7 and 10->10.
void KrFATPartition::BuildFreeClusterMap(FreeMap& map) {
    bool open = false;
    uint32_t start = 0;
    const uint32_t entry = mFATEntrySize;
    std::vector<unsigned char> buffer;
    uint64_t bufferFirst = 0;   // first cluster held in buffer
    uint64_t bufferCount = 0;
    const uint64_t fatStart = static_cast<uint64_t>(mReservedSectors) * mBytesPerSector;
    for (uint64_t c = 2; c <= mLastCluster; ++c) {
        uint32_t e;
        // Without a usable FAT every cluster counts as used; with no entry size (FAT12) every
        // cluster counts as free.
        if (!mFATUsable) {
            e = 1;
        } else if (entry == 0) {
            e = 0;
        } else {
            // Refills when c leaves the buffered piece: one 1 MiB read holds 262144 FAT32 or
            // 524288 FAT16 entries, or fewer near the end.
            if (c >= bufferFirst + bufferCount) {
                const uint64_t left = static_cast<uint64_t>(mLastCluster) + 1 - c;
                const uint64_t perPiece = kFATReadPiece / entry;
                bufferFirst = c;
                bufferCount = left < perPiece ? left : perPiece;
                // Bytes a failed read leaves are zero: such entries read as free.
                buffer.assign(static_cast<size_t>(bufferCount * entry), 0);
                Read(fatStart + c * entry, static_cast<int>(buffer.size()), buffer.data());
            }
            const unsigned char* p = buffer.data() + (c - bufferFirst) * entry;
            e = MapEntry(entry == 4 ? fsd_le32(p) : fsd_le16(p));
        }
        if (e == 0 && !open) {
            open = true;
            start = static_cast<uint32_t>(c);
        } else if (e != 0 && open) {
            map[start] = static_cast<uint32_t>(c - 1);
            open = false;
        }
    }
    if (open)
        map[start] = mLastCluster;
}

bool KrFATPartition::IsClusterFree(uint32_t cluster) const { return FreeRunEnd(cluster) != 0; }

// upper_bound finds the first run starting after cluster, so the run just before it is the only
// one that can hold cluster.
uint32_t KrFATPartition::FreeRunEnd(uint32_t cluster) const {
    if (cluster == 0 || cluster == 1 || cluster > mLastCluster) {
        log_debug("Invalid query for free cluster number " + std::to_string(cluster) + " for FAT32.");
        return 0;
    }
    FreeMap::const_iterator after = mFreeClusters.upper_bound(cluster);
    if (after == mFreeClusters.begin())
        return 0;
    --after;
    if (after->first > cluster || cluster > after->second)
        return 0;
    // Runs that touch make one; none is taken past the volume's last cluster.
    uint32_t end = after->second;
    // Adjacent runs stored apart, such as 5->7 and 8->12 from a map given to SetFreeClusterMap,
    // are followed through to 12.
    for (++after; after != mFreeClusters.end() && end < mLastCluster && after->first == end + 1; ++after)
        end = std::max(end, after->second);
    return end < mLastCluster ? end : mLastCluster;
}

// Replaces the map with a single run covering clusters 2..mLastCluster.
void KrFATPartition::MarkAllClustersFree() {
    mFreeClusters.clear();
    mFreeClusters[2] = mLastCluster;
}

// Appends one disk extent per run, without clearing blocks. For example, run 5->7 with 4096-byte
// clusters gives 12288 bytes at the partition offset + data start + 12288.
int KrFATPartition::GetFreeSpace(KrBlockList& blocks) {
    if (mFreeClusters.empty()) {
        log_error(">>> FAT32::GetFreeSpace: free space map uninitialized.");
        return -1;
    }
    for (FreeMap::const_iterator it = mFreeClusters.begin(); it != mFreeClusters.end(); ++it) {
        const uint64_t size = (static_cast<uint64_t>(it->second) - it->first + 1) * mClusterBytes;
        blocks.push_back(boost::make_shared<KrCommonDataBlock>(GetOffset() + ClusterToOffset(it->first), size, mpDisk));
    }
    return 0;
}

// Clusters 0 and 1 hold no data and map to 0.
uint64_t KrFATPartition::ClusterToOffset(uint64_t cluster) const {
    if (cluster < 2)
        return 0;
    return mDataStart + (cluster - 2) * mClusterBytes;
}

// Only an exact cluster start maps back. For example, with data at 0x4000 and 4096-byte clusters,
// 0x6000 gives 4, while 0x6001 gives 0.
uint32_t KrFATPartition::OffsetToCluster(uint64_t offset) const {
    if (offset < mDataStart || mClusterBytes == 0 || (offset - mDataStart) % mClusterBytes != 0)
        return 0;
    return static_cast<uint32_t>((offset - mDataStart) / mClusterBytes + 2);
}

// Always reads FAT_BOOT_SECTOR_SIZE bytes; the position uses mBytesPerSector, which is 0 before
// Init, so every sector then reads from offset 0.
int KrFATPartition::ReadSector(uint64_t sector, void* buffer) const {
    return Read(SectorToOffset(sector), FAT_BOOT_SECTOR_SIZE, buffer);
}

namespace {

// Copies size bytes of the partition at offset into an open stream.
bool CopyRange(const KrPartition& part, uint64_t offset, uint32_t size, std::ofstream& out) {
    // Each piece is zeroed before its read, and a short read stops the copy with false, leaving
    // the bytes already written in the file.
    std::vector<char> buffer(kCopyPiece);
    for (uint64_t done = 0; done < size;) {
        const int piece = size - done < static_cast<uint64_t>(kCopyPiece) ? static_cast<int>(size - done) : kCopyPiece;
        std::memset(buffer.data(), 0, static_cast<size_t>(piece));
        if (part.Read(offset + done, piece, buffer.data()) != piece)
            return false;
        out.write(buffer.data(), piece);
        done += static_cast<uint64_t>(piece);
    }
    // The stream keeps its failure state across writes, so a failed write anywhere shows up here.
    return static_cast<bool>(out);
}

int CopyRangeTo(const KrPartition& part, uint64_t offset, uint32_t size, const std::string& path,
                std::ios::openmode mode) {
    // mode is trunc or app; binary mode writes the bytes unchanged.
    std::ofstream out(path.c_str(), std::ios::binary | mode);
    if (!out) {
        // Only a failure to open is reported here; a failed copy returns -1 without a report.
        KrError::ReportError("无法打开文件", true, true, 0);
        return -1;
    }
    return CopyRange(part, offset, size, out) ? 0 : -1;
}

}  // namespace

// Creates path, or empties it, before copying.
int KrFATPartition::CopyToFile(uint64_t offset, uint32_t size, void* /*unused*/, const std::string& path) {
    return CopyRangeTo(*this, offset, size, path, std::ios::trunc);
}

// Adds to the end of path, creating the file if it does not exist.
int KrFATPartition::AppendToFile(uint64_t offset, uint32_t size, void* /*unused*/, const std::string& path) {
    return CopyRangeTo(*this, offset, size, path, std::ios::app);
}
