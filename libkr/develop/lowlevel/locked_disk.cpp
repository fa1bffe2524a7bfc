/*
 * Wraps a disk_record in a layer that runs every inner call under one mutex per wrapper.
 * locked_disk_new keeps the inner record and the mutex in private_data and installs the locked_
 * callbacks. Each callback takes the lock, forwards to the inner callback and returns its result.
 * Descriptions are copied into the wrapper's own 128-byte buffers under the lock.
 */
#include "develop/lowlevel/locked_disk.h"

#include <cstring>

#include <boost/thread/mutex.hpp>

#include "libkrcore/disk_part/disk_layer.h"
#include "platform/guarded_lock.h"

namespace {

struct locked_state {
    disk_record* inner;
    boost::mutex mutex;
};

locked_state* state_of(disk_record* disk) { return static_cast<locked_state*>(disk->private_data); }

// Copies at most 127 bytes and always terminates the text; a null source gives an empty string.
void copy_text(char (&dst)[128], const char* src) {
    if (!src) {
        dst[0] = '\0';
        return;
    }
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

const char* locked_describe(disk_record* disk) {
    locked_state* st = state_of(disk);
    if (!st) return disk->description_text;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    disk_layer_push_geometry(disk, st->inner);
    copy_text(disk->description_text, st->inner->describe ? st->inner->describe(st->inner) : nullptr);
    return disk->description_text;
}

const char* locked_describe_short(disk_record* disk) {
    locked_state* st = state_of(disk);
    if (!st) return disk->short_description_text;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    disk_layer_push_geometry(disk, st->inner);
    copy_text(disk->short_description_text,
              st->inner->describe_short ? st->inner->describe_short(st->inner) : nullptr);
    return disk->short_description_text;
}

const void* locked_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    locked_state* st = state_of(disk);
    // A buffer is required because the result is always copied into it.
    if (!st || !buffer || !st->inner->read_view) return nullptr;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    const void* view = st->inner->read_view(st->inner, buffer, count, offset);
    if (!view) return nullptr;
    // The inner disk may return a pointer into its own storage. Copying it into the caller's
    // buffer while still locked means the caller never holds a view that another thread could
    // change after unlock.
    if (view != buffer) std::memcpy(buffer, view, count);
    return buffer;
}

int locked_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    locked_state* st = state_of(disk);
    if (!st || !st->inner->pread) return -1;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    return st->inner->pread(st->inner, buffer, count, offset);
}

int locked_pwrite(disk_record* disk, const void* buffer, uint32_t count, uint64_t offset) {
    locked_state* st = state_of(disk);
    if (!st || !st->inner->pwrite) return -1;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    // The flag is set before forwarding, so it is set even when the inner write fails.
    disk->was_written = 1;
    return st->inner->pwrite(st->inner, buffer, count, offset);
}

int locked_flush(disk_record* disk) {
    locked_state* st = state_of(disk);
    if (!st || !st->inner->flush) return -1;
    KrGuardedLock<boost::mutex> lock(st->mutex);
    return st->inner->flush(st->inner);
}

int locked_close_and_free(disk_record* disk) {
    locked_state* st = state_of(disk);
    if (st) {
        disk_layer_free_below(st->inner);
        delete st;
        // Clearing private_data makes later calls find no state: reads, writes and flush then
        // return -1 or null, and descriptions return the last copied text.
        disk->private_data = nullptr;
    }
    disk_record_free_bounces(disk);
    return 0;
}

}  // namespace

disk_record* locked_disk_new(disk_record* inner) {
    if (!inner) return nullptr;
    auto* st = new locked_state;
    st->inner = inner;
    disk_record* disk = disk_layer_new(inner, st);
    disk->describe = locked_describe;
    disk->describe_short = locked_describe_short;
    disk->read_view = locked_read_view;
    disk->pread = locked_pread;
    disk->pwrite = locked_pwrite;
    disk->flush = locked_flush;
    disk->close_and_free = locked_close_and_free;
    return disk;
}

// Only locked_disk_new installs locked_pread, so this pointer identifies a wrapper.
bool locked_disk_is(const disk_record* disk) { return disk && disk->pread == locked_pread; }

disk_record* locked_disk_inner(disk_record* disk) {
    return locked_disk_is(disk) && disk->private_data ? state_of(disk)->inner : nullptr;
}
