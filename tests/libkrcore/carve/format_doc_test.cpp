// Compound documents: header bounds, the kind read from the directory in the
// header buffer, and real office files carved, named and renamed.
#include <gtest/gtest.h>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_doc.h"

namespace {

using namespace carvereplay;

// A version-3 header with one FAT sector (sector 0) and the directory in sector 1.
std::vector<uint8_t> OleHeader() {
    // Version-3 sectors are 512 bytes and sector n starts at (n+1)*512. So 4096 bytes hold the
    // header, the FAT (sector 0) at 512 and the directory (sector 1) at 1024.
    std::vector<uint8_t> h(4096, 0);
    const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic, magic + 8, h.begin());
    // Major version 3 at 26, byte-order mark 0xFFFE at 28, sector shift 9 at 30 and mini-sector
    // shift 6 at 32. Each Bounds row breaks exactly one of these fields or the counts below.
    krtest::PutLE(h, 26, 3, 2);
    krtest::PutLE(h, 28, 0xFFFE, 2);
    krtest::PutLE(h, 30, 9, 2);
    krtest::PutLE(h, 32, 6, 2);
    krtest::PutLE(h, 44, 1, 4);       // FAT sectors
    krtest::PutLE(h, 48, 1, 4);       // first directory sector
    // Mini-stream cutoff 4096 at 56. The mini FAT start (60) and the first extension sector (68)
    // are both end-of-chain, so neither exists.
    krtest::PutLE(h, 56, 4096, 4);
    krtest::PutLE(h, 60, 0xFFFFFFFE, 4);
    krtest::PutLE(h, 68, 0xFFFFFFFE, 4);
    // Only the first of the 109 FAT slots in the header is used; it names sector 0, and the other
    // 108 are free.
    for (int i = 0; i < 109; ++i) krtest::PutLE(h, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF, 4);
    // FAT: sector 0 is the FAT itself, sector 1 the directory (one sector).
    krtest::PutLE(h, 512, 0xFFFFFFFD, 4);
    krtest::PutLE(h, 516, 0xFFFFFFFE, 4);
    for (int i = 2; i < 128; ++i) krtest::PutLE(h, 512 + 4 * i, 0xFFFFFFFF, 4);
    return h;
}

// Writes directory entry `index` at 1024 + 128*index. The name is written as UTF-16LE from the low
// byte of each char, its byte length including the terminator goes at +64 (18 for "Workbook"), and
// the type at +66 is 5 for the root at index 0 and 2 for a stream.
void PutEntry(std::vector<uint8_t>& h, int index, const char* name) {
    const size_t at = 1024 + 128 * index;
    size_t n = 0;
    for (; name[n]; ++n) h[at + 2 * n] = static_cast<uint8_t>(name[n]);
    krtest::PutLE(h, at + 64, 2 * (n + 1), 2);
    h[at + 66] = index == 0 ? 5 : 2;
}

struct HeaderRow {
    const char* what;
    size_t offset;
    uint64_t value;
    int width;
    bool accepted;
};

class DocHeader : public ::testing::TestWithParam<HeaderRow> {};

// Writes one field of `width` bytes at `offset` over a valid header. The "plain" row writes back
// the FAT count of 1 that is already there, so it must stay accepted.
TEST_P(DocHeader, Bounds) {
    std::vector<uint8_t> h = OleHeader();
    krtest::PutLE(h, GetParam().offset, GetParam().value, GetParam().width);
    EXPECT_EQ(HeaderAccepts(&format_hint_doc, h), GetParam().accepted) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DocHeader,
    ::testing::Values(HeaderRow{"plain", 44, 1, 4, true}, HeaderRow{"v3 with 4096-byte sectors", 30, 12, 2, false},
                      HeaderRow{"v3 with directory sectors", 40, 1, 4, false},
                      HeaderRow{"109 FAT sectors", 44, 109, 4, true}, HeaderRow{"110 FAT sectors", 44, 110, 4, false},
                      HeaderRow{"no FAT", 44, 0, 4, false}, HeaderRow{"51 extension sectors", 72, 51, 4, false},
                      HeaderRow{"reserved field", 36, 1, 4, false}, HeaderRow{"byte order", 28, 0xFEFF, 2, false},
                      HeaderRow{"mini shift", 32, 7, 2, false}, HeaderRow{"version 5", 26, 5, 2, false}));

// The extension comes from the stream names in the directory sector inside the header buffer. A
// directory with none of the names that are checked falls back to "doc".
TEST(DocHeader, KindFromTheDirectory) {
    struct Row {
        std::vector<const char*> names;
        const char* extension;
    };
    const Row rows[] = {
        {{"Root Entry", "1", "2"}, "db"},
        {{"Root Entry", "1", "Catalog"}, "db"},
        {{"Root Entry", "Workbook"}, "xls"},
        {{"Root Entry", "PowerPoint Document"}, "ppt"},
        {{"Root Entry", "Dgn~H"}, "dgn"},
        {{"Root Entry", "VisioDocument"}, "vsd"},
        {{"Root Entry", "Other"}, "doc"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> h = OleHeader();
        for (size_t i = 0; i < row.names.size(); ++i) PutEntry(h, static_cast<int>(i), row.names[i]);
        const char* extension = nullptr;
        ASSERT_TRUE(HeaderAccepts(&format_hint_doc, h, nullptr, &extension));
        EXPECT_STREQ(extension, row.extension) << row.names.back();
    }
}

// First case: the FAT is named far past the buffer and the directory starts at 0xFFFFFFF0. Second
// case: sector 1's FAT entry points to sector 1, so a chain walk with no loop check would never
// end. Both cases must give nullptr without reading outside the 4096 bytes.
TEST(DocHeader, ForgedFatCountsStayInsideTheBuffer) {
    std::vector<uint8_t> h = OleHeader();
    krtest::PutLE(h, 76, 0x7FFFFFF0, 4);     // FAT far past the buffer
    krtest::PutLE(h, 48, 0xFFFFFFF0, 4);
    EXPECT_EQ(ole_extension_from_header(h.data(), static_cast<uint32_t>(h.size())), nullptr);
    h = OleHeader();
    krtest::PutLE(h, 516, 1, 4);             // directory chain loops on itself
    EXPECT_EQ(ole_extension_from_header(h.data(), static_cast<uint32_t>(h.size())), nullptr);
}

struct SampleRow {
    const char* file;
    const char* extension;
};

class DocSample : public ::testing::TestWithParam<SampleRow> {};

// An office file followed by other bytes: the carved file starts with the
// whole original and keeps its kind; with the end check it is cut exactly.
TEST_P(DocSample, CarvedAndNamed) {
    // The sample is followed by 3000 bytes of 0x5A. Without the end check the carved data may run
    // into that filler but must begin with the whole original. With paranoid set, it must equal
    // the original exactly.
    const std::vector<uint8_t> original = krtest::ReadFileBytes(krtest::FixturePath(std::string("samples/") + GetParam().file));
    ASSERT_FALSE(original.empty());
    std::vector<uint8_t> input = original;
    input.resize(original.size() + 3000, 0x5A);
    ReplayResult r = Replay(&format_hint_doc, input);
    ASSERT_TRUE(r.accepted);
    EXPECT_STREQ(r.extension, GetParam().extension);
    ASSERT_GE(r.data.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), r.data.begin()));
    EXPECT_EQ(r.name, std::string("f0000001.") + GetParam().extension);
    ReplayOptions exact;
    exact.paranoid = 1;
    ReplayResult cut = Replay(&format_hint_doc, input, exact);
    EXPECT_EQ(cut.data, original);
}

INSTANTIATE_TEST_SUITE_P(Files, DocSample,
                         ::testing::Values(SampleRow{"sample.doc", "doc"}, SampleRow{"sample.xls", "xls"}));

}  // namespace
