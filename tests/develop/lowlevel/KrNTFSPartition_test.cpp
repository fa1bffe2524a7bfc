// The NTFS partition object on mkntfs images: mounting (also through the
// backup boot sector or by start-up alone), free clusters against $Bitmap as
// ntfscat gives it, record reads through $MFT and straight from the disk.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/lowlevel/ntfs_test_util.h"
#include "develop/ntfs_recovery_image.h"
#include "support/test_logs.h"

namespace {

using ntfsrecovery::ImagePartition;

// A disk byte range compared field by field, so whole run lists can be checked with one EXPECT_EQ.
struct Extent {
    uint64_t offset;
    uint64_t size;
    bool operator==(const Extent& o) const { return offset == o.offset && size == o.size; }
};

// Prints an extent as offset+size, so a failed comparison shows readable runs.
std::ostream& operator<<(std::ostream& out, const Extent& r) { return out << r.offset << "+" << r.size; }

// Maximal runs of clear bits of the volume's $Bitmap as ntfscat reads it,
// as disk extents.
std::vector<Extent> FreeRunsOf(const std::string& image, uint64_t partOffset, uint64_t clusterBytes, uint64_t clusters) {
    const std::vector<uint8_t> bitmap = ntfstest::NtfsCat(image, "/$Bitmap");
    std::vector<Extent> runs;
    for (uint64_t c = 0; c < clusters; ++c) {
        // Bit c%8 of byte c/8 marks cluster c in use; clusters past the end of the returned bitmap
        // count as free.
        const bool used = c / 8 < bitmap.size() && ((bitmap[c / 8] >> (c % 8)) & 1);
        if (used) continue;
        // A free cluster that starts where the last run ends extends that run; otherwise it opens
        // a new one. With partOffset 0 and 4096-byte clusters, free clusters 3 and 4 give one run
        // {12288, 8192}, and a free cluster 6 then starts {24576, 4096}.
        if (!runs.empty() && runs.back().offset + runs.back().size == partOffset + c * clusterBytes)
            runs.back().size += clusterBytes;
        else
            runs.push_back({partOffset + c * clusterBytes, clusterBytes});
    }
    return runs;
}

// Turns the partition's block list into extents in list order; a block that is not a
// KrCommonDataBlock gets offset UINT64_MAX, so it can never equal an expected run.
std::vector<Extent> RunsOf(const KrBlockList& blocks) {
    std::vector<Extent> runs;
    for (const auto& b : blocks) {
        const KrCommonDataBlock* c = dynamic_cast<const KrCommonDataBlock*>(b.get());
        runs.push_back({c ? c->GetOffset() : UINT64_MAX, b->GetSize()});
    }
    return runs;
}

uint64_t Clusters(const std::string& image) {
    // The volume's cluster count as ntfsinfo reports it bounds the bitmap walk in FreeRunsOf.
    return std::stoull(ntfstest::NtfsInfo(image)["Volume Size in Clusters"]);
}

// A pread replacement that fails every read, so any further disk access would show up as a
// failure.
int FailingRead(disk_record*, void*, uint32_t, uint64_t) { return -1; }

class NTFSPartitionImage : public ::testing::Test {
protected:
    // The image is built once per suite and shared by every test of the fixture; an empty path
    // means it could not be made.
    static void SetUpTestSuite() { sImage = ntfsrecovery::CachedDeletedFilesImage(); }
    void SetUp() override { ASSERT_FALSE(sImage.empty()) << "fixture image not made (mkntfs, libntfs-3g)"; }

    static std::string sImage;
};
std::string NTFSPartitionImage::sImage;

TEST_F(NTFSPartitionImage, SecondInitDoesNoIO) {
    std::unique_ptr<KrDisk> disk(new KrDisk(mem_disk_new(krtest::ReadFileBytes(sImage).data(),
                                                         ntfsrecovery::FileSize(sImage), 512)));
    KrNTFSPartition part(ntfsrecovery::WholeImagePartition(ntfsrecovery::FileSize(sImage)), disk.get());
    // GetClusterSize is checked before Init is ever called.
    EXPECT_EQ(part.GetClusterSize(), 4096u);
    ASSERT_EQ(part.Init(), 0);
    EXPECT_EQ(part.IsNTFSObject(), 1);
    // From here on every read through the disk record fails; a second Init still returning 0 shows
    // it does not read the disk again.
    disk->GetDiskRecord()->pread = FailingRead;
    disk->GetDiskRecord()->read_view = nullptr;
    EXPECT_EQ(part.Init(), 0);
}

TEST_F(NTFSPartitionImage, FreeSpaceMatchesTheBitmap) {
    const uint64_t digest = krtest::FileDigest(sImage);
    ImagePartition opened(sImage);
    KrBlockList blocks;
    blocks.push_back(boost::make_shared<KrCommonDataBlock>(1, 1, nullptr));   // replaced, not kept
    ASSERT_EQ(opened->GetFreeSpace(blocks), 0);
    // Expected runs come from the tool's bitmap, with the partition at disk offset 0.
    const std::vector<Extent> expected = FreeRunsOf(sImage, 0, 4096, Clusters(sImage));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(RunsOf(blocks), expected);
    // The digest must be unchanged: finding free space writes nothing to the image.
    EXPECT_EQ(krtest::FileDigest(sImage), digest);
}

TEST_F(NTFSPartitionImage, RawReadsFindEveryRecordWhereMFTReadsDo) {
    ImagePartition opened(sImage);
    ASSERT_EQ(opened->Init(), 0);
    const uint64_t count = opened->GetRecordCount();
    ASSERT_GT(count, 64u);
    // Records whose ReadFileRecord fails are skipped; for every other record the raw read must
    // give the same result, ID, name and size.
    for (uint64_t n = 0; n < count; ++n) {
        KrNTFSMFTRecord viaMft, raw;
        const int a = opened->ReadFileRecord(viaMft, n);
        const int b = opened->ReadFileRecordRaw(raw, n);
        if (a < 0) continue;
        EXPECT_EQ(b, a) << n;
        EXPECT_EQ(raw.GetID(), viaMft.GetID()) << n;
        EXPECT_EQ(raw.GetName(), viaMft.GetName()) << n;
        EXPECT_EQ(raw.GetSize(), viaMft.GetSize()) << n;
        // ReadParentID is compared with the low 48 bits of the parent reference, dropping its high
        // 16 bits.
        EXPECT_EQ(opened->ReadParentID(n), viaMft.GetParentID() & 0xFFFFFFFFFFFFull) << n;
    }
}

TEST_F(NTFSPartitionImage, ClusterBitsAgreeWithTheBitmap) {
    ImagePartition opened(sImage);
    ASSERT_EQ(opened->Init(), 0);
    const std::vector<uint8_t> bitmap = ntfstest::NtfsCat(sImage, "/$Bitmap");
    // Each sampled cluster's used bit from the library must equal the bit ntfscat's bitmap gives.
    for (uint64_t c : {0ull, 1ull, 5ull, 600ull, 4095ull, 8191ull, 5000ull})
        EXPECT_EQ(ntfs_bitmap_cluster_used(opened->GetVolume(), c), (bitmap[c / 8] >> (c % 8)) & 1) << c;
    errno = 0;
    // A null volume gives -1 and sets errno to EINVAL.
    EXPECT_EQ(ntfs_bitmap_cluster_used(nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

// One damage case: width little-endian bytes of value are written at offset from the base, and
// warning is the text the raw read must log, or null when the record must still read intact.
struct RawRow {
    const char* label;
    bool fromEnd;    // offset counts from the record's bytes in use
    int offset;      // inside the record
    uint64_t value;
    // A width of 0 writes nothing, leaving the record as made.
    int width;
    const char* warning;
};

class NTFSRawRead : public NTFSPartitionImage, public ::testing::WithParamInterface<RawRow> {};

TEST_P(NTFSRawRead, DamagedRecordsAreRefusedWithTheirWarning) {
    const RawRow& row = GetParam();
    krtest::TempDir dir;
    const std::string copy = dir.file("damaged.img");
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(sImage);
    // The live file keep.txt's record, from the tools' listing.
    uint64_t n = 0;
    // The last entry named keep.txt wins; n stays 0 if none is listed, which the next assertion
    // rejects.
    for (const auto& entry : ntfstest::NtfsLs(sImage))
        if (entry.second == "keep.txt") n = entry.first;
    ASSERT_NE(n, 0u);
    const size_t rec = ntfstest::RecordOffset(bytes, n);
    // With fromEnd, the base is the record start plus the 4-byte used size at offset 24, so the
    // offset -8 of NoEndMarker lands 8 bytes before the end of the used bytes.
    const size_t base = row.fromEnd ? rec + ntfstest::LE(bytes, rec + 24, 4) : rec;
    if (row.width) ntfstest::PutLE(bytes, base + row.offset, row.value, row.width);
    // The damage goes to a copy, so the shared image stays intact for the other tests.
    ASSERT_TRUE(krtest::WriteFileBytes(copy, bytes));

    ImagePartition opened(copy);
    ASSERT_EQ(opened->Init(), 0);
    // Warnings are captured only after Init, so the search below sees just those from the raw
    // read.
    krtest::LogFiles logs({log_level_warning});
    KrNTFSMFTRecord record;
    const int result = opened->ReadFileRecordRaw(record, n);
    if (!row.warning) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(record.GetName(), "keep.txt");
        return;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(logs.text(log_level_warning).find(row.warning), std::string::npos) << logs.text(log_level_warning);
}

// Each row's label becomes its test name. The last two rows put the used size past the record or
// before the attributes; both must fail with the same warning as a broken end marker.
INSTANTIATE_TEST_SUITE_P(
    Rows, NTFSRawRead,
    ::testing::Values(RawRow{"Intact", false, 0, 0, 0, nullptr},
                      RawRow{"NoMagic", false, 0, 0x44414142, 4, "报错信息：Not a magic_File"},
                      // The magic is right but the attributes do not end in FF FF FF FF.
                      RawRow{"NoEndMarker", true, -8, 0x12345678, 4, "报错信息：未读取到结束标志"},
                      RawRow{"BytesInUsePastTheRecord", false, 24, 0xFFFF, 4, "报错信息：未读取到结束标志"},
                      RawRow{"BytesInUseBeforeTheAttributes", false, 24, 16, 4, "报错信息：未读取到结束标志"}),
    [](const ::testing::TestParamInfo<RawRow>& info) { return std::string(info.param.label); });

// A fresh 16 MiB volume in dir, changed by patch; "" when it cannot be made.
std::string PatchedImage(const krtest::TempDir& dir, const std::function<bool(std::vector<uint8_t>&)>& patch) {
    const std::string image = dir.file("patched.img");
    // The volume is 16 MiB with 4096-byte clusters.
    if (!ntfstest::MakeImage(image, 16, 4096, "PATCHED")) return "";
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    // Returns "" when the patch reports it could not apply or the write fails, so callers only
    // need to test for empty.
    return patch(bytes) && krtest::WriteFileBytes(image, bytes) ? image : "";
}

// Sector 0 lost: the volume mounts from its backup boot sector, and the free
// space comes from the mounted volume's geometry, not from sector 0.
TEST(NTFSPartitionMount, BackupBootSectorMountsAndGivesTheFreeSpace) {
    krtest::TempDir dir;
    const std::string image = dir.file("backup.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "BACKUP"));
    // Expected runs are taken before the damage, while the tool can still read the intact boot
    // sector.
    const std::vector<Extent> expected = FreeRunsOf(image, 0, 4096, Clusters(image));
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(ntfstest::Damage("zero-boot " + ntfstest::Quote(image)));
    krtest::LogFiles logs({log_level_debug});
    ImagePartition opened(image);
    ASSERT_EQ(opened->Init(), 0);
    // The debug log must carry the mount success message, showing the backup boot sector was
    // mounted.
    EXPECT_NE(logs.text(log_level_debug).find("成功挂载NTFS分区！"), std::string::npos);
    KrBlockList blocks;
    EXPECT_EQ(opened->GetFreeSpace(blocks), 0);
    EXPECT_EQ(RunsOf(blocks), expected);
}

// $Bitmap's record damaged: the mount fails, the start-up alone opens the
// volume. Records still read; the free space is unknown, which is a failure.
TEST(NTFSPartitionMount, StartUpAloneReadsRecordsButReportsNoFreeSpace) {
    krtest::TempDir dir;
    const std::string image = PatchedImage(dir, [](std::vector<uint8_t>& b) {
        // The first four bytes of record 6 become "BAAD", so its magic no longer matches.
        std::memcpy(&b[ntfstest::RecordOffset(b, 6)], "BAAD", 4);
        return true;
    });
    ASSERT_FALSE(image.empty());
    krtest::LogFiles logs({log_level_debug});
    ImagePartition opened(image);
    ASSERT_EQ(opened->Init(), 0);
    // The log must show the start-up success message that stands for the path without a full
    // mount.
    EXPECT_NE(logs.text(log_level_debug).find("启动成功！"), std::string::npos);
    KrNTFSMFTRecord root;
    EXPECT_EQ(opened->ReadFileRecord(root, 5), 0);
    EXPECT_EQ(root.GetName(), ".");
    KrBlockList blocks;
    // Without a bitmap the free space fails with -1 and the list stays empty.
    EXPECT_EQ(opened->GetFreeSpace(blocks), -1);
    EXPECT_TRUE(blocks.empty());
}

TEST(NTFSPartitionMount, DirtyVolumeMountsWithAWarning) {
    krtest::TempDir dir;
    // Flag bit 0 of $VOLUME_INFORMATION in $Volume's record.
    const std::string image = PatchedImage(dir, [](std::vector<uint8_t>& b) {
        // FindAttribute gives 0 when record 3 has no attribute of type 0x70; the lambda then
        // reports failure and PatchedImage returns "".
        const size_t vi = ntfstest::FindAttribute(b, 3, 0x70);
        // The 2-byte field at +20 says where the attribute's value starts; byte 10 of that value
        // holds the flags.
        if (vi) b[vi + ntfstest::LE(b, vi + 20, 2) + 10] |= 1;
        return vi != 0;
    });
    ASSERT_FALSE(image.empty());
    krtest::LogFiles logs({log_level_warning});
    ImagePartition opened(image);
    EXPECT_EQ(opened->Init(), 0);
    // Init still succeeds; only the warning marks the dirty volume.
    EXPECT_NE(logs.text(log_level_warning).find("NTFS分区卷被污染."), std::string::npos);
}

// $MFT's $DATA (in the record and its mirror) grown by a sparse run of 2^23
// clusters: the allocation claims billions of records the partition cannot
// hold. The tail scan ends at the partition's end instead of trying each.
bool AddSparseRunToMft(std::vector<uint8_t>& b) {
    // Works on the attribute of type 0x80 in record 0; a zero byte at +8 means the attribute is
    // resident and has no run list, so nothing is patched.
    const size_t data = ntfstest::FindAttribute(b, 0, 0x80);
    if (data == 0 || b[data + 8] == 0) return false;
    const size_t attrEnd = data + ntfstest::LE(b, data + 4, 4);
    size_t at = data + ntfstest::LE(b, data + 0x20, 2);
    while (at < attrEnd && b[at] != 0) at += 1 + (b[at] & 0x0F) + (b[at] >> 4);
    // Room is needed for the new header byte, three length bytes and a closing zero.
    if (at + 5 > attrEnd) return false;
    const uint64_t extra = 0x7FFFFF;
    // Cluster size in bytes from the boot sector: the 2-byte field at 11 times the byte at 13.
    const uint64_t cluster = ntfstest::LE(b, 11, 2) * b[13];
    // The new cluster total is the old highest VCN plus one plus extra; an old highest VCN of 15
    // gives 16 + 8388607 = 8388623 clusters, so the highest VCN becomes 8388622.
    const uint64_t clusters = ntfstest::LE(b, data + 0x18, 8) + 1 + extra;
    // The attribute is edited in a copy so the same bytes can be written to both the record and
    // its mirror.
    std::vector<uint8_t> patch(b.begin() + data, b.begin() + attrEnd);
    const size_t rel = at - data;
    patch[rel] = 0x03;   // three length bytes, no offset: sparse
    ntfstest::PutLE(patch, rel + 1, extra, 3);
    // The zero after the three length bytes ends the run list again.
    if (rel + 4 < patch.size()) patch[rel + 4] = 0;
    ntfstest::PutLE(patch, 0x18, clusters - 1, 8);         // highest VCN
    ntfstest::PutLE(patch, 0x28, clusters * cluster, 8);   // allocated size
    // The mirror's byte position is the 8-byte boot sector field at 56 times the cluster size; the
    // attribute keeps the same offset inside the mirrored record.
    const size_t mirror = static_cast<size_t>(ntfstest::LE(b, 56, 8) * cluster);
    std::copy(patch.begin(), patch.end(), b.begin() + data);
    std::copy(patch.begin(), patch.end(), b.begin() + mirror + (data - ntfstest::RecordOffset(b, 0)));
    return true;
}

TEST(NTFSPartitionMount, TailScanEndsAtThePartitionEndWhateverTheAllocation) {
    krtest::TempDir dir;
    const std::string image = PatchedImage(dir, AddSparseRunToMft);
    ASSERT_FALSE(image.empty());
    ImagePartition opened(image);
    ASSERT_EQ(opened->Init(), 0);
    KrNTFSMFTRecordList list;
    // Only success is checked: the scan must return without failing despite the claimed
    // allocation.
    EXPECT_GE(opened->ScanMFTTail(list), 0);
}

TEST(NTFSPartitionMount, NotNTFSFailsAndTriesAgainNextTime) {
    // 2 MiB of zeros, which holds no NTFS boot sector.
    std::vector<uint8_t> zeros(2 << 20, 0);
    std::unique_ptr<KrDisk> disk(new KrDisk(mem_disk_new(zeros.data(), zeros.size(), 512)));
    KrNTFSPartition part(ntfsrecovery::WholeImagePartition(zeros.size()), disk.get());
    EXPECT_EQ(part.Init(), -1);
    // Init fails again on the second call, and each later query returns its failure value: -1, or
    // UINT64_MAX for the parent ID.
    EXPECT_EQ(part.Init(), -1);
    KrBlockList blocks;
    EXPECT_EQ(part.GetFreeSpace(blocks), -1);
    KrNTFSMFTRecordList list;
    EXPECT_EQ(part.ScanDeletedFileRecord(list), -1);
    EXPECT_EQ(part.ScanMFTTail(list), -1);
    KrNTFSMFTRecord record;
    EXPECT_EQ(part.ReadFileRecord(record, 5), -1);
    EXPECT_EQ(part.ReadParentID(5), UINT64_MAX);
}

// A partition 5 GiB into its disk: extents carry 64-bit disk offsets.
TEST(NTFSPartitionMount, FreeRunsPastFourGiBHaveTheirFullOffsets) {
    krtest::TempDir dir;
    const std::string image = dir.file("inner.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 1024, "FAR"));
    const std::string disk = dir.file("disk.img");
    // 5 GiB, so the partition's offsets do not fit in 32 bits.
    const uint64_t offset = 5ull << 30;
    {
        FILE* f = std::fopen(disk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Grows the empty file to the offset plus the 16 MiB volume, which the tool then writes at
    // sector offset/512.
    ASSERT_EQ(truncate(disk.c_str(), static_cast<off_t>(offset + (16u << 20))), 0);
    ASSERT_TRUE(ntfstest::Damage("embed " + ntfstest::Quote(disk) + " " + ntfstest::Quote(image) + " " +
                                 std::to_string(offset / 512)));
    ntfsrecovery::ImageDisk opened(disk);
    partition_record* rec = ntfsrecovery::WholeImagePartition(16u << 20);
    rec->part_offset = offset;
    KrNTFSPartition part(rec, opened.get());
    KrBlockList blocks;
    // GetFreeSpace is called with no explicit Init before it.
    ASSERT_EQ(part.GetFreeSpace(blocks), 0);
    EXPECT_EQ(part.GetClusterSize(), 1024u);
    EXPECT_DOUBLE_EQ(part.GetNTFSClusterSizeKB(), 1.0);
    // The expected runs are the image's own free runs shifted by the 5 GiB offset.
    EXPECT_EQ(RunsOf(blocks), FreeRunsOf(image, offset, 1024, Clusters(image)));
}

// A 16 MiB volume whose boot sector claims twice that, as a 16 MiB partition
// with 16 MiB of other bytes behind it: the free runs end with the partition,
// the bytes behind it are never free space of the volume.
TEST(NTFSPartitionMount, FreeRunsEndAtThePartitionWhenTheBootSectorClaimsMore) {
    krtest::TempDir dir;
    const std::string image = dir.file("volume.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "CLAIM"));
    const uint64_t partSize = 16u << 20;
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    ASSERT_EQ(bytes.size(), partSize);
    // The 8-byte field at 0x28 becomes 2N+1 for an old value N, so the boot sector claims more
    // than the partition holds.
    ntfstest::PutLE(bytes, 0x28, ntfstest::LE(bytes, 0x28, 8) * 2 + 1, 8);
    // The second 16 MiB is filled with 0xA5 bytes that belong to no volume.
    bytes.resize(2 * partSize, 0xA5);
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(krtest::WriteFileBytes(disk, bytes));
    ntfsrecovery::ImageDisk opened(disk);
    KrNTFSPartition part(ntfsrecovery::WholeImagePartition(partSize), opened.get());
    KrBlockList blocks;
    ASSERT_EQ(part.GetFreeSpace(blocks), 0);
    // The expected runs stop at partSize/4096 = 4096 clusters, the partition's end.
    EXPECT_EQ(RunsOf(blocks), FreeRunsOf(image, 0, 4096, partSize / 4096));
}

// Record positions from $MFT's run list on a stand-in volume: inside each
// run, and past the last one where a reformatted volume's old records lie.
class MftLayoutPartition : public KrNTFSPartition {
public:
    // Builds a volume by hand with no disk or partition: 4096-byte clusters and 1024-byte records
    // give four records per cluster.
    MftLayoutPartition() : KrNTFSPartition(nullptr, nullptr) {
        std::memset(&mVol, 0, sizeof mVol);
        std::memset(&mNa, 0, sizeof mNa);
        mVol.cluster_size = 4096;
        mVol.cluster_size_bits = 12;
        mVol.mft_record_size = 1024;
        mVol.mft_record_size_bits = 10;
        mVol.mft_lcn = 4;
        // Runs as {vcn, lcn, length}: VCNs 0 to 1 at LCN 4, VCNs 2 to 4 at LCN 100, then the
        // LCN_ENOENT end element at VCN 5.
        mRl[0] = {0, 4, 2};
        mRl[1] = {2, 100, 3};
        mRl[2] = {5, LCN_ENOENT, 0};
        mNa.rl = mRl;
        mVol.mft_na = &mNa;
        mpVolume = &mVol;
    }
    // mpVolume points at this object's own member; it is cleared before the base class destructor
    // runs.
    ~MftLayoutPartition() override { mpVolume = nullptr; }

private:
    ntfs_volume mVol;
    ntfs_attr mNa;
    runlist_element mRl[3];
};

TEST(NTFSPartitionLayout, RecordOffsetsFollowTheRunList) {
    MftLayoutPartition part;
    // Record n lies in VCN n*1024/4096: record 7 is VCN 1 at 3072 into it, so LCN 5; record 19 is
    // VCN 4, LCN 102 plus 3072. Records 20 and 25, VCNs 5 and 6, lie past the last run and
    // continue straight after it at LCN 103 and 104.
    const struct {
        uint64_t record;
        uint64_t offset;
    } rows[] = {{0, 4 * 4096},           {7, 5 * 4096 + 3072},   {8, 100 * 4096},
                {19, 102 * 4096 + 3072}, {20, 103 * 4096},       {25, 104 * 4096 + 1024}};
    for (const auto& row : rows) EXPECT_EQ(part.MFTRecordOffset(row.record), row.offset) << row.record;
    // A record number whose byte position would overflow yields UINT64_MAX.
    EXPECT_EQ(part.MFTRecordOffset(UINT64_MAX / 2), UINT64_MAX);
}

}  // namespace
