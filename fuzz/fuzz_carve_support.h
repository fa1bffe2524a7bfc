// The surroundings a format's checks have in a carving run, for the carve
// targets: the input as the run's disk, so a carved file's output reads it
// back, and the checks fed block by block as the carving loop feeds them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/disk_part/mem_disk.h"

// The input bytes as the carving disk, in whole blocks (zeros after them).
struct FuzzCarveDisk {
    FuzzCarveDisk(const uint8_t* data, size_t size, uint32_t block)
        : bytes((size + block - 1) / block * block, 0) {
        if (size) memcpy(bytes.data(), data, size);
        disk.reset(new KrDisk(mem_disk_new(bytes.data(), bytes.size(), 512)));
        set_carve_disk(disk.get());
    }
    ~FuzzCarveDisk() { set_carve_disk(nullptr); }
    FuzzCarveDisk(const FuzzCarveDisk&) = delete;
    FuzzCarveDisk& operator=(const FuzzCarveDisk&) = delete;

    std::vector<uint8_t> bytes;
    std::unique_ptr<KrDisk> disk;
};

// Carves the file that starts at the disk's first byte as the loop does: each
// block is appended to the output before the data check sees it beside the
// block before (zeros before the first); the end check runs when asked.
inline void FuzzCarveFile(const FuzzCarveDisk& disk, carve_file_record* file, uint32_t block, bool end_check) {
    static const char kName[] = "f0000000.fuzz";
    std::vector<uint8_t> window(block + disk.bytes.size(), 0);
    if (!disk.bytes.empty()) memcpy(window.data() + block, disk.bytes.data(), disk.bytes.size());
    file->blocksize = block;
    file->output = virtual_file_open(kName, "w+b");
    for (uint64_t at = 0; file->data_check && at + block <= disk.bytes.size(); at += block) {
        virtual_file_append_block(at, block, file->output);
        const uint64_t before = file->file_size;
        const int result = file->data_check(window.data() + at, 2 * block, file);
        if (!data_check_kept_size(file, result, before)) file->file_size += block;
        if (result == 2) break;
    }
    if (end_check && file->end_check) file->end_check(file);
    file->output = nullptr;
    virtual_file_remove(kName);
}
