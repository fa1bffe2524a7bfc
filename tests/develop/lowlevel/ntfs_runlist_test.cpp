// RunElem lists decoded from hand-made mapping pairs.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"

namespace {

// Copying the runs into this form lets gtest compare whole lists with == and print them with <<.
struct RunElem {
    s64 vcn, lcn, length;
    bool operator==(const RunElem& o) const { return vcn == o.vcn && lcn == o.lcn && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const RunElem& r) {
    return os << "{" << r.vcn << "," << r.lcn << "," << r.length << "}";
}

// A non-resident $DATA record: 64-byte header, then the mapping pairs.
std::vector<uint8_t> Attr(s64 lowest, s64 highest, s64 allocated, const std::vector<uint8_t>& pairs) {
    // A 64-byte header plus the pairs, rounded up to a multiple of 8: 5 pair bytes give 69, then
    // 72.
    std::vector<uint8_t> a(64 + pairs.size());
    a.resize((a.size() + 7) & ~size_t(7), 0);
    auto put32 = [&](size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) a[o + i] = uint8_t(v >> (8 * i)); };
    auto put64 = [&](size_t o, uint64_t v) { for (int i = 0; i < 8; ++i) a[o + i] = uint8_t(v >> (8 * i)); };
    // Type 0x80 at 0, record length at 4, non-resident flag at 8, lowest and highest VCN at 16 and
    // 24, pairs offset at 32, allocated bytes at 40.
    put32(0, 0x80);
    put32(4, static_cast<uint32_t>(a.size()));
    a[8] = 1;
    put64(16, static_cast<uint64_t>(lowest));
    put64(24, static_cast<uint64_t>(highest));
    a[32] = 64;
    put64(40, static_cast<uint64_t>(allocated));
    std::copy(pairs.begin(), pairs.end(), a.begin() + 64);
    return a;
}

// Copies up to and including the first zero-length element, so the terminator's VCN and LCN are
// compared too. The list must hold such an element.
std::vector<RunElem> ToRuns(const runlist_element* rl) {
    std::vector<RunElem> out;
    for (size_t i = 0;; ++i) {
        out.push_back({rl[i].vcn, rl[i].lcn, rl[i].length});
        if (!rl[i].length) break;
    }
    return out;
}

class RunListTest : public ::testing::Test {
protected:
    // nr_clusters 0 leaves the volume size unknown, which turns off the check for runs past the
    // volume.
    void SetUp() override {
        vol = ntfs_volume_alloc();
        ASSERT_NE(vol, nullptr);
        vol->cluster_size = 4096;
        vol->cluster_size_bits = 12;
        vol->nr_clusters = 0;
    }
    void TearDown() override { std::free(vol); }
    runlist_element* Decode(const std::vector<uint8_t>& a, runlist_element* old = nullptr) {
        return krntfs::NTFSMappingPairsDecompress(vol, reinterpret_cast<const ATTR_RECORD*>(a.data()), old);
    }
    ntfs_volume* vol = nullptr;
};

struct GoodRow {
    const char* what;
    s64 lowest, highest, allocatedClusters;
    std::vector<uint8_t> pairs;
    std::vector<RunElem> runs;
};

// "one run": header 0x21 means 1 length byte (0x18) and 2 LCN bytes (0x5634). The terminator
// follows at VCN 0x18. A delta byte 0xF0 is -16, so 0x40 - 0x10 = 0x30. Header 0x01 has no LCN
// bytes and gives a hole of LCN -1. When the allocation is larger than highest VCN + 1, a run of
// -2 covers the remaining clusters. A lowest VCN of 0x20 puts a -2 run before the first real run.
TEST_F(RunListTest, DecodesMappingPairs) {
    const GoodRow rows[] = {
        {"one run", 0, 0x17, 0x18, {0x21, 0x18, 0x34, 0x56, 0x00}, {{0, 0x5634, 0x18}, {0x18, -3, 0}}},
        {"negative delta moves back", 0, 0x17, 0x18, {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00},
         {{0, 0x40, 0x10}, {0x10, 0x30, 8}, {0x18, -3, 0}}},
        {"high nibble 0 is a hole", 0, 0x17, 0x18, {0x01, 0x10, 0x11, 0x08, 0x20, 0x00},
         {{0, -1, 0x10}, {0x10, 0x20, 8}, {0x18, -3, 0}}},
        {"more extents follow", 0, 0x17, 0x30, {0x11, 0x18, 0x40, 0x00},
         {{0, 0x40, 0x18}, {0x18, -2, 0x18}, {0x30, -3, 0}}},
        {"later extent", 0x20, 0x27, 0, {0x11, 0x08, 0x50, 0x00}, {{0, -2, 0x20}, {0x20, 0x50, 8}, {0x28, -2, 0}}},
        {"highest vcn 0 is not checked", 0, 0, 0x18, {0x11, 0x18, 0x40, 0x00}, {{0, 0x40, 0x18}, {0x18, -3, 0}}},
        {"two-byte negative delta", 0, 0x1F, 0x20, {0x21, 0x10, 0x00, 0x10, 0x21, 0x10, 0x00, 0xF8, 0x00},
         {{0, 0x1000, 0x10}, {0x10, 0x800, 0x10}, {0x20, -3, 0}}},
    };
    for (const GoodRow& r : rows) {
        // The allocated size is passed in bytes: clusters × 4096.
        runlist_element* rl = Decode(Attr(r.lowest, r.highest, r.allocatedClusters * 4096, r.pairs));
        ASSERT_NE(rl, nullptr) << r.what << " errno " << errno;
        EXPECT_EQ(ToRuns(rl), r.runs) << r.what;
        std::free(rl);
    }
}

struct BadRow {
    const char* what;
    s64 lowest, highest, allocatedClusters;
    std::vector<uint8_t> pairs;
    int err;
};

// "LCN below -1": LCN 5 plus a delta of -16 is -11. "highest vcn disagrees": the runs end at 0x18,
// but the header says 0x20. Only the negative lowest VCN gives EINVAL; every other row gives EIO.
TEST_F(RunListTest, RejectsDamagedMappingPairs) {
    const BadRow rows[] = {
        {"LCN below -1", 0, 0x17, 0x18, {0x11, 0x10, 0x05, 0x11, 0x08, 0xF0, 0x00}, EIO},
        {"missing length", 0, 0x17, 0x18, {0x10, 0x05, 0x00}, EIO},
        {"negative length", 0, 0x17, 0x18, {0x11, 0xF0, 0x05, 0x00}, EIO},
        {"zero length", 0, 0x17, 0x18, {0x11, 0x00, 0x05, 0x11, 0x18, 0x05, 0x00}, EIO},
        {"highest vcn disagrees", 0, 0x20, 0x21, {0x11, 0x18, 0x40, 0x00}, EIO},
        {"highest vcn past allocation", 0, 0x17, 0x10, {0x11, 0x18, 0x40, 0x00}, EIO},
        {"VCN overflows", 0, 0, 0,
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x01, 0x00}, EIO},
        {"LCN overflows", 0, 0, 0,
         {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x01, 0x00}, EIO},
        {"nine-byte field", 0, 0, 0, {0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, EIO},
        {"negative lowest vcn", -1, 0, 0, {0x11, 0x01, 0x01, 0x00}, EINVAL},
    };
    for (const BadRow& r : rows) {
        errno = 0;
        runlist_element* rl = Decode(Attr(r.lowest, r.highest, r.allocatedClusters * 4096, r.pairs));
        EXPECT_EQ(rl, nullptr) << r.what;
        EXPECT_EQ(errno, r.err) << r.what;
        std::free(rl);
    }
}

TEST_F(RunListTest, RejectsPairsThatLeaveTheAttribute) {
    // Pairs filling the record to its last byte with no 0 end byte.
    std::vector<uint8_t> a = Attr(0, 0, 0, {});
    // The record is cut to 72 bytes, so the 8 pair bytes fill it to its end. The third pair's LCN
    // byte would then lie past the record.
    a.resize(72);
    a[4] = 72;
    const uint8_t pairs[8] = {0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x11, 0x01};
    std::memcpy(a.data() + 64, pairs, 8);
    errno = 0;
    EXPECT_EQ(Decode(a), nullptr);
    EXPECT_EQ(errno, EIO);
    // A mapping-pairs offset past the record's length.
    std::vector<uint8_t> b = Attr(0, 0x17, 0x18 * 4096, {0x11, 0x18, 0x40, 0x00});
    // 200 is past the 72-byte record.
    b[32] = 200;
    errno = 0;
    EXPECT_EQ(Decode(b), nullptr);
    EXPECT_EQ(errno, EIO);
    // A record too short for its non-resident header.
    b[4] = 48;
    b[32] = 40;
    EXPECT_EQ(Decode(b), nullptr);
    // Resident records have no run list.
    std::vector<uint8_t> c = Attr(0, 0x17, 0x18 * 4096, {0x11, 0x18, 0x40, 0x00});
    // Flag 0 marks the record resident.
    c[8] = 0;
    errno = 0;
    EXPECT_EQ(Decode(c), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(RunListTest, AListEndsBeforeARunPastTheVolumeWhenItsSizeIsKnown) {
    // 0x10 clusters at LCN 0x40, then 0x20 at LCN 0xFF0.
    const std::vector<uint8_t> a = Attr(0, 0x2F, 0x30 * 4096, {0x11, 0x10, 0x40, 0x21, 0x20, 0xB0, 0x0F, 0x00});
    // The same runs as a later extent of the attribute, from VCN 8.
    const std::vector<uint8_t> later = Attr(8, 0x37, 0, {0x11, 0x10, 0x40, 0x21, 0x20, 0xB0, 0x0F, 0x00});
    const std::vector<RunElem> whole = {{0, 0x40, 0x10}, {0x10, 0xFF0, 0x20}, {0x30, LCN_ENOENT, 0}};
    const struct {
        const char* what;
        const std::vector<uint8_t>& attr;
        s64 clusters;  // the volume's; 0: unknown
        std::vector<RunElem> runs;
        bool cut;
    } rows[] = {
        {"second run past the end", a, 0x1000, {{0, 0x40, 0x10}, {0x10, LCN_ENOENT, 0}}, true},
        {"first run past the end", a, 0x40, {{0, LCN_ENOENT, 0}}, true},
        {"a later extent", later, 0x1000, {{0, LCN_RL_NOT_MAPPED, 8}, {8, 0x40, 0x10}, {0x18, LCN_RL_NOT_MAPPED, 0}},
         true},
        {"every run inside", a, 0x1010, whole, false},
        {"size unknown: no check", a, 0, whole, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        vol->nr_clusters = r.clusters;
        // Starting from the opposite of the expected value shows that the call sets the flag in
        // every row.
        bool cut = !r.cut;
        runlist_element* rl =
            krntfs::NTFSMappingPairsDecompress(vol, reinterpret_cast<const ATTR_RECORD*>(r.attr.data()), nullptr, &cut);
        ASSERT_NE(rl, nullptr);
        EXPECT_EQ(ToRuns(rl), r.runs);
        EXPECT_EQ(cut, r.cut);
        std::free(rl);
    }
}

// The first extent ends with a -2 run from 0x18, because 0x30 clusters are allocated. The later
// extent covers 0x18 to 0x2F at LCN 0x70, so the merged list ends at 0x30. Only merged is freed.
TEST_F(RunListTest, MergesALaterExtentIntoTheList) {
    runlist_element* first = Decode(Attr(0, 0x17, 0x30 * 4096, {0x11, 0x18, 0x40, 0x00}));
    ASSERT_NE(first, nullptr);
    runlist_element* merged = Decode(Attr(0x18, 0x2F, 0, {0x11, 0x18, 0x70, 0x00}), first);
    ASSERT_NE(merged, nullptr) << errno;
    const std::vector<RunElem> expected = {{0, 0x40, 0x18}, {0x18, 0x70, 0x18}, {0x30, -3, 0}};
    EXPECT_EQ(ToRuns(merged), expected);
    std::free(merged);
}

// Gives the 1-based index of the lowest set bit, and 0 for 0: 3 gives 1, 512 gives 10.
TEST(FindFirstSet, IsOneBasedLowestBit) {
    const uint32_t in[] = {0, 1, 2, 3, 512, 4096, 0x80000000u};
    const int out[] = {0, 1, 2, 1, 10, 13, 32};
    for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(krntfs::NTFSFindFirstSet(in[i]), out[i]) << in[i];
}

}  // namespace
