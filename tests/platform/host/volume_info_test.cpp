// Volume display names, the file system that holds a folder, and its free space.
#include "platform/volume_info.h"

#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// FUSE and btrfs mounts carry anonymous numbers: the block device behind one
// comes from its mount's source, found by number, else (btrfs subvolumes) by
// the mount point that holds the folder.
TEST(MountSourceDevice, FromTheMountOfTheNumberOrOfThePath) {
    krtest::TempDir dir;
    const dev_t disk = makedev(7, 200);
    const std::string node = dir.file("sdx1"), blank_node = dir.file("my disk");
    if (::mknod(node.c_str(), S_IFBLK | 0600, disk) != 0 || ::mknod(blank_node.c_str(), S_IFBLK | 0600, disk) != 0)
        GTEST_SKIP() << "cannot make a block device node here";
    const std::string escaped = dir.file("my\\040disk");
    const std::string mountinfo = dir.file("mountinfo");
    const std::string text =
        "20 0 0:19 / / rw - overlay overlay rw\n"
        "22 20 0:21 / /proc rw,nosuid - proc proc rw\n"
        "40 20 0:45 / /media/ann/DATA rw,relatime shared:7 - fuseblk " + node + " rw,user_id=0\n"
        "41 20 0:46 / /mnt/share rw - fuse.sshfs ann@host:/share rw\n"
        "42 20 0:47 / /mnt/char rw - fuseblk /dev/null rw\n"
        "43 20 0:48 / /mnt/blank rw shared:1 master:3 - fuseblk " + escaped + " rw\n"
        "44 20 0:49 /@home /media/btrfs rw - btrfs " + node + " rw,subvol=/@home\n"
        "garbage\n"
        "\n"
        "45 20 0:50 / /mnt/cut rw shared:1 -\n"
        "46 20 zz / /mnt/bad rw - fuseblk " + node + " rw\n"
        "47 20 0:51x / /mnt/bad rw - fuseblk " + node + " rw\n"
        "48 20 0:52 / /mnt/bad rw fuseblk " + node + " rw\n";
    ASSERT_TRUE(krtest::WriteFileBytes(mountinfo, std::vector<uint8_t>(text.begin(), text.end())));
    struct Row {
        unsigned minor;
        const char* path;
        bool found;
    } rows[] = {
        {45, "/media/ann/DATA/out", true},   // ntfs-3g on a partition
        {45, "/srv/bound/out", true},        // the same, reached elsewhere: its number decides
        {48, "/mnt/blank", true},            // its source written with an escape
        {99, "/media/btrfs/sub/deep", true}, // a btrfs subvolume: no mount of its number
        {46, "/mnt/share", false},           // a network source
        {47, "/mnt/char", false},            // a character device
        {21, "/media/btrfs/x", false},       // a mount of the number decides, not the path
        {99, "/media/ann/DATA2", false},     // "/media/ann/DATA" does not hold it; "/" is no device
        {50, "/mnt/cut/x", false},           // malformed lines count for nothing
        {51, "/mnt/bad/x", false},
        {52, "/mnt/bad/x", false},
    };
    for (const Row& row : rows) {
        dev_t block = 0;
        EXPECT_EQ(krplat::mount_source_device(makedev(0, row.minor), row.path, &block, mountinfo), row.found)
            << row.minor << " " << row.path;
        EXPECT_EQ(block, row.found ? disk : 0) << row.minor << " " << row.path;
    }
    dev_t block = 0;
    EXPECT_FALSE(krplat::mount_source_device(makedev(0, 45), "/media/ann/DATA", &block, dir.file("missing")));
}

}  // namespace
