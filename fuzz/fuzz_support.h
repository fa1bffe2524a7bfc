// Pieces the fuzz targets share: the disk made from an input whose first byte
// holds options, the zeroed records and sectors the routines are handed, and
// the contract checks that abort() (so libFuzzer reports) when a parser hands
// back something its callers may not meet.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "libkrcore/disk_part/gpt_image.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_record.h"

// Option bits of the first input byte.
enum {
    FUZZ_SECTOR_4096 = 1,   // 4096-byte sectors, else 512
    FUZZ_PAD = 2,           // the disk runs on in zeros to the target's padded size
    FUZZ_SEAL_GPT = 4,      // the primary GPT's two CRCs are recomputed, so mutated entries get parsed
};

// A memory disk from data[1..size). With FUZZ_PAD the disk is padded_size
// bytes, the input's bytes followed by zeros that cost no memory (so a seed
// need not carry them). Needs size >= 1.
struct FuzzDisk {
    static const uint64_t kMaxSealedArray = 256 * 1024;
    uint32_t sector_size;
    std::vector<uint8_t> image;   // the input's disk bytes (the zeros after them are not held)
    uint64_t size;                // bytes of the disk
    disk_record* disk;

    FuzzDisk(const uint8_t* data, size_t size_in, size_t padded_size)
        : sector_size((data[0] & FUZZ_SECTOR_4096) ? 4096 : 512), image(data + 1, data + size_in) {
        size = image.size();
        if ((data[0] & FUZZ_PAD) && size < padded_size) size = padded_size;
        if (data[0] & FUZZ_SEAL_GPT) SealGpt();
        disk = mem_disk_new_padded(image.data(), image.size(), size, sector_size);
    }
    ~FuzzDisk() { mem_disk_free(disk); }
    FuzzDisk(const FuzzDisk&) = delete;
    FuzzDisk& operator=(const FuzzDisk&) = delete;

    // The first n bytes of the disk: a sector as the lost-partition search
    // hands it over.
    std::vector<uint8_t> Prefix(size_t n) const {
        std::vector<uint8_t> bytes(image.begin(), image.begin() + (image.size() < n ? image.size() : n));
        bytes.resize(n, 0);
        return bytes;
    }

private:
    // Recomputes the primary GPT's CRCs when its header and array lie inside
    // the disk; the zeros the array reaches into are then held. Arrays above
    // 256 KiB are left alone: sealing them would cost more than it finds.
    void SealGpt() {
        const uint64_t ss = sector_size;
        if (size < 2 * ss) return;
        if (image.size() < 2 * ss) image.resize(2 * ss, 0);
        const uint8_t* h = image.data() + ss;
        uint64_t lba = 0, count = 0, entry = 0;
        for (int i = 7; i >= 0; i--) lba = (lba << 8) | h[72 + i];
        for (int i = 3; i >= 0; i--) count = (count << 8) | h[80 + i];
        for (int i = 3; i >= 0; i--) entry = (entry << 8) | h[84 + i];
        const uint64_t bytes = count * entry;
        if (lba > size / ss || bytes > size - lba * ss || bytes > kMaxSealedArray) return;
        if (lba * ss + bytes > image.size()) image.resize(lba * ss + bytes, 0);
        gpt_image_seal(image.data(), image.size(), sector_size);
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

// Ends the run: libFuzzer reports the input as a crash.
#define FUZZ_CONTRACT(cond) \
    do {                    \
        if (!(cond)) abort(); \
    } while (0)

// True when text[0..capacity) holds a terminator and well-formed UTF-8 before it.
inline bool FuzzTextIsUtf8(const char* text, size_t capacity) {
    const size_t n = strnlen(text, capacity);
    if (n == capacity) return false;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        size_t more;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The texts of a record a parser filled: terminated UTF-8.
inline void FuzzCheckRecordTexts(const partition_record* p) {
    FUZZ_CONTRACT(FuzzTextIsUtf8(p->fs_label, sizeof p->fs_label));
    FUZZ_CONTRACT(FuzzTextIsUtf8(p->name_text, sizeof p->name_text));
    FUZZ_CONTRACT(FuzzTextIsUtf8(p->info_text, sizeof p->info_text));
}

// A partition list as the table readers hand it over: at most max_count
// records, none whose end wraps, texts sound.
inline void FuzzCheckPartitionList(const partition_list_node* list, size_t max_count) {
    size_t count = 0;
    for (const partition_list_node* n = list; n; n = n->next) {
        FUZZ_CONTRACT(++count <= max_count);
        FUZZ_CONTRACT(n->part != nullptr);
        FUZZ_CONTRACT(n->part->part_size <= UINT64_MAX - n->part->part_offset);
        FuzzCheckRecordTexts(n->part);
    }
}
