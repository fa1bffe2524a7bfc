// The geometry of a formatted FAT32 volume guessed from its folder heads:
// the cluster size from two heads, the offset of cluster 2, the filled
// partition object (and guesses it must refuse), the growing of hits to whole
// clusters, and the files read under the guessed geometry.
#include <gtest/gtest.h>

#include "develop/middlelevel/FATUtils.h"
#include "fat_head_builder.h"
#include "support/test_logs.h"

namespace {

using FATUtils::FileList;
using krtest::Found;

const uint64_t kPart = 32256;   // a partition at sector 63

// ---- cluster size and data start ----

struct HeadAt {
    uint64_t offset;   // from the partition's start
    uint64_t id;
    uint64_t size;
    bool folder;       // reads as a folder head
};

struct SizeCase {
    const char* name;
    std::vector<HeadAt> heads;
    int expected;
};

class CalcClusterFromDirs : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CalcClusterFromDirs, GivesTheClusterSizeOrTheReason) {
    krtest::PatternDisk pattern(uint64_t(64) << 30);
    krtest::MemVolume zeros(1 << 20, 0, 1 << 20);
    zeros.Open();
    FileList heads;
    for (const HeadAt& h : GetParam().heads)
        heads.push_back(krtest::Head(h.folder ? pattern.disk.get() : zeros.disk.get(),
                                     h.folder ? kPart + h.offset : 4096, kPart, h.id, 0, h.size));
    krtest::LogCapture log;
    EXPECT_EQ(GetParam().expected, FATUtils::CalcClusterFromDirs(heads));
    if (GetParam().expected == -1 && heads.size() == 2 && heads.front()->GetID() != heads.back()->GetID()) {
        EXPECT_TRUE(log.Has(">>> KrFATUtils::CalcClusterFromDirs: Illegal cluster size.")) << log.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalcClusterFromDirs,
    ::testing::Values(
        // (1,075,200 - 1,050,624) / (11 - 5)
        SizeCase{"SixClustersApart", {{1050624 - kPart, 5, 512, true}, {1075200 - kPart, 11, 512, true}}, 4096},
        SizeCase{"OrderOfHeadsDoesNotMatter", {{1075200, 11, 512, true}, {1050624, 5, 512, true}}, 4096},
        SizeCase{"ThreeHeads", {{8192, 3, 512, true}, {8192 + 4 * 32768, 7, 512, true}, {8192 + 32768, 4, 512, true}},
                 32768},
        SizeCase{"IllegalSize", {{0, 2, 512, true}, {3000 * 512, 514, 512, true}}, -1},   // 3,000 bytes
        SizeCase{"UnevenDistanceIsIllegal", {{0, 2, 512, true}, {4096 * 3 + 512, 5, 512, true}}, -1},
        SizeCase{"OneHead", {{0, 2, 512, true}}, -1},
        SizeCase{"SameFolderTwice", {{4096, 9, 512, true}, {90112, 9, 512, true}}, -1},
        SizeCase{"SizesDiffer", {{0, 2, 512, true}, {4096, 3, 4096, true}}, -2},
        SizeCase{"EmptyHead", {{0, 2, 0, true}, {4096, 3, 0, true}}, -2},
        SizeCase{"LongerThanAnyCluster", {{0, 2, 1 << 20, true}, {1 << 20, 3, 1 << 20, true}}, -2},
        SizeCase{"NotAFolderHead", {{0, 2, 512, true}, {4096, 3, 512, false}}, -3},
        // (2^32 + 4096) / 1 must not be cut to 4096.
        SizeCase{"QuotientPast32Bits", {{0, 7, 512, true}, {(uint64_t(1) << 32) + 4096, 8, 512, true}}, -1},
        // Low 32 bits of the IDs: 2^32 + 2 counts as 2.
        SizeCase{"IdTakenAsLow32Bits", {{0, 2, 512, true}, {8192, (uint64_t(1) << 32) + 4, 512, true}}, 4096}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST(CalcDataStart, FromOneHeadAndTheClusterSize) {
    krtest::PatternDisk pattern(uint64_t(16) << 30);
    KrDisk* d = pattern.disk.get();
    // 1,050,624 - 32,256 - 3 * 4,096
    EXPECT_EQ(1006080u, FATUtils::CalcDataStart(kPart, krtest::Head(d, 1050624, kPart, 5, 0), 4096));
    // (300,000 - 2) * 32,768 = 9,830,334,464 lies past 32 bits.
    const uint64_t ds = 4 << 20;
    EXPECT_EQ(ds, FATUtils::CalcDataStart(kPart, krtest::Head(d, kPart + ds + 9830334464ull, kPart, 300000, 0), 32768));
    // Cluster 1 lies one cluster before cluster 2.
    EXPECT_EQ(ds + 4096, FATUtils::CalcDataStart(kPart, krtest::Head(d, kPart + ds, kPart, 1, 0), 4096));
}

TEST(CalcDataStart, UnusableInputsGiveZero) {
    krtest::PatternDisk pattern(uint64_t(1) << 30);
    KrDisk* d = pattern.disk.get();
    krtest::LogCapture log;
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, 1 << 20, kPart, 5, 0), 256));
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, 1 << 20, kPart, 5, 0), -4096));
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, 1 << 20, kPart, 0, 0), 4096));
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, Found(), 4096));
    Found bare = krtest::Head(d, 1 << 20, kPart, 5, 0);
    bare->ClearDataBlocks();
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, bare, 4096));
    EXPECT_TRUE(log.Has(">>> FATUtils::CalcDataStart: invalid cluster bytes or file"));
    // Cluster 2 before the partition: the difference would wrap.
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, kPart + 8192, kPart, 1000, 0), 4096));
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, kPart + 8192, kPart, 0xFFFFFFFF, 0), 65536));
    // Cluster 2 exactly at the partition's first byte (where its boot sector is).
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, kPart + 8192, kPart, 4, 0), 4096));
    // A head before the partition.
    EXPECT_EQ(0u, FATUtils::CalcDataStart(kPart, krtest::Head(d, 512, kPart, 3, 0), 512));
}

// ---- the filled partition ----

struct PartCase {
    const char* name;
    uint64_t partSize;
    std::vector<HeadAt> heads;   // offsets from the partition's start
    int result;
    uint32_t clusterBytes;
    uint64_t dataStart;
    uint32_t lastCluster;
};

class FakeFATPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(FakeFATPart, FillsTheGuessedGeometryOrLeavesThePartition) {
    const PartCase& c = GetParam();
    krtest::PatternDisk pattern(uint64_t(64) << 30);
    FileList heads;
    for (const HeadAt& h : c.heads)
        heads.push_back(krtest::Head(pattern.disk.get(), kPart + h.offset, kPart, h.id, 0, h.size));
    KrFATPartition fat(krtest::PartRecord(kPart, c.partSize), pattern.disk.get());
    krtest::LogCapture log;
    ASSERT_EQ(c.result, FATUtils::FakeFATPart(heads, &fat));
    EXPECT_EQ(c.clusterBytes, fat.GetClusterSize());
    EXPECT_EQ(c.dataStart, fat.GetDataStart());
    EXPECT_EQ(c.lastCluster, fat.GetLastCluster());
    EXPECT_EQ(c.result == 0, fat.IsInitialised());
    EXPECT_EQ(c.result == 0 ? 0u : 1u, fat.IsFATUsable());
    if (c.result != 0) {
        KrBlockList free;
        EXPECT_EQ(-1, fat.GetFreeSpace(free));
        if (c.heads.size() >= 2) {
            EXPECT_TRUE(log.Has("FakeFATPart: calculate")) << log.Text();
        }
        return;
    }
    // Every cluster free, nothing past the last; one chain is its first cluster alone.
    EXPECT_TRUE(fat.IsClusterFree(2));
    EXPECT_TRUE(fat.IsClusterFree(c.lastCluster));
    EXPECT_FALSE(fat.IsClusterFree(c.lastCluster + 1));
    std::vector<uint32_t> chain;
    EXPECT_EQ(1u, fat.WalkChain(2, chain));
    KrBlockList free;
    ASSERT_EQ(0, fat.GetFreeSpace(free));
    ASSERT_EQ(1u, free.size());
    EXPECT_LE(free.front()->GetSize() + c.dataStart, c.partSize);
    EXPECT_EQ(kPart + c.dataStart + uint64_t(7) * c.clusterBytes, kPart + fat.ClusterToOffset(9));
}

const uint64_t kMiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Cases, FakeFATPart,
    ::testing::Values(
        // 1 MiB + 4 KiB data start; (64 MiB - ds) / 4 KiB + 1 clusters.
        PartCase{"Fits", 64 * kMiB, {{kMiB + 4096 + 3 * 4096, 5, 512, true}, {kMiB + 4096 + 9 * 4096, 11, 512, true}},
                 0, 4096, kMiB + 4096, (64 * kMiB - kMiB - 4096) / 4096 + 1},
        PartCase{"OneHead", 64 * kMiB, {{kMiB, 5, 512, true}}, -1, 0, 0, 0},
        PartCase{"NoClusterSize", 64 * kMiB, {{kMiB, 5, 512, true}, {kMiB + 3000, 6, 512, true}}, -1, 0, 0, 0},
        // IDs too high for where the heads lie: cluster 2 before the partition.
        PartCase{"DataStartNegative", 64 * kMiB, {{8192, 1000, 512, true}, {12288, 1001, 512, true}}, -1, 0, 0, 0},
        // Heads past the end of a small partition.
        PartCase{"DataStartPastTheEnd", kMiB, {{4 * kMiB, 3, 512, true}, {4 * kMiB + 4096, 4, 512, true}}, -1, 0, 0,
                 0},
        // Less than one whole cluster after cluster 2's start.
        PartCase{"NotOneWholeCluster", kMiB - 2048,
                 {{kMiB - 4096, 2, 512, true}, {kMiB - 4096 + 8192, 4, 512, true}}, -1, 0, 0, 0},
        // 2^32 clusters of 512 bytes would follow cluster 2.
        PartCase{"MoreClustersThan32Bits", (uint64_t(1) << 41) + 8192, {{4096, 2, 512, true}, {4608, 3, 512, true}},
                 -1, 0, 0, 0},
        PartCase{"HeadZeroId", 64 * kMiB, {{kMiB, 0, 512, true}, {kMiB + 4096, 1, 512, true}}, -1, 0, 0, 0},
        // Exactly one cluster fits: last cluster 2.
        PartCase{"OneClusterFits", kMiB + 4096, {{kMiB, 2, 512, true}, {kMiB + 4096, 3, 512, true}}, 0, 4096, kMiB,
                 2}),
    [](const ::testing::TestParamInfo<PartCase>& i) { return std::string(i.param.name); });

// ---- growing hits to whole clusters ----

class MergeDirSectors : public ::testing::Test {
protected:
    // 4 KiB clusters, cluster 2 at 64 KiB into a 1 MiB partition at kPart.
    const uint64_t ds = 65536;
    const uint32_t cs = 4096;
    const uint64_t size = kMiB;
    krtest::PatternDisk pattern{uint64_t(64) << 20};
    KrFATPartition fat{krtest::PartRecord(kPart, size), pattern.disk.get()};
    void SetUp() override {
        FileList two;
        two.push_back(krtest::Head(pattern.disk.get(), kPart + ds + cs, kPart, 3, 0));
        two.push_back(krtest::Head(pattern.disk.get(), kPart + ds + 2 * cs, kPart, 4, 0));
        ASSERT_EQ(0, FATUtils::FakeFATPart(two, &fat));
    }
    uint64_t C(uint32_t cluster) const { return kPart + ds + uint64_t(cluster - 2) * cs; }
    Found H(uint64_t at, uint32_t id) { return krtest::Head(pattern.disk.get(), at, kPart, id, 0); }
    Found S(uint64_t at) { return krtest::Segment(pattern.disk.get(), at, kPart); }
    static std::vector<uint64_t> Offsets(const FileList& list) {
        std::vector<uint64_t> out;
        for (const Found& f : list)
            out.push_back(f->GetFirstBlockOffsetOnDiks());
        return out;
    }
};

TEST_F(MergeDirSectors, GrowsHitsToClustersAndDropsTheSectorsInside) {
    FileList heads{H(C(5), 5)};
    FileList segs;
    for (int i = 0; i < 8; ++i)
        segs.push_back(S(C(9) + 512 * i));   // a whole segment cluster, sector by sector
    segs.push_back(S(C(5) + 1024));          // inside the head's cluster
    segs.push_back(S(C(12) + 1536));         // off every boundary and range
    krtest::LogCapture log;
    ASSERT_EQ(0, FATUtils::MergeDirSectors(&fat, heads, segs));
    ASSERT_EQ(1u, heads.size());
    EXPECT_EQ(cs, heads.front()->GetDataSize());
    EXPECT_EQ(1u, heads.front()->GetDataBlockCount());
    EXPECT_EQ(std::vector<uint64_t>({C(9), C(12) + 1536}), Offsets(segs));
    EXPECT_EQ(cs, segs.front()->GetDataSize());
    EXPECT_EQ(512u, segs.back()->GetDataSize());
    EXPECT_TRUE(log.Has("合并文件碎片后, 还剩下2 文件碎片."));
    EXPECT_TRUE(log.Has("DIRHEAD @ " + krtest::HexOf(C(5) - kPart) + "\tsize: 4096\n"));
    EXPECT_TRUE(log.Has("DIRSEG @ 0x" + krtest::HexOf(C(12) + 1536 - kPart) + "\tsize: 512\n"));
}

TEST_F(MergeDirSectors, EdgesOfTheLists) {
    FileList none, alsoNone;
    EXPECT_EQ(-1, FATUtils::MergeDirSectors(&fat, none, alsoNone));
    // Segments only, none at a boundary: kept as found.
    FileList segs{S(C(4) + 512), S(C(6) + 2048)};
    krtest::LogCapture log;
    EXPECT_EQ(0, FATUtils::MergeDirSectors(&fat, none, segs));
    EXPECT_EQ(2u, segs.size());
    EXPECT_TRUE(log.Has("no segments on current cluster offset found."));
    // Every segment inside the head: the head's cluster is all there is.
    FileList heads{H(C(7), 7)};
    FileList inside{S(C(7) + 512), S(C(7) + 3584)};
    EXPECT_EQ(0, FATUtils::MergeDirSectors(&fat, heads, inside));
    EXPECT_TRUE(inside.empty());
    EXPECT_TRUE(log.Has(">>> FATUtils:: MergeDirSectors: no directory segments actually found."));
    // A head already a whole cluster gains no empty block.
    FileList whole{krtest::Head(pattern.disk.get(), C(8), kPart, 8, 0, cs)};
    FileList empty;
    EXPECT_EQ(0, FATUtils::MergeDirSectors(&fat, whole, empty));
    EXPECT_EQ(cs, whole.front()->GetDataSize());
    EXPECT_EQ(1u, whole.front()->GetDataBlockCount());
}

TEST_F(MergeDirSectors, NeverGrowsPastThePartition) {
    // The last 1 KiB of the partition is not a whole cluster.
    const uint64_t end = kPart + size;
    FileList heads{H(end - 1024, 300)};
    FileList segs;
    ASSERT_EQ(0, FATUtils::MergeDirSectors(&fat, heads, segs));
    EXPECT_EQ(1024u, heads.front()->GetDataSize());
}

// ---- files under the guessed geometry ----

// A formatted volume of 4 KiB clusters: folder 3 holds a file of 10,000
// bytes from cluster 10 and one whose size reaches past the partition's end.
// With every cluster free and no FAT, a file is its first cluster onward up
// to its size, never past the last cluster.
TEST(GuessedGeometry, FileDataRunsFromTheFirstClusterToItsSize) {
    const uint64_t part = 4096, ds = 8192, size = 64 * 4096 + ds;
    const uint32_t cs = 4096;
    krtest::MemVolume v(part + size + 65536, part, size);
    const uint32_t last = (size - ds) / cs + 1;   // 65
    krtest::DirHead(v.bytes, v.At(ds, cs, 3), 3, 0);
    krtest::ShortEntry(v.bytes, v.At(ds, cs, 3) + 64, "REPORT  DOC", 0x20, 10, 10000);
    krtest::ShortEntry(v.bytes, v.At(ds, cs, 3) + 96, "TAIL    BIN", 0x20, last - 1, 5 * cs);
    krtest::DirHead(v.bytes, v.At(ds, cs, 4), 4, 0);
    for (size_t i = v.At(ds, cs, 10); i < v.bytes.size(); ++i)
        v.bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    v.Open();
    FileList heads{krtest::Head(v.disk.get(), v.At(ds, cs, 3), part, 3, 0),
                   krtest::Head(v.disk.get(), v.At(ds, cs, 4), part, 4, 0)};
    KrFATPartition fat(*v.part);
    ASSERT_EQ(0, FATUtils::FakeFATPart(heads, &fat));
    ASSERT_EQ(last, fat.GetLastCluster());
    FileList segs;
    FATUtils::MergeDirSectors(&fat, heads, segs);

    krtest::LogCapture log;
    FATUtils::FileListPtr files = FATUtils::ReadDirectory(heads.front(), &fat, 0, 0, FATUtils::FileListPtr());
    ASSERT_TRUE(files);
    ASSERT_EQ(2u, files->size());
    const Found report = files->front();
    ASSERT_EQ("report.doc", report->GetName());
    ASSERT_EQ(10000u, report->GetDataSize());
    std::vector<uint8_t> got(10000);
    ASSERT_EQ(10000, report->ReadData(got.data(), 0, got.size()));
    const size_t at = v.At(ds, cs, 10);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), v.bytes.begin() + at));

    // Two clusters are left before the end: the rest is not invented.
    const Found tail = files->back();
    EXPECT_EQ(2u * cs, tail->GetDataSize());
    EXPECT_EQ(5u * cs, tail->GetFileSize());
    EXPECT_TRUE(log.Has("Adding file size failed."));
}

}  // namespace
