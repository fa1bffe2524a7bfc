/*
 * Routes each libntfs-3g device call through an ntfs_device_disk_state to the partition's
 * disk_record, turning a volume position into part_offset + position. open and close only flip the
 * library's open and read-only flags, so no disk access happens there. seek, read and write share
 * the state's position, while pread and pwrite take their own offset; all four paths funnel into
 * Transfer, which splits the request and calls the disk's pread or pwrite.
 * ntfs_device_velquist_new builds the state and device, and ntfs_device_velquist_free releases
 * both.
 */
#include "libkrcore/disk_part/ntfs_device_ops.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "libkrcore/common/core_log.h"
#include "libkrcore/common/ntfs3g.h"

namespace {

// One disk_record call moves at most this many bytes: its count is 32 bits and
// its result an int. Larger library requests are served in pieces.
const int64_t kMaxTransfer = 0x40000000;

ntfs_device_disk_state* StateOf(struct ntfs_device* dev) {
    // A null device yields a null state, which Usable then rejects.
    return dev ? static_cast<ntfs_device_disk_state*>(dev->d_private) : nullptr;
}

// Absolute disk offset of a volume position; false (errno EINVAL) when it
// cannot be formed.
bool DiskOffset(const ntfs_device_disk_state* st, int64_t position, uint64_t* out) {
    // Example: part_offset 1048576 and position 4096 give disk offset 1052672; a negative position
    // or a sum past UINT64_MAX is refused instead of wrapping.
    if (position < 0 || static_cast<uint64_t>(position) > UINT64_MAX - st->partition->part_offset) {
        errno = EINVAL;
        return false;
    }
    *out = st->partition->part_offset + static_cast<uint64_t>(position);
    return true;
}

bool Usable(const ntfs_device_disk_state* st) { return st && st->disk && st->partition; }

int velquist_open(struct ntfs_device* dev, int flags) {
    if (NDevOpen(dev)) {
        errno = EBUSY;
        return -1;
    }
    // Only O_RDWR clears the read-only flag; O_RDONLY and O_WRONLY both leave the device
    // read-only.
    if ((flags & O_ACCMODE) == O_RDWR)
        NDevClearReadOnly(dev);
    else
        NDevSetReadOnly(dev);
    NDevSetOpen(dev);
    return 0;
}

int velquist_close(struct ntfs_device* dev) {
    if (!NDevOpen(dev)) {
        errno = EBADF;
        return -1;
    }
    NDevClearOpen(dev);
    return 0;
}

s64 velquist_seek(struct ntfs_device* dev, s64 offset, int whence) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    // Positions stay in 0..INT64_MAX; the boot-sector parse seeks past
    // part_size on purpose, so the partition's end is no limit here.
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(st->position); break;
    case SEEK_END:
        if (st->partition->part_size > static_cast<uint64_t>(INT64_MAX)) {
            errno = EINVAL;
            return -1;
        }
        base = static_cast<int64_t>(st->partition->part_size);
        break;
    // An unknown whence reports the current position and leaves it unchanged.
    default: return static_cast<s64>(st->position);
    }
    // Example: SEEK_END on a 1000-byte partition with offset -24 gives 976; a result below 0 or
    // above INT64_MAX fails with EINVAL and the position is untouched.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    st->position = static_cast<uint64_t>(base + offset);
    return static_cast<s64>(st->position);
}

// Reads or writes count bytes at the volume position, in pieces; the bytes
// moved, or -1 when the first piece failed.
s64 Transfer(ntfs_device_disk_state* st, void* buffer, s64 count, s64 offset, bool write) {
    if (count < 0 || !buffer) {
        errno = EINVAL;
        return -1;
    }
    s64 done = 0;
    while (done < count) {
        uint64_t at;
        // When offset + done would pass INT64_MAX, -1 is handed on so that DiskOffset fails with
        // EINVAL rather than the sum overflowing.
        if (!DiskOffset(st, offset > INT64_MAX - done ? -1 : offset + done, &at)) return done ? done : -1;
        // Example: a 3 GiB request becomes three 1 GiB pieces, and each piece fits the 32-bit
        // count.
        int64_t piece = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        unsigned char* p = static_cast<unsigned char*>(buffer) + done;
        int got;
        if (write) {
            got = st->disk->pwrite ? st->disk->pwrite(st->disk, p, static_cast<uint32_t>(piece), at) : -1;
            // Callers clear errno first, so a failing or missing pwrite that set no error reports
            // EROFS.
            if (got < 0 && errno == 0) errno = EROFS;
        } else {
            got = st->disk->pread ? st->disk->pread(st->disk, p, static_cast<uint32_t>(piece), at) : -1;
        }
        if (got < 0) return done ? done : -1;
        done += got;
        // A short piece ends the loop, and the caller sees fewer bytes than it asked for.
        if (got < piece) break;
    }
    return done;
}

s64 velquist_pread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    return Transfer(st, buf, count, offset, false);
}

s64 velquist_pwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    // Clearing errno lets Transfer tell whether the disk's pwrite set an error of its own.
    errno = 0;
    return Transfer(st, const_cast<void*>(buf), count, offset, true);
}

// read/write: all or nothing; the position moves only on a whole transfer.
s64 velquist_read(struct ntfs_device* dev, void* buf, s64 count) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    // A position beyond INT64_MAX cannot be passed on as an s64 offset, so it reads as end of
    // data.
    if (st->position > static_cast<uint64_t>(INT64_MAX)) return 0;
    s64 got = Transfer(st, buf, count, static_cast<s64>(st->position), false);
    // A negative count is the only case returning -1; any other failure or short transfer returns
    // 0 and keeps the position.
    if (got < 0) return count < 0 ? -1 : 0;
    if (got != count) return 0;
    st->position += static_cast<uint64_t>(count);
    return count;
}

s64 velquist_write(struct ntfs_device* dev, const void* buf, s64 count) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    if (st->position > static_cast<uint64_t>(INT64_MAX)) return 0;
    errno = 0;
    s64 got = Transfer(st, const_cast<void*>(buf), count, static_cast<s64>(st->position), true);
    if (got < 0) return count < 0 ? -1 : 0;
    if (got != count) return 0;
    st->position += static_cast<uint64_t>(count);
    return count;
}

int velquist_sync(struct ntfs_device* dev) {
    ntfs_device_disk_state* st = StateOf(dev);
    if (!Usable(st)) {
        errno = EINVAL;
        return -1;
    }
    // A disk without a flush hook counts as already synced.
    return st->disk->flush ? st->disk->flush(st->disk) : 0;
}

// ENOTSUP rather than a raw 129: on Linux 129 is another error, and the
// library's fall-backs (block-size set, size queries) look for "not supported".
int velquist_stat(struct ntfs_device*, struct stat*) {
    clog_print(64, "ntfs_device_velquist_io_stat() unimplemented\n");
    errno = ENOTSUP;
    return -1;
}

int velquist_ioctl(struct ntfs_device*, unsigned long, void*) {
    clog_print(64, "ntfs_device_velquist_io_ioctl() unimplemented\n");
    errno = ENOTSUP;
    return -1;
}

}  // namespace

extern "C" {

struct ntfs_device_operations ntfs_device_velquist_io_ops = {
    velquist_open,  velquist_close,  velquist_seek, velquist_read, velquist_write,
    velquist_pread, velquist_pwrite, velquist_sync, velquist_stat, velquist_ioctl,
};

struct ntfs_device* ntfs_device_velquist_new(disk_record* disk, partition_record* partition) {
    if (!disk || !partition) {
        errno = EINVAL;
        return nullptr;
    }
    auto* st = static_cast<ntfs_device_disk_state*>(std::calloc(1, sizeof(ntfs_device_disk_state)));
    if (!st) {
        errno = ENOMEM;
        return nullptr;
    }
    st->disk = disk;
    st->partition = partition;
    st->position = 0;
    struct ntfs_device* dev = ntfs_device_alloc("/", 0, &ntfs_device_velquist_io_ops, st);
    if (!dev) {
        // errno is saved because free may change it before the caller sees the allocation failure.
        int err = errno;
        std::free(st);
        errno = err;
        return nullptr;
    }
    return dev;
}

int ntfs_device_velquist_free(struct ntfs_device* device) {
    if (!device) {
        errno = EINVAL;
        return -1;
    }
    // The state is read before ntfs_device_free, since the device is gone afterwards; if the
    // library refuses, the state is kept as well.
    void* st = device->d_private;
    if (ntfs_device_free(device) != 0) return -1;
    std::free(st);
    return 0;
}

}  // extern "C"
