// Formatted FAT32 volumes rebuilt from their folder heads and directory
// segments: the grouping of heads into guessed volumes, the segments each
// guess takes, the two trees of a guess, and a volume formatted over with
// mkfs.fat whose files come back byte for byte.
#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/FATUnformat.h"
#include "develop/middlelevel/KrCopyOut.h"
#include "develop/middlelevel/KrDirTree.h"
#include "fat_head_builder.h"
#include "libkrcore/carve/KrFileType.h"
#include "support/test_env.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace {

using FATUtils::FileList;
using FATUtils::FileListPtr;
using krtest::Found;
typedef std::vector<std::pair<size_t, size_t>> Runs;

// ---- grouping ----

struct GroupCase {
    const char* name;
    std::vector<int> values;   // one per head, the last one repeated
    Runs runs;
};

class GroupRuns : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupRuns, RunReachesTheFirstDifferentValue) {
    EXPECT_EQ(GetParam().runs, FATUnformat::GroupRuns(GetParam().values));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupRuns,
    ::testing::Values(GroupCase{"ErrorBetweenTwoSizes", {4096, 4096, -3, 8192, 8192}, {{0, 2}, {3, 4}}},
                      GroupCase{"LoneLastHead", {4096, -1, -1, 4096, 4096}, {{0, 1}, {2, 3}, {4, 4}}},
                      GroupCase{"TwoHeadsAnyValue", {-2, -2}, {{0, 1}}},
                      GroupCase{"OneSizeThroughout", {4096, 4096, 4096, 4096}, {{0, 3}}},
                      GroupCase{"EveryValueDiffers", {512, 1024, 2048, 4096}, {{0, 1}, {2, 3}}},
                      GroupCase{"NoHeads", {}, {}}),
    [](const ::testing::TestParamInfo<GroupCase>& i) { return std::string(i.param.name); });

// Five heads on a virtual disk: heads 1-2 and 4-5 sit one 4 KiB cluster
// apart, the distances around head 3 give no legal size. Values 4096, -1,
// -1, 4096 (+4096): guesses of heads 1-2 and 3-4, head 5 alone.
class ClusterHeads : public ::testing::Test {
protected:
    const uint64_t part = 1 << 20;
    const uint64_t size = uint64_t(1) << 30;
    krtest::PatternDisk pattern{uint64_t(2) << 30};
    KrPartition partition{krtest::PartRecord(part, size), pattern.disk.get()};
    FileListPtr heads = boost::make_shared<FileList>();
    FileListPtr segs = boost::make_shared<FileList>();
    uint64_t at[5] = {part + 65536, part + 65536 + 4096, part + 65536 + 4096 + 1000 * 512,
                      part + 65536 + 4096 + 3000 * 512, part + 65536 + 4096 + 3000 * 512 + 4096};
    void SetUp() override {
        const uint32_t ids[5] = {3, 4, 100, 200, 201};
        for (int i = 0; i < 5; ++i)
            heads->push_back(krtest::Head(pattern.disk.get(), at[i], part, ids[i], 0));
    }
    Found S(uint64_t offset) { return krtest::Segment(pattern.disk.get(), offset, part); }
};

TEST_F(ClusterHeads, GroupsHeadsAndGivesEachSegmentToTheGuessHoldingIt) {
    // Where each segment goes: 0 none, else the guess counted from 1.
    const std::vector<std::pair<uint64_t, int>> cases = {
        {part, 0},             // the partition's first byte: bounds are strict
        {part + 512, 1},
        {at[1] - 512, 1},
        {at[1], 0},            // the first guess's last head
        {at[1] + 4096, 0},     // between the two guesses
        {at[2], 0},            // the second guess's first head
        {at[2] + 512, 2},
        {part + size - 512, 2},
        {part + size, 0},      // past the end
    };
    for (const auto& c : cases)
        segs->push_back(S(c.first));
    krtest::LogCapture log;
    ASSERT_EQ(0, FATUnformat::Init(heads, segs, &partition));
    ASSERT_EQ(0, FATUnformat::ClusterDirs());
    EXPECT_TRUE(log.Has("KrFATUnformat::ClusterDirs: Calculated cluster size:"));
    EXPECT_TRUE(log.Has("4096\t-1\t-1\t4096\t"));
    EXPECT_TRUE(log.Has(">>> KrFATUnformat::ClusterDirs: not enough dirs."));
    const auto& guesses = FATUnformat::GetFATList();
    ASSERT_EQ(2u, guesses.size());
    const std::vector<uint64_t> firstHeads = {at[0], at[1]}, secondHeads = {at[2], at[3]};
    std::vector<uint64_t> got;
    for (const Found& h : guesses.front()->dir_heads_)
        got.push_back(h->GetFirstBlockOffsetOnDiks());
    EXPECT_EQ(firstHeads, got);
    got.clear();
    for (const Found& h : guesses.back()->dir_heads_)
        got.push_back(h->GetFirstBlockOffsetOnDiks());
    EXPECT_EQ(secondHeads, got);

    ASSERT_EQ(0, FATUnformat::ClusterDirSegs());
    EXPECT_EQ(part, guesses.front()->range_start_);
    EXPECT_EQ(at[1], guesses.front()->range_end_);
    EXPECT_EQ(at[2], guesses.back()->range_start_);
    EXPECT_EQ(part + size, guesses.back()->range_end_);
    for (const auto& c : cases) {
        int owner = 0, n = 1;
        for (const auto& g : guesses) {
            for (const Found& s : g->dir_segs_)
                if (s->GetFirstBlockOffsetOnDiks() == c.first)
                    owner = n;
            ++n;
        }
        EXPECT_EQ(c.second, owner) << "segment at " << c.first - part;
        if (c.second == 0) {
            EXPECT_TRUE(log.Has("directory segment @ " + krtest::HexOf(c.first - part) + "\n")) << c.first - part;
        }
    }
    EXPECT_TRUE(log.Has("FATUnformat::ClusterDirSegs: fail to cluster dirseg"));
}

uint64_t gHeadBytesRead = 0;
int CountingHeadRead(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    gHeadBytesRead += count;
    return krtest::HeadPatternRead(disk, buffer, count, offset);
}

// The sizes between neighbours come from one read of each head, not two.
TEST_F(ClusterHeads, EachHeadIsReadOnceForTheNeighbourSizes) {
    pattern.disk->GetDiskRecord()->pread = CountingHeadRead;
    gHeadBytesRead = 0;
    ASSERT_EQ(0, FATUnformat::Init(heads, segs, &partition));
    ASSERT_EQ(0, FATUnformat::ClusterDirs());
    EXPECT_EQ(5u * 512, gHeadBytesRead);
}

// Heads out of disk order: the two guesses' ranges overlap, and a segment in
// both belongs to the first guess of the list.
TEST_F(ClusterHeads, OverlappingRangesGiveTheFirstGuess) {
    std::vector<Found> h(heads->begin(), heads->end());
    FileListPtr reordered = boost::make_shared<FileList>(FileList{h[3], h[4], h[0], h[1]});
    segs->push_back(S(at[0] + 512));
    segs->push_back(S(at[4] + 512));
    ASSERT_EQ(0, FATUnformat::Init(reordered, segs, &partition));
    ASSERT_EQ(0, FATUnformat::ClusterDirs());
    ASSERT_EQ(0, FATUnformat::ClusterDirSegs());
    const auto& guesses = FATUnformat::GetFATList();
    ASSERT_EQ(2u, guesses.size());
    EXPECT_EQ(part, guesses.front()->range_start_);
    EXPECT_EQ(at[4], guesses.front()->range_end_);
    ASSERT_EQ(1u, guesses.front()->dir_segs_.size());
    EXPECT_EQ(at[0] + 512, guesses.front()->dir_segs_.front()->GetFirstBlockOffsetOnDiks());
    ASSERT_EQ(1u, guesses.back()->dir_segs_.size());
    EXPECT_EQ(at[4] + 512, guesses.back()->dir_segs_.front()->GetFirstBlockOffsetOnDiks());
}

TEST_F(ClusterHeads, RunWithoutEnoughHeadsOrSegmentsMakesNoTree) {
    krtest::LogCapture log;
    FATUnformat::TreeList trees;
    FileListPtr one = boost::make_shared<FileList>(1, heads->front());
    EXPECT_EQ(0, FATUnformat::Run(one, segs, &partition, trees));
    EXPECT_EQ(0, FATUnformat::Run(heads, FileListPtr(), &partition, trees));
    EXPECT_EQ(0, FATUnformat::Run(FileListPtr(), segs, &partition, trees));
    EXPECT_TRUE(trees.empty());
    EXPECT_FALSE(FATUnformat::IsInited());
    EXPECT_TRUE(log.Has("FATUnformat::ClusterDirs: class not properly inited."));
    EXPECT_TRUE(log.Has("FATUnformat::ClusterDirSegs: class not properly inited."));
    EXPECT_TRUE(log.Has("FATUnformat::ConstructDirTrees: class not properly inited."));
    EXPECT_TRUE(log.Has("inited_: 0\tfat_list_ size: 0"));
}

// ---- the trees of a guess ----

// An old volume of 4 KiB clusters (cluster 2 at 16 KiB) in a 1 MiB partition:
// folder DOCS (cluster 3) holds A.TXT and folder SUB (4), SUB holds B.TXT,
// folder PICS (5) holds C.JPG; cluster 6 is a directory segment with D.TXT
// and E.TXT; cluster 2, the old root, reads as zeros.
class OldVolume : public ::testing::Test {
protected:
    static const uint32_t cs = 4096;
    const uint64_t ds = 16384;
    krtest::MemVolume v{3 << 20, 1 << 20, 1 << 20};
    void SetUp() override {
        using krtest::ShortEntry;
        krtest::DirHead(v.bytes, C(3), 3, 0);
        ShortEntry(v.bytes, C(3) + 64, "A       TXT", 0x20, 10, 5000);
        ShortEntry(v.bytes, C(3) + 96, "SUB        ", 0x10, 4, 0);
        krtest::DirHead(v.bytes, C(4), 4, 3);
        ShortEntry(v.bytes, C(4) + 64, "B       TXT", 0x20, 12, 100);
        krtest::DirHead(v.bytes, C(5), 5, 0);
        ShortEntry(v.bytes, C(5) + 64, "C       JPG", 0x20, 13, 3000);
        ShortEntry(v.bytes, C(6), "D       TXT", 0x20, 14, 200);
        ShortEntry(v.bytes, C(6) + 32, "E       TXT", 0x20, 15, 50);
        for (uint64_t i = C(10); i < C(16); ++i)
            v.bytes[i] = static_cast<uint8_t>(i % 253);
        v.Open();
    }
    uint64_t C(uint32_t cluster) const { return v.At(ds, cs, cluster); }
    Found H(uint32_t cluster, uint32_t parent) {
        return krtest::Head(v.disk.get(), C(cluster), v.partOffset, cluster, parent);
    }
    Found S(uint64_t offset) { return krtest::Segment(v.disk.get(), offset, v.partOffset); }
    // "folder/.../name" of every file entry of the tree, below its root.
    static std::map<std::string, KrFileDescriptor*> Paths(const KrDirTree& tree) {
        std::map<std::string, KrFileDescriptor*> out;
        for (const auto& e : tree.mFileMap) {
            std::string path = e.second->GetName();
            for (KrFileDescriptor* p = e.second->GetParent(); p && p != tree.mRoot.get(); p = p->GetParent())
                path = p->GetName() + "/" + path;
            out[path] = e.second.get();
        }
        return out;
    }
    std::vector<uint8_t> Disk(uint32_t cluster, size_t n) const {
        return std::vector<uint8_t>(v.bytes.begin() + C(cluster), v.bytes.begin() + C(cluster) + n);
    }
    static std::vector<uint8_t> Data(KrFileDescriptor* f) {
        std::vector<uint8_t> out(f->GetDataSize());
        EXPECT_EQ(static_cast<int>(out.size()), f->ReadData(out.data(), 0, out.size()));
        return out;
    }
};

TEST_F(OldVolume, FoldersFromHeadsAndFilesFromSegments) {
    FileListPtr heads = boost::make_shared<FileList>(FileList{H(3, 0), H(4, 3), H(5, 0)});
    // A sector inside DOCS's cluster, and the segment cluster's first sector.
    FileListPtr segs = boost::make_shared<FileList>(FileList{S(C(3) + 512), S(C(6))});
    krtest::LogCapture log;
    FATUnformat::TreeList trees;
    ASSERT_EQ(0, FATUnformat::Run(heads, segs, v.part.get(), trees));
    ASSERT_EQ(2u, trees.size());
    EXPECT_EQ("1# FAT/丢失的文件", trees.front()->GetName());
    EXPECT_EQ("1# FAT/文件碎片", trees.back()->GetName());
    EXPECT_TRUE(log.Has("簇大小: 4096\n数据块开始: 16384\n最大簇号: 253"));

    // SUB's own head adds nothing: DOCS's directory names it.
    EXPECT_TRUE(log.Has("Ignore fatdir" + krtest::HexOf(C(4) - v.partOffset) + "for existing sub.")) << log.Text();
    auto a = Paths(*trees.front());
    ASSERT_TRUE(a.count("DIRHEAD_0/a.txt") && a.count("DIRHEAD_0/sub/b.txt") && a.count("DIRHEAD_1/c.jpg"))
        << log.Text();
    EXPECT_EQ(3u, a["DIRHEAD_0"]->GetID());
    EXPECT_EQ(Disk(10, 5000), Data(a["DIRHEAD_0/a.txt"]));
    EXPECT_EQ(Disk(12, 100), Data(a["DIRHEAD_0/sub/b.txt"]));
    EXPECT_EQ(Disk(13, 3000), Data(a["DIRHEAD_1/c.jpg"]));

    auto b = Paths(*trees.back());
    ASSERT_TRUE(b.count("SEGDIR_0/d.txt") && b.count("SEGDIR_0/e.txt"));
    EXPECT_EQ(Disk(15, 50), Data(b["SEGDIR_0/e.txt"]));
    // The sector inside DOCS's cluster was dropped, not read as a segment.
    EXPECT_EQ(1u, FATUnformat::GetFATList().front()->dir_segs_.size());
}

TEST_F(OldVolume, ReturnsTheEntriesOfBothTrees) {
    FileList heads{H(3, 0), H(4, 3), H(5, 0)};
    FileList segs{S(C(6))};
    FATUnformat::TreeList trees;
    const int n = UnformatFAT32(trees, heads, segs, v.part.get());
    ASSERT_EQ(2u, trees.size());
    EXPECT_EQ(static_cast<int>(trees.front()->GetFileCount() + trees.back()->GetFileCount()), n);
    EXPECT_EQ("FAT/丢失的文件", trees.front()->GetName());
    EXPECT_EQ("FAT/文件碎片", trees.back()->GetName());
    FileList one{H(3, 0)};
    EXPECT_EQ(-1, UnformatFAT32(trees, one, segs, v.part.get()));
    EXPECT_EQ(2u, trees.size());
}

// The first guess (a bogus head on the zeroed old root, and DOCS) has no
// geometry and gives nothing; the second guess still carries the number 2.
TEST_F(OldVolume, NumbersCountEveryGuess) {
    FileListPtr heads = boost::make_shared<FileList>(FileList{H(2, 0), H(3, 0), H(4, 3), H(5, 0)});
    FileListPtr segs = boost::make_shared<FileList>();
    krtest::LogCapture log;
    FATUnformat::TreeList trees;
    ASSERT_EQ(0, FATUnformat::Run(heads, segs, v.part.get(), trees));
    ASSERT_EQ(2u, FATUnformat::GetFATList().size());
    EXPECT_TRUE(log.Has(">>> Unformat FAT32: fail to guess FAT parameters from direcotry heads."));
    ASSERT_EQ(2u, trees.size());
    EXPECT_EQ("2# FAT/丢失的文件", trees.front()->GetName());
    EXPECT_EQ("2# FAT/文件碎片", trees.back()->GetName());
    // SUB's parent is not among the guess's heads: it stays a head of its own.
    auto a = Paths(*trees.front());
    int dirheads = 0;
    for (const auto& p : a)
        dirheads += p.second->GetName().compare(0, 8, "DIRHEAD_") == 0;
    EXPECT_EQ(2, dirheads);
    EXPECT_EQ(1u, std::count_if(a.begin(), a.end(), [](const std::pair<const std::string, KrFileDescriptor*>& p) {
                  return p.first.size() > 6 && p.first.compare(p.first.size() - 6, 6, "/b.txt") == 0;
              }));
}

// Heads the disk contradicts: IDs 0 and 1, a huge ID, IDs out of order and
// equal, heads past the partition, empty entries (offset 0 below). Nothing
// may crash, and no file of the trees reaches past the partition.
TEST_F(OldVolume, HostileHeadsStayInsideThePartition) {
    const std::vector<std::vector<std::pair<uint32_t, uint64_t>>> lists = {
        {{0, C(3)}, {1, C(4)}},
        {{0xFFFFFFFF, C(3)}, {0xFFFFFFFE, C(4)}},
        {{5, C(3)}, {3, C(5)}, {4, C(4)}},
        {{3, C(3)}, {3, C(4)}, {3, C(5)}},
        {{3, C(3)}, {900, v.partOffset + v.partSize + 65536}},
        {{3, C(3)}, {4, C(3) + 3000}},
        {{0, 0}, {3, C(3)}, {4, C(4)}, {0, 0}},
    };
    for (const auto& list : lists) {
        FileListPtr heads = boost::make_shared<FileList>();
        for (const auto& h : list)
            heads->push_back(h.second == 0 ? Found() : krtest::Head(v.disk.get(), h.second, v.partOffset, h.first, 0));
        FileListPtr segs = boost::make_shared<FileList>(FileList{S(C(6))});
        FATUnformat::TreeList trees;
        FATUnformat::Run(heads, segs, v.part.get(), trees);
        for (const auto& tree : trees)
            for (const auto& e : tree->mFileMap) {
                if (e.second->IsDirectory())
                    continue;
                for (const auto& block : e.second->GetDataBlocks()) {
                    const auto* cb = dynamic_cast<const KrCommonDataBlock*>(block.get());
                    ASSERT_NE(nullptr, cb);
                    EXPECT_GE(cb->mOffset, v.partOffset);
                    EXPECT_LE(cb->mOffset + cb->mSize, v.partOffset + v.partSize) << e.second->GetName();
                }
            }
    }
}

// ---- a volume formatted over ----

struct ManifestFile {
    std::string path;   // "/Folder/.../name"
    std::string sum;
};

std::vector<ManifestFile> ReadManifest(const std::string& path) {
    std::vector<ManifestFile> out;
    std::istringstream in(krtest::ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('|'), b = line.rfind('|');
        if (a != std::string::npos && b > a)
            out.push_back({line.substr(0, a), line.substr(b + 1)});
    }
    return out;
}

// The name the FAT layer shows: an all-capital 8.3 name (no long entry) in
// lower case.
std::string ShownPath(std::string path) {
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find('.');
    bool shortOnly = dot != std::string::npos && dot <= 8 && name.size() - dot - 1 <= 3 && dot > 0;
    for (char ch : name)
        shortOnly = shortOnly && ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.');
    if (shortOnly)
        for (size_t i = path.size() - name.size(); i < path.size(); ++i)
            path[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return path;
}

class FormattedVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (krtest::HavePrograms({"mkfs.fat", "mcopy", "mshowfat", "fsck.fat"}))
            sDir = krtest::CachedFixture("fat_unformat.sh");
    }
    void SetUp() override {
        if (sDir.empty())
            GTEST_SKIP() << "fixture tools missing";
    }
    static std::string sDir;
};
std::string FormattedVolume::sDir;

// mkfs.fat made a new, empty FAT32 volume over the old one with the same
// geometry. Heads and segments found in the new volume's free space give
// back every file whose directory entry survived, byte for byte: files of
// folders under their folder path (the top folder, whose entry lay in the
// overwritten root, as DIRHEAD_n), files of later directory clusters under
// SEGDIR_n. The root's own files went with the root.
TEST_F(FormattedVolume, FilesComeBackByteExact) {
    const std::string img = sDir + "/f32fmt.img";
    const uint64_t before = krtest::FileDigest(img);
    std::istringstream geo(krtest::ReadText(sDir + "/f32fmt.geometry"));
    uint64_t oldDataStart = 0, oldCluster = 0;
    geo >> oldDataStart >> oldCluster;

    std::list<boost::shared_ptr<KrDisk>> disks;
    {
        krtest::DiskMapEnv env(img, "");
        disks = EnumerateDisks();
    }
    ASSERT_EQ(1u, disks.size());
    KrFATPartition part(krtest::PartRecord(0, disks.front()->GetSize()), disks.front().get());
    ASSERT_EQ(0, part.Init());
    KrBlockList regions;
    ASSERT_EQ(0, part.GetFreeSpace(regions));
    std::list<boost::shared_ptr<KrFileType>> types;
    for (const char* name : {"fatdir", "fatseg"}) {
        types.push_back(boost::make_shared<KrFileType>(name));
        types.back()->Init();
    }
    ASSERT_EQ(0, FATUtils::ScanForDirClusters(&part, regions, 512, types, 0));
    FileListPtr heads = types.front()->GetResultList();
    FileListPtr segs = types.back()->GetResultList();

    krtest::LogCapture log;
    FATUnformat::TreeList trees;
    ASSERT_EQ(0, FATUnformat::Run(heads, segs, &part, trees));
    ASSERT_EQ(2u, trees.size());
    EXPECT_EQ("1# FAT/丢失的文件", trees.front()->GetName());
    EXPECT_EQ("1# FAT/文件碎片", trees.back()->GetName());
    // The old volume's geometry, as fsck.fat reported it.
    EXPECT_TRUE(log.Has("簇大小: " + std::to_string(oldCluster) + "\n数据块开始: " + std::to_string(oldDataStart)));

    krtest::TempDir outA, outB;
    trees.front()->SetAllChecked(true);
    trees.back()->SetAllChecked(true);
    RecoverDirTrees({trees.front()}, outA.path());
    RecoverDirTrees({trees.back()}, outB.path());
    // Path below DIRHEAD_n -> (DIRHEAD_n, sum); base name -> sum for the segments.
    std::map<std::string, std::pair<std::string, std::string>> fromHeads;
    const std::regex head("(^|.*/)(DIRHEAD_[0-9]+)/(.*)$");
    for (const auto& f : krtest::TreeSums(outA.path())) {
        std::smatch m;
        if (std::regex_match(f.first, m, head))
            fromHeads[m[3]] = {m[2], f.second};
    }
    // Base name -> sum of the segments' files, and sum -> base name.
    std::map<std::string, std::string> fromSegments, nameOfSum;
    for (const auto& f : krtest::TreeSums(outB.path())) {
        const std::string base = f.first.substr(f.first.rfind('/') + 1);
        fromSegments[base] = f.second;
        nameOfSum[f.second] = base;
    }

    size_t total = 0, underFolder = 0, bySegment = 0, cutName = 0, inRoot = 0;
    std::map<std::string, std::string> topOf;   // DIRHEAD_n -> the old top folder
    for (const ManifestFile& m : ReadManifest(sDir + "/f32fmt.manifest")) {
        ++total;
        const size_t slash = m.path.find('/', 1);
        if (slash == std::string::npos) {
            ++inRoot;
            continue;
        }
        const std::string top = m.path.substr(1, slash - 1), rest = ShownPath(m.path.substr(slash + 1));
        auto it = fromHeads.find(rest);
        if (it != fromHeads.end() && it->second.second == m.sum) {
            ++underFolder;
            auto seen = topOf.insert({it->second.first, top});
            EXPECT_EQ(top, seen.first->second) << it->second.first << " holds files of two folders";
            continue;
        }
        const std::string base = rest.substr(rest.rfind('/') + 1);
        auto seg = fromSegments.find(base);
        if (seg != fromSegments.end() && seg->second == m.sum) {
            ++bySegment;
            continue;
        }
        // A long name whose first entries ended the cluster before: the
        // segment holds the name's start only.
        auto cut = nameOfSum.find(m.sum);
        if (cut != nameOfSum.end() && cut->second.size() >= 13 && base.compare(0, cut->second.size(), cut->second) == 0) {
            ++cutName;
            continue;
        }
        ADD_FAILURE() << m.path << " not recovered";
    }
    std::cout << "[ counts   ] of " << total << " files: " << underFolder << " under their folder, " << bySegment
              << " from segments, " << cutName << " from segments under the start of their long name, " << inRoot
              << " lost with the overwritten root\n";
    EXPECT_EQ(102u, total);
    EXPECT_EQ(2u, inRoot);
    EXPECT_EQ(total - inRoot, underFolder + bySegment + cutName);
    EXPECT_EQ(4u, topOf.size());   // Photos, Docs, Music, Many files
    EXPECT_EQ(before, krtest::FileDigest(img));
}

}  // namespace
