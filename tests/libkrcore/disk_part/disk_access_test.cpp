/*
 * Tests the disk layer on fake devices and on image files, which DiskMapEnv maps to Windows-style
 * disk and drive paths. Opening fills a record with sector size, CHS geometry, sizes and model,
 * serial and firmware texts. Reads go through aligned_pread, so any offset and length work on
 * whole-sector devices, and writes never change the image's digest. The device list, with append,
 * duplicate filtering and scanning, is covered too, along with disk_fix_size arithmetic, the text
 * helpers and a descriptor-based record built by hand. RecordPtr releases each record through
 * disk_record_release.
 */
#include "libkrcore/disk_part/disk_access.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/text_util.h"
#include "platform/fake_device.h"
#include "support/test_disks.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::DiskMapEnv;
using krtest::MakeRandomImage;

// Lets unique_ptr free a record with disk_record_release instead of delete.
struct RecordReleaser {
    void operator()(disk_record* d) const { disk_record_release(d); }
};
using RecordPtr = std::unique_ptr<disk_record, RecordReleaser>;

const char* kDrive0 = "\\\\.\\PhysicalDrive0";

RecordPtr open_record(const char* path, int mode = DISK_MODE_READAHEAD_32K) {
    // Opens with the partition_none scheme. A failed open gives an empty RecordPtr, which the
    // tests check with ASSERT_TRUE or EXPECT_FALSE.
    return RecordPtr(file_test_availability_win32(path, 0, &partition_none, mode));
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The bytes differ from offset to offset, so a read taken from the wrong place fails the byte
    // compare.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return bytes;
}

// Sizes and texts of an image come from the file and the geometry every image reports.
TEST(OpenDevice, ImageAndVolumeRecords) {
    krtest::TempDir dir;
    const std::string image = dir.file("disk.img");
    // truncate makes a 20 MiB file of zeros without writing data.
    ASSERT_EQ(krtest::RunCommand("truncate -s 20M '" + image + "'"), 0);
    const uint64_t digest = krtest::FileDigest(image);
    // The second string maps drive C: onto disk 0 at offset 1048576 with length 4194304, which is
    // why C: reports 4 MiB.
    DiskMapEnv env(image, "C=0@1048576+4194304");

    RecordPtr disk = open_record(kDrive0);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->sector_size, 512u);
    EXPECT_EQ(disk->head_count, 255u);
    EXPECT_EQ(disk->sectors_per_track, 63u);
    EXPECT_EQ(disk->cylinder_count, 2u);   // 20 MiB / (255 x 63 x 512)
    EXPECT_EQ(disk->device_size, 20971520u);
    EXPECT_EQ(disk->usable_size, 20971520u);
    EXPECT_STREQ(disk->model_text, "Disk image");
    EXPECT_EQ(disk->serial_text, nullptr);
    EXPECT_EQ(disk->firmware_text, nullptr);
    EXPECT_EQ(disk->open_mode, DISK_MODE_READAHEAD_32K);
    EXPECT_EQ(disk->display_unit, 2);
    EXPECT_EQ(disk->scheme, &partition_none);
    EXPECT_EQ(disk->pwrite, file_win32_nopwrite);
    // 20971520 bytes show as 20 MB in truncated decimal units and as 20 MiB. CHS is 2, 255 and 63,
    // and (RO) marks the read-only open.
    EXPECT_STREQ(disk->describe(disk.get()), "Disk \\\\.\\PhysicalDrive0 - 20 MB / 20 MiB - CHS 2 255 63 (RO)");
    EXPECT_STREQ(disk->describe_short(disk.get()), "Disk \\\\.\\PhysicalDrive0 - 20 MB / 20 MiB (RO) - Disk image");

    RecordPtr volume = open_record("\\\\.\\C:");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->device_size, 4194304u);
    EXPECT_EQ(volume->cylinder_count, 1u);   // less than one cylinder
    // Below one megabyte in binary units, both sizes are given in kilo units: 4194304 / 1000 gives
    // 4194 KB, and / 1024 gives 4096 KiB.
    EXPECT_STREQ(volume->describe(volume.get()), "Drive C: - 4194 KB / 4096 KiB - CHS 1 255 63 (RO)");
    EXPECT_STREQ(volume->describe_short(volume.get()), "Drive C: - 4194 KB / 4096 KiB (RO) - Disk image");
    // With model_text freed and cleared, describe_short drops its model tail.
    free(volume->model_text);
    volume->model_text = nullptr;
    EXPECT_STREQ(volume->describe_short(volume.get()), "Drive C: - 4194 KB / 4096 KiB (RO)");

    EXPECT_EQ(drive_letter_size_win32('C'), 4194304u);
    // A letter absent from the map has size 0.
    EXPECT_EQ(drive_letter_size_win32('Q'), 0u);
    // Asking for write access gives no record at all, not a read-only one.
    EXPECT_FALSE(open_record(kDrive0, DISK_MODE_RW | DISK_MODE_READAHEAD_32K));
    // The map names a single image, so PhysicalDrive1 does not open.
    EXPECT_FALSE(open_record("\\\\.\\PhysicalDrive1"));
    disk.reset();
    // Releasing the record first; the unchanged digest then shows that open, reads and close never
    // wrote to the image.
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

TEST(OpenDevice, EmptyImageHasNoSize) {
    krtest::TempDir dir;
    const std::string image = dir.file("empty.img");
    ASSERT_TRUE(krtest::WriteFileBytes(image, {}));
    DiskMapEnv env(image, "");
    // A zero-byte image gives no record.
    EXPECT_FALSE(open_record(kDrive0));
}

// Without geometry answers: 0/1/1, then one cylinder per sector; the sector size comes from the probe.
TEST(OpenDevice, FailedGeometryQueries) {
    struct Row {
        uint32_t sector_size;
        bool strict;
        uint32_t expected_ss;
    } rows[] = {{512, false, 512}, {4096, true, 4096}, {4096, false, 512}};
    for (const Row& row : rows) {
        krplat::FakeDeviceConfig config;
        config.bytes = pattern(8 << 20);
        config.sector_size = row.sector_size;
        config.strict_alignment = row.strict;
        config.geometry_fails = true;
        krplat::ScopedFakeDevice fake("nogeo", config);
        DiskMapEnv env("nogeo", "");
        RecordPtr disk = open_record(kDrive0);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->sector_size, row.expected_ss);
        EXPECT_EQ(disk->head_count, 1u);
        EXPECT_EQ(disk->sectors_per_track, 1u);
        EXPECT_EQ(disk->cylinder_count, (8u << 20) / row.expected_ss);
        EXPECT_EQ(disk->device_size, 8u << 20);
    }
}

TEST(OpenDevice, ModelSerialAndFirmwareTexts) {
    struct Row {
        const char* vendor;
        const char* product;
        const char* revision;
        const char* serial;
        const char* model;      // null: none
        const char* firmware;
        const char* serial_out;
    } rows[] = {
        {"ACME    ", "Disk 1  ", "1.0 ", " 123 ", "ACME Disk 1", "1.0", "123"},
        {"ACME   ", "", "", "", "ACME ", nullptr, nullptr},   // a vendor alone keeps one blank
        {"", "  Model  ", "7", "", "  Model", nullptr, nullptr},
        {"    ", "X Y", "", "  ab  ", "X Y", nullptr, "ab"},
        {" ", " ", "", "", nullptr, nullptr, nullptr},
        {"", "", "", "", nullptr, nullptr, nullptr},
    };
    // Rules read off the rows: trailing blanks are cut, and a lone vendor keeps one blank after
    // it. A product keeps its leading blanks when the vendor is empty. All-blank input gives null,
    // not an empty string. A revision gives no firmware text without a vendor, and the serial is
    // trimmed on both sides.
    for (const Row& row : rows) {
        krplat::FakeDeviceConfig config;
        config.bytes = pattern(1 << 20);
        config.vendor = row.vendor;
        config.model = row.product;
        config.revision = row.revision;
        config.serial = row.serial;
        krplat::ScopedFakeDevice fake("named", config);
        DiskMapEnv env("named", "");
        RecordPtr disk = open_record(kDrive0);
        ASSERT_TRUE(disk);
        const std::string label = std::string("[") + row.vendor + "|" + row.product + "]";
        if (row.model) {
            EXPECT_STREQ(disk->model_text, row.model) << label;
        } else {
            EXPECT_EQ(disk->model_text, nullptr) << label;
        }
        if (row.firmware) {
            EXPECT_STREQ(disk->firmware_text, row.firmware) << label;
        } else {
            EXPECT_EQ(disk->firmware_text, nullptr) << label;
        }
        if (row.serial_out) {
            EXPECT_STREQ(disk->serial_text, row.serial_out) << label;
        } else {
            EXPECT_EQ(disk->serial_text, nullptr) << label;
        }
    }
}

// One pread case: its label, the device's sector size and alignment mode, the request, the
// expected return, and how many device reads it should take.
struct AlignedRow {
    const char* what;
    uint32_t sector_size;
    bool strict;
    uint64_t offset;
    uint32_t count;
    int result;
    uint64_t device_reads;
};

void PrintTo(const AlignedRow& row, std::ostream* os) { *os << row.what; }

class AlignedReadTest : public testing::TestWithParam<AlignedRow> {};

// The device is 64 KiB with sector 100 (ss 512) / sector 12 (ss 4096) failing.
TEST_P(AlignedReadTest, ReadsThroughWholeSectors) {
    const AlignedRow& row = GetParam();
    krplat::FakeDeviceConfig config;
    config.bytes = pattern(65536);
    config.sector_size = row.sector_size;
    config.strict_alignment = row.strict;
    // Sector 100 at 512 bytes starts at 51200, and sector 12 at 4096 bytes starts at 49152.
    config.failing_sectors = {row.sector_size == 512 ? 100u : 12u};
    krplat::ScopedFakeDevice fake("aligned", config);
    DiskMapEnv env("aligned", "");
    RecordPtr disk = open_record(kDrive0);
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->sector_size, row.sector_size);
    // The buffer starts as 0xEE, so bytes the read failed to clear are told apart from the zeros
    // it must leave.
    std::vector<uint8_t> buf(row.count, 0xEE);
    const uint64_t before = fake.read_count();
    const int got = disk->pread(disk.get(), buf.data(), row.count, row.offset);
    EXPECT_EQ(got, row.result);
    EXPECT_EQ(fake.read_count() - before, row.device_reads);
    for (int i = 0; i < got; ++i) ASSERT_EQ(buf[i], config.bytes[row.offset + i]) << i;
    // What was not read is zeros, never bytes of another offset.
    for (uint32_t i = got > 0 ? got : 0; i < row.count; ++i) ASSERT_EQ(buf[i], 0) << i;
    // read_view returns the caller's buffer only when the whole request was read, and null
    // otherwise.
    const void* view = disk->read_view(disk.get(), buf.data(), row.count, row.offset);
    EXPECT_EQ(view, got == static_cast<int>(row.count) ? buf.data() : nullptr);
}

// Worked cases: 700 bytes at 100 span bytes 100 to 799, rounded out to sectors 0 and 1, which is
// one device read of 1024. Reaching a bad sector starts 10 bytes into sector 99 and stops at
// sector 100, giving 512 - 10 = 502. 4K crossing the end leaves only 512 bytes. An offset near
// 2^64 fails with -1 before any device read.
INSTANTIATE_TEST_SUITE_P(
    Rows, AlignedReadTest,
    testing::Values(AlignedRow{"700 at 100 reads 1024 at 0", 512, true, 100, 700, 700, 1},
                    AlignedRow{"whole sectors go direct", 512, true, 1024, 2048, 2048, 1},
                    AlignedRow{"4K: 700 at 100", 4096, true, 100, 700, 700, 1},
                    AlignedRow{"4K: one sector at 512", 4096, true, 512, 4096, 4096, 1},
                    AlignedRow{"4K: crosses the end", 4096, true, 65536 - 512, 4096, 512, 1},
                    AlignedRow{"4K: at the end", 4096, true, 65536, 512, 0, 1},
                    AlignedRow{"4K: past the end", 4096, true, 1 << 20, 4096, 0, 1},
                    AlignedRow{"ends on the end", 512, false, 65536 - 700, 700, 700, 1},
                    AlignedRow{"crosses the end", 512, false, 65536 - 100, 700, 100, 1},
                    AlignedRow{"reaches a bad sector", 512, false, 99 * 512 + 10, 1024, 502, 1},
                    AlignedRow{"starts on a bad sector", 512, false, 100 * 512, 512, 0, 1},
                    AlignedRow{"4K: reaches a bad sector", 4096, true, 11 * 4096 + 1, 4096, 4095, 1},
                    AlignedRow{"offset past 2^63", 512, false, UINT64_MAX - 1023, 512, -1, 0}));

// Covers when a bounce buffer is used and how it grows; the buffer has room for a 200000-byte read
// at any offset used.
TEST(AlignedRead, BounceBufferUseAndGrowth) {
    krplat::FakeDeviceConfig config;
    config.bytes = pattern(1 << 20);
    krplat::ScopedFakeDevice fake("bounce", config);
    DiskMapEnv env("bounce", "");
    RecordPtr disk = open_record(kDrive0);
    ASSERT_TRUE(disk);
    std::vector<uint8_t> buf(300000 + 1);
    ASSERT_EQ(disk->pread(disk.get(), buf.data(), 4096, 0), 4096);
    // An aligned whole-sector read goes straight into the caller's buffer, so no bounce exists
    // yet.
    EXPECT_EQ(disk->read_bounce, nullptr);   // whole sectors need no bounce
    ASSERT_EQ(disk->pread(disk.get(), buf.data(), 100, 1), 100);
    // The first unaligned read, 100 bytes at 1, allocates a 65536-byte bounce although one sector
    // would do.
    EXPECT_EQ(disk->read_bounce_size, 65536u);
    ASSERT_EQ(disk->pread(disk.get(), buf.data(), 200000, 7), 200000);
    // 200000 bytes at offset 7 span sectors 0 to 390, which is 200192 bytes, and the bounce grows
    // to 262144, the power of two above that.
    EXPECT_EQ(disk->read_bounce_size, 262144u);
    EXPECT_EQ(0, std::memcmp(buf.data(), config.bytes.data() + 7, 200000));
    // A device that wants aligned buffers gets one even for whole sectors.
    disk->open_mode |= DISK_MODE_ALIGNED_BUFFERS;
    // buf.data() + 1 is not aligned, so with DISK_MODE_ALIGNED_BUFFERS set the data must pass
    // through the bounce and still arrive intact.
    ASSERT_EQ(disk->pread(disk.get(), buf.data() + 1, 512, 512), 512);
    EXPECT_EQ(0, std::memcmp(buf.data() + 1, config.bytes.data() + 512, 512));
    // A request too large for an int result is refused, not wrapped.
    EXPECT_EQ(aligned_pread(file_win32_pread, disk.get(), buf.data(), 0x7FFFFFFFu, 1), -1);
}

TEST(Writes, RefusedAndTheImageUnchanged) {
    krtest::TempDir dir;
    const std::string image = MakeRandomImage(dir, "w.img", 256 * 1024);
    const uint64_t digest = krtest::FileDigest(image);
    DiskMapEnv env(image, "");
    RecordPtr disk = open_record(kDrive0);
    ASSERT_TRUE(disk);
    std::vector<uint8_t> zeros(8192, 0);
    // The read-only record's pwrite returns -1 and leaves was_written 0.
    EXPECT_EQ(disk->pwrite(disk.get(), zeros.data(), 4096, 0), -1);
    EXPECT_EQ(disk->was_written, 0);   // a refused write writes nothing
    // The read-write operations, installed by hand, still cannot write a read-only handle.
    EXPECT_EQ(file_win32_pwrite_aligned(disk.get(), zeros.data(), 4096, 0), 0);
    // The direct call returns 0 and sets was_written, yet the digest check below shows the image
    // untouched.
    EXPECT_EQ(disk->was_written, 1);
    EXPECT_EQ(file_win32_pwrite_aligned(disk.get(), zeros.data(), 100, 700), 0);
    // The unaligned 100-byte write at 700 allocates the write bounce.
    EXPECT_NE(disk->write_bounce, nullptr);
    errno = EIO;
    // errno is set to EIO first, to show that flush returns 0 and clears errno.
    EXPECT_EQ(disk->flush(disk.get()), 0);
    EXPECT_EQ(errno, 0);
    disk.reset();
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

// A record as the list routines see it; no device behind it.
disk_record* bare_record(const char* path, uint32_t ss, uint64_t size, const char* model) {
    // Allocated with checked_malloc and strdup like an opened record, so disk_list_free can
    // release it. Only the fields the list routines compare are filled.
    auto* d = static_cast<disk_record*>(checked_malloc(sizeof(disk_record)));
    disk_record_init(d);
    d->device_path = strdup(path);
    d->model_text = model ? strdup(model) : nullptr;
    d->sector_size = ss;
    d->device_size = d->usable_size = size;
    return d;
}

size_t list_length(const disk_list_node* list) {
    size_t n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

TEST(DeviceList, DuplicateFilter) {
    struct Row {
        const char* what;
        uint32_t ss;
        uint64_t size;
        const char* model;
        bool kept;
    } rows[] = {
        {"same model", 512, 999, "M1", false},
        {"other model", 512, 1000, "M3", true},
        {"no model, size of a listed one", 512, 5000, nullptr, false},
        {"no model, other size", 512, 5001, nullptr, true},
        {"same model, 4K sectors", 4096, 1000, "M4K", true},
        {"model where the listed has none", 512, 5000, "M9", true},
    };
    // Rules read off the rows. A record with the same model goes even at another size (999). A
    // record without a model goes when a listed model-less disk has its size. A model facing a
    // model-less disk of that size stays. A 4096-byte-sector record stays even when its model is
    // already listed.
    for (const Row& row : rows) {
        disk_list_node* list = nullptr;
        list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive0", 512, 1000, "M1"));
        list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive1", 512, 1000, "M1"));
        list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive2", 512, 5000, nullptr));
        list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive3", 4096, 7, "M4K"));
        ASSERT_EQ(list_length(list), 4u);   // identical disks are both kept by the plain append
        list = disk_list_append_unique(list, bare_record("\\\\.\\E:", row.ss, row.size, row.model), "\\\\.\\E:", 0);
        EXPECT_EQ(list_length(list), row.kept ? 5u : 4u) << row.what;
        // 0 because no record in the list was marked written; the next test gets 1.
        EXPECT_EQ(disk_list_free(list), 0);
    }
}

TEST(DeviceList, SamePathIsReleasedAndWrittenFlagsAreJoined) {
    disk_list_node* list = nullptr;
    list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive0", 512, 1000, "A"));
    // The second record shares the path of the first, so it is released and the first, with model
    // A, stays; appending null changes nothing either.
    list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive0", 512, 2000, "B"));
    list = disk_list_append(list, nullptr);
    ASSERT_EQ(list_length(list), 1u);
    EXPECT_STREQ(list->disk->model_text, "A");
    list = disk_list_append(list, bare_record("\\\\.\\PhysicalDrive1", 512, 1000, "A"));
    ASSERT_EQ(list_length(list), 2u);
    EXPECT_EQ(list->next->prev, list);
    list->next->disk->was_written = 1;
    // disk_list_free returns 1 once a record in the list has was_written set.
    EXPECT_EQ(disk_list_free(list), 1);
}

std::vector<std::string> list_paths(const disk_list_node* list) {
    std::vector<std::string> paths;
    for (; list; list = list->next) paths.push_back(list->disk->device_path);
    return paths;
}

TEST(DeviceList, ScanFollowsTheMap) {
    krtest::TempDir dir;
    const std::string a = MakeRandomImage(dir, "a.img", 1 << 20);
    const std::string c = MakeRandomImage(dir, "c.img", 2 << 20);
    krplat::FakeDeviceConfig config;
    config.bytes = pattern(1 << 20);
    config.sector_size = 4096;
    krplat::ScopedFakeDevice fake("scan4k", config);
    const uint64_t digest_a = krtest::FileDigest(a);
    const uint64_t digest_c = krtest::FileDigest(c);
    // C: and D: lie on images ("Disk image" like the drives): dropped as duplicates;
    // E: lies on the 4K fake: never dropped.
    DiskMapEnv env(a + ":" + dir.file("missing.img") + ":" + c + ":scan4k",
                   "C=0@0+65536:D=2@65536+65536:E=3@0+65536:F=1@0+512");
    // missing.img is disk 1, so neither scan lists PhysicalDrive1 or F:, which lies on it.
    disk_list_node* list = scan_devices_win32(nullptr, 0, &partition_none, DISK_MODE_READAHEAD_32K);
    EXPECT_EQ(list_paths(list), (std::vector<std::string>{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive2",
                                                           "\\\\.\\PhysicalDrive3", "\\\\.\\E:"}));
    disk_list_free(list);
    // DISK_MODE_KEEP_DUPLICATES brings back C: and D:, giving six entries.
    list = scan_devices_win32(nullptr, 0, &partition_none, DISK_MODE_READAHEAD_32K | DISK_MODE_KEEP_DUPLICATES);
    EXPECT_EQ(list_paths(list).size(), 6u);
    disk_list_free(list);
    EXPECT_EQ(krtest::FileDigest(a), digest_a);
    EXPECT_EQ(krtest::FileDigest(c), digest_c);
}

TEST(DiskFixSize, Arithmetic) {
    struct Row {
        uint64_t size;
        uint32_t cylinders, heads, sectors, ss;
        uint64_t size_out;
        uint32_t cylinders_out;
    } rows[] = {
        {20971520, 0, 255, 63, 512, 20971520, 2},
        {20971520, 7, 255, 63, 512, 20971520, 2},        // computed count wins
        {1000, 5, 255, 63, 512, 1000, 5},                 // computed 0 is ignored
        {0, 10, 255, 63, 512, 82252800, 10},              // size from CHS
        {0, 0, 255, 63, 512, 0, 1},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1000000, 0, 0xFFFFFFFFu},   // no 64-bit size
        {1ULL << 44, 0, 1, 1, 512, 1ULL << 44, 1},        // 2^35 cylinders truncate to 0, then 1
    };
    // When size / (heads x sectors x sector size) is nonzero, disk_fix_size sets the cylinder
    // count from it. With size 0, it derives the size from CHS instead: 10 x 255 x 63 x 512 =
    // 82252800. usable_size then equals the size, and a cylinder count of 0 becomes 1.
    for (const Row& row : rows) {
        disk_record d;
        std::memset(&d, 0, sizeof d);
        d.device_path = const_cast<char*>("x");
        d.device_size = row.size;
        d.cylinder_count = row.cylinders;
        d.head_count = row.heads;
        d.sectors_per_track = row.sectors;
        d.sector_size = row.ss;
        disk_fix_size(&d);
        EXPECT_EQ(d.device_size, row.size_out) << row.size << "/" << row.cylinders;
        EXPECT_EQ(d.usable_size, row.size_out);
        EXPECT_EQ(d.cylinder_count, row.cylinders_out) << row.size << "/" << row.cylinders;
    }
}

TEST(TextHelpers, TrimAndCopy) {
    struct Row {
        const char* in;
        const char* out;   // null: none
    } rows[] = {{" a ", nullptr}, {" ab ", "ab"}, {"", nullptr}, {"   ", nullptr}, {"\tx y\n", "x y"}, {"ab", "ab"}};
    // trim_dup_text trims blanks, tabs and newlines. It gives null for empty or all-blank input
    // and also for a single character such as " a ".
    for (const Row& row : rows) {
        char* got = trim_dup_text(row.in);
        if (row.out) {
            EXPECT_STREQ(got, row.out) << "[" << row.in << "]";
        } else {
            EXPECT_EQ(got, nullptr) << "[" << row.in << "]";
        }
        free(got);
    }
    EXPECT_EQ(trim_dup_text(nullptr), nullptr);
    char dst[8];
    // copy_text_bounded copies at most n characters, terminates the copy, and returns the count
    // copied.
    EXPECT_EQ(copy_text_bounded(dst, "label", 3), 3);
    EXPECT_STREQ(dst, "lab");
    EXPECT_EQ(copy_text_bounded(dst, "ab", 7), 2);
    EXPECT_STREQ(dst, "ab");
    // copy_text_trimmed reads at most n bytes, stops at a zero byte, and cuts trailing blanks but
    // keeps leading ones, as " A B" shows.
    copy_text_trimmed(dst, "AB  \0XX", 7);
    EXPECT_STREQ(dst, "AB");
    copy_text_trimmed(dst, " A B   ", 5);
    EXPECT_STREQ(dst, " A B");
}

TEST(TextHelpers, PowersOfTwo) {
    const uint32_t rows[][3] = {
        // n, bit_length(n), round_up_power_of_two(n)
        {0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 2, 4}, {512, 10, 512}, {513, 10, 1024},
        {0x80000000u, 32, 0x80000000u}, {0x80000001u, 32, 0}, {0xFFFFFFFFu, 32, 0},
    };
    // bit_length is the position of the highest set bit, 0 for 0. round_up_power_of_two gives 1
    // for 0, and gives 0 when the answer would not fit in 32 bits, as for 0x80000001.
    for (const auto& row : rows) {
        EXPECT_EQ(bit_length(row[0]), row[1]) << row[0];
        EXPECT_EQ(round_up_power_of_two(row[0]), row[2]) << row[0];
    }
}

// The descriptor layer, built by hand as nothing in the engine builds it.
TEST(DescriptorLayer, ReadsRefusesWritesAndDescribes) {
    krtest::TempDir dir;
    const std::string image = MakeRandomImage(dir, "fd.img", 1 << 20);
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    const uint64_t digest = krtest::FileDigest(image);
    DiskMapEnv env(image, "");
    kr_device* handle = krplat::device_open(kDrive0, false);
    ASSERT_NE(handle, nullptr);
    auto* disk = static_cast<disk_record*>(checked_malloc(sizeof(disk_record)));
    disk_record_init(disk);
    disk->device_path = strdup(kDrive0);
    auto* state = static_cast<file_descriptor_state*>(checked_malloc(sizeof(file_descriptor_state)));
    state->handle = handle;
    state->mode = 0;
    disk->private_data = state;
    // Each operation slot gets its descriptor version, and pwrite gets the refusing file_nopwrite.
    disk->describe = file_describe;
    disk->describe_short = file_describe_short;
    disk->read_view = file_read_view;
    disk->pread = file_pread_aligned;
    disk->pwrite = file_nopwrite;
    disk->flush = file_flush;
    disk->close_and_free = file_close_and_free;
    disk->sector_size = disk_get_sector_size(handle, kDrive0, 2);
    disk_get_geometry(disk, handle, kDrive0, 2);
    disk->device_size = disk_get_size(handle, kDrive0, 2);
    disk_get_model(handle, disk, 2);
    // disk_fix_size runs after the size and geometry are known, since it derives cylinders from
    // both.
    disk_fix_size(disk);
    // From here RecordPtr releases the record.
    RecordPtr owned(disk);
    EXPECT_EQ(disk->sector_size, 512u);
    EXPECT_EQ(disk->device_size, 1u << 20);
    EXPECT_STREQ(disk->model_text, "Disk image");
    std::vector<uint8_t> buf(700);
    ASSERT_EQ(disk->pread(disk, buf.data(), 700, 100), 700);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 100, 700));
    // 700 bytes requested 300 before the end return the 300 that exist, and read_view then gives
    // null because the request was not filled.
    ASSERT_EQ(disk->pread(disk, buf.data(), 700, (1 << 20) - 300), 300);
    EXPECT_EQ(disk->read_view(disk, buf.data(), 700, (1 << 20) - 300), nullptr);
    EXPECT_EQ(disk->pwrite(disk, buf.data(), 512, 0), -1);
    // The aligned write called directly returns 0, yet the final digest shows the image unchanged.
    EXPECT_EQ(file_pwrite_aligned(disk, buf.data(), 512, 0), 0);
    // 1048576 bytes show as 1048 KB and 1024 KiB, with one cylinder of 255 x 63 sectors.
    EXPECT_STREQ(disk->describe(disk), "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB - CHS 1 255 63 (RO)");
    EXPECT_STREQ(disk->describe_short(disk), "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB (RO) - Disk image");
    owned.reset();
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

}  // namespace
