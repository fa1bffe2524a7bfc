// What the GUI shows and checks about volumes and folders: a volume's display
// name, the file system that holds a folder, and its free space.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/disk_map.h"

namespace krplat {

// The names of the volume at offset (bytes) of mapped disk disk_index.
struct VolumeNames {
    std::string device;  // "/dev/sdb1" (or the disk itself); an image's file name
    std::string label;   // the file-system label udev knows; empty for images
};
VolumeNames volume_names(const DiskMap& map, unsigned disk_index, uint64_t offset);

// "LABEL (C:, /media/usb)": the label, else the device name, then the
// letter, and the mount point when mounted.
std::string volume_display_name(const std::string& label, const std::string& device, char letter,
                                const std::string& mount_point);

// The file system that holds an existing path.
struct PathVolume {
    std::string mount_point;  // the topmost folder above path on the same file system
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;  // free to an unprivileged user
};
// False when path does not exist or its mount point does not open.
bool path_volume(const std::string& path, PathVolume* out);
// Bytes free to an unprivileged user on the file system of path (statvfs
// f_bavail x f_frsize); false when path cannot be asked.
bool path_free_bytes(const std::string& path, uint64_t* bytes);

// One line of /proc/self/mountinfo, octal escapes undone.
struct MountInfoLine {
    dev_t dev = 0;            // the "MAJ:MIN" field
    std::string mount_point;
    std::string fs_type;
    std::string source;       // the field after " - TYPE": "/dev/sdb1", "tmpfs", "host:/share"
};
// False for a malformed line.
bool parse_mountinfo_line(const std::string& line, MountInfoLine* out);
// The block device a mount's source names (an absolute path that stats as a
// block device): its device number; false for any other source.
bool mount_source_block(const MountInfoLine& line, dev_t* block);
// The block device behind a file system whose device number (st_dev of a file
// at path, path resolved) has no block device of its own: FUSE mounts such as
// ntfs-3g's "fuseblk" and btrfs give anonymous numbers. The mount of that
// number in mountinfo, else (btrfs subvolumes report numbers mountinfo does
// not list) the mount whose mount point holds path, and its source when it
// is a block device. False when none is found or the source is no block device.
bool mount_source_device(dev_t dev, const std::string& path, dev_t* block,
                         const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace krplat
