// The disk map: which devices stand behind the engine's logical device names.
//
// "\\.\PhysicalDriveN" (N = 0..15) is entry N of the disk list:
//   - KR_DISKS set: the image files, block devices or registered fake devices
//     it lists, separated by ":" (an empty value maps no disk);
//   - otherwise the machine's whole-disk block devices of /sys/block, loop and
//     ram devices excluded, in name order.
// An entry that cannot be opened keeps its number: the entries after it are
// not renumbered, so a disk's name, and the DISKINDEX of KR_VOLUMES, always
// follow the order of the list. Entries past 16 have no name.
//
// "\\.\C:" is the volume of letter C, a read-only window of a mapped disk:
//   - KR_VOLUMES set: exactly its entries LETTER=DISKINDEX@BYTEOFFSET+BYTELENGTH,
//     separated by ":" (decimal numbers; malformed entries are dropped and named
//     in DiskMap::problems);
//   - otherwise the mounted file systems that live on a mapped disk (the whole
//     disk or one of its partitions), lettered from C: in the order of their
//     disk and start offset.
//
// KR_REMOVABLE lists the entries of KR_DISKS (written as there) to report as
// removable; block devices of the default list report sysfs "removable".
//
// The map is read afresh on every load, so a test may change the variables
// between two enumerations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krplat {

constexpr unsigned kMaxPhysicalDrives = 16;

struct DiskMapEntry {
    std::string source;      // image path, block device path or fake device name
    bool removable = false;  // from KR_REMOVABLE, or sysfs for the default list
};

struct VolumeMapEntry {
    char letter = 0;         // 'A'..'Z'
    unsigned disk_index = 0; // entry of DiskMap::disks
    uint64_t offset = 0;     // bytes from the start of the disk
    uint64_t length = 0;     // bytes, non-zero
    std::string mount_point; // where it is mounted; empty for KR_VOLUMES entries
};

struct DiskMap {
    std::vector<DiskMapEntry> disks;
    std::vector<VolumeMapEntry> volumes;     // in letter order
    std::vector<std::string> problems;       // what was dropped while reading the variables
};

DiskMap load_disk_map();
// The volume of letter ('A'..'Z') in map; null when it has none.
const VolumeMapEntry* find_volume(const DiskMap& map, char letter);

// The pieces of a ":"-separated list, empty pieces dropped.
std::vector<std::string> split_map_list(const std::string& text);
// One KR_VOLUMES entry; false when malformed (bad letter, number, or a length of 0).
bool parse_volume_entry(const std::string& text, VolumeMapEntry* out);
// "\\.\PhysicalDriveN" with N in 0..15 written in decimal without leading zeros.
bool parse_physical_drive_path(const char* path, unsigned* index);
// "\\.\X:" with a letter A..Z (either case); gives the upper-case letter.
bool parse_volume_path(const char* path, char* letter);

}  // namespace krplat
