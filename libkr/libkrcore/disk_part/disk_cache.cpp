#include "libkrcore/disk_part/disk_cache.h"

#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_layer.h"

namespace {

constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;   // results travel as int

disk_cache* cache_of(disk_record* disk) { return static_cast<disk_cache*>(disk->private_data); }

bool line_holds(const cache_line& line, uint64_t offset) {
    return line.buffer && line.size != 0 && line.offset <= offset && offset - line.offset < line.size;
}

// The line that the ring gives next, with room for n bytes.
cache_line& next_line(disk_cache* cache, uint32_t n) {
    cache->current_line = (cache->current_line + 1) % DISK_CACHE_LINES;
    cache_line& line = cache->lines[cache->current_line];
    if (line.capacity < n) {
        std::free(line.buffer);
        line.buffer = nullptr;
        line.capacity = 0;
    }
    if (!line.buffer) {
        line.capacity = n > uint32_t{DISK_CACHE_MIN_LINE} ? n : uint32_t{DISK_CACHE_MIN_LINE};
        line.buffer = static_cast<unsigned char*>(checked_malloc(line.capacity));
    }
    return line;
}

// Fills the next line with n device bytes at offset; the line keeps only what
// the device delivered.
cache_line& fill_next_line(disk_cache* cache, uint32_t n, uint64_t offset) {
    cache_line& line = next_line(cache, n);
    disk_record* device = cache->underlying;
    line.offset = offset;
    line.read_result = device->pread(device, line.buffer, n, offset);
    const uint32_t got = line.read_result > 0 ? static_cast<uint32_t>(line.read_result) : 0;
    // What the device did not deliver is neither data nor a left-over of an
    // earlier offset: zeros in the buffer, and outside the line's size.
    if (got < n) std::memset(line.buffer + got, 0, n - got);
    line.size = got < n ? got : n;
    return line;
}

// A large request is read straight into the caller's buffer: passing every
// byte through a line first would double the memory traffic of streaming
// reads. The line keeps the request's last DISK_CACHE_DIRECT_KEEP bytes, where
// the next small reads usually land. Returns the device's result.
int read_direct(disk_cache* cache, unsigned char* out, uint32_t count, uint64_t offset) {
    disk_record* device = cache->underlying;
    const int result = device->pread(device, out, count, offset);
    const uint32_t got = result > 0 ? static_cast<uint32_t>(result) : 0;
    if (got < count) std::memset(out + got, 0, count - got);
    const uint32_t keep = got < uint32_t{DISK_CACHE_DIRECT_KEEP} ? got : uint32_t{DISK_CACHE_DIRECT_KEEP};
    cache_line& line = next_line(cache, DISK_CACHE_DIRECT_KEEP);
    line.offset = offset + (got - keep);
    line.size = keep;
    line.read_result = static_cast<int>(keep);
    std::memcpy(line.buffer, out + (got - keep), keep);
    return result;
}

}  // namespace

extern "C" {

disk_record* disk_cache_new(disk_record* device, int mode) {
    if (!device) return nullptr;
    auto* cache = static_cast<disk_cache*>(checked_malloc(sizeof(disk_cache)));
    cache->underlying = device;
    cache->current_line = 0;
    cache->short_reads = 0;
    cache->read_ahead = (mode & DISK_MODE_READAHEAD_8K) ? 8192 : (mode & DISK_MODE_READAHEAD_32K) ? 32768 : 0;
    // Shares device_path, model, serial and firmware texts and the scheme.
    disk_record* disk = disk_layer_new(device, cache);
    disk->describe = cache_describe;
    disk->describe_short = cache_describe_short;
    disk->read_view = cache_read_view;
    disk->pread = cache_pread;
    disk->pwrite = cache_pwrite;
    disk->flush = cache_flush;
    disk->close_and_free = cache_close_and_free;
    return disk;
}

const char* cache_describe(disk_record* disk) {
    disk_record* device = cache_of(disk)->underlying;
    disk_layer_push_geometry(disk, device);
    return device->describe(device);
}

const char* cache_describe_short(disk_record* disk) {
    disk_record* device = cache_of(disk)->underlying;
    disk_layer_push_geometry(disk, device);
    return device->describe_short(device);
}

int cache_read(disk_record* disk, void* buffer, uint32_t count, uint64_t offset, int read_ahead_allowed) {
    disk_cache* cache = cache_of(disk);
    if (!cache || (!buffer && count) || count > kMaxTransfer) return -1;
    auto* out = static_cast<unsigned char*>(buffer);

    // Look-up, newest line first.
    for (uint32_t i = 0; i < DISK_CACHE_LINES; ++i) {
        const cache_line& line = cache->lines[(cache->current_line + DISK_CACHE_LINES - i) % DISK_CACHE_LINES];
        if (!line_holds(line, offset)) continue;
        const uint64_t delta = offset - line.offset;
        const uint32_t available = static_cast<uint32_t>(line.size - delta);
        const int64_t valid = static_cast<int64_t>(line.read_result) - static_cast<int64_t>(delta);
        if (available < count) {
            std::memcpy(out, line.buffer + delta, available);
            const int rest = cache_read(disk, out + available, count - available, offset + available,
                                        read_ahead_allowed);
            // A failed rest adds nothing: the count stays that of the bytes in hand.
            return static_cast<int>(valid + (rest > 0 ? rest : 0));
        }
        std::memcpy(out, line.buffer + delta, count);
        return static_cast<int>(valid < count ? valid : count);
    }

    // Miss: a small request loads the read-ahead window, unless it would reach the end.
    uint32_t n = count;
    const uint64_t device_size = cache->underlying->device_size;
    if (read_ahead_allowed && count < cache->read_ahead &&
        !(cache->read_ahead >= device_size || offset >= device_size - cache->read_ahead))
        n = cache->read_ahead;
    const bool direct = n == count && count >= DISK_CACHE_DIRECT_READ;
    cache_line* line = nullptr;
    int result;
    if (direct) {
        result = read_direct(cache, out, count, offset);
    } else {
        line = &fill_next_line(cache, n, offset);
        result = line->read_result;
    }
    if (result >= 0 && static_cast<uint32_t>(result) >= count) {
        cache->short_reads = 0;
        if (line) std::memcpy(out, line->buffer, count);
        return static_cast<int>(count);
    }
    cache->short_reads += 1;
    const uint32_t ss = disk->sector_size;
    // Cut only by the end of the device: every byte there is was read, and a
    // retry would read them again one sector at a time.
    const bool cut_by_end = result >= 0 && offset < device_size &&
                            static_cast<uint64_t>(result) >= device_size - offset;
    if (ss >= count || ss == 0 || cache->short_reads > 1 || cut_by_end) {
        if (line) std::memcpy(out, line->buffer, count);   // zeros past what was read
        return result;
    }

    // First short read of a request longer than a sector: read it again sector
    // by sector, so one bad sector costs only its own bytes. Bytes that stay
    // unread are zeros; the count is that of the leading bytes read whole.
    cache->lines[cache->current_line].size = 0;
    std::memset(out, 0, count);
    uint32_t leading = count;
    for (uint64_t at = 0; at < count; at += ss) {
        const uint32_t len = static_cast<uint32_t>(count - at < ss ? count - at : ss);
        if (at >= device_size || offset >= device_size - at) {
            // Nothing lies past the end of the device.
            if (leading == count) leading = static_cast<uint32_t>(at);
            break;
        }
        const int got = cache_read(disk, out + at, len, offset + at, 0);
        const uint32_t have = got > 0 ? static_cast<uint32_t>(got) : 0;
        if (have < len) {
            std::memset(out + at + have, 0, len - have);
            if (leading == count) leading = static_cast<uint32_t>(at + have);
        }
    }
    return static_cast<int>(leading);
}

int cache_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    disk_cache* cache = cache_of(disk);
    if (!cache) return -1;
    return cache_read(disk, buffer, count, offset, cache->short_reads == 0);
}

const void* cache_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    disk_cache* cache = cache_of(disk);
    if (!cache) return nullptr;
    for (uint32_t i = 0; i < DISK_CACHE_LINES; ++i) {
        const cache_line& line = cache->lines[(cache->current_line + DISK_CACHE_LINES - i) % DISK_CACHE_LINES];
        if (!line_holds(line, offset)) continue;
        const uint64_t delta = offset - line.offset;
        // The request must end strictly inside the line.
        if (count < line.size - delta) return line.buffer + delta;
    }
    const int got = cache_read(disk, buffer, count, offset, cache->short_reads == 0);
    return got >= 0 && static_cast<uint32_t>(got) == count ? buffer : nullptr;
}

int cache_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    disk_cache* cache = cache_of(disk);
    if (!cache) return -1;
    if (count != 0) {
        const uint64_t last = offset + (count - 1) < offset ? UINT64_MAX : offset + (count - 1);
        for (cache_line& line : cache->lines) {
            if (line.size == 0) continue;
            const uint64_t line_last =
                line.offset + (line.size - 1) < line.offset ? UINT64_MAX : line.offset + (line.size - 1);
            if (line.offset <= last && offset <= line_last) line.size = 0;
        }
    }
    disk->was_written = 1;
    disk_record* device = cache->underlying;
    return device->pwrite(device, buffer, count, offset);
}

int cache_flush(disk_record* disk) {
    disk_cache* cache = cache_of(disk);
    if (!cache) return -1;
    return cache->underlying->flush(cache->underlying);
}

int cache_close_and_free(disk_record* disk) {
    disk_cache* cache = cache_of(disk);
    if (cache) {
        disk_layer_free_below(cache->underlying);
        for (cache_line& line : cache->lines) std::free(line.buffer);
        std::free(cache);
        disk->private_data = nullptr;
    }
    disk_record_free_bounces(disk);
    return 0;
}

}  // extern "C"
