// Volume start-up and read-only mount on mkntfs images: geometry as the
// ntfs-3g tools report it, the backup boot sector, and damaged volumes.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/ntfs_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ntfstest::Volume;

// An image file's path and its contents; `bytes` stays empty when mkntfs failed, which every
// fixture's SetUp checks before use.
struct Image {
    std::string path;
    Bytes bytes;
};

// One image per cluster size, made once for the whole program.
const Image& ImageFor(int cluster) {
    // Made on the first call and never released, so every later call and every test puts its
    // images in the same folder.
    static krtest::TempDir* dir = new krtest::TempDir();
    // Keyed by cluster size. A failed build is stored too, with empty bytes, so it is not retried
    // for that size.
    static std::map<int, Image> images;
    auto it = images.find(cluster);
    if (it != images.end()) return it->second;
    Image img;
    img.path = dir->file("c" + std::to_string(cluster) + ".img");
    // The same 10000-byte file of 'p' is rewritten before each new image and copied into that
    // image's root.
    const std::string payload = dir->file("payload.txt");
    krtest::WriteFileBytes(payload, Bytes(10000, 'p'));
    // Images with 65536-byte clusters get 64 MiB, the others 16 MiB.
    const int mib = cluster == 65536 ? 64 : 16;
    // The label carries the cluster size, for example "VOL4096", which the mount test compares
    // against ntfsinfo's "Volume Name".
    if (ntfstest::MakeImage(img.path, mib, cluster, "VOL" + std::to_string(cluster), {payload}))
        img.bytes = krtest::ReadFileBytes(img.path);
    return images[cluster] = img;
}

// Parameterised by cluster size: 512, 4096 and 65536, as instantiated below.
class StartupTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ntfstest::HaveNtfsTools()) << "ntfs-3g tools missing: run tools/install-deps.sh";
        // Points into the static map; std::map references stay valid when later sizes are
        // inserted.
        image = &ImageFor(GetParam());
        ASSERT_TRUE(!image->bytes.empty()) << "mkntfs failed";
    }
    const Image* image = nullptr;
};

TEST_P(StartupTest, MountMatchesNtfsinfo) {
    // Volume mounts a copy held in a memory disk, so the file's digest, checked again at the end,
    // must not change.
    const uint64_t before = krtest::FileDigest(image->path);
    std::map<std::string, std::string> info = ntfstest::NtfsInfo(image->path);
    ASSERT_FALSE(info.empty());
    Volume v(image->bytes, 0, image->bytes.size());
    ntfs_volume* vol = v.Mount();
    ASSERT_NE(vol, nullptr) << strerror(errno);
    // Every value is compared as the decimal text ntfsinfo -m prints under the same key.
    EXPECT_EQ(vol->vol_name, info["Volume Name"]);
    EXPECT_EQ(std::to_string(vol->major_ver) + "." + std::to_string(vol->minor_ver), info["Volume Version"]);
    EXPECT_EQ(std::to_string(vol->sector_size), info["Sector Size"]);
    EXPECT_EQ(std::to_string(vol->cluster_size), info["Cluster Size"]);
    EXPECT_EQ(std::to_string(vol->indx_record_size), info["Index Block Size"]);
    EXPECT_EQ(std::to_string(vol->nr_clusters), info["Volume Size in Clusters"]);
    EXPECT_EQ(std::to_string(vol->mft_record_size), info["MFT Record Size"]);
    EXPECT_EQ(std::to_string(vol->mft_zone_start), info["MFT Zone Start"]);
    EXPECT_EQ(std::to_string(vol->mft_zone_end), info["MFT Zone End"]);
    EXPECT_EQ(std::to_string(vol->data1_zone_pos), info["Current Position in First Data Zone"]);
    EXPECT_EQ(std::to_string(vol->mft_lcn), info["LCN of Data Attribute for FILE_MFT"]);
    EXPECT_EQ(std::to_string(vol->mftmirr_size), info["FILE_MFTMirr Size"]);
    EXPECT_EQ(std::to_string(vol->mftmirr_lcn), info["LCN of Data Attribute for File_MFTMirr"]);
    EXPECT_EQ(std::to_string(vol->attrdef_len), info["Size of Attribute Definition Table"]);
    // The upcase table length is checked against a fixed 65536 rather than an ntfsinfo value.
    EXPECT_EQ(vol->upcase_len, 65536u);
    EXPECT_NE(vol->mft_na, nullptr);
    EXPECT_NE(vol->mftbmp_na, nullptr);
    EXPECT_NE(vol->lcnbmp_na, nullptr);
    EXPECT_NE(vol->vol_ni, nullptr);
    // Set only when $MFTMirr matches the boot sector; the mismatch test below expects it to be
    // null.
    EXPECT_NE(vol->mftmirr_na, nullptr) << "$MFTMirr agrees with the boot sector";
    EXPECT_TRUE(NVolReadOnly(vol));
    EXPECT_TRUE(NDevReadOnly(v.dev()));
    // The device is closed again on release and can start another volume.
    v.Close();
    EXPECT_FALSE(NDevOpen(v.dev()));
    // The same device starts a second volume after release, and this time no $Bitmap is loaded.
    ASSERT_NE(v.Startup(), nullptr);
    EXPECT_EQ(v.vol()->lcnbmp_na, nullptr) << "start-up alone loads no $Bitmap";
    EXPECT_EQ(krtest::FileDigest(image->path), before);
}

TEST_P(StartupTest, MountIsReadOnlyOnly) {
    Volume v(image->bytes, 0, image->bytes.size());
    errno = 0;
    // Mount flags of 0 ask for a writable mount, which is refused with EROFS. The device is then
    // closed again, and a read-only mount on the same Volume still succeeds.
    EXPECT_EQ(v.Mount(0), nullptr);
    EXPECT_EQ(errno, EROFS);
    EXPECT_FALSE(NDevOpen(v.dev())) << "the refused volume released its device";
    ASSERT_NE(v.Mount(), nullptr);
}

TEST_P(StartupTest, StartsFromTheBackupBootSector) {
    const size_t size = image->bytes.size();
    Bytes damaged = image->bytes;
    // Zeroes the primary boot sector, so only the backup can start the volume.
    std::fill(damaged.begin(), damaged.begin() + 512, 0);
    // The expected claim is every sector but the last (the backup's), in whole clusters. For
    // example, 16 MiB with 4096-byte clusters gives (32768 − 1) × 512 / 4096 = 4095.
    const s64 clusters = static_cast<s64>((size / 512 - 1) * 512 / GetParam());
    struct Row {
        const char* what;
        uint64_t partSize;
    };
    const Row rows[] = {
        {"backup in the partition's last sector", size},
        {"partition 100 sectors shorter than the volume", size - 100 * 512},
    };
    for (const Row& r : rows) {
        Volume v(damaged, 0, r.partSize);
        ntfs_volume* vol = v.Mount();
        ASSERT_NE(vol, nullptr) << r.what << ": " << strerror(errno);
        // The volume ends where the partition does when that comes first.
        EXPECT_EQ(vol->nr_clusters, std::min<s64>(clusters, r.partSize / GetParam())) << r.what;
        EXPECT_EQ(vol->cluster_size, static_cast<u32>(GetParam())) << r.what;
    }
}

// The volume's clusters end at its boot sector's claim or at its partition's
// end, whichever comes first; a partition without one whole cluster holds no
// volume.
TEST_P(StartupTest, ClustersEndAtTheClaimOrThePartitionEnd) {
    const uint64_t size = image->bytes.size();
    // Same claim as in the backup test, for example 4095 clusters for the 16 MiB, 4 KiB image.
    const s64 claimed = static_cast<s64>((size / 512 - 1) * 512 / GetParam());
    struct Row {
        const char* what;
        uint64_t partSize;
        s64 clusters;   // 0: no volume
    };
    // With 4096-byte clusters the half-size row expects 8388608 / 4096 = 2048 clusters. The last
    // row's partition of cluster − 1 bytes holds no whole cluster.
    const Row rows[] = {
        {"partition 1 MiB longer than the claim", size + (1 << 20), claimed},
        {"partition one sector longer than the claim", size, claimed},
        {"claim twice the partition", size / 2, static_cast<s64>(size / 2 / GetParam())},
        {"partition shorter than a cluster", static_cast<uint64_t>(GetParam()) - 1, 0},
    };
    for (const Row& r : rows) {
        Volume v(image->bytes, 0, r.partSize);
        // Each row checks start-up alone, not a full mount.
        ntfs_volume* vol = v.Startup();
        if (r.clusters == 0) {
            EXPECT_EQ(vol, nullptr) << r.what;
            continue;
        }
        ASSERT_NE(vol, nullptr) << r.what << ": " << strerror(errno);
        EXPECT_EQ(vol->nr_clusters, r.clusters) << r.what;
    }
}

// $MFT's flag word is loaded as the unsigned word it is on disk, bits the
// library's enum does not know included.
TEST_P(StartupTest, KeepsTheMftFlagWordAsStored) {
    Bytes bytes = image->bytes;
    // 0x10 is $STANDARD_INFORMATION in record 0 ($MFT). A result of 0 means none was found.
    const size_t si = ntfstest::FindAttribute(bytes, 0, 0x10);
    ASSERT_NE(si, 0u);
    // The resident value starts at the 2-byte value offset held at +20 of the attribute header.
    // The 4-byte flag word sits at +32 inside that value.
    ntfstest::PutLE(bytes, si + ntfstest::LE(bytes, si + 20, 2) + 32, 0xFA000006u, 4);
    Volume v(bytes, 0, bytes.size());
    ASSERT_NE(v.Startup(), nullptr) << strerror(errno);
    // The result must equal the stored word bit for bit, with no bits dropped or sign-extended.
    EXPECT_EQ(krntfs::NTFSInodeFlags(v.vol()->mft_ni), 0xFA000006u);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, StartupTest, ::testing::Values(512, 4096, 65536));

// Damage tests all work on copies of the 4096-byte-cluster image.
class DamagedVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ntfstest::HaveNtfsTools()) << "ntfs-3g tools missing: run tools/install-deps.sh";
        image = &ImageFor(4096);
        ASSERT_TRUE(!image->bytes.empty()) << "mkntfs failed";
    }
    const Image* image = nullptr;
};

TEST_F(DamagedVolumeTest, BackupSearchStopsAtTheDiskEndOrAfterItsLimit) {
    krtest::TempDir dir;
    const std::string log = dir.file("engine.log");
    // The log is searched for the engine's exact messages after each failing start-up.
    ntfstest::CaptureEngineLog(log);
    // No backup: the image's last sector cut off, sector 0 zeroed.
    Bytes cut(image->bytes.begin(), image->bytes.end() - 512);
    std::fill(cut.begin(), cut.begin() + 512, 0);
    {
        Volume v(cut, 0, cut.size());
        errno = 0;
        EXPECT_EQ(v.Startup(), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(NDevOpen(v.dev()));
    }
    EXPECT_TRUE(ntfstest::FileHas(log, "Reach the end of the disk?"));
    // 8 MiB of zeros after the volume, the backup zeroed too: the search
    // gives up after its limit and never takes a sector that failed the test.
    Bytes wide = image->bytes;
    std::fill(wide.begin(), wide.begin() + 512, 0);
    std::fill(wide.end() - 512, wide.end(), 0);
    // The partition keeps the original size while the disk holds 8 MiB more zeros past it.
    wide.resize(wide.size() + (8 << 20), 0);
    Volume v(wide, 0, image->bytes.size());
    errno = 0;
    EXPECT_EQ(v.Startup(), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(ntfstest::FileHas(log, "No NTFS backup boot sector found"));
}

TEST_F(DamagedVolumeTest, DamageFailsTheMountOrFallsBack) {
    const Bytes& good = image->bytes;
    // NTFS system records 10, 4 and 0 are $UpCase, $AttrDef and $MFT. Type 0x80 is $DATA.
    const size_t upcaseData = ntfstest::FindAttribute(good, 10, 0x80);
    const size_t attrdefData = ntfstest::FindAttribute(good, 4, 0x80);
    const size_t mftData = ntfstest::FindAttribute(good, 0, 0x80);
    ASSERT_TRUE(upcaseData && attrdefData && mftData);
    // Header byte 8 set to 1 means non-resident, so offsets 40, 48 and 56 are the allocated, data
    // and initialized sizes the rows overwrite.
    ASSERT_EQ(good[upcaseData + 8], 1);
    ASSERT_EQ(good[attrdefData + 8], 1);
    // $MFT in one run whose length and LCN take a byte each, as mkntfs lays a small volume out.
    ASSERT_EQ(good[mftData + good[mftData + 32]], 0x11);
    ASSERT_EQ(good[mftData + good[mftData + 32] + 3], 0x00);
    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool mounts;
        bool startsUp;
    };
    // Boot sector byte 64 is the clusters-per-record value. 0xE1 is −31 as a signed byte, meaning
    // 2^31-byte (2 GiB) records. Offset 510 of a record is the end of its first sector, covered by
    // the update sequence check.
    const Row rows[] = {
        {"records of 2 GiB", [](Bytes& b) { b[64] = 0xE1; }, false, false},
        {"$MFT record 0 without FILE", [](Bytes& b) { b[ntfstest::RecordOffset(b, 0)] = 'X'; }, false, false},
        {"$MFT record 0 with a torn sector",
         [](Bytes& b) { b[ntfstest::RecordOffset(b, 0) + 510] ^= 0xFF; }, false, false},
        {"$MFT record 0 bytes in use past the record",
         [](Bytes& b) { ntfstest::PutLE(b, ntfstest::RecordOffset(b, 0) + 24, 4096, 4); }, false, false},
        {"$MFT run past the volume",
         [mftData](Bytes& b) { b[mftData + b[mftData + 32] + 3] = 0x7F; }, false, false},
        // Its first records in place: only a whole list places every record.
        {"$MFT's later run past the volume",
         [mftData](Bytes& b) {
             // `pairs` is the start of $MFT's mapping pairs. Its length and LCN bytes are read
             // before being overwritten.
             const size_t pairs = mftData + b[mftData + 32];
             const uint8_t length = b[pairs + 1], lcn = b[pairs + 2];
             // Boot sector offset 0x28 holds total sectors; eight 512-byte sectors make one 4 KiB
             // cluster. A second run's LCN is relative to the previous run, so lcn + delta lands
             // at the volume's end.
             const uint64_t delta = ntfstest::LE(b, 0x28, 8) / 8 - lcn;  // the volume's end, 4 KiB clusters
             // Splits the run in two: the first half stays in place, and header 0x21 (1-byte
             // length, 2-byte offset) places the rest. The two lengths still add up to the
             // original, and 0x00 ends the list.
             const uint8_t runs[] = {0x11, static_cast<uint8_t>(length / 2), lcn, 0x21,
                                     static_cast<uint8_t>(length - length / 2), static_cast<uint8_t>(delta),
                                     static_cast<uint8_t>(delta >> 8), 0x00};
             std::copy(runs, runs + sizeof runs, b.begin() + pairs);
         },
         false, false},
        {"$UpCase of 4 KiB keeps the default table",
         [upcaseData](Bytes& b) {
             // Data size and initialized size of $UpCase drop to 4096 bytes. The row still expects
             // both mount and start-up to succeed.
             ntfstest::PutLE(b, upcaseData + 48, 4096, 8);
             ntfstest::PutLE(b, upcaseData + 56, 4096, 8);
         },
         true, true},
        {"$AttrDef of 1 MiB",
         [attrdefData](Bytes& b) {
             // Allocated, data and initialized sizes of $AttrDef all become 1 MiB, which fails the
             // mount but not start-up alone.
             ntfstest::PutLE(b, attrdefData + 40, 1 << 20, 8);
             ntfstest::PutLE(b, attrdefData + 48, 1 << 20, 8);
             ntfstest::PutLE(b, attrdefData + 56, 1 << 20, 8);
         },
         false, true},
        {"$MFTMirr elsewhere than the boot sector says",
         [](Bytes& b) { ntfstest::PutLE(b, 56, 100, 8); }, true, true},
    };
    for (const Row& r : rows) {
        // Every row damages a fresh copy of the good image.
        Bytes b = good;
        r.damage(b);
        Volume v(b, 0, b.size());
        // Cleared so a failing mount is seen to set errno itself.
        errno = 0;
        EXPECT_EQ(v.Mount() != nullptr, r.mounts) << r.what << " " << strerror(errno);
        if (!r.mounts) {
            EXPECT_NE(errno, 0) << r.what;
        }
        // A refused mount must leave the device closed.
        EXPECT_FALSE(!r.mounts && NDevOpen(v.dev())) << r.what;
        // Startup first releases any volume Mount left open, then starts again on the same device.
        EXPECT_EQ(v.Startup() != nullptr, r.startsUp) << r.what;
    }
}

TEST_F(DamagedVolumeTest, MirrorMismatchIsLoggedAndTheVolumeStarts) {
    krtest::TempDir dir;
    const std::string log = dir.file("engine.log");
    ntfstest::CaptureEngineLog(log);
    Bytes b = image->bytes;
    // Boot sector offset 56 is the $MFTMirr LCN. Moving it to cluster 100 makes it disagree with
    // $MFT's own record of the mirror.
    ntfstest::PutLE(b, 56, 100, 8);
    Volume v(b, 0, b.size());
    ntfs_volume* vol = v.Startup();
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(vol->mftmirr_na, nullptr);
    EXPECT_TRUE(ntfstest::FileHas(log, "Error: $MFTMirr location mismatch! Run chkdsk."));
    EXPECT_TRUE(ntfstest::FileHas(log, "Failed to load $MFTMirr"));
}

// ~1% of the metadata bytes damaged at random, and the disk cut short at
// many lengths: the mount and a walk of the root either work or fail, never
// crash (the sanitizer build checks the reads).
TEST_F(DamagedVolumeTest, SurvivesRandomDamageAndCuts) {
    const Bytes& good = image->bytes;
    const size_t mft = ntfstest::RecordOffset(good, 0);
    // A fixed seed repeats the same damage on every run.
    std::mt19937 rng(1234);
    // Results are not checked; the walk only has to finish.
    auto walkRoot = [](ntfs_volume* vol) {
        ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
        if (!root) return;
        ntfstest::DirCollector c;
        s64 pos = 0;
        krntfs::NTFSReadDir(root, &pos, &c, ntfstest::DirCollector::Fill);
        ntfs_inode_close(root);
    };
    for (int round = 0; round < 60; ++round) {
        Bytes b = good;
        // The boot sector, $MFT's first 64 records and the first clusters of data.
        const size_t span = 64 * 1024;
        // 65536 / 100 = 655 random byte writes per round.
        for (size_t k = 0; k < span / 100; ++k) {
            // Every third round damages the 512-byte boot sector. The other rounds damage the 64
            // KiB starting at $MFT record 0.
            size_t at = (round % 3 == 0) ? rng() % 512 : mft + rng() % span;
            b[at] = static_cast<uint8_t>(rng());
        }
        Volume v(b, 0, b.size());
        // When the full mount fails, start-up alone is tried on the same damaged bytes.
        if (ntfs_volume* vol = v.Mount()) walkRoot(vol);
        else if (ntfs_volume* vol2 = v.Startup()) walkRoot(vol2);
    }
    // About 24 cut lengths from 512 bytes upward. The partition still claims the full image, so
    // reads run past the disk's end.
    for (size_t cut = 512; cut < good.size(); cut += good.size() / 24) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
        Volume v(b, 0, good.size());
        if (ntfs_volume* vol = v.Mount()) walkRoot(vol);
    }
}

}  // namespace
