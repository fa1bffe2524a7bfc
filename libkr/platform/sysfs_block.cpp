/*
 * Reads a block device's facts from sysfs. The device number becomes "/sys/dev/block/MAJ:MIN",
 * which realpath resolves to the device's own folder, and small attribute files there are read as
 * one trimmed line or as a decimal number. sysfs_disk_of tells a partition from a whole disk by
 * whether a "partition" file can be read. A partition's disk is its parent folder, and its start
 * and size are turned from 512-byte units into bytes.
 */
#include "platform/sysfs_block.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/sysmacros.h>

namespace krplat {
namespace detail {

namespace {

bool read_sectors(const std::string& path, uint64_t* bytes) {
    uint64_t v = 0;
    // A count of 2^55 units or more fails instead of wrapping when multiplied into bytes.
    if (!read_sysfs_number(path, &v)) return false;
    // sysfs counts 512-byte units whatever the logical sector size.
    if (v > UINT64_MAX / 512) return false;
    *bytes = v * 512;
    return true;
}

}  // namespace

bool read_sysfs_line(const std::string& path, std::string* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // An empty file fails getline but sets eof, so it counts as read and gives an empty line; only
    // a stream error fails here.
    if (!std::getline(in, line) && !in.eof()) return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    *out = line;
    return true;
}

bool read_sysfs_number(const std::string& path, uint64_t* out) {
    std::string text;
    if (!read_sysfs_line(path, &text) || text.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Any byte left after the digits, as in "12 " or "12a", fails the read.
    if (!end || *end != '\0') return false;
    *out = static_cast<uint64_t>(v);
    return true;
}

std::string dev_text(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::string sysfs_block_dir(dev_t dev) {
    std::string link = "/sys/dev/block/" + dev_text(dev);
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved)) return std::string();
    return resolved;
}

bool sysfs_disk_of(dev_t dev, std::string* disk_dir, uint64_t* start, uint64_t* length) {
    std::string dir = sysfs_block_dir(dev);
    if (dir.empty()) return false;
    std::string partition;
    if (read_sysfs_line(dir + "/partition", &partition)) {
        size_t slash = dir.rfind('/');
        // A slash at index 0 would leave no parent folder to take as the disk.
        if (slash == std::string::npos || slash == 0) return false;
        if (!read_sectors(dir + "/start", start) || !read_sectors(dir + "/size", length)) return false;
        *disk_dir = dir.substr(0, slash);
        return true;
    }
    *start = 0;
    if (!read_sectors(dir + "/size", length)) return false;
    *disk_dir = dir;
    return true;
}

}  // namespace detail
}  // namespace krplat
