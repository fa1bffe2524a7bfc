// Volume display names, the file system that holds a folder, and its free space.
#include "platform/volume_info.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using krtest::CommandFirstLine;

TEST(VolumeDisplayName, LabelElseDeviceThenLetterAndMount) {
    struct Row {
        const char* label;
        const char* device;
        char letter;
        const char* mount;
        const char* expected;
    } rows[] = {
        {"DATA", "/dev/sdb1", 'E', "/media/ann/DATA", "DATA (E:, /media/ann/DATA)"},
        {"", "/dev/sdb1", 'E', "/media/usb", "/dev/sdb1 (E:, /media/usb)"},
        {"照片", "disk.img", 'C', "", "照片 (C:)"},
        {"", "disk.img", 'D', "", "disk.img (D:)"},
        {"", "", 'F', "", "(F:)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(krplat::volume_display_name(row.label, row.device, row.letter, row.mount), row.expected)
            << row.expected;
}

TEST(VolumeNames, ImageIsNamedByItsFile) {
    krtest::TempDir dir;
    krplat::DiskMap map;
    map.disks.push_back({dir.file("my disk.img"), false});
    const krplat::VolumeNames names = krplat::volume_names(map, 0, 1048576);
    EXPECT_EQ(names.device, "my disk.img");
    EXPECT_EQ(names.label, "");
    EXPECT_EQ(krplat::volume_names(map, 1, 0).device, "");  // no such disk
}

TEST(PathVolume, FoundFromItsMount) {
    krtest::TempDir dir;
    const std::string folder = dir.file("a/b");
    ASSERT_EQ(krtest::RunCommand("mkdir -p '" + folder + "'"), 0);
    krplat::PathVolume volume;
    ASSERT_TRUE(krplat::path_volume(folder, &volume));
    // GNU stat names the mount point of the file system that holds a path.
    EXPECT_EQ(volume.mount_point, CommandFirstLine("stat -c %m '" + folder + "'"));
    EXPECT_GT(volume.total_bytes, 0u);
    EXPECT_LE(volume.free_bytes, volume.total_bytes);

    krplat::PathVolume file_volume;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("f.txt"), {'x'}));
    ASSERT_TRUE(krplat::path_volume(dir.file("f.txt"), &file_volume));
    EXPECT_EQ(file_volume.mount_point, volume.mount_point);

    EXPECT_FALSE(krplat::path_volume(dir.file("missing"), &volume));
    EXPECT_FALSE(krplat::path_volume("", &volume));
    EXPECT_EQ(krplat::path_volume("/proc/self", &volume), true);  // a mount without a block device
    EXPECT_EQ(volume.mount_point, "/proc");
}

TEST(PathFreeBytes, AsStatfsReportsThem) {
    krtest::TempDir dir;
    uint64_t bytes = 0;
    ASSERT_TRUE(krplat::path_free_bytes(dir.path(), &bytes));
    // Other programs write meanwhile: the same figure within 256 MiB.
    const std::string text = CommandFirstLine("stat -f -c '%a %S' '" + dir.path() + "'");
    unsigned long long blocks = 0, size = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%llu %llu", &blocks, &size), 2) << text;
    const double expected = static_cast<double>(blocks) * static_cast<double>(size);
    EXPECT_NEAR(static_cast<double>(bytes), expected, 256.0 * 1024 * 1024);
    EXPECT_FALSE(krplat::path_free_bytes(dir.file("missing"), &bytes));
}

}  // namespace
