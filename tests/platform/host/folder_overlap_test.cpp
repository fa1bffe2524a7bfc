// A folder on a mount whose device number has no block device of its own
// (as FUSE and btrfs mounts have) is placed on the block device named as
// the mount's source. A tmpfs mounted with a loop device as its source shows
// the same mountinfo entry without FUSE or btrfs.
#include "platform/folder_overlap.h"

#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/test_support.h"

namespace {

class AnonymousMount {
public:
    AnonymousMount() : image(dir.file("disk.img")) {
        if (::geteuid() != 0 || !krtest::HavePrograms({"losetup", "mount", "umount", "truncate"}))
            return;
        const std::string out = dir.file("losetup.out");
        if (krtest::RunCommand("truncate -s 4M '" + image + "' && losetup -r -f --show '" + image + "' > '" + out +
                               "'") != 0)
            return;
        device = krtest::ReadText(out);
        while (!device.empty() && device.back() == '\n') device.pop_back();
        if (device.empty()) return;
        for (const char* name : {"named", "plain"})
            if (krtest::RunCommand(std::string("mkdir '") + dir.file(name) + "'") != 0) return;
        named = krtest::RunCommand("mount -t tmpfs '" + device + "' '" + dir.file("named") + "' 2>/dev/null") == 0;
        plain = krtest::RunCommand("mount -t tmpfs tmpfs '" + dir.file("plain") + "' 2>/dev/null") == 0;
    }
    ~AnonymousMount() {
        if (named) krtest::RunCommand("umount '" + dir.file("named") + "'");
        if (plain) krtest::RunCommand("umount '" + dir.file("plain") + "'");
        if (!device.empty()) krtest::RunCommand("losetup -d '" + device + "'");
    }
    krtest::TempDir dir;
    std::string image;
    std::string device;
    bool named = false;
    bool plain = false;
};

TEST(FolderOverlap, MountWithoutItsOwnDeviceLiesOnItsSource) {
    AnonymousMount m;
    if (!m.named || !m.plain) GTEST_SKIP() << "no loop device or tmpfs mount here (needs root)";
    struct Row {
        const char* disk;    // "device" or "image"
        const char* folder;  // under m.dir
        bool overlaps;
    } rows[] = {
        {"device", "named", true},
        {"image", "named", true},  // through the loop device's backing file
        {"device", "plain", false},
        {"image", "plain", false},
    };
    const std::vector<krplat::ScannedArea> whole{{"\\\\.\\PhysicalDrive0", 0, UINT64_MAX}};
    for (const Row& row : rows) {
        krplat::DiskMap map;
        map.disks.push_back({std::string(row.disk) == "device" ? m.device : m.image, false});
        EXPECT_EQ(krplat::folder_overlaps_areas(m.dir.file(row.folder), whole, map), row.overlaps)
            << row.disk << " " << row.folder;
    }
    // The default volumes find such a mount on its disk too, so it gets a letter.
    krtest::ScopedEnv disks("KR_DISKS", m.device.c_str());
    krtest::ScopedEnv volumes("KR_VOLUMES", nullptr);
    const krplat::DiskMap map = krplat::load_disk_map();
    ASSERT_EQ(map.volumes.size(), 1u);
    EXPECT_EQ(map.volumes[0].mount_point, m.dir.file("named"));
    EXPECT_EQ(map.volumes[0].disk_index, 0u);
    EXPECT_EQ(map.volumes[0].offset, 0u);
    EXPECT_EQ(map.volumes[0].length, 4u * 1024 * 1024);
}

}  // namespace
