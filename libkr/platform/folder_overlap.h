// Whether files written into a folder can land on what a scan read: the
// target folder of a recovery must not lie on the disk it recovers from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_map.h"

namespace krplat {

// One stretch a scan read: offset and length in bytes on an engine device
// ("\\.\PhysicalDriveN" or "\\.\C:").
struct ScannedArea {
    std::string device;
    uint64_t offset = 0;
    uint64_t length = UINT64_MAX;
};

// True when files written into the existing folder can land on one of areas
// (devices named after map): the same disk blocks, or the same part of an
// image file through a loop device. The folder's file system is followed
// through loop devices and device-mapper or RAID layers, and from a FUSE or
// btrfs mount to the block device it was mounted from. False when the folder
// does not exist or lies on nothing that can be placed (tmpfs, network).
bool folder_overlaps_areas(const std::string& folder, const std::vector<ScannedArea>& areas, const DiskMap& map);

}  // namespace krplat
