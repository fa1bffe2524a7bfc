// What the GUI shows and checks about volumes and folders: a volume's display
// name, the file system that holds a folder, and its free space.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace krplat
