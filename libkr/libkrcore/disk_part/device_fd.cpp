// The descriptor access layer: record operations over a handle kept as a
// plain descriptor, beside those of device_win32.cpp and aligned_io.cpp.
// Nothing in the engine builds such a record; the operations stay complete so
// that one built by hand (tools, tests) reads and refuses writes like any other.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/partition_record.h"

namespace {

constexpr uint32_t kMaxSectorSize = 0x1000000;
constexpr uint64_t kMaxTransfer = INT32_MAX;

kr_device* handle_of(const disk_record* disk) {
    auto* state = static_cast<const file_descriptor_state*>(disk->private_data);
    return state ? state->handle : nullptr;
}

uint32_t sector_size_of(const disk_record* disk) { return disk->sector_size ? disk->sector_size : 512; }

const char* read_only_mark(const disk_record* disk) {
    auto* state = static_cast<const file_descriptor_state*>(disk->private_data);
    return state && (state->mode & DISK_MODE_RW) ? "" : " (RO)";
}

// The volume a path names once "\\.\" is taken off ("C:"), or 0.
char volume_letter(const char* path) {
    if (!path || std::strlen(path) < 5) return 0;
    const char* root = path + 4;
    return std::strlen(root) == 2 && root[1] == ':' ? root[0] : 0;
}

}  // namespace

extern "C" {

uint32_t disk_get_sector_size(kr_device* handle, const char* path, int verbose) {
    const char letter = volume_letter(path);
    if (letter) {
        // The sector size of a mounted volume is that of the disk it lies on.
        kr_device* volume = krplat::device_open(path, false);
        krplat::DeviceGeometry g;
        const bool ok = volume && krplat::device_query_geometry(volume, &g) && g.bytes_per_sector >= 1 &&
                        g.bytes_per_sector <= kMaxSectorSize;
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
    if (disk->model_text) return;
    disk_get_model_win32(handle, disk, verbose);
}

const char* file_describe(disk_record* disk) {
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    std::snprintf(disk->description_text, sizeof disk->description_text, "Disk %s - %s - CHS %lu %u %u%s",
                  disk->device_path ? disk->device_path : "", size_text,
                  static_cast<unsigned long>(disk->cylinder_count), disk->head_count, disk->sectors_per_track,
                  read_only_mark(disk));
    return disk->description_text;
}

const char* file_describe_short(disk_record* disk) {
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    const char* path = disk->device_path ? disk->device_path : "";
    if (disk->model_text)
        std::snprintf(disk->short_description_text, sizeof disk->short_description_text, "Disk %s - %s%s - %s",
                      path, size_text, read_only_mark(disk), disk->model_text);
    else
        std::snprintf(disk->short_description_text, sizeof disk->short_description_text, "Disk %s - %s%s", path,
                      size_text, read_only_mark(disk));
    return disk->short_description_text;
}

int file_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    chs_position chs;
    offset_to_chs(disk, offset, &chs);
    const unsigned long lba = static_cast<unsigned long>(offset / sector_size_of(disk));
    if (!handle || !krplat::device_seek(handle, offset) || count > kMaxTransfer) {
        clog_print(128, "file_pread(%d,%u,buffer,%lu(%u/%u/%u)) seek err %s\n", krplat::device_id(handle),
                   count / sector_size_of(disk), lba, chs.cylinder, chs.head, chs.sector,
                   krplat::error_text(handle ? EINVAL : EBADF).c_str());
        if (buffer && count <= kMaxTransfer) std::memset(buffer, 0, count);
        return -1;
    }
    const int64_t got = krplat::device_read(handle, buffer, count);
    const int result = got > 0 ? static_cast<int>(got) : 0;
    if (static_cast<uint32_t>(result) == count) return result;
    if (result > 0 || offset < disk->usable_size)
        clog_print(128, "file_pread(%d,%u,buffer,%lu(%u/%u/%u)) read err: %s", krplat::device_id(handle),
                   count / sector_size_of(disk), lba, chs.cylinder, chs.head, chs.sector,
                   result > 0 ? "Partial read\n" : "read after end of file\n");
    std::memset(static_cast<unsigned char*>(buffer) + result, 0, count - static_cast<uint32_t>(result));
    return result;
}

int file_pread_aligned(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    return aligned_pread(file_pread, disk, buffer, count, offset);
}

const void* file_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    const int got = file_pread_aligned(disk, buffer, count, offset);
    return got >= 0 && static_cast<uint32_t>(got) == count ? buffer : nullptr;
}

int file_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    chs_position chs;
    offset_to_chs(disk, offset, &chs);
    const unsigned long lba = static_cast<unsigned long>(offset / sector_size_of(disk));
    const int64_t put = handle ? krplat::device_pwrite(handle, buffer, count, offset) : -1;
    const int result = put > 0 ? static_cast<int>(put) : 0;
    disk->was_written = 1;
    if (static_cast<uint32_t>(result) != count)
        clog_print(128, "file_pwrite(%d,%u,buffer,%lu(%u/%u/%u)) write err\n", krplat::device_id(handle),
                   count / sector_size_of(disk), lba, chs.cylinder, chs.head, chs.sector);
    return result;
}

int file_pwrite_aligned(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    return aligned_pwrite(file_pread, file_pwrite, disk, buffer, count, offset);
}

int file_nopwrite(disk_record* disk, const void*, uint32_t count, uint64_t offset) {
    chs_position chs;
    offset_to_chs(disk, offset, &chs);
    clog_print(64, "file_nopwrite(%d,%u,buffer,%lu(%u/%u/%u)) write refused\n", krplat::device_id(handle_of(disk)),
               count / sector_size_of(disk), static_cast<unsigned long>(offset / sector_size_of(disk)),
               chs.cylinder, chs.head, chs.sector);
    return -1;
}

int file_flush(disk_record* disk) {
    kr_device* handle = handle_of(disk);
    if (handle && krplat::device_flush(handle) == 0) {
        errno = 0;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int file_close_and_free(disk_record* disk) {
    if (auto* state = static_cast<file_descriptor_state*>(disk->private_data)) {
        krplat::device_close(state->handle);
        std::free(state);
    }
    std::free(disk->read_bounce);
    std::free(disk->write_bounce);
    disk->private_data = nullptr;
    disk->read_bounce = nullptr;
    disk->write_bounce = nullptr;
    disk->read_bounce_size = 0;
    disk->write_bounce_size = 0;
    return 0;
}

}  // extern "C"
