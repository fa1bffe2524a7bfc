// Attribute reads against what ntfscat prints for the same files: plain,
// sparse and compressed values, and multi-sector-protected records.
#include <cerrno>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/ntfs_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ntfstest::Volume;

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Four 64 KiB compression blocks (at 4 KiB clusters): text that compresses,
// random bytes stored as they are, zeros left sparse, and a short text tail.
Bytes CompressibleMix() {
    Bytes b;
    for (int i = 0; b.size() < 65536; ++i) {
        std::string line = "line " + std::to_string(i % 97) + " of a text that compresses well\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(65536);
    Bytes r = Pattern(65536, 99);
    b.insert(b.end(), r.begin(), r.end());
    b.resize(b.size() + 65536, 0);
    for (int i = 0; i < 30000; ++i) b.push_back(static_cast<uint8_t>("abcabcabd"[i % 9]));
    return b;
}

// Three 64 KiB compression blocks: text that compresses, random bytes stored
// as they are, and a compressible tail. The tail's few clusters follow the
// stored block's on disk, so one run holds both.
Bytes StoredThenPackedTail() {
    Bytes b = CompressibleMix();
    b.resize(2 * 65536);
    b.insert(b.end(), b.begin(), b.begin() + 40000);
    return b;
}

struct Fixture {
    std::string path;
    Bytes bytes;
    std::map<std::string, uint64_t> inode;
    std::map<std::string, Bytes> content;   // from ntfscat
};

const char* const kFiles[] = {"small.txt", "medium.bin", "big.bin", "packed.bin", "hole.bin", "gap.bin", "tail.bin"};

// Data, a hole of several clusters at every cluster size, data.
const s64 kGapSecond = 3 << 20;
const s64 kGapSize = kGapSecond + 5000;

const Fixture& FixtureFor(int cluster) {
    static krtest::TempDir* dir = new krtest::TempDir();
    static std::map<int, Fixture> made;
    auto it = made.find(cluster);
    if (it != made.end()) return it->second;
    Fixture f;
    f.path = dir->file("a" + std::to_string(cluster) + ".img");
    const std::string small = dir->file("small.txt"), medium = dir->file("medium.bin"), big = dir->file("big.bin");
    Bytes text(100);   // every byte different, so a read at an offset shows where it read
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(' ' + i % 95);
    krtest::WriteFileBytes(small, text);
    krtest::WriteFileBytes(medium, Pattern(100000, 1));
    krtest::WriteFileBytes(big, Pattern(3 << 20, 2));
    if (ntfstest::MakeImage(f.path, cluster == 65536 ? 64 : 32, cluster, "READ", {small, medium, big})) {
        ntfstest::Writer w(f.path);
        bool ok = w.ok() && w.MakeSparse("hole.bin", 20 << 20);
        ok = ok && w.WritePieces("gap.bin", kGapSize, {{0, Pattern(70000, 5)}, {kGapSecond, Pattern(5000, 6)}});
        // The library compresses only with clusters up to 4 KiB.
        if (ok && cluster <= 4096) ok = w.WriteFile("packed.bin", CompressibleMix(), true);
        if (ok && cluster <= 4096) ok = w.WriteFile("tail.bin", StoredThenPackedTail(), true);
        if (!ok) return made[cluster] = Fixture();
    }
    for (const auto& e : ntfstest::NtfsLs(f.path)) f.inode[e.second] = e.first;
    for (const char* name : kFiles)
        if (f.inode.count(name)) f.content[name] = ntfstest::NtfsCat(f.path, name);
    f.bytes = krtest::ReadFileBytes(f.path);
    return made[cluster] = f;
}

class AttrReadTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ntfstest::HaveNtfsTools()) << "ntfs-3g tools missing: run tools/install-deps.sh";
        fx = &FixtureFor(GetParam());
        ASSERT_TRUE(!fx->bytes.empty()) << "fixture failed";
        digest = krtest::FileDigest(fx->path);
        v.reset(new Volume(fx->bytes, 0, fx->bytes.size()));
        ASSERT_NE(v->Mount(), nullptr);
    }
    void TearDown() override {
        v.reset();
        if (fx && !fx->bytes.empty()) {
            EXPECT_EQ(krtest::FileDigest(fx->path), digest);
        }
    }
    // Opens a file's unnamed $DATA; both closed by the test's Close.
    ntfs_attr* Open(const std::string& name) {
        auto it = fx->inode.find(name);
        if (it == fx->inode.end()) return nullptr;
        ni = ntfs_inode_open(v->vol(), it->second);
        return ni ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
    }
    void Close(ntfs_attr* na) {
        if (na) ntfs_attr_close(na);
        if (ni) ntfs_inode_close(ni);
        ni = nullptr;
    }
    const Fixture* fx = nullptr;
    std::unique_ptr<Volume> v;
    ntfs_inode* ni = nullptr;
    uint64_t digest = 0;
};

TEST_P(AttrReadTest, ReadsWhatNtfscatPrints) {
    for (const char* name : kFiles) {
        auto it = fx->content.find(name);
        if (it == fx->content.end()) continue;   // no compressed file at 64 KiB clusters
        const Bytes& expected = it->second;
        ntfs_attr* na = Open(name);
        ASSERT_NE(na, nullptr) << name;
        ASSERT_EQ(na->data_size, static_cast<s64>(expected.size())) << name;
        Bytes all(expected.size() + 100, 0xEE);
        ASSERT_EQ(krntfs::NTFSAttrPRead(na, 0, static_cast<s64>(all.size()), all.data()),
                  static_cast<s64>(expected.size()))
            << name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.begin())) << name;
        // Pieces across cluster and compression-block edges, and past the end.
        const s64 size = static_cast<s64>(expected.size());
        const s64 pieces[][2] = {{1, 10}, {4095, 3}, {65530, 20}, {65536 + 100, 70000}, {size - 5, 10}, {size, 1}};
        for (const auto& p : pieces) {
            if (p[0] > size) continue;
            Bytes got(static_cast<size_t>(p[1]), 0xEE);
            const s64 want = std::min(p[1], size - p[0]);
            ASSERT_EQ(krntfs::NTFSAttrPRead(na, p[0], p[1], got.data()), want) << name << " at " << p[0];
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, expected.begin() + p[0])) << name << " at " << p[0];
        }
        Close(na);
    }
}

// The reads above meet the paths these files were made for: a hole between
// written data (not the zeros past the initialised size), and a stored
// compression block whose run goes on into the compressed block after it.
TEST_P(AttrReadTest, FilesHaveTheShapesTheReadsNeed) {
    ntfs_attr* na = Open("gap.bin");
    ASSERT_NE(na, nullptr);
    ASSERT_EQ(ntfs_attr_map_whole_runlist(na), 0);
    EXPECT_EQ(na->initialized_size, na->data_size);
    bool dataHoleData = false;
    for (runlist_element* rl = na->rl; rl->length && rl[1].length && rl[2].length; ++rl)
        dataHoleData |= rl->lcn >= 0 && rl[1].lcn == LCN_HOLE && rl[2].lcn >= 0;
    EXPECT_TRUE(dataHoleData);
    Close(na);
    if (GetParam() > 4096) return;
    na = Open("tail.bin");
    ASSERT_NE(na, nullptr);
    ASSERT_EQ(ntfs_attr_map_whole_runlist(na), 0);
    const uint8_t bits = v->vol()->cluster_size_bits;
    const VCN tailStart = (2 * 65536) >> bits;
    runlist_element* rl = ntfs_attr_find_vcn(na, tailStart - 1);
    ASSERT_NE(rl, nullptr);
    EXPECT_GE(rl->lcn, 0);
    EXPECT_GT(rl->vcn + rl->length, tailStart) << "the stored block's run goes on into the compressed tail";
    EXPECT_LT(rl->vcn + rl->length, tailStart + 16) << "the tail is compressed";
    Close(na);
}

TEST_P(AttrReadTest, CompressedFileReadsAsWritten) {
    if (GetParam() > 4096) {
        // NTFS compresses only with clusters up to 4 KiB: the writer gets no compressed file.
        EXPECT_EQ(fx->content.count("packed.bin"), 0u);
        return;
    }
    ASSERT_EQ(fx->content.count("packed.bin"), 1u);
    EXPECT_EQ(fx->content.at("packed.bin"), CompressibleMix()) << "ntfscat and the writer agree";
    ntfs_attr* na = Open("packed.bin");
    ASSERT_NE(na, nullptr);
    EXPECT_TRUE(krntfs::NTFSInodeFlags(ni) & FILE_ATTR_COMPRESSED);
    // Flag bits the library's enum does not know are kept as they are.
    const uint32_t onDisk = 0xFA000000u | krntfs::NTFSInodeFlags(ni);
    krntfs::NTFSSetInodeFlags(ni, onDisk);
    EXPECT_LT(na->compressed_size, na->data_size) << "some blocks were stored compressed";
    // Byte by byte reads in a compressed block go through the same path.
    const Bytes mix = CompressibleMix();
    for (s64 pos : {0, 1, 4095, 4096, 65535, 70000, 131072 + 5, 196608 + 29999}) {
        uint8_t c = 0xEE;
        ASSERT_EQ(krntfs::ntfs_compressed_attr_pread(na, pos, 1, &c), 1) << pos;
        EXPECT_EQ(c, mix[static_cast<size_t>(pos)]) << pos;
    }
    // Sizes and the compressed mark are restored after every read.
    EXPECT_EQ(na->data_size, static_cast<s64>(mix.size()));
    EXPECT_EQ(krntfs::NTFSInodeFlags(ni), onDisk);
    Close(na);
}

TEST_P(AttrReadTest, ZerosPastTheInitializedSizeAndNothingPastTheData) {
    ntfs_attr* na = Open("medium.bin");
    ASSERT_NE(na, nullptr);
    const Bytes& expected = fx->content.at("medium.bin");
    na->initialized_size = 5000;
    Bytes got(10000, 0xEE);
    ASSERT_EQ(krntfs::NTFSAttrPRead(na, 0, 10000, got.data()), 10000);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5000, expected.begin()));
    EXPECT_EQ(std::count(got.begin() + 5000, got.end(), 0), 5000);
    std::fill(got.begin(), got.end(), 0xEE);
    ASSERT_EQ(krntfs::NTFSAttrPRead(na, 6000, 10000, got.data()), 10000);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), 10000);
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, na->data_size, 10, got.data()), 0);
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, na->data_size + 4096, 10, got.data()), 0);
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, 0, 0, got.data()), 0);
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, -1, 10, got.data()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, 0, 10, nullptr), -1);
    // An inode marked compressed over a plain attribute still reads plainly,
    // and so does one with flag bits the library's enum does not know.
    na->initialized_size = na->data_size;
    for (uint32_t flags : {0x0820u, 0xFA000020u}) {
        krntfs::NTFSSetInodeFlags(ni, flags);
        std::fill(got.begin(), got.end(), 0xEE);
        ASSERT_EQ(krntfs::NTFSAttrPRead(na, 0, 10000, got.data()), 10000);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    }
    // An encrypted file is refused.
    krntfs::NTFSSetInodeFlags(ni, 0xFA004020u);
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, 0, 10, got.data()), -1);
    EXPECT_EQ(errno, EACCES);
    Close(na);
}

TEST_P(AttrReadTest, DamagedRunsGiveWhatWasReadOrAnError) {
    ntfs_attr* na = Open("big.bin");
    ASSERT_NE(na, nullptr);
    ASSERT_EQ(ntfs_attr_map_whole_runlist(na), 0);
    const Bytes& expected = fx->content.at("big.bin");
    // A run list whose second run is damaged: the read returns the first
    // cluster, and a read that starts in the damage fails.
    const s64 clusters = na->allocated_size >> v->vol()->cluster_size_bits;
    const s64 cluster = v->vol()->cluster_size;
    auto* rl = static_cast<runlist_element*>(std::malloc(4096));
    rl[0] = {0, na->rl[0].lcn, 1};
    rl[1] = {1, -5, clusters - 1};
    rl[2] = {clusters, LCN_ENOENT, 0};
    std::free(na->rl);
    na->rl = rl;
    Bytes got(static_cast<size_t>(na->data_size));
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, 0, na->data_size, got.data()), cluster);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + cluster, expected.begin()));
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, cluster, 10, got.data()), -1);
    EXPECT_EQ(errno, EIO);
    // An LCN so large that its byte offset overflows.
    rl[0].lcn = INT64_MAX / 2;
    uint8_t b[16];
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrPRead(na, 0, 16, b), -1);
    EXPECT_EQ(errno, EIO);
    ntfs_attr_close(na);
    // The run list was damaged in memory only: drop the inode unsynced.
    ntfs_inode_close(ni);
    ni = nullptr;
}

TEST_P(AttrReadTest, WholeValuesAndTheirCap) {
    auto it = fx->inode.find("medium.bin");
    ASSERT_NE(it, fx->inode.end());
    ni = ntfs_inode_open(v->vol(), it->second);
    ASSERT_NE(ni, nullptr);
    s64 size = 0;
    void* data = krntfs::NTFSAttrReadAll(ni, AT_DATA, AT_UNNAMED, 0, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 100000);
    const Bytes& expected = fx->content.at("medium.bin");
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(data)));
    std::free(data);
    data = krntfs::NTFSAttrReadAll(ni, AT_STANDARD_INFORMATION, AT_UNNAMED, 0, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_GE(size, 48);
    std::free(data);
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrReadAll(ni, AT_INDEX_ROOT, AT_UNNAMED, 0, &size), nullptr);
    Close(nullptr);
    // 20 MiB is more than a whole-value read allocates.
    ni = ntfs_inode_open(v->vol(), fx->inode.at("hole.bin"));
    ASSERT_NE(ni, nullptr);
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrReadAll(ni, AT_DATA, AT_UNNAMED, 0, &size), nullptr);
    EXPECT_EQ(errno, EFBIG);
    Close(nullptr);
}

TEST_P(AttrReadTest, MultiSectorRecordsMatchTheLibrary) {
    ntfs_volume* vol = v->vol();
    const uint32_t rs = vol->mft_record_size;
    Bytes ours(4 * rs), theirs(4 * rs);
    ASSERT_EQ(krntfs::NTFSAttrMSTPRead(vol->mft_na, 0, 4, rs, ours.data()), 4);
    ASSERT_EQ(ntfs_attr_mst_pread(vol->mft_na, 0, 4, rs, theirs.data()), 4);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(std::string(ours.begin(), ours.begin() + 4), "FILE");
    errno = 0;
    EXPECT_EQ(krntfs::NTFSAttrMSTPRead(vol->mft_na, 0, 1, 1000, ours.data()), -1);
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, AttrReadTest, ::testing::Values(512, 4096, 65536));

// A 1 KiB record: update sequence at 48 (number 7), saved tails AA AA, BB BB.
Bytes FixupRecord() {
    Bytes r(1024, 0x11);
    std::memcpy(r.data(), "FILE", 4);
    ntfstest::PutLE(r, 4, 48, 2);
    ntfstest::PutLE(r, 6, 3, 2);
    ntfstest::PutLE(r, 48, 7, 2);
    ntfstest::PutLE(r, 50, 0xAAAA, 2);
    ntfstest::PutLE(r, 52, 0xBBBB, 2);
    ntfstest::PutLE(r, 510, 7, 2);
    ntfstest::PutLE(r, 1022, 7, 2);
    return r;
}

TEST(MstFixup, RestoresSectorTailsOrMarksTheRecordBad) {
    Bytes r = FixupRecord();
    ASSERT_EQ(krntfs::ntfs_mst_post_read_fixup(r.data(), 1024), 0);
    EXPECT_EQ(ntfstest::LE(r, 510, 2), 0xAAAAu);
    EXPECT_EQ(ntfstest::LE(r, 1022, 2), 0xBBBBu);

    r = FixupRecord();
    ntfstest::PutLE(r, 1022, 8, 2);
    errno = 0;
    EXPECT_EQ(krntfs::ntfs_mst_post_read_fixup(r.data(), 1024), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "BAAD");

    struct Row {
        const char* what;
        size_t offset;
        uint16_t value;
        uint32_t size;
    };
    const Row bad[] = {
        {"size not a multiple of 512", 0, 0, 1000},
        {"odd array offset", 4, 49, 1024},
        {"array count for another size", 6, 4, 1024},
        {"array past the record", 4, 1022, 1024},
        {"zero count", 6, 0, 1024},
    };
    for (const Row& b : bad) {
        r = FixupRecord();
        if (b.offset) ntfstest::PutLE(r, b.offset, b.value, 2);
        errno = 0;
        EXPECT_EQ(krntfs::ntfs_mst_post_read_fixup(r.data(), b.size), -1) << b.what;
        EXPECT_EQ(errno, EINVAL) << b.what;
    }
}

}  // namespace
