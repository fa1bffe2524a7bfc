/*
 * Tests the platform device layer behind Windows-style logical names: a disk map set through the
 * environment sends PhysicalDrive and drive-letter names to image files or registered fake
 * devices, and device_open resolves them. The ImageDevice fixture builds a random 1,000,000-byte
 * image and maps it as drive 0 with three volume windows. Its TearDown checks that the file's
 * digest never changes. Each read test checks every returned byte against the known contents, and
 * each failing call against last_error. Fake-device tests register a configuration under a name
 * for their scope, then list that name as the disk.
 */
#include "platform/device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_device.h"
#include "support/test_disks.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::MakeRandomImage;
using krtest::ScopedEnv;

// Lets unique_ptr close through device_close, so an ASSERT that returns early still closes the
// device.
struct DeviceCloser {
    void operator()(kr_device* d) const { krplat::device_close(d); }
};
using DevicePtr = std::unique_ptr<kr_device, DeviceCloser>;

// Opens read-only. A null result means the open failed, with the reason in last_error.
DevicePtr open_device(const char* path) { return DevicePtr(krplat::device_open(path, false)); }

const char* kDrive0 = "\\\\.\\PhysicalDrive0";

// One device read: what it asks for and what it gives (-1 with the error).
struct ReadRow {
    uint64_t offset;
    size_t count;
    // The expected byte count, or -1; error is checked only in that case.
    int64_t result;
    int error;
};

class ImageDevice : public testing::Test {
protected:
    void SetUp() override {
        // 1,000,000 is not a multiple of 512, so the last sector is partial: 1953 whole sectors
        // and 64 bytes.
        image = MakeRandomImage(dir, "disk.img", 1000000);
        bytes = krtest::ReadFileBytes(image);
        ASSERT_EQ(bytes.size(), 1000000u);
        digest = krtest::FileDigest(image);
        // D is 8192 bytes at offset 4096 of disk 0. F runs from 999,000 to 1,001,000, past the
        // image's end. G names disk 3, which is not listed. The tests below rely on all three.
        env = std::make_unique<krtest::DiskMapEnv>(image, "D=0@4096+8192:F=0@999000+2000:G=3@0+512");
    }
    void TearDown() override { EXPECT_EQ(krtest::FileDigest(image), digest) << "the image was changed"; }

    krtest::TempDir dir;
    std::string image;
    std::vector<uint8_t> bytes;
    uint64_t digest = 0;
    std::unique_ptr<krtest::DiskMapEnv> env;
};

TEST_F(ImageDevice, AnswersAsAnImage) {
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    EXPECT_EQ(krplat::device_kind(dev.get()), krplat::DeviceKind::ImageFile);
    EXPECT_EQ(krplat::device_source(dev.get()), image);
    krplat::DeviceGeometry g;
    uint64_t size = 0;
    ASSERT_TRUE(krplat::device_query_geometry_ex(dev.get(), &g, &size));
    EXPECT_EQ(g.bytes_per_sector, 512u);
    EXPECT_EQ(g.heads, 255u);
    EXPECT_EQ(g.sectors_per_track, 63u);
    // One cylinder is 255 x 63 x 512 = 8,225,280 bytes, so the integer division gives 0.
    EXPECT_EQ(g.cylinders, 0u);   // 1,000,000 bytes is less than one 255 x 63 cylinder
    EXPECT_EQ(size, 1000000u);
    uint64_t length = 0;
    EXPECT_FALSE(krplat::device_query_length(dev.get(), &length));   // a file, not a disk
    ASSERT_TRUE(krplat::device_file_size(dev.get(), &length));
    EXPECT_EQ(length, 1000000u);
    krplat::StorageIdentity id;
    ASSERT_TRUE(krplat::device_query_identity(dev.get(), &id));
    EXPECT_FALSE(id.vendor.has_value());
    EXPECT_EQ(id.product.value_or(""), "Disk image");
    EXPECT_FALSE(krplat::device_is_removable(dev.get()));
}

TEST_F(ImageDevice, RemovableWhenListed) {
    ScopedEnv removable("KR_REMOVABLE", image.c_str());
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    EXPECT_TRUE(krplat::device_is_removable(dev.get()));
}

TEST_F(ImageDevice, ReadsStopAtTheEnd) {
    // 999,800 + 512 straddles the end and returns 1,000,000 - 999,800 = 200. An offset past the
    // end returns 0, but the near-maximum offset is refused with EINVAL.
    ReadRow rows[] = {
        {0, 512, 512, 0},
        {999488, 512, 512, 0},
        {999800, 512, 200, 0},   // straddles the end: the bytes up to it
        {1000000, 512, 0, 0},    // at the end: nothing
        {5000000, 512, 0, 0},
        {UINT64_MAX - 10, 4, -1, EINVAL},
        {0, 0, 0, 0},
    };
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    for (const ReadRow& row : rows) {
        // One byte more than asked for, so the zero-count row still has a buffer. Only the first
        // got bytes are compared.
        std::vector<uint8_t> buf(row.count + 1, 0xEE);
        const int64_t got = krplat::device_pread(dev.get(), buf.data(), row.count, row.offset);
        EXPECT_EQ(got, row.result) << row.offset;
        if (got < 0) {
            EXPECT_EQ(krplat::last_error(), row.error);
        }
        // bytes is indexed only when got > 0, so the offsets past the image are never used as
        // indexes.
        for (int64_t i = 0; i < got; ++i) ASSERT_EQ(buf[i], bytes[row.offset + i]) << row.offset;
    }
}

TEST_F(ImageDevice, VolumeIsAWindowOfItsDisk) {
    // D covers bytes 4096 to 12,288 of the image, so its offset 0 is image offset 4096.
    DevicePtr vol = open_device("\\\\.\\D:");
    ASSERT_TRUE(vol);
    uint64_t length = 0;
    ASSERT_TRUE(krplat::device_query_length(vol.get(), &length));
    EXPECT_EQ(length, 8192u);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(krplat::device_pread(vol.get(), buf.data(), 512, 0), 512);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 4096, 512));
    // 8192 - 8000 = 192 bytes remain in the window, taken from image offset 12,096.
    ASSERT_EQ(krplat::device_pread(vol.get(), buf.data(), 512, 8000), 192);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 4096 + 8000, 192));
    EXPECT_EQ(krplat::device_pread(vol.get(), buf.data(), 512, 8192), 0);

    // A window that runs past its disk, a letter on a missing disk, an unmapped letter.
    EXPECT_FALSE(open_device("\\\\.\\F:"));
    // F is refused because 999,000 + 2000 passes the image size. G fails with ENOENT because disk
    // 3 is not listed. H has no entry at all.
    EXPECT_EQ(krplat::last_error(), ERANGE);
    EXPECT_FALSE(open_device("\\\\.\\G:"));
    EXPECT_EQ(krplat::last_error(), ENOENT);
    EXPECT_FALSE(open_device("\\\\.\\H:"));
    uint64_t total = 0;
    EXPECT_FALSE(krplat::volume_total_bytes('D', &total));   // not mounted anywhere
}

TEST_F(ImageDevice, NothingIsEverWritten) {
    // An open for writing is refused outright. A read-only handle refuses pwrite with EBADF, yet
    // flush still succeeds.
    EXPECT_EQ(krplat::device_open(kDrive0, true), nullptr);
    EXPECT_EQ(krplat::last_error(), EROFS);
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(krplat::device_pwrite(dev.get(), zeros.data(), zeros.size(), 0), -1);
    EXPECT_EQ(krplat::last_error(), EBADF);
    EXPECT_EQ(krplat::device_flush(dev.get()), 0);
}

TEST(DeviceOpen, UnmappedMissingAndOddSources) {
    krtest::TempDir dir;
    // Drive 0 is a file that does not exist and drive 1 is the temporary folder itself. Drive 2
    // has no entry, so it also gives ENOENT.
    const std::string list = dir.file("missing.img") + ":" + dir.path();
    krtest::DiskMapEnv env(list, "");
    EXPECT_FALSE(open_device(kDrive0));
    EXPECT_EQ(krplat::last_error(), ENOENT);
    EXPECT_FALSE(open_device("\\\\.\\PhysicalDrive1"));   // a folder
    EXPECT_EQ(krplat::last_error(), EISDIR);
    EXPECT_FALSE(open_device("\\\\.\\PhysicalDrive2"));
    EXPECT_EQ(krplat::last_error(), ENOENT);
    EXPECT_FALSE(open_device("/etc/passwd"));   // only logical names resolve
}

TEST(FakeDevice, SectorSizeFailuresAndAlignment) {
    krplat::FakeDeviceConfig config;
    config.bytes.resize(16 * 4096);
    // Mixes the sector index (i >> 12) into each byte, so data taken from the wrong sector shows
    // up as a mismatch.
    for (size_t i = 0; i < config.bytes.size(); ++i) config.bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    config.sector_size = 4096;
    config.heads = 4;
    config.sectors_per_track = 4;
    // Sectors 3 and 9 fail to read. Strict alignment refuses offsets and counts that are not
    // multiples of 4096.
    config.failing_sectors = {3, 9};
    config.strict_alignment = true;
    krplat::ScopedFakeDevice fake("fake4k", config);
    ASSERT_TRUE(fake.ok());
    krtest::DiskMapEnv env("fake4k", "");
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    EXPECT_EQ(krplat::device_kind(dev.get()), krplat::DeviceKind::Fake);
    krplat::DeviceGeometry g;
    ASSERT_TRUE(krplat::device_query_geometry(dev.get(), &g));
    EXPECT_EQ(g.bytes_per_sector, 4096u);
    EXPECT_EQ(g.heads, 4u);
    EXPECT_EQ(g.sectors_per_track, 4u);
    EXPECT_EQ(g.cylinders, 1u);   // 65,536 / (4 x 4 x 4096)

    // A read that reaches a failing sector returns the sectors before it. For example, 8 x 4096
    // for two sectors hits sector 9 and returns 4096. The read at 15 x 4096 returns only sector
    // 15, the last of 16.
    ReadRow rows[] = {
        {0, 4 * 4096, 3 * 4096, 0},   // ends where sector 3 starts
        {3 * 4096, 4096, -1, EIO},    // starts on it
        {4 * 4096, 5 * 4096, 5 * 4096, 0},
        {8 * 4096, 2 * 4096, 4096, 0},
        {512, 4096, -1, EINVAL},      // not on a sector boundary
        {0, 512, -1, EINVAL},
        {15 * 4096, 2 * 4096, 4096, 0},   // runs past the end
        {15 * 4096, 4096, 4096, 0},
        {16 * 4096, 4096, 0, 0},
    };
    const uint64_t before = fake.read_count();
    for (const ReadRow& row : rows) {
        std::vector<uint8_t> buf(row.count);
        const int64_t got = krplat::device_pread(dev.get(), buf.data(), row.count, row.offset);
        EXPECT_EQ(got, row.result) << row.offset << "+" << row.count;
        if (got < 0) {
            EXPECT_EQ(krplat::last_error(), row.error) << row.offset;
        }
        for (int64_t i = 0; i < got; ++i) ASSERT_EQ(buf[i], config.bytes[row.offset + i]);
    }
    // Every row, failing ones included, counts as exactly one read on both the fake and the
    // handle.
    const uint64_t n = sizeof rows / sizeof rows[0];
    EXPECT_EQ(fake.read_count() - before, n);
    EXPECT_EQ(krplat::device_read_count(dev.get()), n);
}

TEST(FakeDevice, BackedByAnImage) {
    krtest::TempDir dir;
    const std::string image = MakeRandomImage(dir, "backing.img", 64 * 1024);
    const uint64_t digest = krtest::FileDigest(image);
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    krplat::FakeDeviceConfig config;
    config.backing_image = image;
    config.model = "";
    // The padded vendor and serial come back unchanged. The empty model yields no product at all.
    config.vendor = "ACME    ";
    config.serial = " 123 ";
    config.removable = true;
    krplat::ScopedFakeDevice fake("backed", config);
    ASSERT_TRUE(fake.ok());
    krtest::DiskMapEnv env("backed", "");
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    std::vector<uint8_t> buf(1000);
    // The image is 65,536 bytes, so a read at 65,000 gets 536.
    ASSERT_EQ(krplat::device_pread(dev.get(), buf.data(), buf.size(), 65000), 536);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 65000, 536));
    krplat::StorageIdentity id;
    ASSERT_TRUE(krplat::device_query_identity(dev.get(), &id));
    EXPECT_EQ(id.vendor.value_or(""), "ACME    ");
    EXPECT_FALSE(id.product.has_value());
    EXPECT_EQ(id.serial.value_or(""), " 123 ");
    EXPECT_TRUE(krplat::device_is_removable(dev.get()));
    // Closes the device before the digest check, so the check sees the file after use.
    dev.reset();
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

TEST(FakeDevice, PositionalReadsAndSeeks) {
    krplat::FakeDeviceConfig config;
    config.bytes.resize(3000);
    // Byte i holds i mod 256. After two reads of 1024, buf[0] is the byte at 1024, which is 0.
    for (size_t i = 0; i < config.bytes.size(); ++i) config.bytes[i] = static_cast<uint8_t>(i);
    krplat::ScopedFakeDevice fake("positional", config);
    krtest::DiskMapEnv env("positional", "");
    DevicePtr dev = open_device(kDrive0);
    ASSERT_TRUE(dev);
    std::vector<uint8_t> buf(1024);
    ASSERT_EQ(krplat::device_read(dev.get(), buf.data(), 1024), 1024);
    ASSERT_EQ(krplat::device_read(dev.get(), buf.data(), 1024), 1024);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(1024));
    // device_read advances a position: after 2048 bytes read, 3000 - 2048 = 952 remain, then 0.
    ASSERT_EQ(krplat::device_read(dev.get(), buf.data(), 1024), 952);
    EXPECT_EQ(krplat::device_read(dev.get(), buf.data(), 1024), 0);
    EXPECT_TRUE(krplat::device_seek(dev.get(), 10));
    ASSERT_EQ(krplat::device_read(dev.get(), buf.data(), 1), 1);
    EXPECT_EQ(buf[0], 10);
    // Seeking to UINT64_MAX is refused. seek_end reports the size, 3000.
    EXPECT_FALSE(krplat::device_seek(dev.get(), UINT64_MAX));
    uint64_t end = 0;
    ASSERT_TRUE(krplat::device_seek_end(dev.get(), &end));
    EXPECT_EQ(end, 3000u);
}

}  // namespace
