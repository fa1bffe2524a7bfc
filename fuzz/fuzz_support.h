// Pieces the fuzz targets share: the disk made from an input whose first byte
// holds options, and the zeroed records and sectors the routines are handed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_record.h"

// A memory disk from data[1..size): bit 0 of data[0] picks 4096-byte sectors
// (else 512); bit 1 pads the disk with zeros to padded_size, so a seed need not
// carry them. Needs size >= 1.
struct FuzzDisk {
    uint32_t sector_size;
    std::vector<uint8_t> image;
    disk_record* disk;

    FuzzDisk(const uint8_t* data, size_t size, size_t padded_size)
        : sector_size((data[0] & 1) ? 4096 : 512), image(data + 1, data + size) {
        if ((data[0] & 2) && image.size() < padded_size) image.resize(padded_size, 0);
        disk = mem_disk_new(image.data(), image.size(), sector_size);
    }
    ~FuzzDisk() { mem_disk_free(disk); }
    FuzzDisk(const FuzzDisk&) = delete;
    FuzzDisk& operator=(const FuzzDisk&) = delete;

    // The first n bytes of the image, zero-padded to n: a sector as the
    // lost-partition search hands it over.
    std::vector<uint8_t> Prefix(size_t n) const {
        std::vector<uint8_t> bytes(image.begin(), image.begin() + (image.size() < n ? image.size() : n));
        bytes.resize(n, 0);
        return bytes;
    }
};

// A zeroed record (every field 0 or null) of size bytes at offset.
inline partition_record ZeroRecord(uint64_t size = 0, uint64_t offset = 0) {
    partition_record part;
    memset(&part, 0, sizeof part);
    part.part_size = size;
    part.part_offset = offset;
    return part;
}
