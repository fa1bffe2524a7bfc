// Deleted files of NTFS volumes back through the found-file model: MFT scans,
// found files from records, the tree, and the copy-out, compared byte for byte
// with what was written before the delete.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrNTFSUtils.h"
#include "develop/ntfs_recovery_image.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "support/test_logs.h"

namespace {

using ntfsrecovery::Written;

const char kTree[] = "丢失的文件";

boost::shared_ptr<KrDirTree> TreeOf(const KrNTFSMFTRecordList& records, const std::string& name) {
    boost::shared_ptr<KrDirTree> tree(new KrDirTree());
    tree->SetName(name);
    for (const auto& record : records) tree->AddFile(boost::make_shared<KrFileDescriptor>(record, 0, nullptr));
    tree->BuildDirTree();
    tree->SetAllChecked(true);
    return tree;
}

// Copies the tree out and checks every written file at its path under the
// tree's folder: same bytes, same modification time.
void ExpectRecovered(const boost::shared_ptr<KrDirTree>& tree, const std::vector<Written>& files) {
    krtest::TempDir target;
    RecoverDirTrees({tree}, target.path());
    for (const Written& f : files) {
        const std::string out = target.path() + "/" + tree->GetName() + "/" + f.path;
        EXPECT_EQ(krtest::ReadFileBytes(out), f.data) << f.path;
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0) << f.path;
        EXPECT_EQ(st.st_mtime, f.modified) << f.path;
    }
}

class NTFSUndelete : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sImage = ntfsrecovery::CachedDeletedFilesImage();
        sDeleted = ntfsrecovery::DeletedFiles();
    }
    void SetUp() override { ASSERT_FALSE(sImage.empty()) << "fixture image not made (mkntfs, libntfs-3g)"; }

    static std::string sImage;
    static std::vector<Written> sDeleted;
};
std::string NTFSUndelete::sImage;
std::vector<Written> NTFSUndelete::sDeleted;

TEST_F(NTFSUndelete, EveryDeletedFileComesBackByteExactWithItsFoldersAndTimes) {
    const uint64_t digest = krtest::FileDigest(sImage);
    ntfsrecovery::ImagePartition opened(sImage);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    ASSERT_GT(part.ScanDeletedFileRecord(records), 0);

    std::map<std::string, const KrNTFSMFTRecord*> byName;
    for (const auto& r : records) byName[r->GetName()] = r.get();
    // The free records are marked deleted, the live folders above them are
    // added once each (not the root), the live file is not listed.
    for (const char* name : {"deep.bin", "tiny.txt", "frag.bin", "inner.dat", "gone", ntfsrecovery::kLongName}) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_TRUE(byName[name]->IsDeleted()) << name;
    }
    for (const char* name : {"a", "b"}) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_FALSE(byName[name]->IsDeleted()) << name;
        EXPECT_TRUE(byName[name]->IsDirectory()) << name;
    }
    EXPECT_FALSE(byName.count("keep.txt"));
    EXPECT_FALSE(byName.count("spacer.bin"));
    EXPECT_EQ(byName.size(), records.size()) << "an entry listed twice";
    // The fragmented file really is in more than one extent.
    EXPECT_GT(byName["frag.bin"]->GetDataBlocks().size(), 1u);
    EXPECT_EQ(byName["tiny.txt"]->GetDataBlocks().size(), 1u);
    EXPECT_FALSE(byName["tiny.txt"]->GetDataBlocks().front()->IsNonResident());
    EXPECT_EQ(byName["deep.bin"]->GetCreationTime(), 1500000000u);

    ExpectRecovered(TreeOf(records, kTree), sDeleted);
    EXPECT_EQ(krtest::FileDigest(sImage), digest) << "the scan wrote to the image";
}

TEST_F(NTFSUndelete, ScanModesSplitTheRecordsByBitmapState) {
    ntfsrecovery::ImagePartition opened(sImage);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList all, used, freed;
    ASSERT_GT(part.ScanFileRecords(all, 0), 0);
    ASSERT_GT(part.ScanFileRecords(used, 1), 0);
    ASSERT_GT(part.ScanFileRecords(freed, -1), 0);
    std::set<std::string> usedNames, allNames;
    for (const auto& r : used) usedNames.insert(r->GetName());
    for (const auto& r : all) allNames.insert(r->GetName());
    EXPECT_TRUE(usedNames.count("keep.txt"));
    EXPECT_TRUE(usedNames.count("a"));
    EXPECT_FALSE(usedNames.count("deep.bin"));
    for (const char* name : {"keep.txt", "spacer.bin", "deep.bin", "frag.bin", "a", "b"})
        EXPECT_TRUE(allNames.count(name)) << name;
    // System records never come back.
    for (const char* name : {"$MFT", "$Bitmap", "$Secure", "$Extend"}) EXPECT_FALSE(allNames.count(name)) << name;
}

TEST_F(NTFSUndelete, AStopRequestEndsTheWalkAndIsCleared) {
    ntfsrecovery::ImagePartition opened(sImage);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    g_TaskStatus.SetStopFlag(true);
    EXPECT_EQ(part.ScanDeletedFileRecord(records), 0);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
}

// Record number of a live entry, from the tools' listing of its folder.
uint64_t RecordOf(const std::string& image, const std::string& folder, const std::string& name) {
    for (const auto& entry : ntfstest::NtfsLs(image, folder))
        if (entry.second == name) return entry.first;
    return 0;
}

// A copy of image in dir whose entry child (a path) names the record of
// parent (a path) as its parent in its $FILE_NAME.
std::string WithParent(const krtest::TempDir& dir, const std::string& image, const std::string& childFolder,
                       const std::string& child, uint64_t parent) {
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    const uint64_t n = RecordOf(image, childFolder, child);
    const size_t fn = n ? ntfstest::FindAttribute(bytes, n, 0x30) : 0;
    if (!fn) return "";
    const size_t value = fn + ntfstest::LE(bytes, fn + 20, 2);
    ntfstest::PutLE(bytes, value, parent, 6);
    const std::string copy = dir.file("patched.img");
    return krtest::WriteFileBytes(copy, bytes) ? copy : "";
}

std::map<std::string, int> NameCounts(const KrNTFSMFTRecordList& records) {
    std::map<std::string, int> counts;
    for (const auto& r : records) ++counts[r->GetName()];
    return counts;
}

TEST_F(NTFSUndelete, AParentLoopEndsWithEveryFolderOnce) {
    krtest::TempDir dir;
    // a's parent becomes b, which lies inside a.
    const std::string image = WithParent(dir, sImage, "/", "a", RecordOf(sImage, "/a", "b"));
    ASSERT_FALSE(image.empty());
    ntfsrecovery::ImagePartition opened(image);
    KrNTFSMFTRecordList records;
    ASSERT_GT(opened->ScanDeletedFileRecord(records), 0);
    std::map<std::string, int> counts = NameCounts(records);
    EXPECT_EQ(counts["a"], 1);
    EXPECT_EQ(counts["b"], 1);
    EXPECT_EQ(counts["deep.bin"], 1);
    // The tree breaks the loop too, and the file still copies out.
    boost::shared_ptr<KrDirTree> tree = TreeOf(records, kTree);
    krtest::TempDir target;
    RecoverDirTrees({tree}, target.path());
    bool found = false;
    for (const auto& item : tree->mFileMap)
        if (item.second->GetName() == "deep.bin") found = true;
    EXPECT_TRUE(found);
}

// Scans a copy of the image in which folder b names parent as its parent;
// the text the given log level received during the scan.
std::string ScanWithParentOfB(const std::string& image, uint64_t parent, unsigned level,
                              KrNTFSMFTRecordList& records) {
    krtest::TempDir dir;
    const std::string patched = WithParent(dir, image, "/a", "b", parent);
    if (patched.empty()) {
        ADD_FAILURE() << "cannot patch b";
        return "";
    }
    krtest::LogFiles logs({level});
    ntfsrecovery::ImagePartition opened(patched);
    EXPECT_GT(opened->ScanDeletedFileRecord(records), 0);
    return logs.text(level);
}

TEST_F(NTFSUndelete, AFolderThatIsItsOwnParentIsReportedOnceAndNotAdded) {
    KrNTFSMFTRecordList records;
    const std::string errors = ScanWithParentOfB(sImage, RecordOf(sImage, "/a", "b"), log_level_error, records);
    const std::string text = "一个MFT的父目录指向自身，数据已经被破坏！";
    ASSERT_NE(errors.find(text), std::string::npos);
    EXPECT_EQ(errors.find(text, errors.find(text) + 1), std::string::npos) << "reported twice";
    EXPECT_EQ(NameCounts(records).count("b"), 0u);
}

TEST_F(NTFSUndelete, AParentThatIsNoFolderIsLoggedAndTheChildKeepsItsParent) {
    const uint64_t keep = RecordOf(sImage, "/", "keep.txt");
    KrNTFSMFTRecordList records;
    const std::string debug = ScanWithParentOfB(sImage, keep, log_level_debug, records);
    EXPECT_NE(debug.find("父目录不是目录项"), std::string::npos);
    EXPECT_NE(debug.find("NAME:keep.txt"), std::string::npos);
    EXPECT_NE(debug.find(" 子文件为INODE: " + std::to_string(RecordOf(sImage, "/a", "b"))), std::string::npos);
    std::map<std::string, int> counts = NameCounts(records);
    EXPECT_EQ(counts["b"], 1);
    EXPECT_EQ(counts.count("keep.txt"), 0u);
    for (const auto& r : records)
        if (r->GetName() == "b") {
            EXPECT_EQ(r->GetParentID(), keep);
        }
}

// The free record of tiny.txt with its name and its data emptied: nothing of
// it is left to give back, so it is not listed (its copy would be a "_" file).
// Its neighbours still are.
TEST_F(NTFSUndelete, AFreeRecordWithAnEmptyNameAndNoDataIsNotListed) {
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(sImage);
    const std::u16string tiny = u"tiny.txt";
    uint64_t record = 0;
    size_t fileName = 0;   // its $FILE_NAME attribute
    for (uint64_t n = 17; n < 1024 && record == 0 && ntfstest::RecordOffset(bytes, n + 1) <= bytes.size(); ++n) {
        const size_t fn = ntfstest::FindAttribute(bytes, n, 0x30);
        if (!fn) continue;
        const size_t value = fn + ntfstest::LE(bytes, fn + 20, 2);
        std::u16string text;
        for (size_t i = 0; i < bytes[value + 64]; ++i)
            text += static_cast<char16_t>(ntfstest::LE(bytes, value + 66 + 2 * i, 2));
        if (text == tiny) {
            record = n;
            fileName = fn;
        }
    }
    ASSERT_NE(record, 0u);
    const size_t data = ntfstest::FindAttribute(bytes, record, 0x80);
    ASSERT_NE(data, 0u);
    ASSERT_EQ(bytes[data + 8], 0) << "tiny.txt's data is resident";
    // The name's first character zeroed: a name that reads as empty (the
    // library refuses a name of length 0 outright).
    ntfstest::PutLE(bytes, fileName + ntfstest::LE(bytes, fileName + 20, 2) + 66, 0, 2);
    ntfstest::PutLE(bytes, data + 16, 0, 4);
    krtest::TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("empty.img"), bytes));
    const uint64_t digest = krtest::FileDigest(dir.file("empty.img"));
    ntfsrecovery::ImagePartition opened(dir.file("empty.img"));
    KrNTFSMFTRecordList records;
    ASSERT_GT(opened->ScanFileRecords(records, -1), 0);
    EXPECT_EQ(krtest::FileDigest(dir.file("empty.img")), digest) << "the scan wrote to the image";
    const std::map<std::string, int> counts = NameCounts(records);
    EXPECT_EQ(counts.count("deep.bin"), 1u);
    for (const auto& r : records) EXPECT_NE(r->GetID(), record) << "listed as \"" << r->GetName() << "\"";
}

// A deleted compressed file: its clusters hold compression blocks, so it is
// listed but marked corrupted, and the copy-out writes no file of raw blocks.
TEST(NTFSUndeleteCompressed, IsListedAsCorruptedAndNotWrittenAsGarbage) {
    krtest::TempDir dir;
    const std::string image = dir.file("compressed.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "COMP"));
    std::string text;
    while (text.size() < 65536) text += "the same line again and again, easy to compress\n";
    {
        ntfstest::Writer w(image);
        ASSERT_TRUE(w.ok() && w.WriteFile("packed.txt", std::vector<uint8_t>(text.begin(), text.end()), true));
        ASSERT_TRUE(w.Delete("/", "packed.txt"));
    }
    ntfsrecovery::ImagePartition opened(image);
    KrNTFSMFTRecordList records;
    ASSERT_EQ(opened->ScanDeletedFileRecord(records), 1);
    EXPECT_EQ(records.front()->GetName(), "packed.txt");
    EXPECT_TRUE(records.front()->IsCorrupted());
    boost::shared_ptr<KrDirTree> tree = TreeOf(records, kTree);
    krtest::TempDir target;
    RecoverDirTrees({tree}, target.path());
    struct stat st;
    EXPECT_NE(::stat((target.path() + "/" + kTree + "/packed.txt").c_str(), &st), 0);
}

// A found file that holds MFT records (here the $MFT extent of the image):
// every record that parses and is not the volume's own becomes a found file.
TEST_F(NTFSUndelete, RecordsInsideAFoundMFTFileBecomeFoundFiles) {
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(sImage);
    const uint64_t keep = RecordOf(sImage, "/", "keep.txt");
    const uint64_t records = keep + 1;
    ntfsrecovery::ImageDisk disk(sImage);
    KrPartition whole(ntfsrecovery::WholeImagePartition(bytes.size()), disk.get());
    KrFileDescriptor mft;
    mft.AddDataBlock(ntfstest::RecordOffset(bytes, 0), records * 1024, disk.get());
    std::list<boost::shared_ptr<KrFileDescriptor>> files;
    EXPECT_EQ(ParseFileRecordsInMFTFiles(mft, files, whole, disk.get()), 0);
    std::set<std::string> names;
    for (const auto& f : files) names.insert(f->GetName());
    for (const char* name : {"keep.txt", "deep.bin", "a", "b", "frag.bin"}) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_FALSE(names.count("$MFT"));
    for (const auto& f : files) EXPECT_GT(f->GetID(), 16u);

    // Read as records of a partition that ends halfway through the image:
    // no file's data is taken from past that end; files that lay there are
    // short.
    const uint64_t half = bytes.size() / 2;
    KrPartition front(ntfsrecovery::WholeImagePartition(half), disk.get());
    std::list<boost::shared_ptr<KrFileDescriptor>> inFront;
    EXPECT_EQ(ParseFileRecordsInMFTFiles(mft, inFront, front, disk.get()), 0);
    EXPECT_EQ(files.size(), inFront.size());
    int shortFiles = 0;
    for (const auto& f : inFront) {
        shortFiles += f->IsDataShort() ? 1 : 0;
        for (const auto& block : f->GetDataBlocks()) {
            const auto* common = dynamic_cast<const KrCommonDataBlock*>(block.get());
            if (common != nullptr && !common->IsFill()) {
                EXPECT_LE(common->GetOffset() + common->GetSize(), half) << f->GetName();
            }
        }
    }
    EXPECT_GT(shortFiles, 0);

    // Not one extent: nothing is parsed.
    mft.AddDataBlock(0, 1024, nullptr);
    std::list<boost::shared_ptr<KrFileDescriptor>> none;
    EXPECT_EQ(ParseFileRecordsInMFTFiles(mft, none, whole, disk.get()), 0);
    EXPECT_TRUE(none.empty());
}

TEST(NTFSUndeleteNone, AVolumeWithoutDeletionsLeavesTheListAsItWas) {
    krtest::TempDir dir;
    const std::string image = dir.file("clean.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "CLEAN"));
    ntfsrecovery::ImagePartition opened(image);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    for (int i = 0; i < 3; ++i) records.push_back(boost::make_shared<KrNTFSMFTRecord>());
    EXPECT_EQ(part.ScanDeletedFileRecord(records), 3);
    KrNTFSMFTRecordList bin;
    EXPECT_EQ(part.ScanRecbin(bin), 0);
    EXPECT_TRUE(bin.empty());
}

TEST(NTFSRecycleBin, EmptiedBinGivesBackBothInfoLayoutsUnderTheirFormerNames) {
    krtest::TempDir dir;
    const std::string image = dir.file("bin.img");
    std::vector<Written> restored;
    ASSERT_TRUE(ntfsrecovery::MakeRecycleBinImage(image, &restored));
    const uint64_t digest = krtest::FileDigest(image);
    ntfsrecovery::ImagePartition opened(image);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    // Free records without a name (most of a young MFT) end their chain at
    // once: no record read fails, nothing reaches the error log.
    krtest::LogFiles logs({log_level_error});
    ASSERT_GT(part.ScanRecbin(records), 0);
    EXPECT_EQ(logs.text(log_level_error), "");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()->GetName(), "$RECYCLE.BIN");
    EXPECT_EQ(part.GetRecbinID(), records.front()->GetID());
    std::multiset<std::string> names;
    for (const auto& r : records) names.insert(r->GetName());
    EXPECT_EQ(names, (std::multiset<std::string>{"$RECYCLE.BIN", "S-1-5-21-1000", "$IA1B2C3.txt", "$RA1B2C3.txt",
                                                 "$IX9Y8Z7.doc", "$RX9Y8Z7.doc"}));
    ExpectRecovered(TreeOf(records, "回收站1_丢失的文件"), restored);
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

// The user's folder in the bin names itself as parent: the chains from the
// deleted files end there instead of circling, and none reaches the bin.
TEST(NTFSRecycleBin, ALoopInTheChainEnds) {
    krtest::TempDir dir;
    const std::string image = dir.file("bin.img");
    std::vector<Written> restored;
    ASSERT_TRUE(ntfsrecovery::MakeRecycleBinImage(image, &restored));
    const uint64_t sid = RecordOf(image, "/$RECYCLE.BIN", "S-1-5-21-1000");
    const std::string looped = WithParent(dir, image, "/$RECYCLE.BIN", "S-1-5-21-1000", sid);
    ASSERT_FALSE(looped.empty());
    ntfsrecovery::ImagePartition opened(looped);
    KrNTFSMFTRecordList records;
    EXPECT_EQ(opened->ScanRecbin(records), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()->GetName(), "$RECYCLE.BIN");
}

TEST(NTFSRecycleBin, TheLaterOfTwoBinFoldersInIndexOrderIsTheBin) {
    krtest::TempDir dir;
    const std::string image = dir.file("two.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "TWO"));
    {
        ntfstest::Writer w(image);
        ASSERT_TRUE(w.ok() && w.MakeFolder("RECYCLER") && w.MakeFolder("$RECYCLE.BIN"));
    }
    ntfsrecovery::ImagePartition opened(image);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    EXPECT_EQ(part.ScanRecbin(records), 1);
    ASSERT_EQ(records.size(), 1u);
    // "$" sorts before "R" in the index.
    EXPECT_EQ(records.front()->GetName(), "RECYCLER");
}

// A folder whose name is the bin's once its bidirectional control goes is a
// user's folder, however it sorts: for the bin search, and for the tree of the
// whole volume, where the later record would be taken for the bin by its
// shown name.
TEST(NTFSRecycleBin, ANameThatCleansToTheBinsIsNotTheBin) {
    krtest::TempDir dir;
    const std::string image = dir.file("decoy.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "DECOY"));
    const std::string decoy = "$RECYCLE.BIN\u202E";
    {
        ntfstest::Writer w(image);
        ASSERT_TRUE(w.ok() && w.MakeFolder("$RECYCLE.BIN") && w.MakeFolder(decoy));
    }
    const uint64_t bin = RecordOf(image, "/", "$RECYCLE.BIN");
    ASSERT_NE(bin, 0u);
    ASSERT_NE(RecordOf(image, "/", decoy), 0u);
    ntfsrecovery::ImagePartition opened(image);
    KrNTFSMFTRecordList records;
    EXPECT_EQ(opened->ScanRecbin(records), 1);
    EXPECT_EQ(opened->GetRecbinID(), bin);

    KrNTFSMFTRecordList all;
    ASSERT_GT(opened->ScanFileRecords(all, 0), 0);
    const boost::shared_ptr<KrDirTree> tree = TreeOf(all, kTree);
    const uint64_t user = RecordOf(image, "/", decoy);
    ASSERT_GT(user, bin);
    ASSERT_EQ(tree->mFileMap.count(bin), 1u);
    ASSERT_EQ(tree->mFileMap.count(user), 1u);
    EXPECT_EQ(tree->mFileMap[bin]->GetName(), "回收站");
    EXPECT_EQ(tree->mFileMap[user]->GetName(), "$RECYCLE.BIN");
    EXPECT_EQ(tree->mFileMap[user]->GetStoredName(), decoy);
}

// A 16 MiB volume that held count files old1.bin... and was then
// quick-formatted with the same geometry: their records lie past the new $MFT.
bool MakeReformatted(const std::string& image, int count, std::vector<Written>* files) {
    if (!ntfstest::MakeImage(image, 16, 4096, "OLD")) return false;
    {
        ntfstest::Writer w(image);
        if (!w.ok()) return false;
        for (int i = 1; i <= count; ++i) {
            files->push_back({"old" + std::to_string(i) + ".bin",
                              ntfsrecovery::Content(static_cast<size_t>(i) * 3000 + 100, 100 + i), 0, 0});
            if (!w.WriteFile(files->back().path, files->back().data, false)) return false;
        }
    }
    return ntfstest::Damage("reformat " + ntfstest::Quote(image) + " 4096");
}

// The old records come back whole.
TEST(NTFSMFTTail, RecordsLeftByAQuickFormatComeBackByteExact) {
    krtest::TempDir dir;
    const std::string image = dir.file("tail.img");
    std::vector<Written> files;
    ASSERT_TRUE(MakeReformatted(image, 30, &files));
    for (const auto& entry : ntfstest::NtfsLs(image))
        ASSERT_NE(entry.second.compare(0, 3, "old"), 0) << "the new volume still lists " << entry.second;
    const uint64_t digest = krtest::FileDigest(image);

    ntfsrecovery::ImagePartition opened(image);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    KrNTFSMFTRecordList records;
    ASSERT_EQ(part.ScanMFTTail(records), 30);
    boost::shared_ptr<KrDirTree> tree = TreeOf(records, "扫描到的文件");
    krtest::TempDir target;
    RecoverDirTrees({tree}, target.path());
    for (const Written& f : files)
        EXPECT_EQ(krtest::ReadFileBytes(target.path() + "/扫描到的文件/" + f.path), f.data) << f.path;
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

// The same tail, stopped before its first read: the scan shows its step,
// leaves at once with nothing found and clears the stop flag for the next loop.
TEST(NTFSMFTTail, AStopEndsTheScanWithItsStepShown) {
    krtest::TempDir dir;
    const std::string image = dir.file("tail.img");
    std::vector<Written> files;
    ASSERT_TRUE(MakeReformatted(image, 5, &files));
    ntfsrecovery::ImagePartition opened(image);
    ASSERT_TRUE(opened.disk());
    KrNTFSPartition& part = opened.part();
    ASSERT_EQ(part.Init(), 0);
    g_TaskStatus.SetStatus("before");
    g_TaskStatus.SetStopFlag(true);
    KrNTFSMFTRecordList records;
    EXPECT_EQ(part.ScanMFTTail(records), 0);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_EQ(g_TaskStatus.GetStatus(), "正在努力搜索文件！");
    EXPECT_TRUE(g_TaskStatus.IsInterruptible());
    EXPECT_EQ(g_TaskStatus.GetTotal(), (16u << 20) / 1024);
    // Without the stop the same scan finds every old record.
    EXPECT_EQ(part.ScanMFTTail(records), 5);
}

TEST(NTFSFreshPartition, ScansAPartitionTypedOtherwiseThroughTheBackupBootSector) {
    krtest::TempDir dir;
    const std::string image = dir.file("other.img");
    ASSERT_TRUE(ntfstest::MakeImage(image, 16, 4096, "OTHER"));
    {
        ntfstest::Writer w(image);
        ASSERT_TRUE(w.ok() && w.WriteFile("kept.txt", ntfsrecovery::Content(5000, 9), false));
    }
    ASSERT_TRUE(ntfstest::Damage("zero-boot " + ntfstest::Quote(image)));
    ntfsrecovery::ImageDisk disk(image);
    partition_record* rec = ntfsrecovery::WholeImagePartition(ntfsrecovery::FileSize(image));
    rec->upart_type = 11;
    KrPartition other(rec, disk.get());
    KrNTFSMFTRecordList records;
    EXPECT_GT(ScanAllFileRecordsAsNTFS(records, other), 0);
    bool found = false;
    for (const auto& r : records) found = found || r->GetName() == "kept.txt";
    EXPECT_TRUE(found);
    EXPECT_EQ(other.GetPart()->upart_type, 11u);
}

TEST(NTFSFreshPartition, ANonNTFSPartitionGivesMinusOneAndStaysUsable) {
    std::vector<uint8_t> zeros(4 << 20, 0);
    std::unique_ptr<KrDisk> disk(new KrDisk(mem_disk_new(zeros.data(), zeros.size(), 512)));
    KrPartition other(ntfsrecovery::WholeImagePartition(zeros.size()), disk.get());
    KrNTFSMFTRecordList records;
    EXPECT_EQ(ScanAllFileRecordsAsNTFS(records, other), -1);
    EXPECT_TRUE(records.empty());
    uint8_t buf[512];
    EXPECT_EQ(other.Read(0, 512, buf), 512);
}

}  // namespace
