// Boot-sector test and parse of the NTFS wrapper's start-up.
#include <cerrno>
#include <cstring>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"

namespace krntfs {

namespace {

// Zero is not a power of two.
bool IsPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// Clusters per MFT/index record: 0xE1..0xF7 (2^31..2^9 bytes) or 1..64 clusters.
bool RecordSizeByteOk(uint8_t v) {
    // As a signed byte these are -31..-9, that is 2^31..2^9 bytes.
    if (v >= 0xE1 && v <= 0xF7) return true;
    return v >= 1 && v <= 64 && IsPowerOfTwo(v);
}

// Record size in bytes from the signed boot-sector byte; 0 when it would not fit 32 bits.
uint64_t RecordBytes(int8_t v, uint8_t clusterBits) {
    if (v < 0) {
        int shift = -v;
        return shift < 32 ? (1ull << shift) : 0;
    }
    return static_cast<uint64_t>(v) << clusterBits;
}

// The bytes of the partition under our own device; 0 when unknown.
uint64_t PartitionBytes(const struct ntfs_device* dev) {
    // Only a device driven by these ops with a partition attached reports a size; 0 means the
    // volume is not clamped.
    if (dev->d_ops != &ntfs_device_velquist_io_ops || !dev->d_private) return 0;
    const auto* st = static_cast<const ntfs_device_disk_state*>(dev->d_private);
    return st->partition ? st->partition->part_size : 0;
}

}  // namespace

// One-based index of the lowest set bit, 0 for 0; for a power of two, minus one gives its log2
// (4096 gives 13, so 12 bits).
int NTFSFindFirstSet(uint32_t value) {
    if (!value) return 0;
    int pos = 1;
    while (!(value & 1)) {
        value >>= 1;
        ++pos;
    }
    return pos;
}

// Returns 1 or 0 after checking the OEM id, the sector size range, a power-of-two sector count per
// cluster, a cluster of at most 64 KiB, zeroed FAT fields and the two record-size bytes. A bad
// 0xAA55 marker only logs a warning. A sector size that is not a power of two passes here; the
// parse rejects it.
int NTFSBootSectorIsNTFS(const uint8_t* b) {
    if (!b) return 0;
    EngineDebug("Beginning bootsector check.\n");
    EngineDebug("Checking OEMid, NTFS signature.\n");
    if (std::memcmp(b + NTFS_BS_OEM_ID, "NTFS    ", kBootOemLength) != 0) {
        EngineError("NTFS signature is missing.\n");
        return 0;
    }
    EngineDebug("Checking bytes per sector.\n");
    uint16_t bps = LoadLE16(b + NTFS_BS_BYTES_PER_SECTOR);
    if (bps < 256 || bps > 4096) {
        EngineError("Unexpected bytes per sector value (%d).\nle16_to_cpu(b->bpb.bytes_per_sector)");
        return 0;
    }
    EngineDebug("Checking sectors per cluster.\n");
    uint8_t spc = b[NTFS_BS_SECTORS_PER_CLUSTER];
    if (!IsPowerOfTwo(spc)) {
        EngineError("Unexpected sectors per cluster value (%d).\nb->bpb.sectors_per_cluster");
        return 0;
    }
    EngineDebug("Checking cluster size.\n");
    // 512 bytes times 128 sectors is 65536 and passes; 4096 times 32 fails.
    if (static_cast<uint32_t>(bps) * spc > 65536) {
        EngineError("Unexpected cluster size (%d).\n");
        return 0;
    }
    EngineDebug("Checking reserved fields are zero.\n");
    if (LoadLE16(b + NTFS_BS_RESERVED) || LoadLE16(b + kBootRootEntries) || LoadLE16(b + kBootSectors16) ||
        LoadLE16(b + NTFS_BS_FAT_LENGTH) || LoadLE32(b + NTFS_BS_TOTAL_SECT32) || b[NTFS_BS_FATS]) {
        EngineError("Reserved fields aren't zero (%d, %d, %d, %d, %d, %d).\nle16_to_cpu(b->bpb.reserved_sectors),"
                    "le16_to_cpu(b->bpb.root_entries),le16_to_cpu(b->bpb.sectors),le16_to_cpu(b->bpb.sectors_per_fat),"
                    "le32_to_cpu(b->bpb.large_sectors),b->bpb.fats");
        return 0;
    }
    EngineDebug("Checking clusters per mft record.\n");
    if (!RecordSizeByteOk(b[NTFS_BS_CLUSTERS_PER_MFT])) {
        EngineError("Unexpected clusters per mft record (%d).\n, b->clusters_per_mft_record");
        return 0;
    }
    EngineDebug("Checking clusters per index block.\n");
    if (!RecordSizeByteOk(b[NTFS_BS_CLUSTERS_PER_INDEX])) {
        EngineError("Unexpected clusters per index record (%d).\n, b->clusters_per_index_record");
        return 0;
    }
    if (LoadLE16(b + NTFS_BS_SIGNATURE) != 0xAA55)
        EngineDebug("Warning: Bootsector has invalid end of sector marker.\n");
    EngineDebug("Bootsector check completed successfully.\n");
    return 1;
}

// Fills the volume geometry from the boot sector. errno is set to EINVAL up front, so every -1
// return carries it. vol->dev must be set, since a seek to the last sector tests that the device
// reaches the claimed size.
int NTFSBootSectorParse(ntfs_volume* vol, const uint8_t* b) {
    errno = EINVAL;
    if (!vol || !b || !vol->dev) return -1;
    uint16_t bps = LoadLE16(b + NTFS_BS_BYTES_PER_SECTOR);
    uint8_t spc = b[NTFS_BS_SECTORS_PER_CLUSTER];
    // A sector size the test did not vet would make every shift below wrong.
    if (!IsPowerOfTwo(bps) || bps < 256 || bps > 4096) {
        EngineError("Unexpected bytes per sector value (%d).\nle16_to_cpu(b->bpb.bytes_per_sector)");
        return -1;
    }
    vol->sector_size = bps;
    // 512 gives 10 from NTFSFindFirstSet, so sector_size_bits is 9.
    vol->sector_size_bits = static_cast<u8>(NTFSFindFirstSet(bps) - 1);
    EngineDebug("SectorsPerCluster = 0x%x\n");
    if (!IsPowerOfTwo(spc)) {
        EngineError("sectors_per_cluster (%d) is not a power of 2.\n, sectors_per_cluster");
        return -1;
    }
    uint64_t sectors = LoadLE64(b + NTFS_BS_NUMBER_OF_SECTORS);
    EngineDebug("NumberOfSectors = %lld\n");
    if (!sectors) {
        EngineError("Volume size is set to zero.\n");
        return -1;
    }
    // The volume's byte size must fit a signed 64-bit position.
    if (sectors > (static_cast<uint64_t>(INT64_MAX) >> vol->sector_size_bits)) {
        EngineError("Failed to read last sector (%lld)");
        return -1;
    }
    if (vol->dev->d_ops->seek(vol->dev, static_cast<s64>((sectors - 1) << vol->sector_size_bits), SEEK_SET) == -1) {
        EngineError("Failed to read last sector (%lld)");
        return -1;
    }
    int spcBits = NTFSFindFirstSet(spc) - 1;
    // Example: 1,000,000 sectors of 8 per cluster give 125,000 clusters; leftover sectors are
    // dropped.
    vol->nr_clusters = static_cast<s64>(sectors >> spcBits);
    uint64_t mftLcn = LoadLE64(b + NTFS_BS_MFT_LCN);
    uint64_t mirrLcn = LoadLE64(b + NTFS_BS_MFTMIRR_LCN);
    EngineDebug("MFT LCN = 0x%llx\n");
    EngineDebug("MFTMirr LCN = 0x%llx\n");
    if (mftLcn > static_cast<uint64_t>(vol->nr_clusters) || mirrLcn > static_cast<uint64_t>(vol->nr_clusters)) {
        EngineError("$MFT LCN (%lld) or $MFTMirr LCN (%lld) is greater than the number of clusters (%lld).\n"
                    "(long long)vol->mft_lcn, (long long)vol->mftmirr_lcn,(long long)vol->nr_clusters");
        return -1;
    }
    vol->mft_lcn = static_cast<LCN>(mftLcn);
    vol->mftmirr_lcn = static_cast<LCN>(mirrLcn);
    vol->cluster_size = static_cast<u32>(spc) * bps;
    if (!IsPowerOfTwo(vol->cluster_size)) {
        EngineError("cluster_size (%d) is not a power of 2.\nvol->cluster_size");
        return -1;
    }
    vol->cluster_size_bits = static_cast<u8>(NTFSFindFirstSet(vol->cluster_size) - 1);
    // A boot sector may claim more than its partition holds: the bytes behind
    // the partition belong to something else, so the volume ends there. (A
    // partition found by search spans its claim; a bare volume's, the image.)
    const uint64_t partBytes = PartitionBytes(vol->dev);
    const uint64_t partClusters = partBytes >> vol->cluster_size_bits;
    // Example: a 1 GiB partition with 4 KiB clusters holds 262,144 clusters, so a boot sector
    // claiming more is cut to that number.
    if (partBytes != 0 && partClusters < static_cast<uint64_t>(vol->nr_clusters)) {
        if (partClusters == 0) {
            EngineError("The partition holds no whole cluster.\n");
            return -1;
        }
        vol->nr_clusters = static_cast<s64>(partClusters);
    }

    // The int8_t cast turns bytes such as 0xF6 into the negative size code that RecordBytes
    // expects.
    uint64_t mftRecord = RecordBytes(static_cast<int8_t>(b[NTFS_BS_CLUSTERS_PER_MFT]), vol->cluster_size_bits);
    if (!IsPowerOfTwo(mftRecord)) {
        EngineError("mft_record_size (%d) is not a power of 2.\nvol->mft_record_size");
        return -1;
    }
    // Record buffers are allocated from this size: keep it sane.
    if (mftRecord < kMinRecordSize || mftRecord > kMaxRecordSize) {
        EngineError("MFT record size is out of range.\n");
        return -1;
    }
    vol->mft_record_size = static_cast<u32>(mftRecord);
    vol->mft_record_size_bits = static_cast<u8>(NTFSFindFirstSet(vol->mft_record_size) - 1);

    uint64_t indexRecord = RecordBytes(static_cast<int8_t>(b[NTFS_BS_CLUSTERS_PER_INDEX]), vol->cluster_size_bits);
    if (!IsPowerOfTwo(indexRecord) || indexRecord < kMinRecordSize || indexRecord > kMaxRecordSize) {
        EngineError("Index record size is out of range.\n");
        return -1;
    }
    vol->indx_record_size = static_cast<u32>(indexRecord);
    vol->indx_record_size_bits = static_cast<u8>(NTFSFindFirstSet(vol->indx_record_size) - 1);

    // $MFTMirr holds a cluster's worth of records when a cluster fits more than four, otherwise
    // four: 64 KiB clusters with 1 KiB records give 64; 4 KiB clusters with 1 KiB records give 4.
    if (vol->mft_record_size << 2 < vol->cluster_size)
        vol->mftmirr_size = static_cast<int>(vol->cluster_size / vol->mft_record_size);
    else
        vol->mftmirr_size = 4;
    return 0;
}

// Reserves an MFT zone from mft_lcn of one eighth of the volume, capped at 204800000 bytes' worth
// of clusters. The data1 zone follows it and the data2 zone starts at 0.
void NTFSSetupMftZone(ntfs_volume* vol) {
    s64 zoneSize = vol->nr_clusters >> 3;
    s64 cap = 204800000 >> vol->cluster_size_bits;
    if (zoneSize > cap) zoneSize = cap;
    vol->mft_zone_pos = vol->mft_zone_start = vol->mft_lcn;
    EngineDebug("mft_zone_pos = 0x%llx\n");
    // Where a freshly formatted volume puts $MFT; a small volume's zone starts at 0.
    LCN standard = (2 * static_cast<s64>(vol->cluster_size) + 8191) / vol->cluster_size;
    if (standard * vol->cluster_size < 16384) standard = (16383 + static_cast<s64>(vol->cluster_size)) / vol->cluster_size;
    if (vol->mft_zone_start <= standard) vol->mft_zone_start = 0;
    EngineDebug("mft_zone_start = 0x%llx\n");
    vol->mft_zone_end = vol->mft_lcn + zoneSize;
    // Halves the zone until it ends inside the volume: 100 clusters, mft_lcn 95 and zone 12 end at
    // 107, then 101, then 98.
    while (vol->mft_zone_end >= vol->nr_clusters && zoneSize > 0) {
        zoneSize >>= 1;
        vol->mft_zone_end = vol->mft_lcn + zoneSize;
    }
    EngineDebug("mft_zone_end = 0x%llx\n");
    vol->data1_zone_pos = vol->mft_zone_end;
    EngineDebug("data1_zone_pos = 0x%llx\n");
    vol->data2_zone_pos = 0;
    EngineDebug("data2_zone_pos = 0x%llx\n");
    vol->mft_data_pos = 24;
}

}  // namespace krntfs
