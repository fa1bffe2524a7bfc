// Record operations of a device opened by file_test_availability_win32: reads
// of any byte range through whole-sector transfers, refused writes,
// descriptions.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/device_io.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/partition_record.h"

namespace {

using device_io::sector_size_of;

// The first bounce buffer; it doubles until a request fits.
constexpr uint32_t kFirstBounceSize = 65536;
// Results travel as int: no transfer may be larger.
constexpr uint64_t kMaxTransfer = INT32_MAX;

// Where a request lands on the device once base_offset is added, and the whole-sector span that
// covers it. span_of fills all three fields.
struct sector_span {
    uint64_t start;     // offset + base_offset
    uint32_t r;         // start mod sector size
    uint64_t aligned;   // whole sectors covering [start - r, start + count)
};

// Returns false when offset plus base_offset would pass UINT64_MAX or the covering span exceeds
// kMaxTransfer. Example with 512-byte sectors, base_offset 0, offset 1000 and count 100: start
// 1000, r 488, aligned (100 + 488 + 511) / 512 * 512 = 1024, so device bytes 512..1535 are
// transferred.
bool span_of(const disk_record* disk, uint32_t count, uint64_t offset, sector_span* s) {
    if (offset > UINT64_MAX - disk->base_offset) return false;
    const uint64_t ss = sector_size_of(disk);
    s->start = offset + disk->base_offset;
    s->r = static_cast<uint32_t>(s->start % ss);
    // 64-bit: count + r rounded up does not fit in 32 bits near 4 GiB.
    s->aligned = (static_cast<uint64_t>(count) + s->r + ss - 1) / ss * ss;
    return s->aligned <= kMaxTransfer;
}

// Grows a bounce buffer to hold need bytes: 64 KiB first, doubling.
void grow_bounce(void** bounce, uint32_t* size, uint64_t need) {
    // An existing buffer starts from its recorded size and is kept when already big enough. A
    // too-small one is freed before the doubling, so a fresh block is allocated below. For need
    // 100000 with no buffer, 65536 becomes 131072. span_of caps need at INT32_MAX, so cap never
    // leaves 32 bits.
    uint64_t cap = *bounce ? *size : kFirstBounceSize;
    while (cap < need) {
        std::free(*bounce);
        *bounce = nullptr;
        cap *= 2;
    }
    if (!*bounce) {
        *bounce = checked_malloc(static_cast<size_t>(cap));
        *size = static_cast<uint32_t>(cap);
    }
}

// Null when the record has no state; the read and write paths below refuse a null handle.
kr_device* handle_of(const disk_record* disk) {
    auto* state = static_cast<const win32_device_state*>(disk->private_data);
    return state ? state->handle : nullptr;
}

// True for paths of the form "\\.\X:": at least six characters, the four-character device prefix
// and a colon at index 5. The drive letter is then path[4].
bool is_volume_path(const char* path) {
    return path && std::strlen(path) >= 6 && std::strncmp(path, "\\\\.\\", 4) == 0 && path[5] == ':';
}

// A missing state, or one whose access lacks the 2 bit, is described as read-only.
const char* read_only_mark(const disk_record* disk) {
    auto* state = static_cast<const win32_device_state*>(disk->private_data);
    return state && (state->access & 2) ? "" : " (RO)";
}

}  // namespace

extern "C" {

// Reads count bytes at offset through raw_read, which receives device offsets with base_offset
// already added. count can equal aligned only when r is 0 and count is whole sectors. Such a
// request goes straight to raw_read when buffer alignment is not demanded, when the buffer is
// aligned, or when the buffer is the record's own big-enough read bounce, since copying out of it
// would move bytes onto themselves.
int aligned_pread(raw_pread_fn raw_read, disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    sector_span s;
    if (!span_of(disk, count, offset, &s)) {
        clog_print(128, "aligned_pread: %u bytes at %llu is beyond what one transfer can hold\n", count,
                   static_cast<unsigned long long>(offset));
        return -1;
    }
    const uint32_t ss = sector_size_of(disk);
    if (count == s.aligned &&
        (!(disk->open_mode & DISK_MODE_ALIGNED_BUFFERS) || reinterpret_cast<uintptr_t>(buffer) % ss == 0 ||
         (buffer == disk->read_bounce && disk->read_bounce_size >= s.aligned)))
        return raw_read(disk, buffer, count, s.start);
    // Otherwise the covering sectors are read into the read bounce, which grows as needed and
    // stays with the record between calls.
    grow_bounce(&disk->read_bounce, &disk->read_bounce_size, s.aligned);
    auto* bounce = static_cast<unsigned char*>(disk->read_bounce);
    const int res = raw_read(disk, bounce, static_cast<uint32_t>(s.aligned), s.start - s.r);
    // Only the bytes that the device delivered after the first r belong to the
    // caller; the zero fill of a short read is not data.
    uint32_t valid = 0;
    // Example with r 488 and count 100: if raw_read delivers 1024, valid is 536, capped to 100. If
    // it delivers 300, nothing past r arrived and the whole caller buffer is zeroed.
    if (res > 0 && static_cast<uint32_t>(res) > s.r) {
        valid = static_cast<uint32_t>(res) - s.r;
        if (valid > count) valid = count;
    }
    std::memcpy(buffer, bounce + s.r, valid);
    std::memset(static_cast<unsigned char*>(buffer) + valid, 0, count - valid);
    // A device error passes through as negative; otherwise the caller gets the number of its own
    // bytes that were filled.
    return res < 0 ? res : static_cast<int>(valid);
}

// Writes by read-modify-write: the covering sectors are read first so bytes outside [r, r + count)
// keep their device contents. The direct path uses the same count == aligned test as reads,
// without the bounce-buffer exception.
int aligned_pwrite(raw_pread_fn raw_read, raw_pwrite_fn raw_write, disk_record* disk, const void* buffer,
                   uint32_t count, uint64_t offset) {
    sector_span s;
    if (!span_of(disk, count, offset, &s)) return -1;
    const uint32_t ss = sector_size_of(disk);
    if (count == s.aligned &&
        (!(disk->open_mode & DISK_MODE_ALIGNED_BUFFERS) || reinterpret_cast<uintptr_t>(buffer) % ss == 0))
        return raw_write(disk, buffer, count, s.start);
    grow_bounce(&disk->write_bounce, &disk->write_bounce_size, s.aligned);
    auto* bounce = static_cast<unsigned char*>(disk->write_bounce);
    // If that read fails the span is zeroed and the write still goes ahead, so the surrounding
    // bytes of the span are written as zeros.
    if (raw_read(disk, bounce, static_cast<uint32_t>(s.aligned), s.start - s.r) < 0) {
        clog_print(128, "read failed but try to write anyway");
        std::memset(bounce, 0, disk->write_bounce_size);
    }
    std::memcpy(bounce + s.r, buffer, count);
    // The result is raw_write's for the whole span: with r 488 and count 100, a full write reports
    // 1024, not 100.
    return raw_write(disk, bounce, static_cast<uint32_t>(s.aligned), s.start - s.r);
}

// Refuses a missing handle, an offset that does not fit a signed 64-bit position, and a count
// beyond kMaxTransfer. finish_read turns the device result into a byte count with a zero fill.
int file_win32_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    if (!handle || offset > static_cast<uint64_t>(INT64_MAX) || count > kMaxTransfer)
        return device_io::refuse_read("file_win32_pread", disk, handle, buffer, count, offset);
    return device_io::finish_read("file_win32_pread", disk, handle, buffer, count, offset,
                                  krplat::device_pread(handle, buffer, count, offset));
}

int file_win32_pread_aligned(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    return aligned_pread(file_win32_pread, disk, buffer, count, offset);
}

// Returns buffer only when the full count was read. A short or failed read gives nullptr, though
// the buffer still holds the zero-filled result.
const void* file_win32_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    const int got = file_win32_pread_aligned(disk, buffer, count, offset);
    return got >= 0 && static_cast<uint32_t>(got) == count ? buffer : nullptr;
}

int file_win32_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    kr_device* handle = handle_of(disk);
    // A missing handle is logged with EBADF, an out-of-range request with EINVAL.
    if (!handle || offset > static_cast<uint64_t>(INT64_MAX) || count > kMaxTransfer) {
        device_io::log_transfer(128, "file_win32_pwrite", disk, handle, count, offset,
                                "seek err " + krplat::error_text(handle ? EINVAL : EBADF) + "\n");
        return -1;
    }
    return device_io::finish_write("file_win32_pwrite", disk, handle, count, offset,
                                   krplat::device_pwrite(handle, buffer, count, offset));
}

int file_win32_pwrite_aligned(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    // The span read for read-modify-write is already whole sectors, so the plain file_win32_pread
    // serves as its reader.
    return aligned_pwrite(file_win32_pread, file_win32_pwrite, disk, buffer, count, offset);
}

// Installed as pwrite for records opened without write access. It logs and returns -1 without
// touching the device.
int file_win32_nopwrite(disk_record* disk, const void*, uint32_t count, uint64_t offset) {
    return device_io::refuse_write("file_win32_nopwrite", disk, handle_of(disk), count, offset);
}

int file_win32_flush(disk_record* disk) { return device_io::flush_handle(handle_of(disk)); }

int file_win32_close_and_free(disk_record* disk) { return device_io::close_record(disk, handle_of(disk)); }

// Volume paths show their letter instead of the path, for example "\\.\D:" becomes "Drive D: -
// <size> - CHS ...". The text lives in the record's buffer and is overwritten by the next call.
const char* file_win32_describe(disk_record* disk) {
    if (!is_volume_path(disk->device_path)) return device_io::describe_disk(disk, read_only_mark(disk));
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    std::snprintf(disk->description_text, sizeof disk->description_text, "Drive %c: - %s - CHS %lu %u %u%s",
                  disk->device_path[4], size_text, static_cast<unsigned long>(disk->cylinder_count),
                  disk->head_count, disk->sectors_per_track, read_only_mark(disk));
    return disk->description_text;
}

// The short form of file_win32_describe, adding the model text after the read-only mark when one
// was queried.
const char* file_win32_describe_short(disk_record* disk) {
    if (!is_volume_path(disk->device_path)) return device_io::describe_disk_short(disk, read_only_mark(disk));
    char size_text[32];
    size_to_unit_text(disk->usable_size, size_text);
    char* out = disk->short_description_text;
    const size_t cap = sizeof disk->short_description_text;
    const char letter = disk->device_path[4];
    if (disk->model_text)
        std::snprintf(out, cap, "Drive %c: - %s%s - %s", letter, size_text, read_only_mark(disk), disk->model_text);
    else
        std::snprintf(out, cap, "Drive %c: - %s%s", letter, size_text, read_only_mark(disk));
    return out;
}

}  // extern "C"
