/*
 * Presents a byte buffer as a read-only disk_record. mem_disk_new_padded copies the bytes into a
 * private mem_disk_state, fills in a fixed geometry and installs the callbacks below, and each of
 * those callbacks reaches the buffer through private_data. Reads return the held bytes and then
 * zeros up to device_size; every write fails and flush does nothing. mem_disk_free calls
 * close_and_free, which frees the state and clears private_data, and then frees the path, the
 * model text and the record.
 */
#include "libkrcore/disk_part/mem_disk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct mem_disk_state {
    unsigned char* bytes;
    size_t size;             // bytes held
    // Never below size, because mem_disk_new_padded raises it. A read that spans both regions gets
    // real bytes and then zeros.
    uint64_t device_size;    // bytes the disk has: the held ones, then zeros
};

const char* mem_describe(disk_record* disk) {
    std::snprintf(disk->description_text, sizeof disk->description_text, "Memory disk - %llu B",
                  static_cast<unsigned long long>(disk->device_size));
    return disk->description_text;
}

const char* mem_describe_short(disk_record* disk) {
    std::snprintf(disk->short_description_text, sizeof disk->short_description_text, "Memory disk");
    return disk->short_description_text;
}

int mem_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    auto* st = static_cast<mem_disk_state*>(disk->private_data);
    if (!st || !buffer) return -1;
    // At or past the device end nothing is copied or zeroed and 0 is returned, so the caller sees
    // a short read.
    if (offset >= st->device_size) return 0;
    // n is clipped to the device end and held is clipped to the stored bytes. For example, with
    // size 100, device_size 1000, offset 90 and count 512: n is 512, held is 10, and 502 bytes are
    // zero-filled. At offset 900 the same call returns 100.
    const uint64_t n = count < st->device_size - offset ? count : st->device_size - offset;
    const uint64_t held = offset < st->size ? (n < st->size - offset ? n : st->size - offset) : 0;
    if (held) std::memcpy(buffer, st->bytes + offset, static_cast<size_t>(held));
    // Zero-fills up to count, not just to n, so the buffer must always hold count bytes.
    if (held < count) std::memset(static_cast<unsigned char*>(buffer) + held, 0, static_cast<size_t>(count - held));
    return static_cast<int>(n);
}

const void* mem_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    // Only a full read gives a view; a read that reaches the device end gives nullptr.
    return mem_pread(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
}

int mem_pwrite(disk_record*, const void*, uint32_t, uint64_t) { return -1; }
int mem_flush(disk_record*) { return 0; }

int mem_close_and_free(disk_record* disk) {
    auto* st = static_cast<mem_disk_state*>(disk->private_data);
    if (st) {
        std::free(st->bytes);
        std::free(st);
    }
    disk->private_data = nullptr;
    return 0;
}

}  // namespace

extern "C" disk_record* mem_disk_new(const void* data, size_t size, uint32_t sector_size) {
    return mem_disk_new_padded(data, size, size, sector_size);
}

extern "C" disk_record* mem_disk_new_padded(const void* data, size_t size, uint64_t device_size,
                                             uint32_t sector_size) {
    if (device_size < size) device_size = size;
    auto* disk = static_cast<disk_record*>(std::calloc(1, sizeof(disk_record)));
    auto* st = static_cast<mem_disk_state*>(std::calloc(1, sizeof(mem_disk_state)));
    if (!disk || !st) std::abort();
    // Allocates one byte when size is 0, so bytes is non-null and free in mem_close_and_free stays
    // uniform.
    st->bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!st->bytes) std::abort();
    if (size) std::memcpy(st->bytes, data, size);
    st->size = size;
    st->device_size = device_size;
    disk->sector_size = sector_size ? sector_size : 512;
    disk->head_count = 255;
    disk->sectors_per_track = 63;
    disk->device_size = device_size;
    disk->usable_size = device_size;
    // One cylinder is 255 × 63 sectors. With 512-byte sectors that is 8225280 bytes, and a smaller
    // device still reports one cylinder.
    uint64_t cyl = device_size / 255 / 63 / disk->sector_size;
    disk->cylinder_count = cyl ? static_cast<uint32_t>(cyl) : 1;
    disk->device_path = strdup("memory");
    disk->display_unit = 2;
    disk->describe = mem_describe;
    disk->describe_short = mem_describe_short;
    disk->read_view = mem_read_view;
    disk->pread = mem_pread;
    disk->pwrite = mem_pwrite;
    disk->flush = mem_flush;
    disk->close_and_free = mem_close_and_free;
    disk->private_data = st;
    return disk;
}

extern "C" void mem_disk_free(disk_record* disk) {
    if (!disk) return;
    if (disk->close_and_free) disk->close_and_free(disk);
    std::free(disk->device_path);
    std::free(disk->model_text);
    std::free(disk);
}
