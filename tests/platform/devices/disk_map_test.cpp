/*
 * Tests the parsing behind the disk map: volume entries written "letter=disk@offset+length", drive
 * and volume path names, and the colon-separated disk and volume lists that DiskMapEnv puts in the
 * environment. It also tests the rules for registering fake devices. Table-driven tests pair each
 * input text with its expected outcome.
 */
#include "platform/disk_map.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake_device.h"
#include "support/test_env.h"

namespace {

using krtest::ScopedEnv;

// When ok is false, the remaining fields are zero and go unchecked.
struct VolumeRow {
    const char* text;
    bool ok;
    char letter;
    unsigned disk;
    uint64_t offset;
    uint64_t length;
};

// Lets gtest name a failing parameter by its text instead of by raw bytes.
void PrintTo(const VolumeRow& row, std::ostream* os) { *os << row.text; }

class VolumeEntryTest : public testing::TestWithParam<VolumeRow> {};

TEST_P(VolumeEntryTest, Parses) {
    const VolumeRow& row = GetParam();
    krplat::VolumeMapEntry v;
    ASSERT_EQ(krplat::parse_volume_entry(row.text, &v), row.ok) << row.text;
    if (!row.ok) return;
    EXPECT_EQ(v.letter, row.letter);
    EXPECT_EQ(v.disk_index, row.disk);
    EXPECT_EQ(v.offset, row.offset);
    EXPECT_EQ(v.length, row.length);
}

// 18446744073709551614 + 1 ends at 2^64 - 1 and fits, while 18446744073709551615 + 2 passes 2^64.
// A length of 2^64 does not fit in 64 bits at all. Lowercase e is accepted and stored as E. Disk
// 16 is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, VolumeEntryTest,
    testing::Values(VolumeRow{"C=0@1048576+5242880", true, 'C', 0, 1048576, 5242880},
                    VolumeRow{"e=15@0+1", true, 'E', 15, 0, 1},
                    VolumeRow{"Z=3@18446744073709551614+1", true, 'Z', 3, 18446744073709551614ULL, 1},
                    // A window whose end passes 2^64 cannot exist.
                    VolumeRow{"Z=3@18446744073709551615+2", false, 0, 0, 0, 0},
                    VolumeRow{"C=0@1+18446744073709551616", false, 0, 0, 0, 0},
                    VolumeRow{"C=16@0+512", false, 0, 0, 0, 0},      // no such drive number
                    VolumeRow{"C=0@0+0", false, 0, 0, 0, 0},         // empty window
                    VolumeRow{"1=0@0+512", false, 0, 0, 0, 0},
                    VolumeRow{"C0@0+512", false, 0, 0, 0, 0},
                    VolumeRow{"C=0@-1+512", false, 0, 0, 0, 0},
                    VolumeRow{"C=0@0+512x", false, 0, 0, 0, 0},
                    VolumeRow{"C=@0+512", false, 0, 0, 0, 0},
                    VolumeRow{"C=0+512@0", false, 0, 0, 0, 0}));

TEST(LogicalNames, PhysicalDrivesAndVolumes) {
    struct Row {
        const char* path;
        int drive;     // -1: not a drive name
        char letter;   // 0: not a volume name
    } rows[] = {
        {"\\\\.\\PhysicalDrive0", 0, 0},   {"\\\\.\\PhysicalDrive15", 15, 0}, {"\\\\.\\PhysicalDrive16", -1, 0},
        {"\\\\.\\PhysicalDrive01", -1, 0}, {"\\\\.\\PhysicalDrive", -1, 0},   {"\\\\.\\PhysicalDrive1x", -1, 0},
        {"/dev/sda", -1, 0},               {"\\\\.\\C:", -1, 'C'},            {"\\\\.\\c:", -1, 'C'},
        {"\\\\.\\C:\\", -1, 0},            {"\\\\.\\1:", -1, 0},              {"C:", -1, 0},
    };
    // index is preset to 99 so that a parse reporting success without writing an index shows up.
    for (const Row& row : rows) {
        unsigned index = 99;
        char letter = 0;
        EXPECT_EQ(krplat::parse_physical_drive_path(row.path, &index), row.drive >= 0) << row.path;
        if (row.drive >= 0) {
            EXPECT_EQ(index, static_cast<unsigned>(row.drive)) << row.path;
        }
        EXPECT_EQ(krplat::parse_volume_path(row.path, &letter), row.letter != 0) << row.path;
        if (row.letter) {
            EXPECT_EQ(letter, row.letter) << row.path;
        }
    }
}

TEST(DiskMap, ListedDisksVolumesAndRemovables) {
    // The disk list has an empty piece between a.img and b.img. The volume list holds E, a
    // malformed "bad", C, and a second E.
    krtest::DiskMapEnv env("/tmp/a.img::/tmp/b.img:fakeone", "E=1@512+1024:bad:C=0@0+4096:E=0@0+1");
    // zzz.img is not a listed disk, so only b.img is marked removable.
    ScopedEnv removable("KR_REMOVABLE", "/tmp/b.img:/tmp/zzz.img");
    const krplat::DiskMap map = krplat::load_disk_map();
    ASSERT_EQ(map.disks.size(), 3u);   // the empty piece is no entry
    EXPECT_EQ(map.disks[0].source, "/tmp/a.img");
    EXPECT_EQ(map.disks[1].source, "/tmp/b.img");
    EXPECT_EQ(map.disks[2].source, "fakeone");
    EXPECT_FALSE(map.disks[0].removable);
    EXPECT_TRUE(map.disks[1].removable);
    EXPECT_FALSE(map.disks[2].removable);
    ASSERT_EQ(map.volumes.size(), 2u);   // letter order; the repeated E and "bad" dropped
    EXPECT_EQ(map.volumes[0].letter, 'C');
    EXPECT_EQ(map.volumes[0].length, 4096u);
    EXPECT_EQ(map.volumes[1].letter, 'E');
    // The first E is the one kept: disk 1 at offset 512, not the later E=0@0+1.
    EXPECT_EQ(map.volumes[1].disk_index, 1u);
    EXPECT_EQ(map.volumes[1].offset, 512u);
    EXPECT_EQ(map.problems.size(), 2u);
}

TEST(DiskMap, EmptyVariablesMapNothing) {
    krtest::DiskMapEnv env("", "");
    const krplat::DiskMap map = krplat::load_disk_map();
    EXPECT_TRUE(map.disks.empty());
    EXPECT_TRUE(map.volumes.empty());
    EXPECT_TRUE(map.problems.empty());
}

TEST(DiskMap, MoreThanSixteenDisksIsReported) {
    std::string list;
    // 17 disks, one more than drive numbers 0 to 15 can name: all are kept, and a single problem
    // is reported.
    for (int i = 0; i < 17; ++i) list += "/tmp/d" + std::to_string(i) + ".img:";
    krtest::DiskMapEnv env(list, "");
    const krplat::DiskMap map = krplat::load_disk_map();
    EXPECT_EQ(map.disks.size(), 17u);
    EXPECT_EQ(map.problems.size(), 1u);
}

// The default list reads only the names in /sys/block; no device is opened.
TEST(DiskMap, DefaultListSkipsLoopAndRamInNameOrder) {
    // Unsetting KR_DISKS (nullptr) falls back to the default list, whereas an empty value maps
    // nothing, as the test above shows.
    ScopedEnv disks("KR_DISKS", nullptr);
    ScopedEnv volumes("KR_VOLUMES", "");
    const krplat::DiskMap map = krplat::load_disk_map();
    std::vector<std::string> sources;
    for (const krplat::DiskMapEntry& d : map.disks) {
        EXPECT_EQ(d.source.compare(0, 5, "/dev/"), 0) << d.source;
        EXPECT_NE(d.source.compare(0, 9, "/dev/loop"), 0) << d.source;
        EXPECT_NE(d.source.compare(0, 8, "/dev/ram"), 0) << d.source;
        sources.push_back(d.source);
    }
    EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end()));
}

TEST(DiskMap, SplitDropsEmptyPieces) {
    EXPECT_EQ(krplat::split_map_list(""), std::vector<std::string>{});
    EXPECT_EQ(krplat::split_map_list(":::"), std::vector<std::string>{});
    // Empty pieces vanish wherever they occur, including a trailing colon.
    EXPECT_EQ(krplat::split_map_list("a::b:"), (std::vector<std::string>{"a", "b"}));
}

TEST(FakeDevice, RegistrationRules) {
    krplat::FakeDeviceConfig config;
    config.bytes.assign(4096, 1);
    EXPECT_FALSE(krplat::fake_device_register("", config));
    // The empty name and a name with ':' are refused; a colon would split the name in a disk list.
    EXPECT_FALSE(krplat::fake_device_register("a:b", config));
    krplat::FakeDeviceConfig zero = config;
    zero.sector_size = 0;
    EXPECT_FALSE(krplat::fake_device_register("zero", zero));
    krplat::FakeDeviceConfig missing;
    missing.backing_image = "/nonexistent/image.img";
    EXPECT_FALSE(krplat::fake_device_register("missing", missing));
    {
        krplat::ScopedFakeDevice fake("scoped", config);
        EXPECT_TRUE(fake.ok());
        // Registering a name that already exists succeeds and replaces it. Once the scope ends,
        // the name is gone, so unregistering it fails.
        EXPECT_TRUE(krplat::fake_device_register("scoped", config));   // replaces
    }
    EXPECT_FALSE(krplat::fake_device_unregister("scoped"));
}

}  // namespace
