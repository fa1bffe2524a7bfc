/*
 * Answers the GUI's questions about volumes from the live system. It finds the device and udev
 * label of a mapped disk's volume, the file system that holds a folder and its room, and the block
 * device behind a file system with an anonymous number. volume_names goes from the mapped source
 * through stat, the sysfs partition whose start matches the offset, and the /dev/disk/by-label
 * links. path_volume climbs folders while st_dev stays the same. mount_source_device scans
 * mountinfo lines split by parse_mountinfo_line, with the escapes of udev and mountinfo undone
 * before names are compared or shown.
 */
#include "platform/volume_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fake_device_state.h"
#include "platform/sysfs_block.h"

namespace krplat {

namespace {

// udev writes blanks and other unsafe bytes of a label as "\xNN".
std::string unescape_udev(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // i + 3 < size makes sure both hex digits are present. "a\x20b" becomes "a b". If strtol
        // does not take both digits, the backslash is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            char* end = nullptr;
            const std::string hex = text.substr(i + 2, 2);
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end && *end == '\0') {
                out.push_back(static_cast<char>(v));
                // This lands on the second digit, and the loop's ++i steps past it.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The label of the block device dev, from the links udev keeps.
std::string udev_label(dev_t dev) {
    static const char kDir[] = "/dev/disk/by-label";
    std::string label;
    DIR* d = ::opendir(kDir);
    if (d == nullptr) return label;
    while (struct dirent* e = ::readdir(d)) {
        // Passes over ".", ".." and any other entry that starts with a dot.
        if (e->d_name[0] == '.') continue;
        struct stat st;
        const std::string link = std::string(kDir) + "/" + e->d_name;
        // stat follows the link to the device node, so st_rdev is the labelled device's number.
        // The first link that matches wins.
        if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
            label = unescape_udev(e->d_name);
            break;
        }
    }
    ::closedir(d);
    return label;
}

// The partition of the disk folder (sysfs) that starts at offset, as a device number.
bool partition_at(const std::string& disk_dir, uint64_t offset, dev_t* out) {
    DIR* d = ::opendir(disk_dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = disk_dir + "/" + e->d_name;
        uint64_t sectors = 0;
        std::string devno;
        // Entries without a start or dev file are not partitions and are passed over.
        if (!detail::read_sysfs_number(dir + "/start", &sectors) || !detail::read_sysfs_line(dir + "/dev", &devno))
            continue;
        unsigned maj = 0, min = 0;
        // start counts 512-byte sectors, so a partition at sector 2048 matches offset 1048576. The
        // overflow test comes first so that a wrapped product cannot make a false match.
        if (sectors > UINT64_MAX / 512 || sectors * 512 != offset || std::sscanf(devno.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        *out = makedev(maj, min);
        found = true;
        break;
    }
    ::closedir(d);
    return found;
}

// Mountinfo writes blanks, tabs, new lines and backslashes of its fields as octal escapes.
std::string unescape_mount_field(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Takes only a backslash followed by three octal digits, the first at most 3 so the value
        // fits a byte. "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// True when folder mount_point holds path (both absolute, resolved).
bool mount_holds(const std::string& mount_point, const std::string& path) {
    // The root holds every absolute path.
    if (mount_point == "/") return !path.empty() && path[0] == '/';
    // A whole folder name must match: "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab".
    return path.compare(0, mount_point.size(), mount_point) == 0 &&
           (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VolumeNames volume_names(const DiskMap& map, unsigned disk_index, uint64_t offset) {
    VolumeNames names;
    if (disk_index >= map.disks.size()) return names;
    const std::string& source = map.disks[disk_index].source;
    struct stat st;
    // A fake device, a source that stat cannot read, or anything that is not a block device, such
    // as an image file, gets only its base name and no label.
    if (detail::fake_device_find(source) || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        names.device = base_name(source);
        return names;
    }
    names.device = source;
    dev_t dev = st.st_rdev;
    dev_t part = 0;
    // partition_at searches the disk's sysfs sub-folders for the partition that starts at offset.
    // If none is found, the label and name stay those of the whole disk.
    const std::string disk_dir = detail::sysfs_block_dir(st.st_rdev);
    if (!disk_dir.empty() && partition_at(disk_dir, offset, &part)) {
        dev = part;
        // The kernel's own name of the partition: "sdb1", "nvme0n1p2".
        const std::string part_dir = detail::sysfs_block_dir(part);
        if (!part_dir.empty()) names.device = "/dev/" + base_name(part_dir);
    }
    names.label = udev_label(dev);
    return names;
}

std::string volume_display_name(const std::string& label, const std::string& device, char letter,
                                const std::string& mount_point) {
    std::string name = label.empty() ? device : label;
    // With no label and no device the result is just "(C:)", with no leading blank.
    if (!name.empty()) name += " ";
    name += "(";
    name += letter;
    name += ":";
    if (!mount_point.empty()) name += ", " + mount_point;
    name += ")";
    return name;
}

bool path_volume(const std::string& path, PathVolume* out) {
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return false;
    std::string mount = resolved;
    struct stat st;
    if (::stat(mount.c_str(), &st) != 0) return false;
    // For a file the climb starts at its folder, so "/a.txt" starts and ends at "/".
    if (!S_ISDIR(st.st_mode)) {
        const size_t slash = mount.rfind('/');
        mount = slash == 0 ? "/" : mount.substr(0, slash);
    }
    // Climb while the parent lies on the same file system: the last folder
    // reached is where that file system is mounted.
    while (mount != "/") {
        const size_t slash = mount.rfind('/');
        const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
        struct stat up;
        // A parent on another device means mount is the top of its file system. A parent that stat
        // cannot read also stops the climb.
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        mount = parent;
    }
    // The statvfs figures come from a descriptor opened on the mount folder itself.
    const int fd = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statvfs vfs;
    const bool ok = ::fstatvfs(fd, &vfs) == 0;
    ::close(fd);
    if (!ok) return false;
    out->mount_point = mount;
    // Sizes count fragments: f_blocks 1000 with f_frsize 4096 gives 4096000 bytes.
    out->total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    out->free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

bool parse_mountinfo_line(const std::string& line, MountInfoLine* out) {
    // ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
    std::istringstream fields(line);
    std::string id, parent, devno, root, mount_point, field;
    if (!(fields >> id >> parent >> devno >> root >> mount_point)) return false;
    unsigned maj = 0, min = 0;
    char tail = 0;
    // The %c must stay unmatched: "8:1" gives 2 conversions, while "8:1x" gives 3 and is refused.
    if (std::sscanf(devno.c_str(), "%u:%u%c", &maj, &min, &tail) != 2) return false;
    // Skips the optional fields up to the lone "-". If the fields run out first, field is not "-"
    // and the test below fails.
    while (fields >> field && field != "-") {
    }
    std::string fs_type, source;
    if (field != "-" || !(fields >> fs_type >> source)) return false;
    out->dev = makedev(maj, min);
    out->mount_point = unescape_mount_field(mount_point);
    out->fs_type = unescape_mount_field(fs_type);
    out->source = unescape_mount_field(source);
    return true;
}

bool mount_source_block(const MountInfoLine& line, dev_t* block) {
    // A relative source ("tmpfs", "none") names no file, whatever the working folder holds.
    struct stat st;
    if (line.source.empty() || line.source[0] != '/' || ::stat(line.source.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode))
        return false;
    *block = st.st_rdev;
    return true;
}

bool mount_source_device(dev_t dev, const std::string& path, dev_t* block, const std::string& mountinfo) {
    std::ifstream in(mountinfo);
    std::string text;
    bool by_number = false;
    MountInfoLine holder;  // the innermost mount over path; the last one mounted wins a tie
    bool have_holder = false;
    MountInfoLine line;
    while (std::getline(in, text)) {
        if (!parse_mountinfo_line(text, &line)) continue;
        // A mount of the exact number decides the answer, and the first such line with a block
        // source returns. If some lines match the number but none has a block source, by_number
        // stops the fallback to the mount over path.
        if (line.dev == dev) {
            by_number = true;
            if (mount_source_block(line, block)) return true;
        } else if (mount_holds(line.mount_point, path) &&
                   (!have_holder || line.mount_point.size() >= holder.mount_point.size())) {
            holder = line;
            have_holder = true;
        }
    }
    // The fallback applies only when no line carried dev, as for btrfs subvolumes. ">=" above lets
    // a later mount on the same folder replace an earlier one.
    return !by_number && have_holder && mount_source_block(holder, block);
}

bool path_free_bytes(const std::string& path, uint64_t* bytes) {
    struct statvfs vfs;
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return false;
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

}  // namespace krplat
