// The recovery modes end to end on a disk made by tests/fixtures/recovery_disk.sh:
// the partition factory lists it, each mode's trees are copied out and every
// lost file must come back byte-exact; the image must be unchanged afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/fat_mem_volume.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/image_scan_test.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/ntfs_recovery_image.h"
#include "develop/toplevel/KrExFATPartition.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carve_test_util.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/mbr.h"
#include "support/recovered_files.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace {

// The disk with the NTFS volumes of the NTFS recovery tests in partitions 3
// (deleted files) and 4 (an emptied recycle bin); made once per build tree.
std::string CachedRecoveryDisk() {
    const std::string dir = "fixture_cache/recovery_disk_v2";
    ::mkdir("fixture_cache", 0755);
    int lock = ::open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct stat st;
    std::string result = dir;
    if (::stat((dir + "/.done").c_str(), &st) != 0) {
        krtest::TempDir tmp;
        std::vector<ntfsrecovery::Written> bin;
        const bool ok = ntfsrecovery::MakeDeletedFilesImage(tmp.file("n3.img")) &&
                        ntfsrecovery::MakeRecycleBinImage(tmp.file("n4.img"), &bin) &&
                        krtest::RunFixture("recovery_disk.sh", {dir, tmp.file("n3.img"), tmp.file("n4.img")}, true) == 0;
        if (ok)
            krtest::WriteFileBytes(dir + "/.done", {});
        else
            result.clear();
    }
    if (lock >= 0) ::close(lock);
    return result;
}

struct ManifestLine {
    std::string path;
    std::string sha;
    bool deleted;
};

std::vector<ManifestLine> ReadManifest(const std::string& path) {
    std::vector<ManifestLine> out;
    for (const std::vector<std::string>& f : krtest::ReadFieldLines(path))
        if (f.size() == 4) out.push_back({f[0], f[2], f[3] == "deleted"});
    return out;
}

// Every regular file under root (relative path -> its bytes).
void CollectFiles(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel + "/" + name;
        struct stat st;
        if (::stat((root + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            CollectFiles(root, path, out);
        else {
            const std::vector<uint8_t> b = krtest::ReadFileBytes(root + path);
            out[path] = std::string(b.begin(), b.end());
        }
    }
    ::closedir(d);
}

class RecoveryDiskTest : public krtest::ImageScanTest {
protected:
    static void SetUpTestSuite() {
        if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "sfdisk", "mkntfs", "sha256sum"})) return;
        sDir = CachedRecoveryDisk();
    }
    void SetUp() override {
        if (sDir.empty()) GTEST_SKIP() << "fixture tools missing or the fixture failed";
        // Opened as the disk list opens a disk: its partition scheme detected.
        ASSERT_TRUE(OpenImage(sDir + "/disk.img"));
        ASSERT_EQ(mParts.size(), 4u);
    }
    KrPartition* Part(size_t n) {
        auto it = mParts.begin();
        std::advance(it, n - 1);
        return it->get();
    }
    // Copies the trees out (every file ticked) and returns what was written.
    std::map<std::string, std::string> CopyOut(const KrDirTreeList& trees) {
        CopyOutAll(trees);
        std::map<std::string, std::string> files;
        CollectFiles(mOut.path(), "", files);
        return files;
    }
    // The checksums of what was written.
    std::set<std::string> Digests() {
        std::set<std::string> out;
        for (const auto& f : krtest::TreeSums(mOut.path())) out.insert(f.second);
        return out;
    }

    static std::string sDir;
};
std::string RecoveryDiskTest::sDir;

TEST_F(RecoveryDiskTest, FactoryListsTheTableWithObjectsOfEachKind) {
    EXPECT_NE(dynamic_cast<KrFATPartition*>(Part(1)), nullptr);
    EXPECT_TRUE(Part(1)->IsFAT32());
    EXPECT_NE(dynamic_cast<KrFATPartition*>(Part(2)), nullptr);
    EXPECT_TRUE(Part(2)->IsFAT16());
    EXPECT_NE(dynamic_cast<KrNTFSPartition*>(Part(3)), nullptr);
    EXPECT_NE(dynamic_cast<KrNTFSPartition*>(Part(4)), nullptr);
    EXPECT_EQ(Part(1)->GetOffset(), 1024u * 1024);
    EXPECT_EQ(Part(2)->GetOffset(), 41u * 1024 * 1024);
    EXPECT_EQ(Part(4)->GetSize(), 32u * 1024 * 1024);
}

// Undelete on each FAT partition: every deleted file of the manifest comes
// back byte-exact, in one tree named "FAT/丢失的文件".
TEST_F(RecoveryDiskTest, UndeleteFindsEveryDeletedFATFile) {
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        KrDirTreeList trees;
        EXPECT_EQ(UndeleteScan(trees, Part(n), mDisk.get()), 0);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees.front()->GetName(), "FAT/丢失的文件");
        for (const auto& e : trees.front()->mFileMap) EXPECT_FALSE(e.second->IsChecked());
        CopyOut(trees);
        std::set<std::string> got = Digests();
        int deleted = 0;
        for (const ManifestLine& m : ReadManifest(sDir + (n == 1 ? "/fat32.manifest" : "/fat16.manifest"))) {
            if (!m.deleted) {
                EXPECT_EQ(got.count(m.sha), 0u) << "live file taken: " << m.path;
                continue;
            }
            ++deleted;
            EXPECT_EQ(got.count(m.sha), 1u) << m.path;
        }
        EXPECT_GE(deleted, 3);
        krtest::RunCommand("rm -rf '" + mOut.path() + "'/*");
    }
}

TEST_F(RecoveryDiskTest, UndeleteFindsEveryDeletedNTFSFile) {
    KrDirTreeList trees;
    EXPECT_EQ(UndeleteScan(trees, Part(3), mDisk.get()), 0);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees.front()->GetName(), "丢失的文件");
    const std::map<std::string, std::string> files = CopyOut(trees);
    std::set<std::string> contents;
    for (const auto& f : files) contents.insert(f.second);
    for (const ntfsrecovery::Written& w : ntfsrecovery::DeletedFiles())
        EXPECT_EQ(contents.count(std::string(w.data.begin(), w.data.end())), 1u) << w.path;
}

// A stop taken in the first partition's bin ends the mode: no further
// partition is searched.
TEST_F(RecoveryDiskTest, AStopEndsTheRecycleBinsOfEveryPartition) {
    g_TaskStatus.SetStopFlag(true);
    KrDirTreeList trees;
    EXPECT_EQ(RecbinRecoveryScan(trees, mParts), 0);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_EQ(g_TaskStatus.GetStatus(), "正在努力搜索文件！(1/4)");
    EXPECT_TRUE(trees.empty());
}

// Undelete on a partition that is neither NTFS nor FAT adds nothing.
TEST_F(RecoveryDiskTest, UndeleteOfAnotherKindAddsNothing) {
    KrDirTreeList trees;
    KrPartition placeholder(nullptr, nullptr);
    EXPECT_EQ(UndeleteScan(trees, &placeholder, mDisk.get()), 0);
    EXPECT_TRUE(trees.empty());
}

// The recycle bins of every partition: the pair deleted from FAT32's bin and
// NTFS's emptied bin, one tree each, named after the partition's place in the list.
TEST_F(RecoveryDiskTest, RecycleBinsOfEveryPartition) {
    krtest::LogFiles logs({log_level_debug});
    KrDirTreeList trees;
    EXPECT_EQ(RecbinRecoveryScan(trees, mParts), 0);
    // One status text per partition, whatever its kind.
    const std::string debug = logs.text(log_level_debug);
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(debug.find("正在努力搜索文件！(" + std::to_string(n) + "/4)"), std::string::npos) << n;
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees.front()->GetName(), "回收站1_丢失的文件");
    EXPECT_EQ(trees.back()->GetName(), "回收站4_丢失的文件");
    const std::map<std::string, std::string> files = CopyOut(trees);
    std::set<std::string> contents;
    for (const auto& f : files) contents.insert(f.second);
    // The FAT32 bin's deleted $R file, as the script wrote it.
    const std::vector<uint8_t> binned = krtest::ReadFileBytes(sDir + "/src/binned.txt");
    ASSERT_FALSE(binned.empty());
    EXPECT_EQ(contents.count(std::string(binned.begin(), binned.end())), 1u);
    // The NTFS bin's files (written by MakeRecycleBinImage, then deleted).
    for (const std::vector<uint8_t>& b : {ntfsrecovery::Content(50000, 21), ntfsrecovery::Content(200, 22)})
        EXPECT_EQ(contents.count(std::string(b.begin(), b.end())), 1u);
}

// The search finds the table's partitions again; they keep the table's status
// and the lost-partition mode leaves them alone (the FAT ones would add trees).
TEST_F(RecoveryDiskTest, LostPartitionModeSkipsPartitionsOfTheTable) {
    int matched = 0;
    for (const auto& found : SearchPartitions(mDisk.get()))
        for (const auto& listed : mParts)
            if (found->GetOffset() == listed->GetOffset() && found->GetSize() == listed->GetSize()) {
                ++matched;
                EXPECT_FALSE(found->IsDeleted()) << found->GetOffset();
            }
    EXPECT_EQ(matched, 4);
    KrDirTreeList trees;
    EXPECT_EQ(PartRecoveryScan(trees, mDisk.get()), 0);
    // Every partition is in the table; the backup boot sector at the end of
    // partition 3 is no partition of its own.
    for (const auto& t : trees) ADD_FAILURE() << "extra tree " << t->GetName();
}

// The partition factory's rule, one record at a time.
struct ClassRow {
    uint32_t upart;
    const partition_scheme* scheme;
    uint32_t mbrType;
    const char* kind;
};

TEST(PartitionFactory, ClassifiesEachRecordByItsFileSystem) {
    const ClassRow rows[] = {
        {UP_NTFS, &partition_gpt, 0, "ntfs"},       {UP_EXFAT, &partition_i386, 0x07, "exfat"},
        {UP_UNK, &partition_i386, 0x17, "ntfs"},    {UP_UNK, &partition_gpt, 0x07, "plain"},
        {UP_FAT16, &partition_i386, 0x06, "fat"},   {UP_FAT12, &partition_none, 0, "fat"},
        {UP_FAT32, &partition_i386, 0x07, "ntfs"},  {UP_BTRFS, &partition_i386, 0x83, "plain"},
    };
    for (const ClassRow& row : rows) {
        SCOPED_TRACE(row.kind + std::string(" ") + std::to_string(row.upart));
        partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
        rec->upart_type = row.upart;
        rec->scheme = row.scheme;
        rec->part_type_mbr = row.mbrType;
        boost::shared_ptr<KrPartition> p = MakePartitionObject(rec, nullptr);
        const std::string kind = dynamic_cast<KrNTFSPartition*>(p.get())     ? "ntfs"
                                 : dynamic_cast<KrFATPartition*>(p.get())    ? "fat"
                                 : dynamic_cast<KrExFATPartition*>(p.get()) ? "exfat"
                                                                              : "plain";
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(p->IsNTFS(), kind == "ntfs");
        EXPECT_EQ(p->IsExFAT(), kind == "exfat");
    }
}

TEST(PartitionFactory, ExFATObjectReadsNothing) {
    KrExFATPartition p(nullptr, nullptr);
    KrBlockList blocks;
    EXPECT_EQ(p.GetFreeSpace(blocks), 0);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(p.Init(), 0);
    EXPECT_EQ(p.GetClusterSizeKB(), 4.0);
    EXPECT_EQ(p.GetExFATClusterSizeKB(), 4.0);
}

// Deep scan of a FAT32 volume quick-reformatted with its old layout: the deleted test-format
// file lies in what the new file system calls free, and is carved whole;
// every format is off afterwards.
TEST(DeepRecoveryScanTest, CarvesTheFreeSpaceOfAReformattedFAT32) {
    if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "openssl"})) GTEST_SKIP();
    carvetest::FsFixture fs("fat32");
    ASSERT_TRUE(fs.ok);
    ASSERT_EQ(krtest::RunCommand("mkfs.fat -F 32 -s 2 -R 33 -a '" + fs.path + "' >/dev/null"), 0);
    const std::vector<uint8_t> lost = krtest::ReadFileBytes(fs.path + ".krt");
    ASSERT_FALSE(lost.empty());
    const uint64_t digest = krtest::FileDigest(fs.path);
    {
        carvetest::ImageDisk disk(fs.path);
        ASSERT_NE(disk.disk, nullptr);
        KrPartitionList parts = ListPartitions(disk.disk.get());
        ASSERT_EQ(parts.size(), 1u);
        ASSERT_TRUE(parts.front()->IsFAT32());
        const format_hint* saved = format_enable_table[0].hint;
        format_enable_table[0] = {&carvetest::kHintA, 0};
        KrDirTreeList trees;
        DeepRecoveryScan(trees, parts.front().get(), disk.disk.get(), 0);
        bool anyOn = false;
        for (int i = 0; i < kCarveFormatCount; ++i) anyOn = anyOn || format_enable_table[i].enable != 0;
        format_enable_table[0] = {saved, 0};
        EXPECT_FALSE(anyOn);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees.front()->GetName(), "扫描到的文件");
        bool found = false;
        for (const auto& e : trees.front()->mFileMap)
            if (!e.second->IsDirectory() && carvetest::DataOf(*e.second) == lost) found = true;
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(krtest::FileDigest(fs.path), digest);
}

}  // namespace

namespace {

std::set<std::string> SumsOf(const std::string& path) {
    std::set<std::string> out;
    std::istringstream in(krtest::ReadText(path));
    std::string sum, rest;
    while (in >> sum && std::getline(in, rest)) out.insert(sum);
    return out;
}

// A disk whose table entries were wiped after its FAT32 and NTFS partitions
// were filled: the search finds both, and every file on them comes back
// byte-exact; the NTFS tree is named after its size in GB.
TEST(PartRecoveryScanTest, RecoversEveryFileOfTheLostPartitions) {
    if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "sfdisk", "mkntfs", "ntfscp", "sha256sum"})) GTEST_SKIP();
    const std::string dir = krtest::CachedFixture("lost_parts.sh");
    ASSERT_FALSE(dir.empty());
    const std::string image = dir + "/lost_mbr.img";
    const uint64_t digest = krtest::FileDigest(image);
    krtest::TempDir out;
    {
        krtest::DiskMapEnv env(image, "");
        std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
        ASSERT_EQ(disks.size(), 1u);
        KrDirTreeList trees;
        EXPECT_EQ(PartRecoveryScan(trees, disks.front().get()), 0);
        std::set<std::string> names;
        for (const auto& t : trees) names.insert(t->GetName());
        EXPECT_EQ(names.count("NTFS_0.0625GB_文件"), 1u);
        EXPECT_GE(trees.size(), 2u);
        for (const auto& t : trees) t->SetAllChecked(true);
        KrCopyCounts counts;
        RecoverDirTrees(trees, out.path(), counts);
    }
    std::set<std::string> got;
    for (const auto& f : krtest::TreeSums(out.path())) got.insert(f.second);
    for (const char* sums : {"/fat_files.sums", "/ntfs_files.sums"}) {
        const std::set<std::string> want = SumsOf(dir + sums);
        EXPECT_FALSE(want.empty()) << sums;
        for (const std::string& sha : want) EXPECT_EQ(got.count(sha), 1u) << sums << " " << sha;
    }
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

}  // namespace

namespace {

// The IDs of the files and folders of a tree.
std::set<uint64_t> IdsOf(const KrDirTree& tree) {
    std::set<uint64_t> ids;
    for (const auto& e : tree.mFileMap) ids.insert(e.second->GetID());
    return ids;
}

// A FAT32 volume with a deleted file whose first cluster now lies inside a
// live file: the walk lists it corrupted, and undelete leaves it out; the
// deleted file on free clusters comes back.
TEST(UndeleteScanTest, CorruptedFAT32EntriesStayOut) {
    krtest::HandFAT32 v(64);
    v.Put(2, 0, "LIVE    BIN", 0x20, 3, 1536);
    v.Link(3, 4);
    v.Link(4, 5);
    v.Link(5, v.kEnd);
    v.Put(2, 1, "\xE5OST    TXT", 0x20, 4, 100);
    v.Put(2, 2, "\xE5ONE    TXT", 0x20, 7, 100);
    krtest::MemFATVolume fat(v.bytes);
    KrDirTreeList trees;
    EXPECT_EQ(UndeleteScan(trees, fat.part.get(), &fat.disk), 0);
    ASSERT_EQ(trees.size(), 1u);
    const std::set<uint64_t> ids = IdsOf(*trees.front());
    EXPECT_EQ(ids.count(7), 1u);
    EXPECT_EQ(ids.count(4), 0u);
}

// An object of a class other than the one its record's file system needs
// is skipped by every mode, never read as that class.
TEST(RecoveryModeKinds, AnObjectOfAnotherClassIsSkipped) {
    auto record = [](uint32_t kind) {
        partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
        rec->upart_type = kind;
        rec->part_size = 1u << 20;
        rec->scheme = &partition_i386;
        return rec;
    };
    std::list<boost::shared_ptr<KrPartition>> parts = {
        boost::shared_ptr<KrPartition>(new KrPartition(record(UP_NTFS), nullptr)),
        boost::shared_ptr<KrPartition>(new KrPartition(record(UP_FAT32), nullptr)),
        boost::shared_ptr<KrPartition>(new KrFATPartition(record(UP_NTFS), nullptr)),
        boost::shared_ptr<KrPartition>(new KrNTFSPartition(record(UP_FAT16), nullptr)),
    };
    KrDirTreeList trees;
    for (const auto& p : parts) {
        ASSERT_TRUE(p->IsNTFS() || p->IsFAT());
        EXPECT_EQ(UndeleteScan(trees, p.get(), nullptr), 0);
    }
    EXPECT_EQ(RecbinRecoveryScan(trees, parts), 0);
    EXPECT_TRUE(trees.empty());
}

// The table lists a partition at the start of an NTFS volume, but smaller
// than the volume: the volume is a lost partition of its own and is scanned.
TEST(PartRecoveryScanTest, ALostPartitionSharingOnlyItsStartWithTheTableIsScanned) {
    std::vector<uint8_t> bytes(8u << 20, 0);
    bytes[446 + 4] = 0x07;
    krtest::PutLE(bytes, 446 + 8, 2048, 4);
    krtest::PutLE(bytes, 446 + 12, 2048, 4);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    krtest::hostile_ntfs_boot(&bytes[2048 * 512], 4096, 0xF6);
    disk_record* rec = mem_disk_new(bytes.data(), bytes.size(), 512);
    rec->scheme = &partition_i386;
    KrDisk disk(rec);
    KrDirTreeList trees;
    EXPECT_EQ(PartRecoveryScan(trees, &disk), 0);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees.front()->GetName(), "NTFS_0.00195312GB_文件");
}

}  // namespace
