/*
 * Implements the read-only device handle. device_open resolves a logical name through a freshly
 * loaded disk map, opens the named fake, image or block device through open_source and, for a
 * volume, sets a byte window over its disk. Every read goes through raw_pread, which counts it per
 * handle and process-wide, clips and shifts it into the window, and sends it to the fake or the
 * file descriptor. Size queries go through visible_size, so a volume answers with its window
 * length. Failures go through fail, which stores the errno both in a thread-local last error and
 * in errno.
 */
#include "platform/device.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/disk_map.h"
#include "platform/fake_device_state.h"
#include "platform/posix_io.h"
#include "platform/sysfs_block.h"

struct kr_device {
    int id = 0;
    krplat::DeviceKind kind = krplat::DeviceKind::ImageFile;
    std::string source;
    int fd = -1;                                              // image or block device
    boost::shared_ptr<krplat::detail::FakeDeviceState> fake;  // or a fake
    uint64_t disk_size = 0;     // bytes of the whole disk
    bool window = false;        // a volume: [window_offset, window_offset + window_length)
    uint64_t window_offset = 0;
    uint64_t window_length = 0;
    // Current position of device_read, device_seek and device_seek_end, counted from the start of
    // the window for a volume.
    uint64_t position = 0;
    bool removable = false;
    // Atomic because positional reads on one handle may come from several threads.
    std::atomic<uint64_t> reads{0};
};

namespace krplat {

namespace {

thread_local int t_last_error = 0;
std::atomic<uint64_t> g_read_total{0};
// Ids start at 1; device_id answers -1 only for a null handle.
std::atomic<int> g_next_id{1};

// Images answer as the classic translated geometry of a disk.
constexpr uint32_t kImageSectorSize = 512;
constexpr uint32_t kImageHeads = 255;
constexpr uint32_t kImageSectors = 63;

// Returns false so boolean routines can end with return fail(e); other callers ignore the result.
bool fail(int error) {
    t_last_error = error;
    errno = error;
    return false;
}

// Opens what a disk map entry names, read-only.
bool open_source(kr_device* dev, const DiskMapEntry& entry) {
    dev->source = entry.source;
    dev->removable = entry.removable;
    // A registered fake name is looked up before the file system, so it wins over a file of the
    // same name; the fd stays -1.
    if (auto fake = detail::fake_device_find(entry.source)) {
        dev->kind = DeviceKind::Fake;
        dev->fake = fake;
        dev->disk_size = fake->size;
        dev->removable = entry.removable || fake->config.removable;
        return true;
    }
    int fd = ::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close, which may change it.
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        // A failing size ioctl leaves the size at 0; the open still succeeds, but a volume window
        // on this disk then fails the range check in device_open.
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        dev->kind = DeviceKind::BlockDevice;
        dev->disk_size = size;
        std::string disk_dir, removable;
        uint64_t start = 0, length = 0;
        // sysfs can only turn removable on; it never clears a flag the map entry set. For a
        // partition the removable file of its whole disk is read.
        if (detail::sysfs_disk_of(st.st_rdev, &disk_dir, &start, &length) &&
            detail::read_sysfs_line(disk_dir + "/removable", &removable) && removable == "1")
            dev->removable = true;
    } else if (S_ISREG(st.st_mode)) {
        dev->kind = DeviceKind::ImageFile;
        dev->disk_size = static_cast<uint64_t>(st.st_size);
    } else {
        ::close(fd);
        // Directories fail with EISDIR; anything else that is neither a block device nor a regular
        // file fails with ENODEV.
        return fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    }
    dev->fd = fd;
    return true;
}

uint64_t visible_size(const kr_device* dev) { return dev->window ? dev->window_length : dev->disk_size; }

// The read is counted before the window check, so a read at or past the window's end still counts.
// With window_length 1000, offset 900 and count 200, count becomes 100 and the offset moves by
// window_offset onto the disk.
int64_t raw_pread(kr_device* dev, void* buffer, size_t count, uint64_t offset) {
    dev->reads.fetch_add(1, std::memory_order_relaxed);
    g_read_total.fetch_add(1, std::memory_order_relaxed);
    if (dev->window) {
        // A volume ends where its window ends, whatever lies behind it on the disk.
        if (offset >= dev->window_length) return 0;
        if (count > dev->window_length - offset) count = static_cast<size_t>(dev->window_length - offset);
        offset += dev->window_offset;
    }
    int64_t r;
    if (dev->fake)
        r = detail::fake_device_pread(*dev->fake, buffer, count, offset);
    else
        r = detail::read_fully_at(dev->fd, buffer, count, offset);
    // errno of the failed read is kept as the thread's last error.
    if (r < 0) t_last_error = errno;
    return r;
}

// Geometry of the disk behind the handle, before a volume's window applies.
bool disk_geometry(kr_device* dev, DeviceGeometry* g) {
    switch (dev->kind) {
    case DeviceKind::Fake:
        if (dev->fake->config.geometry_fails) return fail(ENOTTY);
        g->bytes_per_sector = dev->fake->config.sector_size;
        g->heads = dev->fake->config.heads;
        g->sectors_per_track = dev->fake->config.sectors_per_track;
        return true;
    case DeviceKind::ImageFile:
        g->bytes_per_sector = kImageSectorSize;
        g->heads = kImageHeads;
        g->sectors_per_track = kImageSectors;
        return true;
    case DeviceKind::BlockDevice: {
        int ss = 0;
        // BLKSSZGET gives the logical sector size; a zero or negative answer is treated as a
        // failure.
        if (::ioctl(dev->fd, BLKSSZGET, &ss) != 0) return fail(errno);
        if (ss <= 0) return fail(EINVAL);
        g->bytes_per_sector = static_cast<uint32_t>(ss);
        struct hd_geometry geo;
        std::memset(&geo, 0, sizeof geo);
        // Zero heads or sectors in a successful HDIO_GETGEO answer count as no geometry and fall
        // through to the translated values.
        if (::ioctl(dev->fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
            g->heads = geo.heads;
            g->sectors_per_track = geo.sectors;
        } else {
            // Drivers without a CHS view (NVMe, some USB bridges): the translated geometry.
            g->heads = kImageHeads;
            g->sectors_per_track = kImageSectors;
        }
        return true;
    }
    }
    return fail(ENOTTY);
}

// Reads vendor, model, rev (or firmware_rev when rev cannot be read) and serial from the whole
// disk's sysfs device folder; each field is set only when its file was read, and ENOTTY follows
// when none was.
bool identity_from_sysfs(kr_device* dev, StorageIdentity* id) {
    struct stat st;
    if (::fstat(dev->fd, &st) != 0) return fail(errno);
    std::string disk_dir;
    uint64_t start = 0, length = 0;
    if (!detail::sysfs_disk_of(st.st_rdev, &disk_dir, &start, &length)) return fail(ENOTTY);
    std::string text;
    const std::string d = disk_dir + "/device/";
    if (detail::read_sysfs_line(d + "vendor", &text)) id->vendor = text;
    if (detail::read_sysfs_line(d + "model", &text)) id->product = text;
    if (detail::read_sysfs_line(d + "rev", &text) || detail::read_sysfs_line(d + "firmware_rev", &text))
        id->revision = text;
    if (detail::read_sysfs_line(d + "serial", &text)) id->serial = text;
    if (!id->vendor && !id->product && !id->revision && !id->serial) return fail(ENOTTY);
    return true;
}

}  // namespace

// A write request is refused before the map is even loaded; the map is then loaded anew for every
// open.
kr_device* device_open(const char* logical_path, bool write) {
    if (write) {
        fail(EROFS);
        return nullptr;
    }
    const DiskMap map = load_disk_map();
    unsigned index = 0;
    char letter = 0;
    const VolumeMapEntry* volume = nullptr;
    if (parse_physical_drive_path(logical_path, &index)) {
        if (index >= map.disks.size()) {
            fail(ENOENT);
            return nullptr;
        }
    } else if (parse_volume_path(logical_path, &letter)) {
        volume = find_volume(map, letter);
        if (!volume || volume->disk_index >= map.disks.size()) {
            fail(ENOENT);
            return nullptr;
        }
        index = volume->disk_index;
    } else {
        fail(ENOENT);
        return nullptr;
    }
    auto* dev = new kr_device;
    // The open failure's error is saved before delete and set again afterwards, so last_error and
    // errno still name it.
    if (!open_source(dev, map.disks[index])) {
        int e = t_last_error;
        delete dev;
        fail(e);
        return nullptr;
    }
    if (volume) {
        // The window must lie on its disk: checked without forming offset + length.
        if (volume->length > dev->disk_size || volume->offset > dev->disk_size - volume->length) {
            // device_close is used because the fd is already open here.
            device_close(dev);
            fail(ERANGE);
            return nullptr;
        }
        dev->window = true;
        dev->window_offset = volume->offset;
        dev->window_length = volume->length;
    }
    // Only handles that opened successfully get an id.
    dev->id = g_next_id.fetch_add(1);
    return dev;
}

void device_close(kr_device* dev) {
    if (!dev) return;
    if (dev->fd >= 0) ::close(dev->fd);
    delete dev;
}

int device_id(const kr_device* dev) { return dev ? dev->id : -1; }
DeviceKind device_kind(const kr_device* dev) { return dev->kind; }
std::string device_source(const kr_device* dev) { return dev ? dev->source : std::string(); }

int64_t device_pread(kr_device* dev, void* buffer, size_t count, uint64_t offset) {
    // A null buffer is accepted only for a read of 0 bytes.
    if (!dev || (!buffer && count)) {
        fail(EINVAL);
        return -1;
    }
    return raw_pread(dev, buffer, count, offset);
}

int64_t device_read(kr_device* dev, void* buffer, size_t count) {
    if (!dev || (!buffer && count)) {
        fail(EINVAL);
        return -1;
    }
    int64_t r = raw_pread(dev, buffer, count, dev->position);
    // The position moves only on a positive count; a read at the end (0) or a failure (-1) leaves
    // it where it was.
    if (r > 0) dev->position += static_cast<uint64_t>(r);
    return r;
}

bool device_seek(kr_device* dev, uint64_t offset) {
    if (!dev || offset > static_cast<uint64_t>(INT64_MAX)) return fail(EINVAL);
    dev->position = offset;
    return true;
}

int64_t device_pwrite(kr_device*, const void*, size_t, uint64_t) {
    fail(EBADF);
    return -1;
}

int device_flush(kr_device* dev) {
    if (!dev) {
        fail(EBADF);
        return -1;
    }
    return 0;
}

bool device_query_geometry(kr_device* dev, DeviceGeometry* geometry) {
    if (!dev || !geometry) return fail(EINVAL);
    DeviceGeometry g;
    if (!disk_geometry(dev, &g)) return false;
    // The bytes of one cylinder: 255 heads x 63 sectors x 512 bytes = 8,225,280, so a 1 GiB image
    // gives 130 cylinders and the remainder is dropped; a zero product gives 0 cylinders.
    const uint64_t track_bytes = static_cast<uint64_t>(g.heads) * g.sectors_per_track * g.bytes_per_sector;
    g.cylinders = track_bytes ? visible_size(dev) / track_bytes : 0;
    *geometry = g;
    return true;
}

bool device_query_geometry_ex(kr_device* dev, DeviceGeometry* geometry, uint64_t* disk_size) {
    if (!device_query_geometry(dev, geometry)) return false;
    if (disk_size) *disk_size = visible_size(dev);
    return true;
}

bool device_query_length(kr_device* dev, uint64_t* length) {
    if (!dev || !length) return fail(EINVAL);
    // A plain image fails with ENOTTY, a whole block device asks the kernel afresh, and fakes and
    // volumes answer with visible_size.
    if (dev->kind == DeviceKind::ImageFile && !dev->window) return fail(ENOTTY);
    if (dev->kind == DeviceKind::BlockDevice && !dev->window) {
        uint64_t size = 0;
        if (::ioctl(dev->fd, BLKGETSIZE64, &size) != 0) return fail(errno);
        *length = size;
        return true;
    }
    *length = visible_size(dev);
    return true;
}

bool device_file_size(kr_device* dev, uint64_t* size) {
    if (!dev || !size) return fail(EINVAL);
    if (dev->kind == DeviceKind::BlockDevice && !dev->window) return fail(ENOTTY);
    *size = visible_size(dev);
    return true;
}

bool device_seek_end(kr_device* dev, uint64_t* end) {
    if (!dev || !end) return fail(EINVAL);
    *end = visible_size(dev);
    // A following device_read at this position reads nothing, since raw_pread gives 0 at a
    // volume's end.
    dev->position = *end;
    return true;
}

bool device_query_identity(kr_device* dev, StorageIdentity* identity) {
    if (!dev || !identity) return fail(EINVAL);
    StorageIdentity id;
    switch (dev->kind) {
    case DeviceKind::Fake: {
        const FakeDeviceConfig& config = dev->fake->config;
        // Empty config texts stay absent optionals; a fake with all four empty has no identity.
        if (config.vendor.empty() && config.model.empty() && config.revision.empty() && config.serial.empty())
            return fail(ENOTTY);
        if (!config.vendor.empty()) id.vendor = config.vendor;
        if (!config.model.empty()) id.product = config.model;
        if (!config.revision.empty()) id.revision = config.revision;
        if (!config.serial.empty()) id.serial = config.serial;
        break;
    }
    case DeviceKind::ImageFile:
        id.product = std::string("Disk image");
        break;
    case DeviceKind::BlockDevice:
        if (!identity_from_sysfs(dev, &id)) return false;
        break;
    }
    *identity = id;
    return true;
}

bool device_is_removable(const kr_device* dev) { return dev && dev->removable; }

namespace {

bool volume_statvfs(char letter, struct statvfs* out) {
    // Lower-case letters are raised because the map holds upper-case letters.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const DiskMap map = load_disk_map();
    const VolumeMapEntry* v = find_volume(map, letter);
    // Volumes from KR_VOLUMES have no mount point, so they fail with ENOENT here.
    if (!v || v->mount_point.empty()) return fail(ENOENT);
    if (::statvfs(v->mount_point.c_str(), out) != 0) return fail(errno);
    return true;
}

}  // namespace

bool volume_total_bytes(char letter, uint64_t* bytes) {
    struct statvfs st;
    if (!bytes || !volume_statvfs(letter, &st)) return false;
    *bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}

bool volume_free_bytes(char letter, uint64_t* bytes) {
    struct statvfs st;
    if (!bytes || !volume_statvfs(letter, &st)) return false;
    *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

bool device_advise_sequential(kr_device* dev) {
    // Fake devices have no fd and get no advice.
    if (!dev || dev->fd < 0) return false;
    // The whole file: a volume window is read sequentially all the same.
    return posix_fadvise(dev->fd, 0, 0, POSIX_FADV_SEQUENTIAL) == 0;
}

uint64_t device_read_count(const kr_device* dev) { return dev ? dev->reads.load(std::memory_order_relaxed) : 0; }
uint64_t device_read_total() { return g_read_total.load(std::memory_order_relaxed); }

int last_error() { return t_last_error; }

std::string error_text(int error) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    // A null text falls back to a fixed message.
    return text ? text : "unknown error";
}

}  // namespace krplat
