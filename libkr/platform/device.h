// Read-only device access of the Linux platform layer: the one place where the
// engine touches disks, images and volumes. Devices are named by the engine's
// logical names ("\\.\PhysicalDriveN", "\\.\C:"), resolved through the disk
// map (disk_map.h). Every device is opened O_RDONLY; a request to open one for
// writing is refused, and no routine here ever writes to a device.
//
// The queries answer what the engine's device queries ask:
//   block device: BLKSSZGET, HDIO_GETGEO, BLKGETSIZE64, sysfs vendor/model/rev/
//                 serial and removable (a partition answers for its disk);
//   image file:   its size, 512-byte sectors, 255 heads / 63 sectors, model
//                 "Disk image";
//   fake device:  what it was registered with (fake_device.h);
//   volume:       a window of its disk: the disk's sector size, geometry and
//                 model, the window's length; reads stop at the window's end.
//
// Failures set the calling thread's last error (an errno value), read back
// with last_error(). Handles may be used from several threads for positional
// reads; the current position (device_read, device_seek) belongs to one user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Opaque handle of an open device.
typedef struct kr_device kr_device;

namespace krplat {

enum class DeviceKind { BlockDevice, ImageFile, Fake };

struct DeviceGeometry {
    uint64_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    uint32_t bytes_per_sector = 0;
};

// The identity texts of a device, as it reports them (untrimmed); absent
// texts are empty optionals.
struct StorageIdentity {
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> revision;
    std::optional<std::string> serial;
};

// Opens a logical device name read-only. write = true is refused with EROFS.
// Null on failure (ENOENT for a name the map does not hold).
kr_device* device_open(const char* logical_path, bool write);
void device_close(kr_device* dev);

// A small number naming the handle in messages.
int device_id(const kr_device* dev);
DeviceKind device_kind(const kr_device* dev);
// What stands behind the handle: image path, device path or fake name.
std::string device_source(const kr_device* dev);

// Reads up to count bytes at offset (bytes from the start of the device or
// volume): the bytes read, 0 at or past the end, a short count when the read
// reaches the end or a failing sector, -1 (last error set) when nothing could
// be read. Counts as one device read.
int64_t device_pread(kr_device* dev, void* buffer, size_t count, uint64_t offset);
// The same at the handle's current position, which advances by the bytes read.
int64_t device_read(kr_device* dev, void* buffer, size_t count);
// Moves the current position; false (EINVAL) past what an offset can hold.
bool device_seek(kr_device* dev, uint64_t offset);
// Every handle is read-only: always -1 with EBADF, nothing is written.
int64_t device_pwrite(kr_device* dev, const void* buffer, size_t count, uint64_t offset);
// Nothing is ever pending on a read-only handle: 0.
int device_flush(kr_device* dev);

// Logical sector size and geometry, with the device size (bytes); false when
// the device reports none (last error set).
bool device_query_geometry_ex(kr_device* dev, DeviceGeometry* geometry, uint64_t* disk_size);
bool device_query_geometry(kr_device* dev, DeviceGeometry* geometry);
// The length of a disk or volume in bytes; false for a plain image file,
// which answers device_file_size instead.
bool device_query_length(kr_device* dev, uint64_t* length);
// The size of what the handle reads as a file: an image's or a fake's size, a
// volume's length; false for a whole block device.
bool device_file_size(kr_device* dev, uint64_t* size);
// The position of the end, as a seek to the end reports it.
bool device_seek_end(kr_device* dev, uint64_t* end);
// False when the device has no identity to report.
bool device_query_identity(kr_device* dev, StorageIdentity* identity);
bool device_is_removable(const kr_device* dev);

// Total bytes of the file system mounted as volume letter (f_blocks x f_frsize
// of statvfs); false for a volume without a mount point.
bool volume_total_bytes(char letter, uint64_t* bytes);
// Bytes free to an unprivileged user on that volume (f_bavail x f_frsize).
bool volume_free_bytes(char letter, uint64_t* bytes);

// Tells the kernel that the device will be read from start to end (a long
// carving pass), so it reads further ahead. False for a fake device or when
// the advice is refused; reads work the same either way.
bool device_advise_sequential(kr_device* dev);

// Device reads made through this handle; through every handle of the process.
uint64_t device_read_count(const kr_device* dev);
uint64_t device_read_total();

// The errno of the calling thread's last failed platform call, and its text.
int last_error();
std::string error_text(int error);

}  // namespace krplat
