// The FAT partition object over hand-made boot sectors and FATs in memory:
// geometry, entry decoding, free runs, bounded chains and refused boot sectors.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "develop/fat_mem_volume.h"

namespace {

// With these defaults, 32 reserved sectors plus two FATs of 1000 sectors put the data area at
// sector 2032. total adds 8 sectors (one 4 KiB cluster) per data cluster.
struct Geometry {
    uint16_t bps = 512;
    uint8_t spc = 8;
    uint16_t reserved = 32;
    uint8_t fats = 2;
    uint32_t spf = 1000;
    uint32_t total = 2032 + 8 * 4;   // four data clusters: 2..5
};

// Writes v little-endian into n bytes starting at b[at].
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FAT32 volume image: boot sector plus FAT entries (cluster -> raw value).
std::vector<uint8_t> Fat32Image(const Geometry& g, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                                size_t size = 0) {
    // The image is total × bps bytes unless size is given. A smaller size gives an image shorter
    // than its boot sector claims.
    std::vector<uint8_t> b(size ? size : static_cast<size_t>(g.total) * g.bps, 0);
    b[0] = 0xEB; b[1] = 0x58; b[2] = 0x90;
    // The fields sit at the FAT32 BPB offsets: bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14, FAT count at 16, total sectors at 32, sectors per FAT at 36 and root
    // cluster (2) at 44. The boot signature 0xAA55 goes at 510.
    Put(b, 11, g.bps, 2);
    b[13] = g.spc;
    Put(b, 14, g.reserved, 2);
    b[16] = g.fats;
    Put(b, 32, g.total, 4);
    Put(b, 36, g.spf, 4);
    Put(b, 44, 2, 4);
    Put(b, 510, 0xAA55, 2);
    // The entry of cluster c is 4 bytes at the first FAT's start (reserved × bps) plus 4c. Only
    // the first FAT is filled in.
    for (auto& e : entries) Put(b, g.reserved * g.bps + e.first * 4, e.second, 4);
    return b;
}

using Fixture = krtest::MemFATVolume;

TEST(KrFATPartition, GeometryAndClusterArithmetic) {
    Geometry g;
    // 800 data sectors make 100 clusters, numbered 2 to 101.
    g.total = 2032 + 8 * 100;
    Fixture f(Fat32Image(g, {}));
    ASSERT_EQ(0, f.part->Init());
    // 2032 × 512 = 1,040,384. Cluster 3 starts one 4096-byte cluster later, at 1,044,480, and an
    // offset one byte past a cluster start maps to 0.
    EXPECT_EQ(1040384u, f.part->GetDataStart());
    EXPECT_EQ(1044480u, f.part->ClusterToOffset(3));
    EXPECT_EQ(0u, f.part->OffsetToCluster(1044481));
    EXPECT_EQ(3u, f.part->OffsetToCluster(1044480));
    EXPECT_EQ(101u, f.part->GetLastCluster());
    EXPECT_EQ(4096u, f.part->GetClusterSize());
    EXPECT_EQ(0, f.part->Init());   // a second call changes nothing
}

TEST(KrFATPartition, EntriesDecodeAndFreeRuns) {
    // Clusters 2 and 3 are free, 4 ends a chain and 5 is free. That gives two free runs: 2–3 of
    // 8192 bytes and 5 of 4096.
    Fixture f(Fat32Image(Geometry(), {{2, 0}, {3, 0}, {4, 0x0FFFFFF8}, {5, 0}}));
    ASSERT_EQ(0, f.part->Init());
    KrBlockList blocks;
    ASSERT_EQ(0, f.part->GetFreeSpace(blocks));
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(2u * 4096, blocks.front()->GetSize());
    EXPECT_TRUE(f.part->IsClusterFree(3));
    EXPECT_FALSE(f.part->IsClusterFree(4));
    EXPECT_TRUE(f.part->IsClusterFree(5));
    // Cluster 1 lies below the first data cluster, and 6 lies past the last one (5).
    EXPECT_FALSE(f.part->IsClusterFree(1));
    EXPECT_FALSE(f.part->IsClusterFree(6));

    Geometry g;
    g.total = 2032 + 8 * 100;
    // A FAT32 entry uses only its low 28 bits, so 0xF0000005 decodes to 5. The bad-cluster mark
    // 0x0FFFFFF7, the end mark 0x0FFFFFF8 and the raw value 1 all decode to 1, and a free entry
    // stays 0.
    Fixture e(Fat32Image(g, {{2, 0xF0000005}, {3, 0x0FFFFFF7}, {4, 0x0FFFFFF8}, {5, 1}, {6, 0}}));
    ASSERT_EQ(0, e.part->Init());
    const uint32_t expected[] = {5, 1, 1, 1, 0};
    for (uint32_t c = 2; c <= 6; ++c) EXPECT_EQ(expected[c - 2], e.part->GetFATEntry(c)) << c;
}

// The free run that holds a cluster ends where the map's runs stop touching,
// and never past the last cluster.
TEST(KrFATPartition, FreeRunEndJoinsTouchingRunsUpToTheLastCluster) {
    Geometry g;
    g.total = 2032 + 8 * 100;   // clusters 2..101
    Fixture f(Fat32Image(g, {}));
    ASSERT_EQ(0, f.part->Init());
    // Runs are inclusive pairs, and {2,5} touches {6,9} because 6 follows 5. So 3 and 6 both end
    // at 9, 10 is in no run, 25 ends at 30, and 95's run to 500 is cut at the last cluster, 101.
    // Clusters 102 and 1 lie outside the volume.
    f.part->SetFreeClusterMap({{2, 5}, {6, 9}, {20, 30}, {90, 500}});
    const std::pair<uint32_t, uint32_t> rows[] = {{3, 9},     {6, 9},     {10, 0},   {25, 30},
                                                  {95, 101}, {101, 101}, {102, 0}, {1, 0}};
    for (const auto& row : rows) EXPECT_EQ(row.second, f.part->FreeRunEnd(row.first)) << row.first;
}

TEST(KrFATPartition, DeletedPartitionHasNoFreeMapUntilMarked) {
    Fixture f(Fat32Image(Geometry(), {}), UP_FAT32, STATUS_DELETED);
    ASSERT_EQ(0, f.part->Init());
    KrBlockList blocks;
    // A deleted partition's free space is unknown: GetFreeSpace gives -1 and no cluster counts as
    // free until MarkAllClustersFree.
    EXPECT_EQ(-1, f.part->GetFreeSpace(blocks));
    EXPECT_FALSE(f.part->IsClusterFree(3));
    f.part->MarkAllClustersFree();
    EXPECT_TRUE(f.part->IsClusterFree(3));
}

TEST(KrFATPartition, ChainsStayInsideTheVolumeAndEnd) {
    Geometry g;
    g.total = 2032 + 8 * 100;
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> fat;
        uint32_t first;
        std::vector<uint32_t> chain;
    } rows[] = {
        {"end mark", {{2, 3}, {3, 0x0FFFFFFF}}, 2, {2, 3}},
        {"freed chain", {{2, 0}}, 2, {2}},
        {"loop", {{2, 3}, {3, 2}}, 2, {}},
        {"next past the volume", {{2, 50000}}, 2, {2}},
        {"first past the volume", {}, 5000, {}},
    };
    // For "loop", where 2 → 3 → 2 never reaches an end mark, only the chain's length is bounded.
    // "Next past the volume" keeps 2 and drops 50000, and "first past the volume" yields nothing.
    for (const auto& r : rows) {
        Fixture f(Fat32Image(g, r.fat));
        ASSERT_EQ(0, f.part->Init());
        std::vector<uint32_t> out;
        f.part->WalkChain(r.first, out);
        if (std::string(r.name) == "loop")
            EXPECT_LE(out.size(), 100u) << r.name;   // bounded by the cluster count
        else
            EXPECT_EQ(r.chain, out) << r.name;
    }
}

TEST(KrFATPartition, RefusesUnusableBootSectors) {
    const struct {
        const char* name;
        size_t at;
        uint64_t value;
        int width;
    } rows[] = {
        {"three sectors per cluster", 13, 3, 1},
        {"no bytes per sector", 11, 0, 2},
        // Fewer sectors than the FATs need: the cluster count would wrap.
        {"data area past the end", 32, 100, 4},
    };
    // The rows set 3 sectors per cluster, which is not a power of two, then 0 bytes per sector,
    // then a total of 100 sectors, which is fewer than the 2032 before the data area.
    for (const auto& r : rows) {
        std::vector<uint8_t> img = Fat32Image(Geometry(), {});
        Put(img, r.at, r.value, r.width);
        Fixture f(img);
        EXPECT_EQ(-1, f.part->Init()) << r.name;
    }
    // A boot sector larger than its partition keeps its clusters inside the partition.
    Geometry g;
    g.total = 2032 + 8 * 100000;
    // The image holds 2032 + 80 sectors, which is ten clusters, so the last cluster is 11 even
    // though the boot sector claims 100,000.
    Fixture f(Fat32Image(g, {}, (2032 + 8 * 10) * 512));
    ASSERT_EQ(0, f.part->Init());
    EXPECT_EQ(11u, f.part->GetLastCluster());
}

}  // namespace
