/*
 * Builds the disk map that device_open consults. Disks come from KR_DISKS or from /sys/block,
 * volumes from KR_VOLUMES or from the mounts of /proc/self/mountinfo matched to the disks' sysfs
 * folders. load_disk_map reads the environment on every call and collects what it drops in
 * problems. The parsers for the logical names and for KR_VOLUMES entries accept only their exact
 * forms and fail on anything else.
 */
#include "platform/disk_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include "platform/fake_device_state.h"
#include "platform/sysfs_block.h"
#include "platform/volume_info.h"

namespace krplat {

namespace {

// Decimal digits only, with no sign or spaces; 20 digits is the length of UINT64_MAX. The check v
// > (UINT64_MAX - d) / 10 rejects exactly the values above the maximum: "18446744073709551615"
// passes, and "18446744073709551616" fails at its last digit.
bool parse_u64(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

const char* env_value(const char* name) { return std::getenv(name); }

// Names are sorted so disk numbers do not depend on readdir order; the order is byte order, so
// "sdaa" comes before "sdb".
std::vector<DiskMapEntry> default_disks() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/sys/block")) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // Skips "." and ".." and any hidden entry.
            if (name.empty() || name[0] == '.') continue;
            // Loop devices show images already mapped elsewhere; ram disks are not disks.
            if (name.compare(0, 4, "loop") == 0 || name.compare(0, 3, "ram") == 0) continue;
            names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<DiskMapEntry> disks;
    for (const std::string& name : names) {
        DiskMapEntry entry;
        std::string dev = name;
        std::replace(dev.begin(), dev.end(), '!', '/');  // sysfs writes "/" of a device name as "!"
        entry.source = "/dev/" + dev;
        std::string removable;
        // Removable only when the sysfs file reads exactly "1".
        entry.removable = detail::read_sysfs_line("/sys/block/" + name + "/removable", &removable) &&
                          removable == "1";
        disks.push_back(entry);
    }
    return disks;
}

std::vector<VolumeMapEntry> default_volumes(const std::vector<DiskMapEntry>& disks) {
    // The sysfs folder of every mapped block device, by disk index.
    std::vector<std::string> disk_dirs(disks.size());
    for (size_t i = 0; i < disks.size(); ++i) {
        // Fakes are skipped before stat, as their names need not be paths; image files get no
        // sysfs folder, so no mount can match them.
        if (detail::fake_device_find(disks[i].source)) continue;
        struct stat st;
        if (::stat(disks[i].source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            disk_dirs[i] = detail::sysfs_block_dir(st.st_rdev);
    }
    std::vector<VolumeMapEntry> found;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        MountInfoLine mount;
        if (!parse_mountinfo_line(line, &mount)) continue;
        std::string disk_dir;
        uint64_t start = 0, length = 0;
        // FUSE (ntfs-3g) and btrfs mounts carry a number without a block
        // device: their source names the partition.
        dev_t block = 0;
        // A mount is matched first by its own device number, then by the block device its source
        // names; a mount matching neither is not a volume.
        if (!detail::sysfs_disk_of(mount.dev, &disk_dir, &start, &length) &&
            !(mount_source_block(mount, &block) && detail::sysfs_disk_of(block, &disk_dir, &start, &length)))
            continue;
        // A volume window must not be empty.
        if (length == 0) continue;
        // Only the first 16 disks can carry volumes, as only they have drive numbers.
        for (size_t i = 0; i < disk_dirs.size() && i < kMaxPhysicalDrives; ++i) {
            if (disk_dirs[i].empty() || disk_dirs[i] != disk_dir) continue;
            bool seen = false;
            for (const VolumeMapEntry& v : found)
                seen = seen || (v.disk_index == i && v.offset == start);
            if (seen) break;   // the same file system mounted twice (bind mounts)
            VolumeMapEntry v;
            v.disk_index = static_cast<unsigned>(i);
            v.offset = start;
            v.length = length;
            v.mount_point = mount.mount_point;
            found.push_back(v);
            break;
        }
    }
    // Letters go from C in disk, then offset, order; C..Z allows 24 volumes, and any further
    // mounts get no letter.
    std::sort(found.begin(), found.end(), [](const VolumeMapEntry& a, const VolumeMapEntry& b) {
        return a.disk_index != b.disk_index ? a.disk_index < b.disk_index : a.offset < b.offset;
    });
    std::vector<VolumeMapEntry> volumes;
    char letter = 'C';
    for (VolumeMapEntry& v : found) {
        if (letter > 'Z') break;
        v.letter = letter++;
        volumes.push_back(v);
    }
    return volumes;
}

}  // namespace

// Running to start == size handles the last piece, so "a::b:" gives "a" and "b", and "" gives no
// pieces.
std::vector<std::string> split_map_list(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool parse_volume_entry(const std::string& text, VolumeMapEntry* out) {
    // LETTER=DISKINDEX@BYTEOFFSET+BYTELENGTH
    if (text.size() < 7 || text[1] != '=') return false;
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    const size_t at = text.find('@', 2);
    if (at == std::string::npos) return false;
    const size_t plus = text.find('+', at + 1);
    if (plus == std::string::npos) return false;
    uint64_t index = 0, offset = 0, length = 0;
    // An '@' directly after '=' gives an empty index text, which parse_u64 rejects.
    if (!parse_u64(text.substr(2, at - 2), &index) || index >= kMaxPhysicalDrives) return false;
    if (!parse_u64(text.substr(at + 1, plus - at - 1), &offset)) return false;
    if (!parse_u64(text.substr(plus + 1), &length) || length == 0) return false;
    // A window whose end does not fit in 64 bits cannot lie on any disk.
    if (offset > UINT64_MAX - length) return false;
    out->letter = letter;
    out->disk_index = static_cast<unsigned>(index);
    out->offset = offset;
    out->length = length;
    // KR_VOLUMES entries never carry a mount point, even when out is reused.
    out->mount_point.clear();
    return true;
}

bool parse_physical_drive_path(const char* path, unsigned* index) {
    // sizeof kPrefix - 1 leaves out the terminator; the literal is \\.\PhysicalDrive.
    static const char kPrefix[] = "\\\\.\\PhysicalDrive";
    if (!path || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = path + sizeof kPrefix - 1;
    const size_t n = std::strlen(digits);
    // Accepts 1 or 2 digits, with no leading zero: "0" and "12" pass, "07" and "123" do not; "16"
    // then fails the limit below.
    if (n == 0 || n > 2 || (n == 2 && digits[0] == '0')) return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    }
    if (v >= kMaxPhysicalDrives) return false;
    *index = v;
    return true;
}

bool parse_volume_path(const char* path, char* letter) {
    // The name is exactly six characters: \\.\, a letter and a colon.
    if (!path || std::strlen(path) != 6 || std::strncmp(path, "\\\\.\\", 4) != 0 || path[5] != ':')
        return false;
    char c = path[4];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    *letter = c;
    return true;
}

const VolumeMapEntry* find_volume(const DiskMap& map, char letter) {
    for (const VolumeMapEntry& v : map.volumes)
        if (v.letter == letter) return &v;
    return nullptr;
}

DiskMap load_disk_map() {
    DiskMap map;
    // A set but empty KR_DISKS maps no disks, since split_map_list gives no pieces.
    if (const char* listed = env_value("KR_DISKS")) {
        std::vector<std::string> removable;
        if (const char* r = env_value("KR_REMOVABLE")) removable = split_map_list(r);
        for (const std::string& source : split_map_list(listed)) {
            DiskMapEntry entry;
            entry.source = source;
            // KR_REMOVABLE matches only sources written exactly as in KR_DISKS.
            entry.removable = std::find(removable.begin(), removable.end(), source) != removable.end();
            map.disks.push_back(entry);
        }
        // Entries past the first 16 stay in the list; they are only reported, not removed.
        if (map.disks.size() > kMaxPhysicalDrives)
            map.problems.push_back("KR_DISKS lists " + std::to_string(map.disks.size()) +
                                   " disks; only the first 16 have a drive number");
    } else {
        map.disks = default_disks();
    }
    // A set KR_VOLUMES replaces the mounted volumes entirely. disk_index is not checked against
    // the disk count here; device_open checks it when a volume is opened.
    if (const char* listed = env_value("KR_VOLUMES")) {
        for (const std::string& text : split_map_list(listed)) {
            VolumeMapEntry v;
            if (!parse_volume_entry(text, &v)) {
                map.problems.push_back("KR_VOLUMES entry \"" + text + "\" is malformed; dropped");
                continue;
            }
            bool taken = false;
            for (const VolumeMapEntry& w : map.volumes) taken = taken || w.letter == v.letter;
            // The first entry with a letter wins; later repeats are dropped and reported.
            if (taken) {
                map.problems.push_back("KR_VOLUMES entry \"" + text + "\" repeats its letter; dropped");
                continue;
            }
            map.volumes.push_back(v);
        }
        std::sort(map.volumes.begin(), map.volumes.end(),
                  [](const VolumeMapEntry& a, const VolumeMapEntry& b) { return a.letter < b.letter; });
    } else {
        // Default volumes are looked for on the disks just chosen, whether they came from KR_DISKS
        // or from /sys/block.
        map.volumes = default_volumes(map.disks);
    }
    return map;
}

}  // namespace krplat
