// FAT entries and chains: the chains of files mcopy wrote, as mshowfat lists
// them; free counts as fsck.fat reports them; entries across a sector end;
// writing entries; the two-copy comparison; hostile chains and positions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::LoadPrefix, krtest::MemDisk, krtest::Part, krtest::ReadText, krtest::ToolNumber, krtest::VecDisk;

// mshowfat's "<3-22> <30-31>" as the list of clusters.
std::vector<uint32_t> ParseChain(const std::string& text) {
    // Checks the reading, writing and walking of FAT entries. For images from the fs_fat.sh
    // fixture, the chain of the written file must match what mshowfat lists, parsed by ParseChain.
    // The second FAT must agree with the first, FAT32's free count and previous-cluster lookup
    // must match fsck.fat, and the image must stay unchanged. Hand-made FATs pin down the FAT12
    // entry across a sector end, the 28-bit FAT32 mask, writes that leave neighbours alone, how a
    // chain walk stops, positions outside the partition, and the copy comparison.
    std::vector<uint32_t> out;
    // Matches "<a>" or "<a-b>", and a single cluster gives b = a. For example, "<3-22> <30-31>"
    // yields 3..22 and then 30, 31, which is 22 clusters. Text with no match yields an empty list.
    std::regex range(R"(<(\d+)(?:-(\d+))?>)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), range); it != std::sregex_iterator(); ++it) {
        const uint32_t a = std::stoul((*it)[1].str());
        const uint32_t b = (*it)[2].matched ? std::stoul((*it)[2].str()) : a;
        for (uint32_t c = a; c <= b; c++) out.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------- real chains

struct ChainRow {
    const char* name;
    uint32_t kib, bits, spc, offset, ss, file_bytes;
};

void PrintTo(const ChainRow& row, std::ostream* os) { *os << row.name; }

class FatChains : public ::testing::TestWithParam<ChainRow> {};

TEST_P(FatChains, FollowsChainsMshowfatLists) {
    const ChainRow& r = GetParam();
    ASSERT_TRUE(krtest::HaveProgram("mkfs.fat") && krtest::HaveProgram("mshowfat") && krtest::HaveProgram("fsck.fat")) << "dosfstools / mtools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_EQ(krtest::RunFixture("fs_fat.sh", {img, std::to_string(r.kib), std::to_string(r.bits),
                                               std::to_string(r.spc), std::to_string(r.offset), "CHAINS",
                                               std::to_string(r.file_bytes), std::to_string(r.ss)}),
              0);
    const std::vector<uint32_t> expected = ParseChain(ReadText(img + ".chain"));
    const std::string fsck = ReadText(img + ".fsck");
    // Captures the sector number of the first FAT, not its byte offset. The check against
    // UINT64_MAX below stops the test if nothing was captured.
    const uint64_t fat_start = ToolNumber(fsck, R"(First FAT starts at byte \d+ \(sector (\d+)\))");
    const uint64_t clusters = ToolNumber(fsck, R"((\d+) data clusters)");
    // Used clusters come from fsck's "files, used/total clusters" line, so free should be clusters
    // − used.
    const uint64_t used = ToolNumber(fsck, R"(files, (\d+)/\d+ clusters)");
    const uint64_t fat_bytes = ToolNumber(fsck, R"((\d+) bytes per FAT)");
    // At least two clusters, so expected[1] exists for the next- and previous-cluster checks.
    ASSERT_GT(expected.size(), 1u);
    ASSERT_NE(fat_start, UINT64_MAX);

    const uint64_t digest = krtest::FileDigest(img);
    const Bytes bytes = LoadPrefix(img, 16u << 20);
    MemDisk disk(bytes, r.ss);
    const uint64_t offset = (uint64_t)r.offset * r.ss;
    const partition_record p = Part(offset, (uint64_t)r.kib * 1024 - offset);
    const int kind = r.bits == 12 ? UP_FAT12 : r.bits == 16 ? UP_FAT16 : UP_FAT32;

    // Room for eight more than expected, so a walk that ran on past the end shows up as a longer
    // chain rather than stopping as full.
    std::vector<uint32_t> chain(expected.size() + 8);
    uint32_t count = 0;
    EXPECT_EQ(fat_chain_walk(disk.disk, &p, kind, (uint32_t)fat_start, (uint32_t)clusters, expected[0], chain.data(),
                             (uint32_t)chain.size(), &count),
              FAT_CHAIN_END);
    chain.resize(count);
    EXPECT_EQ(chain, expected);
    for (size_t i = 0; i + 1 < expected.size(); i++)
        EXPECT_EQ(get_next_cluster(disk.disk, &p, kind, (uint32_t)fat_start, expected[i]), expected[i + 1]);
    // The copy of the FAT gives the same entries.
    const uint32_t fat2 = (uint32_t)(fat_start + fat_bytes / r.ss);
    EXPECT_EQ(get_next_cluster(disk.disk, &p, kind, fat2, expected[0]), expected[1]);
    // comp_FAT takes the FAT length, which is the distance to the copy, before the first FAT's
    // sector.
    EXPECT_EQ(comp_FAT(disk.disk, &p, (uint32_t)(fat_bytes / r.ss), (uint32_t)fat_start), 0);

    if (kind == UP_FAT32) {
        uint32_t next_free = 0, free_count = 0;
        EXPECT_EQ(fat32_free_info(disk.disk, &p, (uint32_t)fat_start, (uint32_t)clusters, &next_free, &free_count), 0);
        EXPECT_EQ(free_count, clusters - used);
        // The first free cluster reported must itself read as 0, a free entry.
        EXPECT_EQ(get_next_cluster(disk.disk, &p, kind, (uint32_t)fat_start, next_free), 0u);
        EXPECT_EQ(fat32_get_prev_cluster(disk.disk, &p, (uint32_t)fat_start, expected[1], (uint32_t)clusters),
                  expected[0]);
        // The chain's first cluster has no predecessor, which gives 0.
        EXPECT_EQ(fat32_get_prev_cluster(disk.disk, &p, (uint32_t)fat_start, expected[0], (uint32_t)clusters), 0u);
    }
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

INSTANTIATE_TEST_SUITE_P(Mcopy, FatChains,
                         ::testing::Values(ChainRow{"fat12", 1024, 12, 1, 0, 512, 30000},
                                           ChainRow{"fat12_s2_off63", 4096, 12, 2, 63, 512, 50000},
                                           ChainRow{"fat16_s4", 16384, 16, 4, 0, 512, 100000},
                                           ChainRow{"fat16_ss4096", 20480, 16, 1, 0, 4096, 90000},
                                           ChainRow{"fat32_off2048", 40960, 32, 1, 2048, 512, 70000},
                                           ChainRow{"fat32_ss4096", 286720, 32, 1, 0, 4096, 50000}),
                         [](const ::testing::TestParamInfo<ChainRow>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- hand-made FATs

// FAT12 cluster 341 with 512-byte sectors: its entry is the u16 at byte 511 of
// the FAT, across the end of its first sector, shifted right by 4.
TEST(FatEntries, Fat12EntryAcrossSectorEnd) {
    Bytes image(4 * 512, 0);
    const size_t fat = 512;   // FAT at sector 1
    image[fat + 511] = 0xC7;  // low nibble belongs to cluster 340
    image[fat + 512] = 0xAB;
    MemDisk disk(image, 512);
    const partition_record p = Part(0, image.size());
    // 341 * 3 / 2 = 511. An odd cluster takes the high 12 bits of the u16 0xABC7, giving 0xABC.
    // Cluster 340 starts at byte 510 and takes the low 12 bits of 0xC700, giving 0x700, so only
    // its top nibble is checked.
    EXPECT_EQ(get_next_cluster(disk.disk, &p, UP_FAT12, 1, 341), 0xABCu);
    EXPECT_EQ(get_next_cluster(disk.disk, &p, UP_FAT12, 1, 340) & 0xF00, 0x700u);
}

TEST(FatEntries, Fat32EntryKeepsLow28Bits) {
    Bytes image(2 * 512, 0);
    image[512 + 8] = 0x34;
    image[512 + 9] = 0x12;
    image[512 + 11] = 0xF0;   // the top four bits are reserved
    MemDisk disk(image, 512);
    const partition_record p = Part(0, image.size());
    // Cluster 2 is bytes 8..11 of the FAT at sector 1: 0xF0001234 masked to 0x1234.
    EXPECT_EQ(get_next_cluster(disk.disk, &p, UP_FAT32, 1, 2), 0x1234u);
    EXPECT_EQ(get_next_cluster(disk.disk, &p, 7, 1, 2), 0u);   // unknown kind
}

TEST(FatEntries, SetNextClusterKeepsNeighbours) {
    struct Row {
        int kind;
        uint32_t cluster, value;
    } rows[] = {{UP_FAT12, 340, 0x123}, {UP_FAT12, 341, 0xFFF}, {UP_FAT12, 2, 0xABC}, {UP_FAT12, 3, 0x456},
                {UP_FAT16, 255, 0xBEEF}, {UP_FAT16, 256, 0x0003}, {UP_FAT32, 127, 0x0FFFFFF8}, {UP_FAT32, 5, 9}};
    // The rows sit at the awkward places. FAT12 340 and 341 span bytes 510..512 across the sector
    // end, and 2 and 3 share byte 4. FAT16 255 and 256 and FAT32 127 are the last or first entries
    // of a sector.
    for (const Row& r : rows) {
        Bytes image(8 * 512);
        // The i * 37 + 11 pattern makes neighbouring bytes differ, so a write that spills into a
        // neighbour changes a read that should not change.
        for (size_t i = 0; i < image.size(); i++) image[i] = (uint8_t)(i * 37 + 11);
        // VecDisk accepts the write, while the MemDisk below refuses it.
        VecDisk disk(image);
        const partition_record p = Part(0, image.size());
        std::vector<uint32_t> before;
        // Clusters 2..599 reach at most 599 * 4 + 3 = 2399 bytes into the FAT on FAT32, inside the
        // 8-sector image.
        for (uint32_t c = 2; c < 600; c++) before.push_back(get_next_cluster(&disk.rec, &p, r.kind, 1, c));
        ASSERT_EQ(set_next_cluster(&disk.rec, &p, r.kind, 1, r.cluster, r.value), 0);
        for (uint32_t c = 2; c < 600; c++) {
            const uint32_t now = get_next_cluster(&disk.rec, &p, r.kind, 1, c);
            EXPECT_EQ(now, c == r.cluster ? r.value : before[c - 2]) << r.kind << " " << c;
        }
        EXPECT_EQ(0, std::memcmp(disk.bytes.data(), image.data(), 512));   // nothing before the FAT changed
    }
    // A read-only disk refuses the write and keeps its bytes.
    Bytes image(4 * 512, 0);
    MemDisk ro(image, 512);
    const partition_record p = Part(0, image.size());
    EXPECT_EQ(set_next_cluster(ro.disk, &p, UP_FAT16, 1, 5, 7), 1);
    EXPECT_EQ(get_next_cluster(ro.disk, &p, UP_FAT16, 1, 5), 0u);
}

// Hand-made FAT16 chains: an end mark, a cycle, a jump out of range, a free
// entry, and a full output array.
TEST(FatEntries, ChainWalkIsBounded) {
    Bytes image(4 * 512, 0);
    // Entry c is the little-endian u16 at 512 + 2c, with the FAT at sector 1.
    auto set = [&](uint32_t c, uint16_t v) {
        image[512 + 2 * c] = v & 0xFF;
        image[512 + 2 * c + 1] = v >> 8;
    };
    set(2, 3), set(3, 4), set(4, 0xFFFF);   // 2-3-4 end
    set(5, 6), set(6, 5);                    // 5-6-5 cycle
    set(7, 9000);                            // out of range
    set(8, 0);                               // free inside a chain
    set(10, 8);
    MemDisk disk(image, 512);
    const partition_record p = Part(0, image.size());
    struct Row {
        uint32_t first, max;
        int result;
        std::vector<uint32_t> chain;
    } rows[] = {
        {2, 16, FAT_CHAIN_END, {2, 3, 4}},
        {5, 1000, FAT_CHAIN_LOOP, {}},
        {7, 16, FAT_CHAIN_BAD, {7}},
        {10, 16, FAT_CHAIN_BAD, {10, 8}},
        {2, 2, FAT_CHAIN_FULL, {2, 3}},
        {0, 16, FAT_CHAIN_BAD, {}},
        {600, 16, FAT_CHAIN_BAD, {}},
    };
    // With 500 clusters, 9000 and 600 lie past the last cluster. Entry 600 is at byte 1712, inside
    // the image, so it is rejected by range and not by a failed read.
    const uint32_t no_of_cluster = 500;
    for (const Row& r : rows) {
        std::vector<uint32_t> out(r.max);
        uint32_t count = 0;
        EXPECT_EQ(fat_chain_walk(disk.disk, &p, UP_FAT16, 1, no_of_cluster, r.first, out.data(), r.max, &count),
                  r.result)
            << r.first;
        // Even the cycle row, with room for 1000, must stop within the cluster count.
        EXPECT_LE(count, no_of_cluster);
        out.resize(count);
        // For a loop only the result is pinned down, not the partial chain.
        if (r.result != FAT_CHAIN_LOOP) {
            EXPECT_EQ(out, r.chain) << r.first;
        }
    }
}

TEST(FatEntries, PositionsOutsideThePartitionAreErrors) {
    // Every byte is 0x11, so an entry read inside the partition is 0x1111, and a 0 shows the read
    // was refused.
    Bytes image(64 * 512, 0x11);
    MemDisk disk(image, 512);
    const partition_record small = Part(512, 4 * 512);
    // Entry 5000 of a FAT16 at sector 1 lies in the FAT's sector 20: past the partition.
    EXPECT_EQ(get_next_cluster(disk.disk, &small, UP_FAT16, 1, 5000), 0u);
    // Sector and cluster are both 0xFFFFFFFF. The expected 0 shows that position arithmetic with
    // these values does not land back inside the partition.
    EXPECT_EQ(get_next_cluster(disk.disk, &small, UP_FAT32, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
    // Cluster 2 is bytes 4..5 of partition sector 1, inside its 4 sectors.
    EXPECT_EQ(get_next_cluster(disk.disk, &small, UP_FAT16, 1, 2), 0x1111u);
    // A start 100 bytes below UINT64_MAX, so adding any FAT position overflows 64 bits.
    const partition_record far = Part(UINT64_MAX - 100, 0);
    EXPECT_EQ(get_next_cluster(disk.disk, &far, UP_FAT12, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
    uint32_t next_free = 0, free_count = 0;
    // The free scan stops at the end of the partition instead of reading the whole claimed FAT.
    EXPECT_EQ(fat32_free_info(disk.disk, &small, 1, 0xFFFFFFFF, &next_free, &free_count), 1);
    // The refused scan leaves both outputs at 0xFFFFFFFF.
    EXPECT_EQ(next_free, 0xFFFFFFFFu);
    EXPECT_EQ(free_count, 0xFFFFFFFFu);
    // The previous-cluster search with the same impossible count finds nothing and returns 0.
    EXPECT_EQ(fat32_get_prev_cluster(disk.disk, &small, 1, 5, 0xFFFFFFFF), 0u);
}

TEST(FatEntries, CompareFatCopies) {
    Bytes image(64 * 512, 0);
    // Adding the sector number makes each sector differ from its neighbours. i alone repeats every
    // 256 bytes, so all sectors would be equal and a copy in the wrong place would still match.
    for (size_t i = 512; i < 21 * 512; i++) image[i] = (uint8_t)(i + i / 512);   // FAT 1: sectors 1..20
    std::memcpy(&image[21 * 512], &image[512], 20 * 512);                  // FAT 2: sectors 21..40
    {
        MemDisk disk(image, 512);
        const partition_record p = Part(0, 0);
        EXPECT_EQ(comp_FAT(disk.disk, &p, 20, 1), 0);
    }
    image[21 * 512 + 19 * 512] ^= 1;   // last sector of FAT 2 differs
    // A fresh MemDisk built after the flip, so it sees the changed byte.
    MemDisk disk(image, 512);
    partition_record p = Part(0, 0);
    EXPECT_EQ(comp_FAT(disk.disk, &p, 20, 1), 1);
    EXPECT_EQ(comp_FAT(disk.disk, &p, 19, 1), 1);   // FAT 2 then starts a sector earlier
    EXPECT_EQ(comp_FAT(disk.disk, &p, 40, 1), 1);   // FAT 2 past the disk end
    // With length 0 the copy would start at the first FAT itself, and the result is 0.
    EXPECT_EQ(comp_FAT(disk.disk, &p, 0, 1), 0);
}

}  // namespace
