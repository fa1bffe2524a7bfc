// The checks that read a carved file back while it grows (TIFF directory
// walk, compound-document table): the file ends exactly wherever its end
// data falls on the block grid, and one file's checks read back at most
// kCarveCheckReadBudget bytes, however its tables are forged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_reads.h"

using carvereplay::Replay;
using carvereplay::ReplayOptions;

namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) { krtest::PutLE(b, at, v, n); }

// One 12-byte directory entry at `at`.
void Entry(std::vector<uint8_t>& t, size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put(t, at, tag, 2), Put(t, at + 2, type, 2), Put(t, at + 4, count, 4), Put(t, at + 8, value, 4);
}

// A TIFF as a JPEG photo converted to TIFF is written: one strip of strip
// bytes at 8, then the directory, then the values it points at (bits per
// sample, two RATIONAL resolutions).
std::vector<uint8_t> PhotoTiff(uint32_t strip) {
    const uint32_t ifd = 8 + strip, entries = 12, values = ifd + 2 + 12 * entries + 4;
    std::vector<uint8_t> t(values + 6 + 16, 0);
    t[0] = 'I', t[1] = 'I', t[2] = 42, Put(t, 4, ifd, 4);
    for (uint32_t i = 0; i < strip; ++i) t[8 + i] = static_cast<uint8_t>(i * 31 + 7);
    Put(t, ifd, entries, 2);
    const uint32_t e = ifd + 2;
    Entry(t, e + 0, 256, 3, 1, 97), Entry(t, e + 12, 257, 3, 1, 61), Entry(t, e + 24, 258, 3, 3, values);
    Entry(t, e + 36, 259, 3, 1, 1), Entry(t, e + 48, 262, 3, 1, 2), Entry(t, e + 60, 273, 4, 1, 8);
    Entry(t, e + 72, 277, 3, 1, 3), Entry(t, e + 84, 278, 3, 1, 61), Entry(t, e + 96, 279, 4, 1, strip);
    Entry(t, e + 108, 282, 5, 1, values + 6), Entry(t, e + 120, 283, 5, 1, values + 14);
    Entry(t, e + 132, 296, 3, 1, 2);
    for (uint32_t i = 0; i < 3; ++i) Put(t, values + 2 * i, 8, 2);
    Put(t, values + 6, 72, 4), Put(t, values + 10, 1, 4), Put(t, values + 14, 72, 4), Put(t, values + 18, 1, 4);
    return t;
}

// Wherever the directory falls on the grid (inside a block, across a block
// end, right at one), the file ends exactly at its last value.
TEST(CarvedChecks, TiffWithItsDirectoryAtTheEndEndsExactlyOnEveryGrid) {
    struct Row {
        uint32_t ifd;   // the directory's offset in the file
        uint32_t blocksize;
    };
    const Row kRows[] = {{99840, 512}, {100240, 512}, {100320, 512}, {100348, 512},
                         {100352, 4096}, {102300, 4096}, {106400, 4096}};
    for (const Row& row : kRows) {
        const std::vector<uint8_t> original = PhotoTiff(row.ifd - 8);
        ReplayOptions o;
        o.blocksize = row.blocksize;
        o.filler = 0xA5;
        const auto r = Replay(&format_hint_tif, original, o);
        ASSERT_TRUE(r.accepted) << row.ifd;
        EXPECT_EQ(r.data_result, 2) << row.ifd << " in blocks of " << row.blocksize;
        EXPECT_TRUE(r.data == original) << row.ifd << " in blocks of " << row.blocksize << ": " << r.data.size();
    }
}

// A TIFF of size bytes whose directory at 8 names 32 sub-IFDs, each naming
// 32 more when levels is 2 (1057 directories in all); every directory names
// strip and tile offsets and lengths as arrays of `entries` LONGs at 0.
std::vector<uint8_t> FanOutTiff(uint32_t levels, uint32_t entries, uint32_t size) {
    std::vector<uint8_t> t(size, 0);
    t[0] = 'I', t[1] = 'I', t[2] = 42, Put(t, 4, 8, 4);
    uint32_t free = 8;
    std::function<uint32_t(uint32_t)> directory = [&](uint32_t level) {
        const uint32_t at = free, n = level < levels ? 5 : 4;
        free += 2 + 12 * n + 4;
        Put(t, at, n, 2);
        const uint16_t tags[] = {273, 279, 324, 325};
        for (uint32_t k = 0; k < 4; ++k) Entry(t, at + 2 + 12 * k, tags[k], 4, entries, 0);
        if (n == 5) {
            const uint32_t table = free;
            free += 4 * 32;
            Entry(t, at + 2 + 48, 330, 4, 32, table);
            for (uint32_t i = 0; i < 32; ++i) Put(t, table + 4 * i, directory(level + 1), 4);
        }
        return at;
    };
    directory(0);
    return t;
}

// A compound document of size bytes whose table of 4000 sectors is named by
// the header and four extension sectors (at sectors 1, 3, 4 and 5): every
// table sector is sector 2 except the last but one, which lies past any
// carved data, so each load reads nearly the whole table and fails.
std::vector<uint8_t> UnloadableOle(uint32_t size) {
    const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::vector<uint8_t> d(size, 0);
    std::copy(magic, magic + 8, d.begin());
    Put(d, 26, 4, 2), Put(d, 28, 0xFFFE, 2), Put(d, 30, 12, 2), Put(d, 32, 6, 2), Put(d, 40, 1, 4);
    Put(d, 44, 4000, 4), Put(d, 48, 0xFFFFFFFE, 4), Put(d, 56, 4096, 4), Put(d, 60, 0xFFFFFFFE, 4);
    Put(d, 68, 1, 4), Put(d, 72, 4, 4);
    for (uint32_t i = 0; i < 109; ++i) Put(d, 76 + 4 * i, 2, 4);
    const uint32_t sectors[4] = {1, 3, 4, 5};
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t at = (sectors[j] + 1) * 4096;
        for (uint32_t k = 0; k < 1023; ++k) Put(d, at + 4 * k, j == 3 && k == 821 ? 0x7FFFFF00 : 2, 4);
        Put(d, at + 4 * 1023, j < 3 ? sectors[j + 1] : 0xFFFFFFFE, 4);
    }
    return d;
}

// Forged tables that make every walk or table load read far more than the
// file holds, or fail and be retried as the file grows: the checks of the
// file read at most the budget, and the file is still carved.
TEST(CarvedChecks, OneFilesChecksReadAtMostTheBudget) {
    struct Row {
        const char* what;
        const format_hint* hint;
        std::vector<uint8_t> bytes;
        uint32_t blocksize;
        uint64_t most;   // bytes the checks may read
    };
    const Row kRows[] = {
        // 33 directories x 4 arrays of 1 MiB: 132 MiB for one walk.
        {"tiff arrays", &format_hint_tif, FanOutTiff(1, 1u << 18, 1u << 20), 4096, kCarveCheckReadBudget},
        // More directories than one walk reads (512 of 8 KiB), all in the
        // first block: the walk while carving fails, and no later one would
        // do better; then the end check walks once more.
        {"tiff directories", &format_hint_tif, FanOutTiff(2, 1, 1u << 20), 65536, 2 * 513 * 8192},
        // A 16 MiB table that never loads, tried again as the file grows.
        {"ole table", &format_hint_doc, UnloadableOle(24u << 20), 4096, kCarveCheckReadBudget},
    };
    for (const Row& row : kRows) {
        ReplayOptions o;
        o.blocksize = row.blocksize;
        o.paranoid = 1;
        const auto r = Replay(row.hint, row.bytes, o);
        ASSERT_TRUE(r.accepted) << row.what;
        EXPECT_LE(r.check_reads, row.most) << row.what;
        EXPECT_GT(r.check_reads, row.most / 2) << row.what;   // their reads were counted
        // A TIFF whose end is not known keeps what was carved.
        if (row.hint == &format_hint_tif) {
            EXPECT_TRUE(r.data.size() >= row.bytes.size() &&
                        std::equal(row.bytes.begin(), row.bytes.end(), r.data.begin())) << row.what;
        }
    }
}

}  // namespace
