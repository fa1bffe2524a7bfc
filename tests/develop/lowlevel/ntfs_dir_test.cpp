// Directory walks against what ntfsls lists for the same folders, positions
// and resumes, and damaged indexes.
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ntfstest::DirCollector;
using ntfstest::Volume;

// Ten-character names: their index entries are 104 bytes long.
std::string ManyName(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "entry%05d", i);
    return b;
}

struct Fixture {
    std::string path;
    Bytes bytes;
    uint64_t smallNo = 0, manyNo = 0, fileNo = 0;
};

// Root: 150 files, a hidden system "$RECYCLE.BIN", folders "small" (two
// files, no index allocation) and "many" (200 files, 20 of them deleted).
const Fixture& Image() {
    static krtest::TempDir* dir = new krtest::TempDir();
    static Fixture f;
    static bool made = false;
    if (made) return f;
    made = true;
    const std::string path = dir->file("d.img");
    if (!ntfstest::MakeImage(path, 32, 4096, "DIRS")) return f;
    {
        ntfstest::Writer w(path);
        bool ok = w.ok() && w.MakeFolder("$RECYCLE.BIN",
                                         static_cast<FILE_ATTR_FLAGS>(FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM)) &&
                  w.MakeFolder("small") && w.MakeFolder("many");
        for (int i = 0; ok && i < 150; ++i) ok = w.WriteFile("file" + std::to_string(i) + ".txt", Bytes(10, 'x'), false);
        ok = ok && w.WriteFile("a.txt", Bytes(5, 'a'), false, "/small") &&
             w.WriteFile("b.txt", Bytes(5, 'b'), false, "/small");
        for (int i = 0; ok && i < 200; ++i) ok = w.WriteFile(ManyName(i), Bytes(1, 'm'), false, "/many");
        for (int i = 180; ok && i < 200; ++i) ok = w.Delete("/many", ManyName(i));
        if (!ok) return f;
    }
    for (const auto& e : ntfstest::NtfsLs(path)) {
        if (e.second == "small") f.smallNo = e.first;
        if (e.second == "many") f.manyNo = e.first;
        if (e.second == "file7.txt") f.fileNo = e.first;
    }
    f.path = path;
    f.bytes = krtest::ReadFileBytes(path);
    return f;
}

class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ntfstest::HaveNtfsTools()) << "ntfs-3g tools missing: run tools/install-deps.sh";
        fx = &Image();
        ASSERT_TRUE(!fx->bytes.empty() && fx->smallNo && fx->manyNo) << "fixture failed";
        digest = krtest::FileDigest(fx->path);
        v.reset(new Volume(fx->bytes, 0, fx->bytes.size()));
        ASSERT_NE(v->Mount(), nullptr);
    }
    void TearDown() override {
        for (ntfs_inode* ni : open) ntfs_inode_close(ni);
        v.reset();
        if (fx && !fx->path.empty()) {
            EXPECT_EQ(krtest::FileDigest(fx->path), digest);
        }
    }
    ntfs_inode* Inode(uint64_t no) {
        ntfs_inode* ni = ntfs_inode_open(v->vol(), no);
        if (ni) open.push_back(ni);
        return ni;
    }
    // The whole walk from pos; the result and the entries.
    int Walk(ntfs_inode* dir, s64* pos, DirCollector* c) {
        return krntfs::NTFSReadDir(dir, pos, c, DirCollector::Fill);
    }
    s64 EndPosition(ntfs_inode* dir) {
        ntfs_attr* ia = ntfs_attr_open(dir, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4);
        s64 size = ia ? ia->data_size : 0;
        if (ia) ntfs_attr_close(ia);
        return v->vol()->mft_record_size + size;
    }
    const Fixture* fx = nullptr;
    std::unique_ptr<Volume> v;
    std::vector<ntfs_inode*> open;
    uint64_t digest = 0;
};

TEST_F(DirTest, WalkListsWhatNtfslsLists) {
    for (const char* folder : {"/", "/small", "/many"}) {
        const uint64_t no = std::string(folder) == "/" ? static_cast<uint64_t>(FILE_root)
                            : std::string(folder) == "/small" ? fx->smallNo : fx->manyNo;
        ntfs_inode* dir = Inode(no);
        ASSERT_NE(dir, nullptr) << folder;
        DirCollector c;
        s64 pos = 0;
        ASSERT_EQ(Walk(dir, &pos, &c), 0) << folder;
        EXPECT_EQ(pos, EndPosition(dir)) << folder;
        std::vector<std::pair<uint64_t, std::string>> ours;
        for (const auto& e : c.entries) ours.emplace_back(MREF(e.mref), e.name);
        EXPECT_EQ(ours, ntfstest::NtfsLs(fx->path, folder)) << folder;
        // "." and ".." first, then positions grow; no entry is the root itself.
        ASSERT_GE(c.entries.size(), 2u);
        EXPECT_EQ(c.entries[0].pos, 0);
        EXPECT_EQ(c.entries[1].pos, 1);
        for (size_t i = 2; i < c.entries.size(); ++i) {
            EXPECT_GT(c.entries[i].pos, c.entries[i - 1].pos) << folder << " " << c.entries[i].name;
            EXPECT_NE(MREF(c.entries[i].mref), static_cast<uint64_t>(FILE_root));
        }
    }
}

TEST_F(DirTest, HidesNothingAndTypesEntries) {
    ntfs_inode* root = Inode(FILE_root);
    ASSERT_NE(root, nullptr);
    DirCollector c;
    s64 pos = 2;
    ASSERT_EQ(Walk(root, &pos, &c), 0);
    std::map<std::string, unsigned> type;
    for (const auto& e : c.entries) type[e.name] = e.type;
    EXPECT_EQ(type.count("."), 0u);
    EXPECT_EQ(type.count(".."), 0u);
    EXPECT_EQ(type["$RECYCLE.BIN"], static_cast<unsigned>(NTFS_DT_DIR));
    EXPECT_EQ(type["$MFT"], static_cast<unsigned>(NTFS_DT_REG));
    EXPECT_EQ(type["$Extend"], static_cast<unsigned>(NTFS_DT_DIR));
    EXPECT_EQ(type["small"], static_cast<unsigned>(NTFS_DT_DIR));
    EXPECT_EQ(type["file7.txt"], static_cast<unsigned>(NTFS_DT_REG));
}

TEST_F(DirTest, StopsOnRequestAndResumesAtThatEntry) {
    ntfs_inode* root = Inode(FILE_root);
    ASSERT_NE(root, nullptr);
    DirCollector all;
    s64 pos = 0;
    ASSERT_EQ(Walk(root, &pos, &all), 0);
    ASSERT_GT(all.entries.size(), 120u);
    // Stop in the index root (3rd entry) and deep in the allocation.
    for (size_t stop : {size_t(1), size_t(3), size_t(100)}) {
        DirCollector part;
        part.stopAt = stop;
        s64 p = 0;
        ASSERT_EQ(Walk(root, &p, &part), 0) << stop;
        ASSERT_EQ(part.entries.size(), stop);
        EXPECT_EQ(p, all.entries[stop - 1].pos) << stop;
        DirCollector rest;
        ASSERT_EQ(Walk(root, &p, &rest), 0) << stop;
        ASSERT_EQ(rest.entries.size(), all.entries.size() - stop + 1) << stop;
        EXPECT_EQ(rest.entries.front().name, all.entries[stop - 1].name) << stop;
        EXPECT_EQ(rest.entries.back().name, all.entries.back().name) << stop;
    }
    // A position past the end ends at once.
    DirCollector none;
    s64 end = EndPosition(root);
    EXPECT_EQ(Walk(root, &end, &none), 0);
    EXPECT_TRUE(none.entries.empty());
}

TEST_F(DirTest, SmallFolderEndsAtTheRecordSize) {
    ntfs_inode* small = Inode(fx->smallNo);
    ASSERT_NE(small, nullptr);
    DirCollector c;
    s64 pos = 0;
    ASSERT_EQ(Walk(small, &pos, &c), 0);
    EXPECT_EQ(pos, static_cast<s64>(v->vol()->mft_record_size));
    ASSERT_EQ(c.entries.size(), 4u);
    EXPECT_EQ(MREF(c.entries[1].mref), static_cast<uint64_t>(FILE_root)) << "the parent of small";
    EXPECT_EQ(c.entries[2].name, "a.txt");
    EXPECT_EQ(c.entries[3].name, "b.txt");
}

TEST_F(DirTest, RefusesBadCalls) {
    ntfs_inode* file = Inode(fx->fileNo);
    ASSERT_NE(file, nullptr);
    DirCollector c;
    s64 pos = 0;
    errno = 0;
    EXPECT_EQ(Walk(file, &pos, &c), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(krntfs::NTFSReadDir(nullptr, &pos, &c, DirCollector::Fill), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(krntfs::NTFSReadDir(file, nullptr, &c, DirCollector::Fill), -1);
    EXPECT_EQ(krntfs::NTFSReadDir(file, &pos, &c, nullptr), -1);
}

// Damage to the in-memory index root of "small": the walk fails, never loops.
TEST_F(DirTest, DamagedIndexRootFailsTheWalk) {
    struct Row {
        const char* what;
        size_t offset;   // from the index root value
        int bytes;
        uint64_t value;
    };
    // Value layout: block size at 8, header at 16 (entries offset, index
    // length), first entry at 16 + 16 = 32 (length at +8, key length at +10).
    const Row rows[] = {
        {"entry length 0", 32 + 8, 2, 0},
        {"entry length past the index", 32 + 8, 2, 0x1000},
        {"entry length not 8-aligned", 32 + 8, 2, 0x61},
        {"key longer than the entry", 32 + 10, 2, 0x200},
        // "a.txt": key 66 + 10 bytes, entry 96; 6 units reach past the key but not the entry.
        {"name length past the key", 32 + 16 + 64, 1, 6},
        {"index length past the value", 16 + 4, 4, 0x10000},
        {"entries offset past the index", 16 + 0, 4, 0x1000},
        {"index block size 1 MiB", 8, 4, 1 << 20},
        {"index block size not a power of two", 8, 4, 3000},
    };
    for (const Row& r : rows) {
        ntfs_inode* small = Inode(fx->smallNo);
        ASSERT_NE(small, nullptr);
        ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(small, nullptr);
        ASSERT_EQ(ntfs_attr_lookup(AT_INDEX_ROOT, NTFS_INDEX_I30, 4, CASE_SENSITIVE, 0, nullptr, 0, ctx), 0);
        uint8_t* value = reinterpret_cast<uint8_t*>(ctx->attr) + le16_to_cpu(ctx->attr->value_offset);
        for (int i = 0; i < r.bytes; ++i) value[r.offset + i] = static_cast<uint8_t>(r.value >> (8 * i));
        ntfs_attr_put_search_ctx(ctx);
        DirCollector c;
        s64 pos = 2;
        errno = 0;
        EXPECT_EQ(Walk(small, &pos, &c), -1) << r.what;
        EXPECT_EQ(errno, EIO) << r.what;
        EXPECT_EQ(pos, 2) << r.what << ": the position is kept";
        // Closed unsynced: the damage stays in memory.
        open.pop_back();
        NInoClearDirty(small);
        ntfs_inode_close(small);
    }
}

// Index blocks damaged on disk: the walk delivers what precedes the damage,
// then fails.
TEST_F(DirTest, DamagedIndexBlockFailsTheWalk) {
    // The first run of the root's index allocation.
    const Bytes& good = fx->bytes;
    const size_t ia = ntfstest::FindAttribute(good, FILE_root, 0xA0);
    ASSERT_NE(ia, 0u);
    const size_t mp = ia + ntfstest::LE(good, ia + 32, 2);
    const int lenBytes = good[mp] & 0x0F, lcnBytes = good[mp] >> 4;
    const uint64_t lcn = ntfstest::LE(good, mp + 1 + lenBytes, lcnBytes);
    const size_t block = static_cast<size_t>(lcn * 4096);
    ASSERT_EQ(std::string(good.begin() + block, good.begin() + block + 4), "INDX");
    const size_t firstEntry = block + 24 + ntfstest::LE(good, block + 24, 4);
    struct Row {
        const char* what;
        size_t at;
        int bytes;
        uint64_t value;
    };
    const Row rows[] = {
        {"entry length 0", firstEntry + 8, 2, 0},
        {"block VCN", block + 16, 8, 77},
        {"block size", block + 24 + 8, 4, 100},
        {"index length past the block", block + 24 + 4, 4, 0x2000},
        {"torn sector", block + 510, 1, 0x55},
    };
    for (const Row& r : rows) {
        Bytes b = good;
        ntfstest::PutLE(b, r.at, r.value, r.bytes);
        Volume dv(b, 0, b.size());
        ASSERT_NE(dv.Mount(), nullptr) << r.what;
        ntfs_inode* root = ntfs_inode_open(dv.vol(), FILE_root);
        ASSERT_NE(root, nullptr) << r.what;
        DirCollector c;
        s64 pos = 0;
        errno = 0;
        EXPECT_EQ(krntfs::NTFSReadDir(root, &pos, &c, DirCollector::Fill), -1) << r.what;
        EXPECT_EQ(errno, EIO) << r.what;
        EXPECT_GE(c.entries.size(), 2u) << r.what;
        ntfs_inode_close(root);
    }
}

// An index allocation claiming more bytes than the volume holds is refused at
// once by both walks instead of being stepped through block by block.
TEST_F(DirTest, AllocationLargerThanTheVolumeFailsAtOnce) {
    const Bytes& good = fx->bytes;
    const size_t ia = ntfstest::FindAttribute(good, FILE_root, 0xA0);
    ASSERT_NE(ia, 0u);
    Bytes b = good;
    const uint64_t huge = uint64_t(1) << 44;   // 16 TiB on a 32 MiB volume
    for (size_t field : {40u, 48u, 56u})        // allocated, data and initialised size
        ntfstest::PutLE(b, ia + field, huge, 8);
    Volume dv(b, 0, b.size());
    ASSERT_NE(dv.Mount(), nullptr);
    ntfs_inode* root = ntfs_inode_open(dv.vol(), FILE_root);
    ASSERT_NE(root, nullptr);
    for (auto walk : {krntfs::NTFSReadDir, krntfs::NTFSReadDeletedDir}) {
        DirCollector c;
        s64 pos = 0;
        errno = 0;
        EXPECT_EQ(walk(root, &pos, &c, DirCollector::Fill), -1);
        EXPECT_EQ(errno, EIO);
    }
    ntfs_inode_close(root);
}

TEST_F(DirTest, SlackWalkFindsLiveAndLeftOverEntries) {
    ntfs_inode* many = Inode(fx->manyNo);
    ASSERT_NE(many, nullptr);
    DirCollector c;
    s64 pos = 2;
    ASSERT_EQ(krntfs::NTFSReadDeletedDir(many, &pos, &c, DirCollector::Fill), 0);
    EXPECT_EQ(pos, EndPosition(many));
    std::set<std::string> seen;
    for (const auto& e : c.entries) seen.insert(e.name);
    // Leaf entries sit on the 104-byte grid and are all found; entries of an
    // inner block carry a sub-node VCN (112 bytes), so there the fixed steps
    // land inside entries and hand over whatever names the bytes spell.
    std::set<std::string> live;
    for (const auto& e : ntfstest::NtfsLs(fx->path, "/many"))
        if (e.second != "." && e.second != "..") live.insert(e.second);
    ASSERT_EQ(live.size(), 180u);
    size_t liveSeen = 0;
    for (const std::string& n : live) liveSeen += seen.count(n);
    EXPECT_GE(liveSeen, 150u);
    size_t deletedSeen = 0;
    for (int i = 180; i < 200; ++i) deletedSeen += seen.count(ManyName(i));
    // The deleted names lie past the index length of their blocks, in the
    // slack up to the allocated size: most of them are found there.
    EXPECT_GE(deletedSeen, 10u) << "the deleted entries survive in the blocks' slack";
}

}  // namespace
