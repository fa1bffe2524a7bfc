// Boot-sector test, parse and MFT zone of the NTFS start-up.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/ntfs_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The boot sector of a fresh 16 MiB mkntfs volume with 4 KiB clusters.
class BootSectorTest : public ::testing::Test {
protected:
    // The image is built once for the whole suite. Only its first 512 bytes, the boot sector, are
    // kept. If the ntfs tools are missing, mkntfs fails or the file is shorter than 512 bytes,
    // sGood stays empty.
    static void SetUpTestSuite() {
        if (!ntfstest::HaveNtfsTools()) return;
        krtest::TempDir dir;
        const std::string img = dir.file("b.img");
        if (!ntfstest::MakeImage(img, 16, 4096, "BOOT")) return;
        Bytes all = krtest::ReadFileBytes(img);
        if (all.size() >= 512) sGood.assign(all.begin(), all.begin() + 512);
    }
    // An empty sGood makes every test fail here, so a missing image is reported as a failure and
    // is never silently skipped.
    void SetUp() override {
        ASSERT_TRUE(!sGood.empty()) << "no mkntfs image";
    }
    // This is shared by every test. Each row works on its own copy, so sGood keeps the mkntfs
    // bytes throughout.
    static Bytes sGood;
};
Bytes BootSectorTest::sGood;

// Writes little-endian: Put16(b, 11, 4096) stores 0x00 at offset 11 and 0x10 at offset 12.
void Put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}
// Writes the eight bytes of v lowest first, the same way Put16 writes two.
void Put64(Bytes& b, size_t o, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[o + i] = uint8_t(v >> (8 * i));
}

// Each row changes one field of the good sector and gives the expected NTFSBootSectorIsNTFS
// result: 1 accepts, 0 rejects. Byte 64 = 0xE1 passes this check, yet the Parse test below rejects
// it as a 2 GiB record. "cluster above 64 KiB" is 4096 × 32 = 128 KiB.
TEST_F(BootSectorTest, AcceptsOnlyUsableBootSectors) {
    struct Row {
        const char* what;
        std::function<void(Bytes&)> change;
        int expected;
    };
    const Row rows[] = {
        {"mkntfs sector", [](Bytes&) {}, 1},
        {"OEM id", [](Bytes& b) { b[7] = 'X'; }, 0},
        {"OEM id without blanks", [](Bytes& b) { b[7] = 0; }, 0},
        {"200 bytes per sector", [](Bytes& b) { Put16(b, 11, 200); }, 0},
        {"8192 bytes per sector", [](Bytes& b) { Put16(b, 11, 8192); }, 0},
        {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }, 0},
        {"cluster above 64 KiB", [](Bytes& b) { Put16(b, 11, 4096); b[13] = 32; }, 0},
        {"reserved sectors", [](Bytes& b) { Put16(b, 14, 1); }, 0},
        {"number of FATs", [](Bytes& b) { b[16] = 2; }, 0},
        {"root entries", [](Bytes& b) { Put16(b, 17, 1); }, 0},
        {"16-bit sector count", [](Bytes& b) { Put16(b, 19, 1); }, 0},
        {"sectors per FAT", [](Bytes& b) { Put16(b, 22, 1); }, 0},
        {"32-bit sector count", [](Bytes& b) { b[34] = 1; }, 0},
        {"clusters per MFT record 0", [](Bytes& b) { b[64] = 0; }, 0},
        {"clusters per MFT record 3", [](Bytes& b) { b[64] = 3; }, 0},
        {"clusters per MFT record 0xE0", [](Bytes& b) { b[64] = 0xE0; }, 0},
        {"clusters per MFT record 0xE1", [](Bytes& b) { b[64] = 0xE1; }, 1},
        {"clusters per index record 0xF8", [](Bytes& b) { b[68] = 0xF8; }, 0},
        {"clusters per index record 128", [](Bytes& b) { b[68] = 128; }, 0},
        {"end marker only warns", [](Bytes& b) { Put16(b, 510, 0x1234); }, 1},
    };
    // Each row starts from a fresh copy, so one row's change never leaks into the next.
    for (const Row& r : rows) {
        Bytes b = sGood;
        r.change(b);
        EXPECT_EQ(krntfs::NTFSBootSectorIsNTFS(b.data()), r.expected) << r.what;
    }
}

// The device is a 1 MiB zero-filled in-memory disk with 512-byte sectors. Every row expects
// sector_size 512.
TEST_F(BootSectorTest, ParseDerivesSizesAndRejectsInsaneOnes) {
    Bytes disk(1 << 20);
    disk_record* d = mem_disk_new(disk.data(), disk.size(), 512);
    partition_record part;
    std::memset(&part, 0, sizeof part);
    part.part_size = disk.size();
    struct ntfs_device* dev = ntfs_device_velquist_new(d, &part);
    ASSERT_NE(dev, nullptr);

    struct Row {
        const char* what;
        std::function<void(Bytes&)> change;
        int result;
        uint32_t cluster, mftRecord, indexRecord;
        int mirrorRecords;
    };
    // Derived sizes of the good sector: 4096-byte clusters and 1 KiB MFT records give 4096 / 1024
    // = 4 mirror records. With 128 sectors per cluster, 65536 / 1024 = 64. $MFT at LCN 4095 is
    // accepted, but 4096 is rejected.
    const Row rows[] = {
        {"mkntfs sector", [](Bytes&) {}, 0, 4096, 1024, 4096, 4},
        {"record 0xF6 is 1 KiB", [](Bytes& b) { b[64] = 0xF6; }, 0, 4096, 1024, 4096, 4},
        {"record 2 clusters of 4 KiB", [](Bytes& b) { b[64] = 0x02; }, 0, 4096, 8192, 4096, 4},
        {"index 1 cluster", [](Bytes& b) { b[68] = 0x01; }, 0, 4096, 1024, 4096, 4},
        {"64 KiB clusters hold 64 mirror records", [](Bytes& b) { b[13] = 128; Put64(b, 56, 100); }, 0, 65536,
         1024, 65536, 64},
        {"512-byte clusters", [](Bytes& b) { b[13] = 1; }, 0, 512, 1024, 512, 4},
        {"record of 2 GiB", [](Bytes& b) { b[64] = 0xE1; }, -1, 0, 0, 0, 0},
        {"record of 256 bytes", [](Bytes& b) { b[64] = 0xF8; }, -1, 0, 0, 0, 0},
        {"record of 64 clusters of 4 KiB", [](Bytes& b) { b[64] = 64; }, -1, 0, 0, 0, 0},
        {"index record of 2 GiB", [](Bytes& b) { b[68] = 0xE1; }, -1, 0, 0, 0, 0},
        {"bytes per sector not a power of two", [](Bytes& b) { Put16(b, 11, 384); }, -1, 0, 0, 0, 0},
        {"zero sectors", [](Bytes& b) { Put64(b, 40, 0); }, -1, 0, 0, 0, 0},
        {"sector count past 2^63 bytes", [](Bytes& b) { Put64(b, 40, 1ull << 56); }, -1, 0, 0, 0, 0},
        {"$MFT past the clusters", [](Bytes& b) { Put64(b, 48, 4096); }, -1, 0, 0, 0, 0},
        {"$MFTMirr past the clusters", [](Bytes& b) { Put64(b, 56, ~0ull); }, -1, 0, 0, 0, 0},
        {"$MFT at the cluster count", [](Bytes& b) { Put64(b, 48, 4095); }, 0, 4096, 1024, 4096, 4},
    };
    // Each row gets a new volume, and errno is cleared so the EINVAL check sees only this parse.
    for (const Row& r : rows) {
        Bytes b = sGood;
        r.change(b);
        ntfs_volume* vol = ntfs_volume_alloc();
        vol->dev = dev;
        errno = 0;
        EXPECT_EQ(krntfs::NTFSBootSectorParse(vol, b.data()), r.result) << r.what;
        if (r.result == 0) {
            EXPECT_EQ(vol->cluster_size, r.cluster) << r.what;
            // The size and its bit count must agree, for example 4096 and 12.
            EXPECT_EQ(1u << vol->cluster_size_bits, r.cluster) << r.what;
            EXPECT_EQ(vol->mft_record_size, r.mftRecord) << r.what;
            EXPECT_EQ(1u << vol->mft_record_size_bits, r.mftRecord) << r.what;
            EXPECT_EQ(vol->indx_record_size, r.indexRecord) << r.what;
            EXPECT_EQ(vol->mftmirr_size, r.mirrorRecords) << r.what;
            EXPECT_EQ(vol->sector_size, 512u) << r.what;
        } else {
            // Every rejected row must report EINVAL.
            EXPECT_EQ(errno, EINVAL) << r.what;
        }
        std::free(vol);
    }
    // The device is released before the memory disk it wraps.
    ntfs_device_velquist_free(dev);
    mem_disk_free(d);
}

// In these rows the zone starts at 0 only when $MFT sits at 16 KiB into the volume (LCN 4 for 4
// KiB clusters, LCN 32 for 512-byte ones). Otherwise it starts at mft_lcn. The zone spans an
// eighth of the clusters: 4095 / 8 = 511, so the end is 4 + 511 = 515. In the 2621440-cluster row
// it spans only 50000 clusters. The data1 position follows the zone end.
TEST(MftZone, FollowsTheVolumeGeometry) {
    struct Row {
        uint32_t cluster;
        s64 clusters, mftLcn;
        s64 start, end;
    };
    const Row rows[] = {
        {4096, 4095, 4, 0, 515},             // what ntfsinfo -m shows for a 16 MiB mkntfs volume
        {4096, 2621440, 786432, 786432, 836432},
        {4096, 1000, 1000, 1000, 1000},      // $MFT at the cluster count: zone size ends at 0
        {512, 100000, 32, 0, 12532},         // the standard place for 512-byte clusters is 32
        {512, 100000, 33, 33, 12533},
    };
    for (const Row& r : rows) {
        ntfs_volume* vol = ntfs_volume_alloc();
        vol->cluster_size = r.cluster;
        // FindFirstSet is 1-based, so 4096 gives 13 and the bit count is 12.
        vol->cluster_size_bits = static_cast<u8>(krntfs::NTFSFindFirstSet(r.cluster) - 1);
        vol->nr_clusters = r.clusters;
        vol->mft_lcn = r.mftLcn;
        krntfs::NTFSSetupMftZone(vol);
        EXPECT_EQ(vol->mft_zone_start, r.start) << r.mftLcn;
        EXPECT_EQ(vol->mft_zone_pos, r.mftLcn);
        EXPECT_EQ(vol->mft_zone_end, r.end) << r.mftLcn;
        EXPECT_EQ(vol->data1_zone_pos, r.end);
        EXPECT_EQ(vol->data2_zone_pos, 0);
        EXPECT_EQ(vol->mft_data_pos, 24);
        std::free(vol);
    }
}

}  // namespace
