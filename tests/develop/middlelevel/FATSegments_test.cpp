// Lost FAT32 partitions end to end: found by the lost-partition search on a
// disk whose table entries were wiped, recovered through the root walk or,
// when the root is gone, through the directory segments, and copied out byte
// for byte; the cluster scan's limits; garbage directories.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrCopyOut.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/search_part.h"
#include "fat_head_builder.h"
#include "support/test_env.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace {

typedef std::list<boost::shared_ptr<KrDirTree>> TreeList;
typedef std::list<boost::shared_ptr<KrFileType>> TypeList;

// "<sha256>  <name>" lines of the fixture, keyed by the file's base name.
std::map<std::string, std::string> Sums(const std::string& path) {
    std::map<std::string, std::string> out;
    std::istringstream in(krtest::ReadText(path));
    std::string sum, name;
    while (in >> sum >> name)
        out[name.substr(name.rfind('/') + 1)] = sum;
    return out;
}

class FATSegments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mkntfs", "ntfscp", "sfdisk"}))
            sDir = krtest::CachedFixture("lost_parts.sh");
    }
    void SetUp() override {
        if (sDir.empty())
            GTEST_SKIP() << "fixture tools missing";
    }
    // The disk of image, as the engine opens drive 0.
    std::list<boost::shared_ptr<KrDisk>> Open(const std::string& image) {
        krtest::DiskMapEnv env(image, "");
        return EnumerateDisks();
    }
    // PartRecoverFAT32 over the whole of the only disk.
    static bool RecoverWholeVolume(const std::list<boost::shared_ptr<KrDisk>>& disks, TreeList& trees) {
        if (disks.size() != 1)
            return false;
        KrFATPartition part(krtest::PartRecord(0, disks.front()->GetSize(), STATUS_DELETED), disks.front().get());
        return PartRecoverFAT32(&part, trees) == 0 && trees.size() == 2;
    }
    static std::string sDir;
};
std::string FATSegments::sDir;

// A stop taken by the root walk of a lost FAT32 partition whose root is gone
// leaves the segment scan out: both trees come back empty.
TEST_F(FATSegments, AStopInTheRootWalkLeavesTheSegmentScanOut) {
    auto disks = Open(sDir + "/fat_noroot.img");
    krtest::LogFiles logs({log_level_info});
    g_TaskStatus.SetStopFlag(true);
    TreeList trees;
    ASSERT_TRUE(RecoverWholeVolume(disks, trees));
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_EQ(logs.text(log_level_info).find(">>> SCANNING FOR DIRECTORY SEGMENTS"), std::string::npos);
    EXPECT_TRUE(trees.front()->IsEmpty());
    EXPECT_TRUE(trees.back()->IsEmpty());
}

// The FAT32 partition that the search finds on the wiped disk gives back
// every file the tools put on it, byte for byte, in its "文件" tree; the
// segment tree stays empty; the image is unchanged.
TEST_F(FATSegments, LostFat32PartitionComesBackByteExact) {
    const std::string img = sDir + "/lost_mbr.img";
    const uint64_t before = krtest::FileDigest(img);
    auto disks = Open(img);
    ASSERT_EQ(1u, disks.size());
    partition_list_node* found = run_search_part(disks.front()->GetDiskRecord(), nullptr, 0, 0, 0, 1, 1);
    partition_record* fat = nullptr;
    for (partition_list_node* n = found; n; n = n->next)
        if (n->part->upart_type == UP_FAT32)
            fat = n->part;
    ASSERT_NE(nullptr, fat);
    KrFATPartition part(krtest::PartRecord(fat->part_offset, fat->part_size, STATUS_DELETED), disks.front().get());
    partition_list_free(found);

    TreeList trees;
    ASSERT_EQ(0, PartRecoverFAT32(&part, trees));
    ASSERT_EQ(2u, trees.size());
    // 163840 sectors of 512 bytes as sfdisk made them: 0.078125 GiB.
    EXPECT_EQ("FAT32_0.078125GB_文件", trees.front()->GetName());
    EXPECT_EQ("FAT32_0.078125GB_碎片", trees.back()->GetName());
    EXPECT_TRUE(trees.back()->IsEmpty());

    krtest::TempDir out;
    for (auto& tree : trees)
        tree->SetAllChecked(true);
    RecoverDirTrees(trees, out.path());
    const auto want = Sums(sDir + "/fat_files.sums");
    const auto got = krtest::CopiedSums(out.path());
    ASSERT_EQ(12u, want.size());
    for (const auto& w : want) {
        auto it = got.find(w.first);
        ASSERT_NE(got.end(), it) << w.first;
        EXPECT_EQ(w.second, it->second) << w.first;
    }
    EXPECT_EQ(before, krtest::FileDigest(img));
}

// A FAT32 volume whose root lost its first cluster: the root walk finds
// nothing, and the files of the root's other clusters come back byte for
// byte through the directory segments, under SEGDIR_ folders.
TEST_F(FATSegments, RootlessVolumeIsRecoveredFromSegments) {
    const std::string img = sDir + "/fat_noroot.img";
    const uint64_t before = krtest::FileDigest(img);
    auto disks = Open(img);
    TreeList trees;
    ASSERT_TRUE(RecoverWholeVolume(disks, trees));
    EXPECT_TRUE(trees.front()->IsEmpty());
    ASSERT_FALSE(trees.back()->IsEmpty());
    bool segdir = false;
    for (const auto& entry : trees.back()->mFileMap)
        segdir = segdir || entry.second->GetName().compare(0, 7, "SEGDIR_") == 0;
    EXPECT_TRUE(segdir);

    krtest::TempDir out;
    trees.back()->SetAllChecked(true);
    RecoverDirTrees(trees, out.path());
    const auto want = Sums(sDir + "/noroot.sums");
    const auto got = krtest::CopiedSums(out.path());
    size_t exact = 0;
    for (const auto& g : got) {
        auto it = want.find(g.first);
        if (it == want.end())
            continue;
        EXPECT_EQ(it->second, g.second) << g.first;
        exact += it->second == g.second;
    }
    // Lost: the names of the zeroed first cluster, and names whose entries
    // straddle two clusters (each segment is read on its own).
    EXPECT_GE(exact, 25u);
    EXPECT_EQ(before, krtest::FileDigest(img));
}

// The scan's refusals and limits.
TEST_F(FATSegments, ScanRefusesUnsuitableTypesAndStopsAfterHeads) {
    auto disks = Open(sDir + "/lost_mbr.img");
    ASSERT_EQ(1u, disks.size());
    KrFATPartition part(krtest::PartRecord(2048 * 512, 163840ull * 512, STATUS_DELETED), disks.front().get());
    ASSERT_GE(part.Init(), 0);
    auto make = [](const char* name) {
        auto t = boost::make_shared<KrFileType>(name);
        t->Init();
        return t;
    };
    KrBlockList whole;
    whole.push_back(boost::make_shared<KrCommonDataBlock>(part.GetOffset(), part.GetSize(), disks.front().get()));

    TypeList mixed{make("fatdir"), make("mft")};
    EXPECT_EQ(-1, FATUtils::ScanForDirClusters(&part, whole, 4096, mixed, 0));
    TypeList none;
    EXPECT_EQ(-1, FATUtils::ScanForDirClusters(&part, whole, 4096, none, 0));
    TypeList heads{make("fatdir")};
    EXPECT_EQ(-1, FATUtils::ScanForDirClusters(&part, whole, 4096, heads, -1));
    EXPECT_EQ(0u, heads.front()->GetResultCount());

    // The volume holds two folders (docs, docs/deep): stop after the first.
    EXPECT_EQ(0, FATUtils::ScanForDirClusters(&part, whole, part.GetClusterSize(), heads, 1));
    ASSERT_EQ(1u, heads.front()->GetResultCount());
    const auto head = heads.front()->GetResultList()->front();
    EXPECT_TRUE(head->IsDirectory());
    EXPECT_NE(0u, head->GetID());
    EXPECT_EQ(0, head->GetName().compare(0, 6, "fatdir"));

    // 10000 bytes in units of 4096: two units, the rest is not looked at.
    KrBlockList small;
    small.push_back(boost::make_shared<KrCommonDataBlock>(part.GetOffset(), 10000, disks.front().get()));
    TypeList segs{make("fatseg")};
    EXPECT_EQ(0, FATUtils::ScanForDirClusters(&part, small, 4096, segs, 0));
    EXPECT_EQ(10000u, g_TaskStatus.GetTotal());
    EXPECT_NEAR(0.8192, g_TaskStatus.GetProgress(), 0.011);   // 8192 of 10000 bytes looked at

    // A stop request ends the scan after one unit and is cleared.
    g_TaskStatus.SetStopFlag(true);
    EXPECT_EQ(0, FATUtils::ScanForDirClusters(&part, whole, 4096, segs, 0));
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_LT(g_TaskStatus.GetProgress(), 0.001);
}

// Garbage where the directories were: the segment recovery neither crashes
// nor hangs, and no segment makes a file bigger than the volume.
TEST_F(FATSegments, GarbageDirectoriesAreSurvived) {
    krtest::TempDir dir;
    const std::string img = dir.file("garbage.img");
    ASSERT_EQ(0, krtest::RunCommand("cp '" + sDir + "/fat_noroot.img' '" + img + "'"));
    // Keep the boot sector and the FATs; random bytes over the data area.
    ASSERT_EQ(0, krtest::RunCommand("dd if=/dev/urandom of='" + img +
                                    "' bs=512 seek=1200 count=20000 conv=notrunc status=none"));
    auto disks = Open(img);
    TreeList trees;
    ASSERT_TRUE(RecoverWholeVolume(disks, trees));
    for (const auto& tree : trees)
        for (const auto& entry : tree->mFileMap)
            EXPECT_LE(entry.second->GetDataSize(), disks.front()->GetSize());
}

}  // namespace
