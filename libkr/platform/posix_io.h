// Inside of the platform layer: a positional read that delivers what it can.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace krplat {
namespace detail {

// Reads count bytes at offset, retrying interrupted and partial reads, until
// count bytes or the end of the file. Returns the bytes read, or -1 (errno
// set) when an error comes before any byte; an error after some bytes ends the
// read with those bytes, as a short read.
inline int64_t read_fully_at(int fd, void* buffer, size_t count, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(INT64_MAX)) break;
        ssize_t r = ::pread(fd, out + done, count - done, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

}  // namespace detail
}  // namespace krplat
