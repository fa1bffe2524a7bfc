// Inside of the platform layer: what sysfs tells about a block device.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace krplat {
namespace detail {

// The file's first line without its line end; false when it cannot be read.
bool read_sysfs_line(const std::string& path, std::string* out);
// The file's first line as a decimal number; false when unreadable, empty or
// not a number throughout.
bool read_sysfs_number(const std::string& path, uint64_t* out);
// The sysfs folder of the block device number ("/sys/dev/block/MAJ:MIN"
// resolved), or empty.
std::string sysfs_block_dir(dev_t dev);
// For a partition: its disk's folder, and its start and length in bytes. For a
// whole disk: the folder itself, start 0 and its length. False when unknown.
bool sysfs_disk_of(dev_t dev, std::string* disk_dir, uint64_t* start, uint64_t* length);
// The "MAJ:MIN" text of a device number.
std::string dev_text(dev_t dev);

}  // namespace detail
}  // namespace krplat
