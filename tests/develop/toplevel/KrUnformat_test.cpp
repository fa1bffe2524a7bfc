// The formatted-partition mode: the signature search over hand-made spaces on
// a memory disk (fragmented free space, the last short piece, a stop request,
// a free-space map that cannot be had), and end to end on volumes that were
// filled and formatted again by tests/fixtures/unformat_images.sh: every file
// the format left must come back byte-exact, and the image must stay unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/image_scan_test.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/lowlevel/mft_record_builder.h"
#include "develop/middlelevel/KrCopyOut.h"
#include "develop/toplevel/KrExFATPartition.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrUnformat.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "support/test_env.h"
#include "support/recovered_files.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace {

const uint32_t kSector = 512;

// A FAT folder head: "." with first cluster self, ".." with parent. Without
// dates its entries do not decode as short entries.
std::vector<uint8_t> DirHead(uint32_t self, uint32_t parent, bool dated = true) {
    std::vector<uint8_t> b(kSector, 0);
    const char* names[2] = {".          ", "..         "};
    const uint32_t clusters[2] = {self, parent};
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&b[32 * i], names[i], 11);
        b[32 * i + 11] = 0x10;
        krtest::PutLE(b, 32 * i + 20, clusters[i] >> 16, 2);
        krtest::PutLE(b, 32 * i + 26, clusters[i] & 0xFFFF, 2);
        if (dated) {
            krtest::PutLE(b, 32 * i + 16, 0x5021, 2);   // 2020-01-01
            krtest::PutLE(b, 32 * i + 24, 0x5021, 2);
        }
    }
    return b;
}

// A record of a file in the root holding its bytes resident.
std::vector<uint8_t> FileRecord(const std::u16string& name, const std::string& text, uint32_t number) {
    return mfttest::RecordBuilder(number)
        .StandardInfo(1500000000, 1500000100)
        .FileName(name, 1, 5)
        .Resident(0x80, std::vector<uint8_t>(text.begin(), text.end()))
        .Build(true);
}

partition_record* Record(uint64_t offset, uint64_t size, int type) {
    partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
    rec->part_offset = offset;
    rec->part_size = size;
    rec->upart_type = type;
    return rec;
}

// A memory disk of sectors, each placed by the test.
class SectorDisk {
public:
    explicit SectorDisk(size_t sectors) : mBytes(sectors * kSector, 0) {}
    void Put(size_t sector, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), mBytes.begin() + sector * kSector);
    }
    KrDisk* Open() {
        mDisk.reset(new KrDisk(mem_disk_new(mBytes.data(), mBytes.size(), kSector)));
        return mDisk.get();
    }
    std::vector<uint8_t> mBytes;

private:
    std::unique_ptr<KrDisk> mDisk;
};

KrFileTypeList StructureTypes() {
    KrFileTypeList types;
    for (const char* name : {"fatdir", "fatseg", "mft"}) {
        types.push_back(boost::make_shared<KrFileType>(name));
        types.back()->Init();
    }
    return types;
}

const KrFileTypeResults& Hits(const KrFileTypeList& types, const std::string& name) {
    for (const auto& t : types)
        if (t->GetTypeName() == name) return *t->GetResultList();
    static const KrFileTypeResults none;
    return none;
}

uint64_t DiskOffset(const KrFileDescriptor& hit) {
    return hit.GetFirstBlockOffsetOnDiks();
}

// Free space of single 512-byte clusters lies apart on the disk: each half
// of a unit is found where it really is, and a record is only taken from
// bytes that lie together.
TEST(UnformatSearch, FragmentedFreeSpaceMapsEachHalfOnItsOwn) {
    SectorDisk sectors(64);
    sectors.Put(3, DirHead(0x99, 0x98, false));
    sectors.Put(10, DirHead(0x12345, 0x67));
    const std::vector<uint8_t> record = FileRecord(u"whole.txt", "kept together", 70);
    sectors.Put(20, record);
    // A record whose halves the space joins though they lie apart.
    const std::vector<uint8_t> split = FileRecord(u"split.txt", "torn apart", 71);
    sectors.Put(30, std::vector<uint8_t>(split.begin(), split.begin() + kSector));
    sectors.Put(40, std::vector<uint8_t>(split.begin() + kSector, split.end()));
    KrDisk* disk = sectors.Open();
    KrPartition part(Record(2 * kSector, 62 * kSector, UP_FAT32), disk);
    KrBlockList space;
    for (std::pair<uint64_t, uint64_t> e : {std::make_pair(3, 1), {10, 1}, {20, 2}, {30, 1}, {40, 1}})
        space.push_back(boost::make_shared<KrCommonDataBlock>(e.first * kSector, e.second * kSector, disk));

    krtest::LogFiles logs({log_level_info, log_level_debug});
    KrFileTypeList types = StructureTypes();
    EXPECT_EQ(SearchStructureSignatures(&part, disk, space, types), 0);

    const KrFileTypeResults& heads = Hits(types, "fatdir");
    ASSERT_EQ(heads.size(), 2u);
    // Entries that are no short entries give no clusters.
    EXPECT_EQ(DiskOffset(*heads.front()), 3u * kSector);
    EXPECT_EQ(heads.front()->GetName(), "fatdir200");
    EXPECT_EQ(heads.front()->GetID(), 0u);
    EXPECT_EQ(heads.front()->GetParentID(), 0u);
    const KrFileDescriptor& head = *heads.back();
    EXPECT_EQ(DiskOffset(head), 10u * kSector);
    EXPECT_EQ(head.GetName(), "fatdir1000");   // 0x1000 = sector 8 of the partition
    EXPECT_EQ(head.GetID(), 0x12345u);
    EXPECT_EQ(head.GetParentID(), 0x67u);
    EXPECT_TRUE(head.IsDirectory());
    EXPECT_EQ(head.GetDataSize(), kSector);

    const KrFileTypeResults& records = Hits(types, "mft");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(DiskOffset(*records.front()), 20u * kSector);
    EXPECT_EQ(records.front()->GetName(), "mft2400");
    EXPECT_EQ(records.front()->GetDataSize(), 1024u);
    EXPECT_FALSE(records.front()->IsDirectory());
    EXPECT_TRUE(Hits(types, "fatseg").empty());

    EXPECT_NE(logs.text(log_level_info).find("fatdir found at 0x1000 on partition."), std::string::npos);
    EXPECT_NE(logs.text(log_level_debug).find("i:1\t blocksize:1024\t s:3072\t offset:1024\t offDisk:10240\t "
                                              "offPart:9216\t part:1024\n"),
              std::string::npos);
    EXPECT_EQ(g_TaskStatus.GetTotal(), 6u * kSector);
    EXPECT_EQ(g_TaskStatus.GetSubStatus(), "扫描到的文件数量: 3");
}

// The last piece of a space that is no whole number of reads is searched too,
// down to a last half unit.
TEST(UnformatSearch, TheShortLastPieceIsSearched) {
    const size_t sectors = 0x80000 / kSector + 3;
    SectorDisk bytes(sectors);
    bytes.Put(sectors - 1, DirHead(9, 0));
    bytes.Put(sectors - 3, FileRecord(u"tail.txt", "at the end", 80));
    KrDisk* disk = bytes.Open();
    KrPartition part(Record(0, sectors * kSector, UP_FAT32), disk);
    KrBlockList space;
    space.push_back(boost::make_shared<KrCommonDataBlock>(0, sectors * kSector, disk));
    KrFileTypeList types = StructureTypes();
    SearchStructureSignatures(&part, disk, space, types);
    ASSERT_EQ(Hits(types, "fatdir").size(), 1u);
    EXPECT_EQ(DiskOffset(*Hits(types, "fatdir").front()), (sectors - 1) * kSector);
    ASSERT_EQ(Hits(types, "mft").size(), 1u);
    EXPECT_EQ(g_TaskStatus.GetTotal(), sectors * kSector);
    EXPECT_DOUBLE_EQ(g_TaskStatus.GetProgress(), 1.0);
}

// A stop request ends the search and is taken back; the MFT tree is still
// built from what was found.
TEST(UnformatSearch, AStopEndsTheSearchAndClearsTheFlag) {
    SectorDisk bytes(16);
    bytes.Put(4, DirHead(5, 0));
    KrDisk* disk = bytes.Open();
    KrPartition part(Record(0, 16 * kSector, UP_FAT32), disk);
    KrBlockList space;
    space.push_back(boost::make_shared<KrCommonDataBlock>(0, 16 * kSector, disk));
    KrFileTypeList types = StructureTypes();
    g_TaskStatus.SetStopFlag(true);
    SearchStructureSignatures(&part, disk, space, types);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_TRUE(Hits(types, "fatdir").empty());
    KrDirTreeList trees;
    // The count holds the tree's root.
    EXPECT_EQ(BuildFormattedMFTTree(trees, Hits(types, "mft"), &part, disk), 1u);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees.front()->GetName(), "格式化丢失的文件");
}

// The whole scan over a partition whose file system is gone: the MFT pass
// finds nothing, the record that lies in the partition comes back through the
// signature search. A FAT object whose free space cannot be had searches the
// whole partition; so does a partition of another kind (without the MFT
// pass's tree); an exFAT object offers no free space, so nothing is found.
TEST(UnformatScanWhole, WithoutAFreeSpaceMapTheWholePartitionIsSearched) {
    struct Row {
        int type;
        size_t trees;
        bool found;
    };
    for (const Row& row : {Row{UP_FAT32, 2, true}, Row{UP_EXFAT, 2, false}, Row{0, 1, true}}) {
        SCOPED_TRACE(row.type);
        SectorDisk bytes(256);
        bytes.Put(100, FileRecord(u"hello.txt", "hello after a format", 90));
        KrDisk* disk = bytes.Open();
        std::unique_ptr<KrPartition> part;
        partition_record* rec = Record(0, 256 * kSector, row.type);
        if (row.type == UP_FAT32)
            part.reset(new KrFATPartition(rec, disk));
        else if (row.type == UP_EXFAT)
            part.reset(new KrExFATPartition(rec, disk));
        else
            part.reset(new KrPartition(rec, disk));
        KrDirTreeList trees;
        EXPECT_EQ(UnformatScan(trees, part.get(), disk), -1);
        ASSERT_EQ(trees.size(), row.trees);
        if (row.trees == 2) {
            EXPECT_EQ(trees.front()->GetName(), "扫描到的文件");
            EXPECT_EQ(trees.front()->GetFileCount(), 1u);   // its root alone
        }
        const boost::shared_ptr<KrDirTree> tree = trees.back();
        EXPECT_EQ(tree->GetName(), "格式化丢失的文件");
        EXPECT_EQ(tree->GetFileCount(), row.found ? 2u : 1u);
        if (!row.found) continue;
        krtest::TempDir out;
        tree->SetAllChecked(true);
        KrCopyCounts counts;
        RecoverDirTrees(trees, out.path(), counts);
        EXPECT_EQ(krtest::ReadText(out.path() + "/格式化丢失的文件/hello.txt"), "hello after a format");
    }
}

// ---- end to end on formatted volumes ----

struct ManifestLine {
    std::string path;
    std::string sha;
    bool intact;
};

std::vector<ManifestLine> ReadManifest(const std::string& path) {
    std::vector<ManifestLine> out;
    for (const std::vector<std::string>& f : krtest::ReadFieldLines(path))
        if (f.size() == 4) out.push_back({f[0], f[2], f[3] != "0"});
    return out;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string ParentName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : BaseName(path.substr(0, slash));
}

class UnformatImages : public krtest::ImageScanTest {
protected:
    static void SetUpTestSuite() {
        if (krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mshowfat", "fsck.fat", "mkntfs", "sha256sum"}))
            sDir = krtest::CachedFixture("unformat_images.sh");
    }
    void SetUp() override {
        if (sDir.empty()) GTEST_SKIP() << "fixture tools missing or the fixture failed";
    }
    // The image's one partition, as the device list opens it.
    KrPartition* Open(const std::string& name) {
        if (!OpenImage(sDir + "/" + name)) return nullptr;
        return mParts.size() == 1 ? mParts.front().get() : nullptr;
    }
    std::map<std::string, std::string> CopyOut(const KrDirTreeList& trees) {
        CopyOutAll(trees);
        return krtest::TreeSums(mOut.path());
    }
    // Every file the format left (intact in the manifest) must be among the
    // copied files byte-exact under its name, below a folder of its folder's
    // name where that folder's own entry survived (its parent is not the root).
    void ExpectEveryIntactFile(const std::string& manifest, const std::map<std::string, std::string>& copied) {
        int expected = 0;
        for (const ManifestLine& m : ReadManifest(manifest)) {
            if (!m.intact) continue;
            ++expected;
            const bool named = m.path.find('/') != m.path.rfind('/');
            bool found = false;
            for (const auto& c : copied)
                found = found || (c.second == m.sha && BaseName(c.first) == BaseName(m.path) &&
                                  (!named || ParentName(c.first) == ParentName(m.path)));
            EXPECT_TRUE(found) << m.path;
        }
        EXPECT_GE(expected, 10);
    }

    static std::string sDir;
};
std::string UnformatImages::sDir;

// A quick format of an NTFS volume leaves the old records past the new $MFT:
// the MFT pass gives every file back at its path, and no search follows.
TEST_F(UnformatImages, NTFSQuickFormatGivesEveryFileBackAtItsPath) {
    KrPartition* part = Open("ntfs.img");
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->IsNTFS());
    KrDirTreeList trees;
    EXPECT_EQ(UnformatScan(trees, part, mDisk.get()), 0);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees.front()->GetName(), "扫描到的文件");
    const std::map<std::string, std::string> copied = CopyOut(trees);
    const std::vector<ManifestLine> files = ReadManifest(mImage + ".manifest");
    ASSERT_EQ(files.size(), 13u);
    for (const ManifestLine& m : files) {
        auto it = copied.find("扫描到的文件/" + m.path);
        ASSERT_NE(it, copied.end()) << m.path;
        EXPECT_EQ(it->second, m.sha) << m.path;
    }
}

// The search finds the head of every folder of the old FAT32 volume (bar the
// root, which the format rewrote) where mtools put it, in the free space of
// the new FAT32 or NTFS volume.
class UnformatFolderHeads : public UnformatImages, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnformatFolderHeads, SearchFindsEveryOldFolderHead) {
    KrPartition* part = Open(GetParam());
    ASSERT_NE(part, nullptr);
    part->Init();
    KrBlockList space;
    ASSERT_EQ(part->GetFreeSpace(space), 0);
    KrFileTypeList types = StructureTypes();
    SearchStructureSignatures(part, mDisk.get(), space, types);
    std::set<uint64_t> heads;
    for (const auto& h : Hits(types, "fatdir")) heads.insert(DiskOffset(*h));
    int folders = 0;
    for (const std::vector<std::string>& f : krtest::ReadFieldLines(sDir + "/dirs")) {
        ASSERT_EQ(f.size(), 2u);
        ++folders;
        EXPECT_EQ(heads.count(std::stoull(f[1])), 1u) << f[0];
    }
    EXPECT_EQ(folders, 8);
    EXPECT_EQ(heads.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Images, UnformatFolderHeads, ::testing::Values("fat32.img", "fat2ntfs.img"));

// A FAT32 volume formatted again as FAT32: the files come back through the
// folder heads the search finds.
TEST_F(UnformatImages, FAT32FormattedAgainGivesItsFilesBack) {
    KrPartition* part = Open("fat32.img");
    ASSERT_NE(part, nullptr);
    KrDirTreeList trees;
    EXPECT_EQ(UnformatScan(trees, part, mDisk.get()), -1);
    ASSERT_GE(trees.size(), 2u);
    auto it = trees.begin();
    EXPECT_EQ((*it++)->GetName(), "扫描到的文件");
    EXPECT_EQ((*it)->GetName(), "格式化丢失的文件");
    ExpectEveryIntactFile(mImage + ".manifest", CopyOut(trees));
}

// A stop taken by the MFT pass ends the mode: the directory pass, a search of
// its own, does not start.
TEST_F(UnformatImages, AStopInTheMFTPassLeavesTheDirectoryPassOut) {
    KrPartition* part = Open("fat2ntfs.img");
    ASSERT_NE(part, nullptr);
    g_TaskStatus.SetStopFlag(true);
    KrDirTreeList trees;
    EXPECT_EQ(UnformatScan(trees, part, mDisk.get()), -1);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_EQ(g_TaskStatus.GetStatus(), "正在检查文件目录结构！");
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees.front()->GetName(), "扫描到的文件");
}

// A FAT32 volume quick-formatted as NTFS: the new NTFS holds no old records,
// so the files come back through the FAT path.
TEST_F(UnformatImages, FAT32FormattedAsNTFSGivesItsFilesBack) {
    KrPartition* part = Open("fat2ntfs.img");
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->IsNTFS());
    KrDirTreeList trees;
    EXPECT_EQ(UnformatScan(trees, part, mDisk.get()), -1);
    ASSERT_GE(trees.size(), 2u);
    EXPECT_EQ(trees.front()->GetName(), "扫描到的文件");
    EXPECT_EQ(trees.front()->GetFileCount(), 1u);
    ExpectEveryIntactFile(mImage + ".manifest", CopyOut(trees));
}

}  // namespace
