// The FAT directory walk end to end on images made with mkfs.fat and mtools:
// every deleted file whose clusters were not reused comes back byte for byte
// through the copy-out, with its long name, folder and time; reused clusters,
// the recycle bin, a folder that lost the high half of its cluster, and
// damaged chains, folders and boot sectors.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/fat_mem_volume.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using FATUtils::FileList;
using FATUtils::FileListPtr;
typedef boost::shared_ptr<KrFileDescriptor> Entry;

struct ManifestLine {
    std::string path;
    uint64_t size = 0;
    uint32_t mtime = 0;
    std::string sha256;
    bool deleted = false;
    uint32_t first = 0;
    std::string runs;
};

std::vector<ManifestLine> ReadManifest(const std::string& path) {
    std::vector<ManifestLine> lines;
    std::istringstream in(krtest::ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string piece;
        while (std::getline(ls, piece, '|'))
            f.push_back(piece);
        if (f.size() < 7)
            continue;
        ManifestLine m;
        m.path = f[0];
        m.size = std::stoull(f[1]);
        m.mtime = static_cast<uint32_t>(std::stoul(f[2]));
        m.sha256 = f[3];
        m.deleted = f[4] == "deleted";
        m.first = static_cast<uint32_t>(std::stoul(f[5]));
        m.runs = f[6];
        lines.push_back(m);
    }
    return lines;
}

std::string Sha256(const std::vector<uint8_t>& bytes) {
    krtest::TempDir dir;
    krtest::WriteFileBytes(dir.file("x"), bytes);
    std::string out;
    FILE* p = popen(("sha256sum '" + dir.file("x") + "'").c_str(), "r");
    char buf[128];
    if (p && std::fgets(buf, sizeof buf, p))
        out = std::string(buf).substr(0, 64);
    if (p)
        pclose(p);
    return out;
}

// One image of the fixture folder opened as the engine opens a disk, with a
// FAT partition object over the whole of it.
class Volume {
public:
    Volume(const std::string& image, uint32_t kind, uint32_t status = STATUS_PRIM) : mImage(image) {
        krtest::DiskMapEnv env(image, "");
        mDisks = EnumerateDisks();
        if (mDisks.empty())
            return;
        partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
        rec->part_offset = 0;
        rec->part_size = mDisks.front()->GetSize();
        rec->upart_type = kind;
        rec->status = status;
        mPart.reset(new KrFATPartition(rec, mDisks.front().get()));
    }
    KrFATPartition* part() const { return mPart.get(); }

private:
    std::string mImage;
    std::list<boost::shared_ptr<KrDisk>> mDisks;
    std::unique_ptr<KrFATPartition> mPart;
};

// Path of every entry from the parent IDs ("/" separated, root entries "/name").
std::map<std::string, Entry> ByPath(const FileList& list) {
    std::map<uint64_t, Entry> byId;
    for (const Entry& e : list)
        byId[e->GetID()] = e;
    std::map<std::string, Entry> out;
    for (const Entry& e : list) {
        std::string path = "/" + e->GetName();
        uint64_t parent = e->GetParentID();
        for (int depth = 0; parent != 0 && depth < 64; ++depth) {
            auto it = byId.find(parent);
            if (it == byId.end()) {
                path = "?" + path;
                break;
            }
            path = "/" + it->second->GetName() + path;
            parent = it->second->GetParentID();
        }
        out[path] = e;
    }
    return out;
}

std::vector<uint8_t> DataOf(const Entry& e) {
    std::vector<uint8_t> bytes(static_cast<size_t>(e->GetDataSize()));
    if (!bytes.empty()) {
        EXPECT_EQ(static_cast<int>(bytes.size()), e->ReadData(bytes.data(), 0, bytes.size()));
    }
    return bytes;
}

// Cluster runs "<a-b> <c>" as (first, last) pairs.
std::vector<std::pair<uint32_t, uint32_t>> Runs(const std::string& text) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    std::istringstream in(text);
    std::string run;
    while (in >> run) {
        run = run.substr(1, run.size() - 2);
        size_t dash = run.find('-');
        uint32_t a = static_cast<uint32_t>(std::stoul(run.substr(0, dash)));
        uint32_t b = dash == std::string::npos ? a : static_cast<uint32_t>(std::stoul(run.substr(dash + 1)));
        runs.emplace_back(a, b);
    }
    return runs;
}

// The name a found file bears: an upper-case 8.3 name has no long entries, so
// it is shown in small letters and, once deleted, without its first character
// (the deletion mark overwrote it).
std::string ExpectedPath(const std::string& path, bool deleted) {
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    bool shortOnly = !base.empty() && base.size() <= 8 && ext.size() <= 3 && name.find('.', dot + 1) == std::string::npos;
    for (char ch : name)
        shortOnly = shortOnly && ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '$');
    if (!shortOnly)
        return path;
    for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return path.substr(0, slash + 1) + (deleted ? name.substr(1) : name);
}

// Every entry of list, checked, copied out through the copy-out as the tree
// "T" under target; false when the tree cannot be built.
bool RecoverAsTree(const FileList& list, const std::string& target) {
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    tree->SetName("T");
    for (const Entry& e : list)
        tree->AddFile(e);
    if (tree->BuildDirTree() != 0)
        return false;
    tree->SetAllChecked(true);
    RecoverDirTrees({tree}, target);
    return true;
}

class FATWalk : public ::testing::Test {
public:
    static std::string sDirPublic() { return sDir; }

protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "mshowfat", "fsck.fat"}));
        sDir = krtest::CachedFixture("fat_deleted.sh");
        ASSERT_FALSE(sDir.empty());
    }
    static std::string Img(const std::string& name) { return sDir + "/" + name; }
    static std::string sDir;
};
std::string FATWalk::sDir;

// The whole volume, deleted included: every file of the manifest is found as
// the tools left it, and every deleted contiguous file comes back through the
// copy-out with its bytes and time.
struct VolumeCase {
    const char* image;
    uint32_t kind;
};

class FATWalkVolume : public FATWalk, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(FATWalkVolume, ListsEveryEntryAndRecoversDeletedFilesByteExact) {
    const VolumeCase c = GetParam();
    const std::string image = Img(c.image);
    const uint64_t before = krtest::FileDigest(image);
    std::istringstream geo(krtest::ReadText(image + ".geometry"));
    uint64_t dataStart = 0, clusterBytes = 0;
    geo >> dataStart >> clusterBytes;

    Volume vol(image, c.kind);
    ASSERT_NE(nullptr, vol.part());
    ASSERT_EQ(0, vol.part()->Init());
    EXPECT_EQ(dataStart, vol.part()->GetDataStart());
    EXPECT_EQ(clusterBytes, vol.part()->GetClusterSize());
    FileListPtr list;
    ASSERT_EQ(0, FATUtils::FindFAT32DeletedFiles(vol.part(), list));
    ASSERT_TRUE(list);
    std::map<std::string, Entry> found = ByPath(*list);

    for (const Entry& e : *list) {
        // Neither a label nor anything else takes the root's ID.
        EXPECT_NE(0u, e->GetID()) << e->GetName();
        EXPECT_EQ(std::string::npos, e->GetName().find("System Volume Information"));
        // No file's data reaches past its size or out of the volume.
        if (!e->IsDirectory()) {
            EXPECT_LE(e->GetDataSize(), e->GetFileSize()) << e->GetName();
            for (auto& b : e->GetDataBlocks()) {
                auto* cb = dynamic_cast<KrCommonDataBlock*>(b.get());
                ASSERT_NE(nullptr, cb);
                EXPECT_LE(cb->mOffset + cb->mSize, vol.part()->GetSize());
            }
        }
    }
    EXPECT_EQ(0u, found.count("/empty.txt"));
    EXPECT_EQ(0u, found.count("/latelabel"));

    krtest::TempDir target;
    ASSERT_TRUE(RecoverAsTree(*list, target.path()));

    int deletedChecked = 0;
    for (const ManifestLine& m : ReadManifest(image + ".manifest")) {
        if (m.path.find("System Volume Information") != std::string::npos) {
            EXPECT_EQ(0u, found.count(m.path));
            continue;
        }
        if (m.path.find("RECYCLE") != std::string::npos)
            continue;   // the tree renames the bin; its own test follows
        const std::string path = ExpectedPath(m.path, m.deleted);
        auto it = found.find(path);
        const auto runs = Runs(m.runs);
        // A deleted file whose first cluster a live file took is not listed on FAT16.
        bool reused = false;
        for (const ManifestLine& other : ReadManifest(image + ".manifest"))
            reused = reused || (m.deleted && !other.deleted && other.first == m.first);
        // The fixture pointed this FAT32 entry at a live file's cluster: the
        // volume listing keeps only the live owner of that ID.
        reused = reused || (m.path == "/REUSED.TXT" && !krtest::ReadText(image + ".reused").empty());
        if (reused) {
            EXPECT_TRUE(it == found.end()) << m.path;
            continue;
        }
        ASSERT_TRUE(it != found.end()) << m.path;
        const Entry& e = it->second;
        EXPECT_EQ(m.deleted, e->IsDeleted()) << m.path;
        EXPECT_EQ(m.size, e->GetFileSize()) << m.path;
        EXPECT_EQ(m.mtime, e->GetModifyTime()) << m.path;
        std::vector<uint8_t> recovered = krtest::ReadFileBytes(target.path() + "/T" + path);
        if (runs.size() == 1 || !m.deleted) {
            EXPECT_EQ(m.sha256, Sha256(recovered)) << m.path;
            deletedChecked += m.deleted ? 1 : 0;
        } else {
            // A freed fragmented chain: the first run and the free clusters behind
            // it, up to the next cluster in use (here: the live file after it).
            const uint64_t firstRun = (runs[0].second - runs[0].first + 1) * clusterBytes;
            ASSERT_EQ(firstRun, recovered.size()) << m.path;
            std::vector<uint8_t> original = krtest::ReadFileBytes(sDir + "/src/frag.bin");
            original.resize(firstRun);
            EXPECT_EQ(original, recovered) << m.path;
        }
    }
    EXPECT_GE(deletedChecked, 2);
    EXPECT_EQ(before, krtest::FileDigest(image));
}

INSTANTIATE_TEST_SUITE_P(Images, FATWalkVolume,
                         ::testing::Values(VolumeCase{"f16.img", UP_FAT16}, VolumeCase{"f32.img", UP_FAT32},
                                           VolumeCase{"f32s.img", UP_FAT32}),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) {
                             std::string n = i.param.image;
                             return n.substr(0, n.find('.'));
                         });

// The whole-volume walk of vol into list; false when the volume or the walk fails.
bool WalkedWhole(Volume& vol, FileListPtr& list) {
    return vol.part() != nullptr && vol.part()->Init() == 0 && FATUtils::FindFAT32DeletedFiles(vol.part(), list) == 0 &&
           list;
}

// A folder whose long name is a dot entry's, or nothing, once its
// bidirectional control goes ("..\u202E" cleans to "..") is read like any
// other: it shows as "_", and its deleted file comes back byte for byte in a
// real folder of the target.
struct BidiFolderCase {
    const char* image;
    const char* stored;   // the folder's long name on the disk
};

class FATWalkBidiFolder : public ::testing::TestWithParam<BidiFolderCase> {};

TEST_P(FATWalkBidiFolder, IsReadAndItsDeletedFileRecovered) {
    ASSERT_TRUE(krtest::HavePrograms({"mkfs.fat", "mmd", "mcopy", "mdel"}));
    const std::string dir = krtest::CachedFixture("fat_bidi_folders.sh");
    ASSERT_FALSE(dir.empty());
    const std::string image = dir + "/" + GetParam().image;
    const uint64_t before = krtest::FileDigest(image);

    Volume vol(image, UP_FAT16);
    FileListPtr list;
    ASSERT_TRUE(WalkedWhole(vol, list));
    for (const Entry& e : *list) {
        EXPECT_NE("", e->GetName());
        EXPECT_NE(".", e->GetName());
        EXPECT_NE("..", e->GetName());
    }
    std::map<std::string, Entry> found = ByPath(*list);
    ASSERT_EQ(1u, found.count("/_")) << GetParam().stored;
    EXPECT_TRUE(found["/_"]->IsDirectory());
    ASSERT_EQ(1u, found.count("/_/lost file.bin")) << GetParam().stored;
    EXPECT_TRUE(found["/_/lost file.bin"]->IsDeleted());

    krtest::TempDir target;
    ASSERT_TRUE(RecoverAsTree(*list, target.path()));
    const std::vector<uint8_t> original = krtest::ReadFileBytes(dir + "/lost.bin");
    ASSERT_EQ(108894u, original.size());
    EXPECT_EQ(original, krtest::ReadFileBytes(target.path() + "/T/_/lost file.bin"));
    EXPECT_EQ(before, krtest::FileDigest(image));
}

INSTANTIATE_TEST_SUITE_P(Names, FATWalkBidiFolder,
                         ::testing::Values(BidiFolderCase{"1.img", "..\u202E"}, BidiFolderCase{"2.img", ".\u202E"},
                                           BidiFolderCase{"3.img", "\u202E.."}, BidiFolderCase{"4.img", "\u202E"}),
                         [](const ::testing::TestParamInfo<BidiFolderCase>& i) {
                             return "Image" + std::to_string(i.index + 1);
                         });

// The segment reader walks the folders a directory cluster lists, the real
// "." and ".." aside: those are told by their 8.3 entries, so a folder whose
// long name is stored ".." (8.3 name LONGFO~1) is walked and its deleted file
// found once, byte for byte.
TEST(FATWalkSegments, AFolderWhoseLongNameIsDotsIsWalked) {
    ASSERT_TRUE(krtest::HavePrograms({"mkfs.fat", "mmd", "mcopy", "mdel"}));
    const std::string dir = krtest::CachedFixture("fat_stored_names.sh");
    ASSERT_FALSE(dir.empty());
    const std::string image = dir + "/dots.img";
    const uint64_t before = krtest::FileDigest(image);
    Volume vol(image, UP_FAT16);
    FileListPtr list;
    ASSERT_TRUE(WalkedWhole(vol, list));
    const std::map<std::string, Entry> walked = ByPath(*list);
    ASSERT_EQ(1u, walked.count("/outer"));
    const Entry outer = walked.at("/outer");

    FileListPtr out = boost::make_shared<FileList>();
    ASSERT_EQ(0, FATUtils::SegsToFiles(vol.part(), {outer}, 0, out, 1));
    std::vector<Entry> found;
    for (const Entry& e : *out)
        if (e->GetName() == "three file.bin")
            found.push_back(e);
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(found.front()->IsDeleted());
    const std::vector<uint8_t> original = krtest::ReadFileBytes(dir + "/src/three file.bin");
    std::vector<uint8_t> bytes(original.size());
    ASSERT_EQ(static_cast<int>(bytes.size()), found.front()->ReadData(bytes.data(), 0, bytes.size()));
    EXPECT_EQ(original, bytes);
    EXPECT_EQ(before, krtest::FileDigest(image));
}

TEST_F(FATWalk, MarksFoldersLeadingToDeletedEntries) {
    Volume vol(Img("f16.img"), UP_FAT16);
    ASSERT_EQ(0, vol.part()->Init());
    FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(vol.part(), list);
    std::map<std::string, Entry> found = ByPath(*list);
    ASSERT_TRUE(found.count("/Docs") && found.count("/Keep") && found.count("/Old/Inner"));
    EXPECT_TRUE(found["/Docs"]->IsChecked());
    EXPECT_FALSE(found["/Keep"]->IsChecked());
    EXPECT_TRUE(found["/Old"]->IsDeleted());
    EXPECT_TRUE(found["/Old/Inner"]->IsDeleted());
    EXPECT_EQ(found["/Old/Inner"]->GetID(), found["/Old/Inner/notes from meeting.txt"]->GetParentID());
    EXPECT_TRUE(found.count("/Docs/照片 2019.txt"));
}

// A stop ends the walk of the whole tree before its next folder: stopped
// before it starts, the walk reads nothing, shows its step and clears the flag.
TEST_F(FATWalk, AStopEndsTheWalkWithItsStepShown) {
    for (const VolumeCase c : {VolumeCase{"f16.img", UP_FAT16}, VolumeCase{"f32.img", UP_FAT32}}) {
        SCOPED_TRACE(c.image);
        Volume vol(Img(c.image), c.kind);
        ASSERT_EQ(0, vol.part()->Init());
        g_TaskStatus.SetStopFlag(true);
        FileListPtr list;
        FATUtils::FindFAT32DeletedFiles(vol.part(), list);
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty());
        EXPECT_FALSE(g_TaskStatus.GetStopFlag());
        EXPECT_EQ(g_TaskStatus.GetStatus(), "读取FAT目录结构");
        EXPECT_TRUE(g_TaskStatus.IsInterruptible());
        // Without a stop the same walk lists the volume.
        FATUtils::FindFAT32DeletedFiles(vol.part(), list);
        EXPECT_FALSE(list->empty());
    }
}

TEST_F(FATWalk, Fat32DeletedFileOnReusedClusterIsCorruptedWithoutData) {
    Volume vol(Img("f32.img"), UP_FAT32);
    ASSERT_EQ(0, vol.part()->Init());
    // Within its folder; the whole-volume listing then keeps only the live owner.
    FileListPtr list = FATUtils::ReadDirectory(FATUtils::GetRootDirectory(vol.part()), vol.part(), 0, 0, FileListPtr());
    std::map<std::string, Entry> found = ByPath(*list);
    ASSERT_TRUE(found.count("/eused.txt"));
    const Entry e = found["/eused.txt"];
    EXPECT_TRUE(e->IsDeleted());
    EXPECT_TRUE(e->IsCorrupted());
    EXPECT_EQ(0u, e->GetDataBlockCount());
}

TEST_F(FATWalk, FindsDeletedFat32FolderWhoseClusterLostItsHighHalf) {
    Volume vol(Img("f32s.img"), UP_FAT32);
    ASSERT_EQ(0, vol.part()->Init());
    const uint64_t real = std::stoull(krtest::ReadText(Img("f32s.img.highdir")));
    ASSERT_GT(real, 65536u);
    FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(vol.part(), list);
    std::map<std::string, Entry> found = ByPath(*list);
    ASSERT_TRUE(found.count("/HighDir"));
    EXPECT_EQ(real, found["/HighDir"]->GetID());
    EXPECT_FALSE(found["/HighDir"]->IsCorrupted());
    EXPECT_TRUE(found.count("/HighDir/Second file with a long name.txt"));
}

TEST_F(FATWalk, RecycleBinListsOnlyWhatLeadsToDeletedEntries) {
    {
        Volume vol(Img("f32bin.img"), UP_FAT32);
        ASSERT_EQ(0, vol.part()->Init());
        FileListPtr list = FATUtils::ReadRecycleBin(vol.part());
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty());
    }
    Volume vol(Img("f32.img"), UP_FAT32);
    ASSERT_EQ(0, vol.part()->Init());
    Entry bin = FATUtils::FindRecycleBinDirectory(vol.part());
    ASSERT_TRUE(bin);
    FileListPtr list = FATUtils::ReadRecycleBin(vol.part());
    ASSERT_TRUE(list);
    int deleted = 0;
    std::map<uint64_t, std::string> expected;
    for (const ManifestLine& m : ReadManifest(Img("f32.img.manifest")))
        if (m.deleted && m.path.find("RECYCLE") != std::string::npos)
            expected[m.first] = m.sha256;
    for (const Entry& e : *list) {
        if (e->IsDirectory()) {
            EXPECT_EQ(bin->GetID(), e->GetParentID());
            EXPECT_TRUE(e->IsChecked());
            continue;
        }
        if (!e->IsDeleted())
            continue;
        ++deleted;
        ASSERT_TRUE(expected.count(e->GetID())) << e->GetName();
        EXPECT_EQ(expected[e->GetID()], Sha256(DataOf(e))) << e->GetName();
    }
    EXPECT_EQ(2, deleted);

    // The live pair: the tree gives the "$R" file back the name its "$I" record holds.
    FileListPtr all;
    FATUtils::FindFAT32DeletedFiles(vol.part(), all);
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    for (const Entry& e : *all)
        tree->AddFile(e);
    tree->BuildDirTree();
    bool restored = false;
    for (auto& item : tree->mFileMap)
        restored = restored || item.second->GetName() == "summer.jpeg";
    EXPECT_TRUE(restored);
}

// Damaged images: each patch is applied to a copy in memory and the walk must
// end, list no entry with the root's ID, and keep every file's data within its
// size and the volume.
struct Damage {
    const char* name;
    // (byte offset of the image, bytes) pairs, given the geometry and manifest.
    std::function<std::vector<std::pair<uint64_t, std::vector<uint8_t>>>(uint64_t fatStart, uint64_t rootStart,
                                                                        const std::vector<ManifestLine>&)>
        patch;
};

std::vector<uint8_t> LE(uint64_t v, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

const ManifestLine& Line(const std::vector<ManifestLine>& m, const std::string& path) {
    for (const ManifestLine& l : m)
        if (l.path == path)
            return l;
    static ManifestLine none;
    return none;
}

class FATWalkDamage : public FATWalk, public ::testing::WithParamInterface<Damage> {};

TEST_P(FATWalkDamage, WalkEndsAndDataStaysInBounds) {
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(Img("f16.img"));
    ASSERT_FALSE(bytes.empty());
    const std::vector<ManifestLine> m = ReadManifest(Img("f16.img.manifest"));
    // FAT16 of the fixture: 4 reserved sectors, FATs of 60 sectors, root after both.
    const uint64_t fatStart = 4 * 512;
    const uint64_t rootStart = fatStart + 2 * 60 * 512;
    for (auto& p : GetParam().patch(fatStart, rootStart, m))
        std::copy(p.second.begin(), p.second.end(), bytes.begin() + p.first);
    krtest::MemFATVolume fat(bytes, UP_FAT16);
    ASSERT_EQ(0, fat.part->Init());
    FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(fat.part.get(), list);
    ASSERT_TRUE(list);
    EXPECT_LT(list->size(), 100u);
    for (const Entry& e : *list) {
        EXPECT_NE(0u, e->GetID()) << e->GetName();
        if (e->IsDirectory())
            continue;
        EXPECT_LE(e->GetDataSize(), e->GetFileSize()) << e->GetName();
        for (auto& b : e->GetDataBlocks()) {
            auto* cb = dynamic_cast<KrCommonDataBlock*>(b.get());
            EXPECT_LE(cb->mOffset + cb->mSize, bytes.size()) << e->GetName();
        }
    }
}

// Offset in the root of the 32-byte short entry whose name bytes start with text.
uint64_t RootEntry(const std::vector<uint8_t>& img, uint64_t rootStart, const std::string& text) {
    for (uint64_t at = rootStart; at < rootStart + 512 * 32; at += 32)
        if (std::equal(text.begin(), text.end(), img.begin() + at,
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            return at;
    return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FATWalkDamage,
    ::testing::Values(
        // The live file's last cluster points back at its first.
        Damage{"ChainLoop",
               [](uint64_t fat, uint64_t, const std::vector<ManifestLine>& m) {
                   const auto r = Runs(Line(m, "/Keep/live.txt").runs);
                   return std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
                       {fat + 2 * r[0].second, LE(r[0].first, 2)}};
               }},
        // A chain that leaves the volume.
        Damage{"ChainOutOfRange",
               [](uint64_t fat, uint64_t, const std::vector<ManifestLine>& m) {
                   const auto r = Runs(Line(m, "/Keep/live.txt").runs);
                   return std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{{fat + 2 * r[0].first, LE(0xFFEE, 2)}};
               }},
        // A live file whose size claims 4 GiB.
        Damage{"HugeSize",
               [](uint64_t, uint64_t root, const std::vector<ManifestLine>&) {
                   std::vector<uint8_t> img = krtest::ReadFileBytes(FATWalk::sDirPublic() + "/f16.img");
                   return std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
                       {RootEntry(img, root, "Y       BIN") + 28, LE(0xFFFFFFFF, 4)}};
               }},
        // A file entry of a folder turned into a folder at the folder's own cluster.
        Damage{"FolderContainsItself", [](uint64_t, uint64_t root, const std::vector<ManifestLine>&) {
                   std::vector<uint8_t> img = krtest::ReadFileBytes(FATWalk::sDirPublic() + "/f16.img");
                   const uint64_t keep = RootEntry(img, root, "KEEP       ");
                   const uint32_t cluster = img[keep + 26] | (img[keep + 27] << 8);
                   const uint64_t entry = root + 512 * 32 + (cluster - 2) * 2048 + 64;   // after "." and ".."
                   return std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
                       {entry + 11, std::vector<uint8_t>{0x10}}, {entry + 26, LE(cluster, 2)}, {entry + 28, LE(0, 4)}};
               }}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A device that fails every read of the directory area, after leaving stale
// directory bytes in the caller's buffer.
struct StaleState {
    std::vector<uint8_t> bytes;
    uint64_t failFrom;
};
StaleState* gStale = nullptr;

int StaleRead(disk_record*, void* buffer, uint32_t count, uint64_t offset) {
    if (offset + count > gStale->bytes.size())
        return -1;
    std::memcpy(buffer, gStale->bytes.data() + offset, count);
    return offset + count > gStale->failFrom ? -1 : static_cast<int>(count);
}

TEST_F(FATWalk, FailedDirectoryReadIsNotParsed) {
    StaleState state{krtest::ReadFileBytes(Img("f16.img")), 4 * 512 + 2 * 60 * 512};
    ASSERT_FALSE(state.bytes.empty());
    gStale = &state;
    krtest::MemFATVolume fat(state.bytes, UP_FAT16, STATUS_PRIM, StaleRead);
    ASSERT_EQ(0, fat.part->Init());
    FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(fat.part.get(), list);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    gStale = nullptr;
}

}  // namespace

namespace {

// FRAG.BIN's deleted entry pointed at the first cluster of a live file in
// another folder: on FAT16 the entry is dropped, not listed with that data.
TEST_F(FATWalk, Fat16DeletedFileOnReusedClusterIsDropped) {
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(Img("f16.img"));
    const std::vector<ManifestLine> m = ReadManifest(Img("f16.img.manifest"));
    const uint32_t live = Line(m, "/Keep/live.txt").first;
    ASSERT_NE(0u, live);
    // FAT16 of the fixture: 4 reserved sectors, FATs of 60 sectors, root after both.
    const uint64_t entry = RootEntry(bytes, 4 * 512 + 2 * 60 * 512, "\xE5RAG    BIN");
    ASSERT_NE(0u, entry);
    const std::vector<uint8_t> first = LE(live, 2);
    std::copy(first.begin(), first.end(), bytes.begin() + entry + 26);
    krtest::MemFATVolume fat(bytes, UP_FAT16);
    ASSERT_EQ(0, fat.part->Init());
    FileListPtr root = FATUtils::ReadDirectory(FATUtils::GetRootDirectory(fat.part.get()), fat.part.get(), 0, 0,
                                               FileListPtr());
    ASSERT_FALSE(root->empty());
    for (const Entry& e : *root) EXPECT_NE(live, e->GetID()) << e->GetName();
}

// Hand-made FAT32 volumes: what the tools never leave behind.
Entry Named(const FileList& list, const std::string& name) {
    for (const Entry& e : list)
        if (e->GetName() == name)
            return e;
    return Entry();
}

// The whole-volume walk of a hand-made volume, which stays open with the list.
struct HandWalk {
    explicit HandWalk(const krtest::HandFAT32& v) : fat(v.bytes) {
        EXPECT_EQ(0, fat.part->Init());
        FATUtils::FindFAT32DeletedFiles(fat.part.get(), list);
    }
    krtest::MemFATVolume fat;
    FileListPtr list;
};

// A deleted folder whose entries were never marked: they are deleted too.
TEST(FATWalkHand, EntriesOfADeletedFolderAreDeleted) {
    krtest::HandFAT32 v(64);
    v.Put(2, 0, "\xE5OLDER     ", 0x10, 3);
    krtest::DirHead(v.bytes, v.At(3), 3, 0);
    v.Put(3, 2, "NOTE    TXT", 0x20, 4, 100);
    HandWalk walk(v);
    const Entry note = Named(*walk.list, "note.txt");
    ASSERT_TRUE(note);
    EXPECT_EQ(3u, note->GetParentID());
    EXPECT_TRUE(note->IsDeleted());
}

// An emptied recycle bin: a deleted folder in it keeps its deleted file,
// though no entry below it leads to a deleted entry of its own.
TEST(FATWalkHand, DeletedFolderInsideAnEmptiedBinKeepsItsFiles) {
    krtest::HandFAT32 v(64);
    v.Put(2, 0, "RECYCLER   ", 0x10, 3);
    krtest::DirHead(v.bytes, v.At(3), 3, 0);
    v.Link(3, v.kEnd);
    v.Put(3, 2, "S-1-5-~1   ", 0x10, 4);
    krtest::DirHead(v.bytes, v.At(4), 4, 3);
    v.Link(4, v.kEnd);
    v.Put(4, 2, "\xE5" "AB12CD   ", 0x10, 5);
    krtest::DirHead(v.bytes, v.At(5), 5, 4);
    v.Put(5, 2, "\xE5HOTO   JPG", 0x20, 6, 300);
    krtest::MemFATVolume fat(v.bytes);
    ASSERT_EQ(0, fat.part->Init());
    FileListPtr list = FATUtils::ReadRecycleBin(fat.part.get());
    ASSERT_TRUE(list);
    const Entry folder = Named(*list, "ab12cd");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->IsDeleted());
    const Entry photo = Named(*list, "hoto.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(5u, photo->GetParentID());
}

// A deleted folder whose entry lost the high half of its cluster (4 in
// cluster 100, in use by a live file): of the two clusters it may lie in
// whose ".." is the root, the one whose "." has the folder's creation time
// is taken, not the first.
TEST(FATWalkHand, HighHalfSearchTakesTheHeadWithTheFoldersCreationTime) {
    const uint32_t low = 100, decoy = low + 65536, real = low + 2 * 65536;
    krtest::HandFAT32 v(real + 28);
    v.Put(2, 0, "FILL    BIN", 0x20, low - 1, 1024);
    v.Link(low - 1, low);
    v.Link(low, v.kEnd);
    v.Put(2, 1, "\xE5IGHDIR    ", 0x10, low);
    krtest::DirHead(v.bytes, v.At(decoy), decoy, 0);
    krtest::PutLE32(v.bytes, v.At(decoy) + 14, 11u << 11, 2);   // created at 11:00, not 10:00
    krtest::DirHead(v.bytes, v.At(real), real, 0);
    v.Put(real, 2, "\xE5N      TXT", 0x20, real + 1, 100);
    HandWalk walk(v);
    const Entry folder = Named(*walk.list, "ighdir");
    ASSERT_TRUE(folder);
    EXPECT_EQ(real, folder->GetID());
    EXPECT_FALSE(folder->IsCorrupted());
    const Entry inner = Named(*walk.list, "n.txt");
    ASSERT_TRUE(inner);
    EXPECT_EQ(real, inner->GetParentID());
}

}  // namespace
