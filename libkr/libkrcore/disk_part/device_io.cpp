/*
 * Shared bookkeeping of the two device access layers. Their record operations call in here to log
 * a transfer with its sector and C/H/S position, to turn a raw device result into the int byte
 * count callers expect, to flush or close a handle, and to format a description. A finished read
 * always leaves the buffer fully defined, zero-filled past what the device delivered. Results live
 * in the record itself: writes set was_written, and descriptions are written into the record's own
 * text buffers.
 */
#include "libkrcore/disk_part/device_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_layer.h"
#include "libkrcore/disk_part/partition_record.h"

namespace device_io {

// A record without a sector size counts as 512, so the divisions in log_transfer and span_of never
// divide by zero.
uint32_t sector_size_of(const disk_record* disk) { return disk->sector_size ? disk->sector_size : 512; }

void log_transfer(int level, const char* op, const disk_record* disk, kr_device* handle, uint32_t count,
                  uint64_t offset, const std::string& tail) {
    chs_position chs;
    offset_to_chs(disk, offset, &chs);
    // Count and offset are printed in sectors: 1024 bytes at offset 4096 with 512-byte sectors
    // print as 2 and 8.
    clog_print(level, "%s(%d,%u,buffer,%lu(%u/%u/%u)) %s", op, krplat::device_id(handle), count / sector_size_of(disk),
               static_cast<unsigned long>(offset / sector_size_of(disk)), chs.cylinder, chs.head, chs.sector,
               tail.c_str());
}

int refuse_read(const char* op, const disk_record* disk, kr_device* handle, void* buffer, uint32_t count,
                uint64_t offset) {
    log_transfer(128, op, disk, handle, count, offset,
                 "seek err " + krplat::error_text(handle ? EINVAL : EBADF) + "\n");
    // The zero fill is skipped for a null buffer or a count too large for one transfer.
    if (buffer && count <= INT32_MAX) std::memset(buffer, 0, count);
    return -1;
}

int finish_read(const char* op, const disk_record* disk, kr_device* handle, void* buffer, uint32_t count,
                uint64_t offset, int64_t got) {
    // A negative or zero device result counts as nothing read.
    const int result = got > 0 ? static_cast<int>(got) : 0;
    if (static_cast<uint32_t>(result) == count) return result;
    // A partial read is always logged. An empty read is logged only when it starts inside
    // usable_size, so reads past the end stay quiet.
    if (result > 0 || offset < disk->usable_size)
        log_transfer(128, op, disk, handle, count, offset,
                     result > 0 ? "read err: Partial read\n" : "read err: read after end of file\n");
    // Example: count 512 and got 200 zero bytes 200 to 511.
    std::memset(static_cast<unsigned char*>(buffer) + result, 0, count - static_cast<uint32_t>(result));
    return result;
}

int finish_write(const char* op, disk_record* disk, kr_device* handle, uint32_t count, uint64_t offset,
                 int64_t put) {
    const int result = put > 0 ? static_cast<int>(put) : 0;
    // Set before the result is checked, so even a failed write counts.
    disk->was_written = 1;
    if (static_cast<uint32_t>(result) != count) log_transfer(128, op, disk, handle, count, offset, "write err\n");
    return result;
}

int refuse_write(const char* op, const disk_record* disk, kr_device* handle, uint32_t count, uint64_t offset) {
    log_transfer(64, op, disk, handle, count, offset, "write refused\n");
    return -1;
}

int flush_handle(kr_device* handle) {
    if (handle && krplat::device_flush(handle) == 0) {
        errno = 0;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int close_record(disk_record* disk, kr_device* handle) {
    // The handle and state are released once: private_data is cleared, so a repeated close only
    // reaches the bounce buffers.
    if (disk->private_data) {
        krplat::device_close(handle);
        std::free(disk->private_data);
        disk->private_data = nullptr;
    }
    disk_record_free_bounces(disk);
    return 0;
}

const char* describe_disk(disk_record* disk, const char* mark) {
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    // The text goes into the record's own buffer, so the returned pointer's contents change with
    // the next describe call on that record.
    std::snprintf(disk->description_text, sizeof disk->description_text, "Disk %s - %s - CHS %lu %u %u%s",
                  disk->device_path ? disk->device_path : "", size_text,
                  static_cast<unsigned long>(disk->cylinder_count), disk->head_count, disk->sectors_per_track, mark);
    return disk->description_text;
}

const char* describe_disk_short(disk_record* disk, const char* mark) {
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    char* out = disk->short_description_text;
    const size_t cap = sizeof disk->short_description_text;
    const char* path = disk->device_path ? disk->device_path : "";
    if (disk->model_text)
        std::snprintf(out, cap, "Disk %s - %s%s - %s", path, size_text, mark, disk->model_text);
    else
        std::snprintf(out, cap, "Disk %s - %s%s", path, size_text, mark);
    return out;
}

}  // namespace device_io
