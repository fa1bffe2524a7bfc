// The descriptor access layer: record operations over a handle kept as a
// plain descriptor, beside those of device_win32.cpp and aligned_io.cpp.
// Nothing in the engine builds such a record; the operations stay complete so
// that one built by hand (tools, tests) reads and refuses writes like any other.
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/device_io.h"
#include "libkrcore/disk_part/disk_access.h"

namespace {

constexpr uint32_t kMaxSectorSize = 0x1000000;
constexpr uint64_t kMaxTransfer = INT32_MAX;

kr_device* handle_of(const disk_record* disk) {
    auto* state = static_cast<const file_descriptor_state*>(disk->private_data);
    return state ? state->handle : nullptr;
}

// Read-only unless the state's mode carries DISK_MODE_RW; a missing state also reads as read-only.
const char* read_only_mark(const disk_record* disk) {
    auto* state = static_cast<const file_descriptor_state*>(disk->private_data);
    return state && (state->mode & DISK_MODE_RW) ? "" : " (RO)";
}

// The volume a path names once "\\.\" is taken off ("C:"), or 0.
char volume_letter(const char* path) {
    // Example: "\\.\D:" gives 'D', while "\\.\PhysicalDrive0" gives 0 because more than two
    // characters follow the first four. Those first four are not themselves checked.
    if (!path || std::strlen(path) < 5) return 0;
    const char* root = path + 4;
    return std::strlen(root) == 2 && root[1] == ':' ? root[0] : 0;
}

}  // namespace

extern "C" {

// For a volume path the sector size comes from the volume's own geometry. It is used only when
// that geometry is between 1 and kMaxSectorSize bytes and the volume's total size can also be
// queried. Every other case, including non-volume paths, asks the given handle.
uint32_t disk_get_sector_size(kr_device* handle, const char* path, int verbose) {
    const char letter = volume_letter(path);
    if (letter) {
        // The sector size of a mounted volume is that of the disk it lies on.
        kr_device* volume = krplat::device_open(path, false);
        krplat::DeviceGeometry g;
        const bool ok = volume && krplat::device_query_geometry(volume, &g) && g.bytes_per_sector >= 1 &&
                        g.bytes_per_sector <= kMaxSectorSize;
        // The volume handle is closed before the total-size query, which works from the letter
        // alone.
        krplat::device_close(volume);
        uint64_t total = 0;
        if (ok && krplat::volume_total_bytes(letter, &total)) {
            if (verbose > 1) clog_print(16, "disk_get_sector_size GetDiskFreeSpaceA %s Ok\n", path);
            return g.bytes_per_sector;
        }
    }
    return disk_get_sector_size_win32(handle);
}

void disk_get_geometry(disk_record* disk, kr_device* handle, const char* path, int verbose) {
    if (verbose > 1) clog_print(16, "disk_get_geometry for %s\n", path);
    disk_get_geometry_win32(disk, handle, path, verbose);
}

uint64_t disk_get_size(kr_device* handle, const char* path, int verbose) {
    if (verbose > 1) clog_print(16, "disk_get_size for %s\n", path);
    return disk_get_size_win32(handle, path, verbose);
}

void disk_get_model(kr_device* handle, disk_record* disk, int verbose) {
    // A model already set on the record is kept; only a missing one is queried.
    if (disk->model_text) return;
    disk_get_model_win32(handle, disk, verbose);
}

const char* file_describe(disk_record* disk) { return device_io::describe_disk(disk, read_only_mark(disk)); }

const char* file_describe_short(disk_record* disk) {
    return device_io::describe_disk_short(disk, read_only_mark(disk));
}

// Positions by seek before reading. A missing handle, a failed seek or an oversized count is
// reported as a refused read, with the buffer zeroed.
int file_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    if (!handle || !krplat::device_seek(handle, offset) || count > kMaxTransfer)
        return device_io::refuse_read("file_pread", disk, handle, buffer, count, offset);
    return device_io::finish_read("file_pread", disk, handle, buffer, count, offset,
                                  krplat::device_read(handle, buffer, count));
}

int file_pread_aligned(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    return aligned_pread(file_pread, disk, buffer, count, offset);
}

const void* file_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    const int got = file_pread_aligned(disk, buffer, count, offset);
    // nullptr unless the whole count arrived.
    return got >= 0 && static_cast<uint32_t>(got) == count ? buffer : nullptr;
}

int file_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    // Writes at offset without a seek. A missing handle reaches finish_write as -1, which returns
    // 0, logs a write error and still marks the record written.
    return device_io::finish_write("file_pwrite", disk, handle, count, offset,
                                   handle ? krplat::device_pwrite(handle, buffer, count, offset) : -1);
}

int file_pwrite_aligned(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    // file_pread serves as the read half of read-modify-write.
    return aligned_pwrite(file_pread, file_pwrite, disk, buffer, count, offset);
}

int file_nopwrite(disk_record* disk, const void*, uint32_t count, uint64_t offset) {
    return device_io::refuse_write("file_nopwrite", disk, handle_of(disk), count, offset);
}

int file_flush(disk_record* disk) { return device_io::flush_handle(handle_of(disk)); }

int file_close_and_free(disk_record* disk) { return device_io::close_record(disk, handle_of(disk)); }

}  // extern "C"
