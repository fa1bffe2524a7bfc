#include "platform/folder_overlap.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/sysfs_block.h"
#include "platform/volume_info.h"

namespace krplat {

namespace {

// Where writes can land: a stretch of a disk (its sysfs folder) or of an
// image file (device and inode), in bytes.
struct Extent {
    bool file = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string diskDir;
    uint64_t start = 0;
    uint64_t length = 0;
};

uint64_t EndOf(uint64_t start, uint64_t length) { return length > UINT64_MAX - start ? UINT64_MAX : start + length; }

bool Intersect(const Extent& a, const Extent& b) {
    if (a.file != b.file)
        return false;
    if (a.file ? (a.dev != b.dev || a.ino != b.ino) : a.diskDir != b.diskDir)
        return false;
    return a.start < EndOf(b.start, b.length) && b.start < EndOf(a.start, a.length);
}

// The extents that the stretch [start, start + length) of block device dev
// lies on: its disk's blocks and, for a loop device, the stretch of the
// backing file (writing into a file never touches the file system's other
// files, so the host file system does not count). With followSlaves, the
// devices below a device-mapper or RAID device count whole: where it writes
// in them is not known here. Devices without sysfs entry (tmpfs, overlay,
// network file systems) lie on nothing we can tell.
void DeviceExtents(dev_t dev, uint64_t start, uint64_t length, bool followSlaves, std::vector<Extent>& out,
                   int depth) {
    // Stacks of loop, device-mapper and RAID devices are shallow; a cycle is not.
    if (depth > 8)
        return;
    Extent disk;
    uint64_t devStart = 0, devLength = 0;
    if (!detail::sysfs_disk_of(dev, &disk.diskDir, &devStart, &devLength) || start >= devLength)
        return;
    disk.start = devStart + start;
    disk.length = std::min(length, devLength - start);
    out.push_back(disk);
    std::string backing;
    if (detail::read_sysfs_line(disk.diskDir + "/loop/backing_file", &backing)) {
        struct stat st;
        if (::stat(backing.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            uint64_t loopOffset = 0;
            detail::read_sysfs_number(disk.diskDir + "/loop/offset", &loopOffset);
            Extent image;
            image.file = true;
            image.dev = st.st_dev;
            image.ino = st.st_ino;
            image.start = EndOf(loopOffset, disk.start);
            image.length = disk.length;
            out.push_back(image);
        }
    }
    if (!followSlaves)
        return;
    const std::string dir = detail::sysfs_block_dir(dev);
    for (const std::string& holder : {dir, disk.diskDir}) {
        DIR* d = ::opendir((holder + "/slaves").c_str());
        if (d == nullptr)
            continue;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string text;
            unsigned maj = 0, min = 0;
            if (detail::read_sysfs_line(holder + "/slaves/" + e->d_name + "/dev", &text) &&
                std::sscanf(text.c_str(), "%u:%u", &maj, &min) == 2)
                DeviceExtents(makedev(maj, min), 0, UINT64_MAX, true, out, depth + 1);
        }
        ::closedir(d);
        if (dir == disk.diskDir)
            break;
    }
}

// The extents an area of an engine device covers: the stretch of its image
// file, or of its block device and what that lies on; none for devices that
// cannot be placed (fake devices, unmapped names).
void AreaExtents(const ScannedArea& area, const DiskMap& map, std::vector<Extent>& out) {
    unsigned index = 0;
    char letter = 0;
    uint64_t base = 0;
    uint64_t limit = UINT64_MAX;
    std::string source;
    if (parse_physical_drive_path(area.device.c_str(), &index)) {
        if (index >= map.disks.size())
            return;
        source = map.disks[index].source;
    } else if (parse_volume_path(area.device.c_str(), &letter)) {
        const VolumeMapEntry* volume = find_volume(map, letter);
        if (volume == nullptr || volume->disk_index >= map.disks.size())
            return;
        source = map.disks[volume->disk_index].source;
        base = volume->offset;
        limit = volume->length;
    } else {
        return;
    }
    struct stat st;
    if (area.offset >= limit || ::stat(source.c_str(), &st) != 0)
        return;
    const uint64_t length = std::min(area.length, limit - area.offset);
    if (S_ISREG(st.st_mode)) {
        Extent image;
        image.file = true;
        image.dev = st.st_dev;
        image.ino = st.st_ino;
        image.start = EndOf(base, area.offset);
        image.length = length;
        out.push_back(image);
    } else if (S_ISBLK(st.st_mode)) {
        DeviceExtents(st.st_rdev, EndOf(base, area.offset), length, false, out, 0);
    }
}

}  // namespace

bool folder_overlaps_areas(const std::string& folder, const std::vector<ScannedArea>& areas, const DiskMap& map) {
    struct stat st;
    char resolved[PATH_MAX];
    if (areas.empty() || ::realpath(folder.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0)
        return false;
    dev_t dev = st.st_dev;
    dev_t block = 0;
    if (detail::sysfs_block_dir(dev).empty() && mount_source_device(dev, resolved, &block))
        dev = block;
    std::vector<Extent> written;
    DeviceExtents(dev, 0, UINT64_MAX, true, written, 0);
    std::vector<Extent> scanned;
    for (const ScannedArea& area : areas)
        AreaExtents(area, map, scanned);
    for (const Extent& w : written)
        for (const Extent& r : scanned)
            if (Intersect(w, r))
                return true;
    return false;
}

}  // namespace krplat
