// exFAT boot-sector detector: mkfs.exfat volumes and their backup boot sectors
// against dump.exfat, the shift and name rules, the 64-bit cluster arithmetic
// and truncation / damage sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "libkrcore/disk_part/exfat_boot.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::MemDisk, krtest::Part, krtest::PutLE, krtest::ToolNumber;

// An exFAT boot sector: 512-byte sectors, 8 sectors per cluster.
Bytes MakeExfat(uint64_t length, uint8_t bps_shift = 9, uint8_t spc_shift = 3, uint64_t partition_offset = 0) {
    // Builds a minimal exFAT boot sector from the standard layout: jump bytes and the "EXFAT   "
    // name, partition offset at 64 and volume length at 72 (both 8 bytes), FAT offset and length,
    // cluster heap offset at 88, cluster count, root cluster, the two shift bytes at 108 and 109,
    // and the 0x55AA signature. Every other byte stays zero.
    Bytes b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::memcpy(&b[3], "EXFAT   ", 8);
    PutLE(b, 64, partition_offset, 8);
    PutLE(b, 72, length, 8);
    PutLE(b, 80, 2048, 4);
    PutLE(b, 84, 32, 4);
    PutLE(b, 88, 4096, 4);
    PutLE(b, 92, 3584, 4);
    PutLE(b, 96, 5, 4);
    b[108] = bps_shift;
    b[109] = spc_shift;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// ---------------------------------------------------------------- real volumes

struct ExfatRow {
    const char* name;
    uint32_t mib, cluster;
};

// Lets gtest print a parameter row by its name alone, so failure messages stay short.
void PrintTo(const ExfatRow& row, std::ostream* os) { *os << row.name; }

class ExfatImage : public ::testing::TestWithParam<ExfatRow> {};

// Builds a real volume with the fixture script, then checks each detector result against the
// figures that dump.exfat reported for the same image.
TEST_P(ExfatImage, CheckRecoverAndClustersMatchDumpExfat) {
    const ExfatRow& r = GetParam();
    // The test fails rather than skips when exfatprogs is absent, so a missing tool cannot pass
    // unnoticed.
    ASSERT_TRUE(krtest::HaveProgram("mkfs.exfat") && krtest::HaveProgram("dump.exfat")) << "exfatprogs missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("exfat.img");
    // The script writes the image plus a text dump beside it; its arguments are the path, the size
    // in MiB, the cluster size in bytes and a label.
    ASSERT_EQ(krtest::RunFixture("fs_exfat.sh", {img, std::to_string(r.mib), std::to_string(r.cluster), "LBL"}), 0);
    const std::string dump = krtest::ReadText(img + ".dump");
    const uint64_t length = ToolNumber(dump, R"(Volume Length\(sectors\):\s*(\d+))");
    const uint64_t heap = ToolNumber(dump, R"(Cluster Heap Offset \(sector offset\):\s*(\d+))");
    const uint64_t bps_bits = ToolNumber(dump, R"(Sector Size Bits:\s*(\d+))");
    const uint64_t spc_bits = ToolNumber(dump, R"(Sector per Cluster bits:\s*(\d+))");
    const uint64_t bitmap_cluster = ToolNumber(dump, R"(Bitmap start cluster:\s*(\d+))");
    const uint64_t bitmap_bytes = ToolNumber(dump, R"(Bitmap size:\s*(\d+))");
    const uint64_t total = ToolNumber(dump, R"(Total Clusters:\s*(\d+))");
    const uint64_t free_clusters = ToolNumber(dump, R"(Free Clusters:\s*(\d+))");
    // ToolNumber yields UINT64_MAX when a field is not in the dump, so checking the first and last
    // fields catches an unexpected dump format.
    ASSERT_NE(length, UINT64_MAX);
    ASSERT_NE(free_clusters, UINT64_MAX);
    // The image file's digest is taken before any detector runs and compared again at the end,
    // proving the file on disk is left unchanged.
    const uint64_t digest = krtest::FileDigest(img);
    const Bytes bytes = krtest::ReadFileBytes(img);
    MemDisk disk(bytes, 512);

    partition_record p = Part(0, bytes.size());
    ASSERT_EQ(check_exFAT(disk.disk, &p), 0);
    EXPECT_EQ(p.upart_type, (uint32_t)UP_EXFAT);
    EXPECT_STREQ(p.info_text, "exFAT");
    EXPECT_STREQ(p.fs_label, "");

    // recover_exFAT starts from a zero-sized partition and must derive the size from the boot
    // sector: length in sectors shifted by the sector-size bits.
    partition_record q = Part(0, 0);
    ASSERT_EQ(recover_exFAT(disk.disk, bytes.data(), &q), 0);
    EXPECT_EQ(q.part_size, length << bps_bits);
    EXPECT_EQ(q.boot_size, 12u << bps_bits);
    EXPECT_EQ(q.part_type_mbr, 0x07u);
    EXPECT_EQ(q.boot_offset, 0u);

    // The backup boot region starts 12 sectors in.
    const uint64_t backup = 12ull << bps_bits;
    // The partition starts where the backup copy lies, yet recovery must place the volume at
    // offset 0 and report the backup's position in boot_offset.
    partition_record b = Part(backup, 0);
    ASSERT_EQ(recover_exFAT(disk.disk, &bytes[backup], &b), 0);
    EXPECT_EQ(b.part_offset, 0u);
    EXPECT_EQ(b.boot_offset, backup);
    EXPECT_STREQ(b.info_text, "exFAT found using backup sector!");

    // Cluster 2 is the first cluster of the heap, so its offset is exactly the heap offset in
    // bytes.
    EXPECT_EQ(exfat_cluster_to_offset(bytes.data(), 2), heap << bps_bits);
    EXPECT_EQ(exfat_cluster_size(bytes.data()), 1u << (bps_bits + spc_bits));
    EXPECT_EQ(exfat_cluster_size(bytes.data()), r.cluster);

    // The allocation bitmap, read cluster by cluster, marks total - free clusters.
    const uint32_t cs = exfat_cluster_size(bytes.data());
    Bytes cluster(cs);
    uint64_t used = 0;
    // Walks the bitmap's clusters in order; the inner bound done + i < bitmap_bytes stops partway
    // through the last cluster, e.g. a 512-byte bitmap in 4096-byte clusters counts only its first
    // 512 bytes.
    for (uint64_t done = 0, c = bitmap_cluster; done < bitmap_bytes; done += cs, c++) {
        ASSERT_EQ(exfat_read_cluster(disk.disk, &p, bytes.data(), cluster.data(), (uint32_t)c), 0);
        // Each set bit marks one allocated cluster, so the summed popcount must equal total minus
        // free.
        for (uint64_t i = 0; i < cs && done + i < bitmap_bytes; i++) used += __builtin_popcount(cluster[i]);
    }
    EXPECT_EQ(used, total - free_clusters);
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

// The four rows cover the smallest cluster (512, spc shift 0), common sizes, and 1 MiB (shifts 9 +
// 11); the row name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(MkfsExfat, ExfatImage,
                         ::testing::Values(ExfatRow{"c4k", 16, 4096}, ExfatRow{"c32k", 32, 32768},
                                           ExfatRow{"c512", 16, 512}, ExfatRow{"c1m", 64, 1048576}),
                         [](const ::testing::TestParamInfo<ExfatRow>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- rules

TEST(ExfatRules, NameSignatureAndShifts) {
    // Each row edits a valid sector and states the expected result, where 0 accepts and 1 refuses;
    // test_exFAT and recover_exFAT must agree.
    struct Row {
        const char* name;
        void (*edit)(Bytes&);
        int result;
    } rows[] = {
        {"valid", [](Bytes&) {}, 0},
        {"exfat_x", [](Bytes& b) { b[8] = 'X'; }, 1},
        {"lower_case", [](Bytes& b) { b[3] = 'e'; }, 1},
        {"no_signature", [](Bytes& b) { b[511] = 0; }, 1},
        {"bps_shift_8", [](Bytes& b) { b[108] = 8; }, 1},
        {"bps_shift_13", [](Bytes& b) { b[108] = 13; }, 1},
        {"bps_shift_12", [](Bytes& b) { b[108] = 12; b[109] = 0; }, 0},
        {"cluster_32m", [](Bytes& b) { b[108] = 12; b[109] = 13; }, 0},
        {"cluster_64m", [](Bytes& b) { b[108] = 12; b[109] = 14; }, 1},
        {"cluster_shift_255", [](Bytes& b) { b[109] = 255; }, 1},
    };
    MemDisk disk(Bytes(8192, 0), 512);
    for (const auto& r : rows) {
        Bytes bs = MakeExfat(32768);
        r.edit(bs);
        partition_record p = Part(0, 0);
        EXPECT_EQ(test_exFAT(bs.data(), &p), r.result) << r.name;
        EXPECT_EQ(p.upart_type, r.result == 0 ? (uint32_t)UP_EXFAT : 0u) << r.name;
        partition_record q = Part(0, 0);
        EXPECT_EQ(recover_exFAT(disk.disk, bs.data(), &q), r.result) << r.name;
        // For the rows refused for their shifts, the cluster helpers must refuse too: size 0 and
        // EXFAT_BAD_OFFSET rather than a shifted value.
        if (r.result != 0 && (std::strncmp(r.name, "bps", 3) == 0 || std::strncmp(r.name, "cluster", 7) == 0)) {
            EXPECT_EQ(exfat_cluster_size(bs.data()), 0u) << r.name;
            EXPECT_EQ(exfat_cluster_to_offset(bs.data(), 2), EXFAT_BAD_OFFSET) << r.name;
        }
    }
}

TEST(ExfatRecover, SizesAndBackupPositions) {
    MemDisk disk(Bytes(4096, 0), 512);
    // A volume of 4096-byte sectors on a 512-byte disk: its length counts its own sectors.
    Bytes big = MakeExfat(10000, 12, 0);
    partition_record p = Part(0, 0);
    ASSERT_EQ(recover_exFAT(disk.disk, big.data(), &p), 0);
    EXPECT_EQ(p.part_size, 10000ull * 4096);
    EXPECT_EQ(p.boot_size, 12u * 4096);
    // The backup of a volume whose partition-offset field says sector 2048.
    Bytes inside = MakeExfat(32768, 9, 3, 2048);
    // The sector lies at 2048*512 + 12*512, exactly 12 sectors past the offset its own field
    // states, so it is taken as the backup copy.
    partition_record b = Part(2048 * 512 + 12 * 512, 0);
    ASSERT_EQ(recover_exFAT(disk.disk, inside.data(), &b), 0);
    EXPECT_EQ(b.part_offset, 2048u * 512);
    EXPECT_EQ(b.boot_offset, 12u * 512);
    // The same sector found elsewhere is taken as a primary boot sector.
    partition_record c = Part(5000 * 512, 0);
    ASSERT_EQ(recover_exFAT(disk.disk, inside.data(), &c), 0);
    EXPECT_EQ(c.part_offset, 5000u * 512);
    EXPECT_EQ(c.boot_offset, 0u);
    EXPECT_STREQ(c.info_text, "exFAT");
    // Lengths or offsets too large for 64 bits are refused or ignored.
    Bytes huge = MakeExfat(UINT64_MAX / 2, 12, 0, UINT64_MAX);
    partition_record h = Part(0, 0);
    EXPECT_EQ(recover_exFAT(disk.disk, huge.data(), &h), 1);
    EXPECT_EQ(h.upart_type, 0u);
    // An impossible partition offset only disables the backup match; the small valid volume is
    // still accepted as primary.
    Bytes far = MakeExfat(100, 9, 3, UINT64_MAX);
    partition_record f = Part(0, 0);
    EXPECT_EQ(recover_exFAT(disk.disk, far.data(), &f), 0);
    EXPECT_EQ(f.boot_offset, 0u);
}

// The offset is heap << bps plus (cluster - 2) << (bps + spc); e.g. row two gives (4096 + 1*8) *
// 512.
TEST(ExfatClusters, OffsetsAre64Bit) {
    struct Row {
        uint8_t bps_shift, spc_shift;
        uint32_t heap, cluster;
        uint64_t expected;
    } rows[] = {
        {9, 3, 4096, 2, 4096ull * 512},
        {9, 3, 4096, 3, (4096ull + 8) * 512},
        {9, 16, 0x1000, 0x10002, (0x100000000ull + 0x1000) * 512},   // past 2^32 sectors
        {12, 13, 0xFFFFFFFF, 0xFFFFFFFF, ((0xFFFFFFFDull << 13) + 0xFFFFFFFFull) << 12},
        {9, 3, 4096, 1, EXFAT_BAD_OFFSET},
        {9, 3, 4096, 0, EXFAT_BAD_OFFSET},
    };
    for (const Row& r : rows) {
        Bytes bs = MakeExfat(32768, r.bps_shift, r.spc_shift);
        PutLE(bs, 88, r.heap, 4);
        EXPECT_EQ(exfat_cluster_to_offset(bs.data(), r.cluster), r.expected) << r.cluster;
    }
}

TEST(ExfatClusters, ReadClusterFailsCleanly) {
    Bytes image(64 * 1024, 0);
    Bytes bs = MakeExfat(128, 9, 0);   // 512-byte clusters
    // The heap starts at sector 16 with one-sector clusters, so cluster 3 lies at (16 + 1) * 512,
    // where the marker is written.
    PutLE(bs, 88, 16, 4);
    std::memcpy(image.data(), bs.data(), 512);
    std::memcpy(&image[16 * 512 + 512], "CLUSTER3", 8);
    MemDisk disk(image, 512);
    partition_record p = Part(0, image.size());
    Bytes buf(512);
    EXPECT_EQ(exfat_read_cluster(disk.disk, &p, bs.data(), buf.data(), 3), 0);
    EXPECT_EQ(std::memcmp(buf.data(), "CLUSTER3", 8), 0);
    EXPECT_EQ(exfat_read_cluster(disk.disk, &p, bs.data(), buf.data(), 1), 1);
    EXPECT_EQ(exfat_read_cluster(disk.disk, &p, bs.data(), buf.data(), 100000), 1);   // past the disk
    // A partition starting near UINT64_MAX makes start plus cluster offset overflow, which must
    // fail instead of wrapping to a low address.
    partition_record far = Part(UINT64_MAX - 10, 0);
    EXPECT_EQ(exfat_read_cluster(disk.disk, &far, bs.data(), buf.data(), 3), 1);
    Bytes bad(bs);
    // Sector shift 20 is outside the accepted range, so reading fails before any offset is
    // computed.
    bad[108] = 20;
    EXPECT_EQ(exfat_read_cluster(disk.disk, &p, bad.data(), buf.data(), 3), 1);
}

// ---------------------------------------------------------------- sweeps

TEST(ExfatSweep, TruncatedAndDamagedVolumes) {
    // The synthetic sector always runs; the real volume joins only when mkfs.exfat exists, cut to
    // 64 KiB so the boot region and first clusters remain.
    std::vector<Bytes> fixtures = {MakeExfat(32768)};
    if (krtest::HaveProgram("mkfs.exfat")) {
        krtest::TempDir dir;
        const std::string img = dir.file("exfat.img");
        if (krtest::RunFixture("fs_exfat.sh", {img, "8", "4096", "SWEEP"}) == 0) {
            Bytes b = krtest::ReadFileBytes(img);
            b.resize(64 * 1024);
            fixtures.push_back(b);
        }
    }
    // A fixed seed makes each damage pattern repeatable, so a crash can be reproduced; the sweep
    // checks only that calls return.
    std::mt19937 rng(7);
    for (const Bytes& base : fixtures) {
        // Lengths advance by 61 bytes so cuts land at many offsets inside and across sectors,
        // including empty disks.
        for (size_t len = 0; len <= base.size() && len <= 8192; len += 61) {
            MemDisk disk(Bytes(base.begin(), base.begin() + len), 512);
            partition_record p = Part(0, 0);
            check_exFAT(disk.disk, &p);
        }
        for (int round = 0; round < 300; round++) {
            Bytes bad(base);
            for (size_t i = 0; i < 6; i++) bad[rng() % 512] = rng() & 0xFF;
            MemDisk disk(bad, 512);
            // Offset 12*512 makes recover_exFAT consider the backup path as well as the primary
            // one.
            partition_record p = Part(12 * 512, 0);
            check_exFAT(disk.disk, &p);
            recover_exFAT(disk.disk, bad.data(), &p);
            const uint32_t cs = exfat_cluster_size(bad.data());
            // A cluster is read only when its size is nonzero and at most 1 MiB, which bounds the
            // buffer while the random cluster number tests range checks.
            if (cs != 0 && cs <= (1u << 20)) {
                Bytes buf(cs);
                exfat_read_cluster(disk.disk, &p, bad.data(), buf.data(), rng());
            }
        }
    }
}

}  // namespace
