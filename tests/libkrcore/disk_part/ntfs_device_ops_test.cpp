// The NTFS library's device over a partition of a disk_record.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libkrcore/common/ntfs3g.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"
#include "support/test_support.h"

namespace {

// A disk of 64 KiB whose byte i is (i * 7) & 0xFF, with a partition of
// 32 KiB starting at 8 KiB.
class DeviceOpsTest : public ::testing::Test {
protected:
    // Byte i holds (i * 7) & 0xFF, so a read from the wrong offset shows as a mismatch. Worked:
    // volume position 300 is disk byte 8492.
    void SetUp() override {
        bytes.resize(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        disk = mem_disk_new(bytes.data(), bytes.size(), 512);
        std::memset(&part, 0, sizeof part);
        part.part_offset = 8192;
        part.part_size = 32768;
        // Positions on this device count from part_offset 8192.
        dev = ntfs_device_velquist_new(disk, &part);
        ASSERT_NE(dev, nullptr);
        ops = dev->d_ops;
    }
    // The device is closed first because free refuses an open device with EBUSY.
    void TearDown() override {
        if (dev) {
            if (NDevOpen(dev)) ops->close(dev);
            EXPECT_EQ(ntfs_device_velquist_free(dev), 0);
        }
        mem_disk_free(disk);
    }
    // d_private holds the device's state; the tests read its position field directly.
    ntfs_device_disk_state* state() { return static_cast<ntfs_device_disk_state*>(dev->d_private); }

    std::vector<uint8_t> bytes;
    disk_record* disk = nullptr;
    partition_record part;
    struct ntfs_device* dev = nullptr;
    struct ntfs_device_operations* ops = nullptr;
};

TEST_F(DeviceOpsTest, OpenAndCloseTrackTheOpenBitOnly) {
    EXPECT_EQ(ops, &ntfs_device_velquist_io_ops);
    EXPECT_EQ(state()->position, 0u);
    ASSERT_EQ(ops->open(dev, O_RDONLY), 0);
    EXPECT_TRUE(NDevOpen(dev));
    EXPECT_TRUE(NDevReadOnly(dev));
    errno = 0;
    // A second open fails with EBUSY and a second close with EBADF, so the open bit can't be set
    // or cleared twice.
    EXPECT_EQ(ops->open(dev, O_RDONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(ops->close(dev), 0);
    errno = 0;
    EXPECT_EQ(ops->close(dev), -1);
    EXPECT_EQ(errno, EBADF);
    // Asking for read-write clears the read-only bit; the disk still refuses writes.
    ASSERT_EQ(ops->open(dev, O_RDWR), 0);
    EXPECT_FALSE(NDevReadOnly(dev));
    uint8_t b[16] = {};
    // pwrite reports −1 while write reports 0, and neither moves the position.
    EXPECT_EQ(ops->pwrite(dev, b, sizeof b, 0), -1);
    EXPECT_EQ(ops->write(dev, b, sizeof b), 0);
    EXPECT_EQ(state()->position, 0u);
    // A still-open device is not freed.
    errno = 0;
    EXPECT_EQ(ntfs_device_velquist_free(dev), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(DeviceOpsTest, SeekSetsThePositionInsideTheVolume) {
    struct Row {
        s64 offset;
        int whence;
        s64 expected;
    };
    const Row rows[] = {
        {100, SEEK_SET, 100},  {28, SEEK_CUR, 128},      {0, SEEK_END, 32768},
        {-512, SEEK_END, 32256}, {4096, SEEK_END, 36864}, // past part_size on purpose
        {5, 99, 36864},        // unknown whence leaves the position
        {-1, SEEK_SET, -1},    // negative positions are refused
    };
    // Seeks don't check against part_size: SEEK_END adds to 32768, so +4096 gives 36,864. An
    // unknown whence returns the current position, and a negative result gives −1 and EINVAL.
    for (const Row& r : rows) {
        errno = 0;
        EXPECT_EQ(ops->seek(dev, r.offset, r.whence), r.expected) << r.offset << " " << r.whence;
        if (r.expected < 0) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    // The last two rows don't move the position, so it stays at the 36,864 set by the past-the-end
    // row.
    EXPECT_EQ(state()->position, 36864u);
}

TEST_F(DeviceOpsTest, ReadsLandAtPartOffsetPlusPosition) {
    ASSERT_EQ(ops->open(dev, O_RDONLY), 0);
    std::vector<uint8_t> b(1000);
    ASSERT_EQ(ops->seek(dev, 300, SEEK_SET), 300);
    ASSERT_EQ(ops->read(dev, b.data(), 1000), 1000);
    EXPECT_EQ(0, std::memcmp(b.data(), bytes.data() + 8192 + 300, 1000));
    // read advances the position by the 1000 bytes read, from 300 to 1300.
    EXPECT_EQ(state()->position, 1300u);
    ASSERT_EQ(ops->pread(dev, b.data(), 1000, 5000), 1000);
    EXPECT_EQ(0, std::memcmp(b.data(), bytes.data() + 8192 + 5000, 1000));
    EXPECT_EQ(state()->position, 1300u) << "pread leaves the position";
    // Reads are not bounded by part_size, only by the disk.
    ASSERT_EQ(ops->pread(dev, b.data(), 1000, 32768), 1000);
    EXPECT_EQ(0, std::memcmp(b.data(), bytes.data() + 8192 + 32768, 1000));
}

TEST_F(DeviceOpsTest, ShortDiskReadsFailWholeOrPassThrough) {
    ASSERT_EQ(ops->open(dev, O_RDONLY), 0);
    std::vector<uint8_t> b(4096);
    // The disk ends 56 KiB into the volume.
    const s64 diskEnd = static_cast<s64>(bytes.size()) - 8192;
    ASSERT_EQ(ops->seek(dev, diskEnd - 100, SEEK_SET), diskEnd - 100);
    // read gives 0 when the disk can't supply all 4096 bytes, while pread at the same spot returns
    // the 100 that exist.
    EXPECT_EQ(ops->read(dev, b.data(), 4096), 0);
    EXPECT_EQ(state()->position, static_cast<uint64_t>(diskEnd - 100)) << "a short read leaves the position";
    EXPECT_EQ(ops->pread(dev, b.data(), 4096, diskEnd - 100), 100);
    EXPECT_EQ(ops->pread(dev, b.data(), 4096, diskEnd), 0);
    errno = 0;
    EXPECT_EQ(ops->pread(dev, b.data(), 16, -8), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ops->seek(dev, 0, SEEK_END), 32768);
    // The position is 32,768 here, and the disk still has 24 KiB after it, so the read succeeds.
    EXPECT_EQ(ops->read(dev, b.data(), 512), 512) << "the disk has bytes past the partition";
}

TEST_F(DeviceOpsTest, StatAndIoctlAreNotSupported) {
    struct stat st;
    errno = 0;
    EXPECT_EQ(ops->stat(dev, &st), -1);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(ops->ioctl(dev, 0, nullptr), -1);
    EXPECT_EQ(errno, ENOTSUP);
    // sync succeeds and does nothing checked here.
    EXPECT_EQ(ops->sync(dev), 0);
}

// The library mounts a volume that lies at 1 MiB inside a disk image through
// the table; the image is not changed.
TEST(DeviceOpsImage, LibraryMountsAPartitionOfADisk) {
    ASSERT_TRUE(krtest::HaveProgram("mkntfs")) << "mkntfs missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string vol = dir.file("vol.img");
    const std::string diskImage = dir.file("disk.img");
    // The volume is 16 MiB with 4096-byte clusters and the label DATA. Embedding at 2048 sectors
    // of 512 bytes puts it at 1 MiB, matching part_offset.
    ASSERT_EQ(krtest::RunCommand(krtest::FixturePath("ntfs_image.sh") + " " + vol + " 16 4096 DATA"), 0);
    ASSERT_EQ(krtest::RunCommand("truncate -s 20M " + diskImage), 0);
    ASSERT_EQ(krtest::RunCommand(krtest::FixturePath("ntfs_damage.sh") + " embed " + diskImage + " " + vol + " 2048"),
              0);
    const uint64_t before = krtest::FileDigest(diskImage);
    std::vector<uint8_t> image = krtest::ReadFileBytes(diskImage);
    ASSERT_EQ(image.size(), 20u << 20);
    disk_record* disk = mem_disk_new(image.data(), image.size(), 512);
    partition_record part;
    std::memset(&part, 0, sizeof part);
    part.part_offset = 1 << 20;
    part.part_size = 16 << 20;
    struct ntfs_device* dev = ntfs_device_velquist_new(disk, &part);
    ASSERT_NE(dev, nullptr);
    ntfs_volume* v = ntfs_device_mount(dev, NTFS_MNT_RDONLY);
    ASSERT_NE(v, nullptr) << strerror(errno);
    EXPECT_STREQ(v->vol_name, "DATA");
    EXPECT_EQ(v->cluster_size, 4096u);
    // The state pointer is saved before the unmount frees the device, then released here with
    // std::free.
    void* st = dev->d_private;
    EXPECT_EQ(ntfs_umount(v, FALSE), 0);   // frees the device
    std::free(st);
    mem_disk_free(disk);
    // The digest matches, so the read-only mount wrote nothing to the image file.
    EXPECT_EQ(krtest::FileDigest(diskImage), before);
}

}  // namespace
