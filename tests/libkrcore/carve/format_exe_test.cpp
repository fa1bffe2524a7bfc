// Executables, drawings and help files on hand-made headers.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

using namespace carvereplay;

// MZ with a PE header at 0x80 and one section header.
std::vector<uint8_t> Pe(uint16_t characteristics, uint32_t raw_offset, uint32_t raw_size, uint32_t symbols = 0) {
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'M';
    b[1] = 'Z';
    krtest::PutLE(b, 60, 0x80, 4);
    b[0x80] = 'P';
    b[0x81] = 'E';
    krtest::PutLE(b, 0x80 + 6, 1, 2);
    krtest::PutLE(b, 0x80 + 12, 0x3000, 4);
    krtest::PutLE(b, 0x80 + 16, symbols, 4);
    krtest::PutLE(b, 0x80 + 20, 0xE0, 2);
    krtest::PutLE(b, 0x80 + 22, characteristics, 2);
    const size_t s = 0x80 + 24 + 0xE0;
    krtest::PutLE(b, s + 16, raw_size, 4);
    krtest::PutLE(b, s + 20, raw_offset, 4);
    return b;
}

TEST(Exe, PeKindsAndSizes) {
    carve_file_record r;
    EXPECT_FALSE(HeaderAccepts(&format_hint_exe, Pe(0x0000, 0x400, 0x200)));
    ASSERT_TRUE(HeaderAccepts(&format_hint_exe, Pe(0x2102, 0x400, 0x200), nullptr, nullptr, &r));
    EXPECT_STREQ(r.extension, "dll");
    EXPECT_EQ(r.expected_size, 0x600u);
    ASSERT_TRUE(HeaderAccepts(&format_hint_exe, Pe(0x0102, 0x400, 0x1F0), nullptr, nullptr, &r));
    EXPECT_STREQ(r.extension, "exe");
    EXPECT_EQ(r.expected_size, 0u);   // a raw size that is no multiple of 32 does not count
    ASSERT_TRUE(HeaderAccepts(&format_hint_exe, Pe(0x0102, 0x400, 0x200, 0x10000), nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 0x600u);
    ASSERT_TRUE(HeaderAccepts(&format_hint_exe, Pe(0x0102, 0x400, 0x200, 2), nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 0x3000u + 36);
    // Sums past 32 bits are not wrapped into a small size.
    ASSERT_TRUE(HeaderAccepts(&format_hint_exe, Pe(0x0102, 0xFFFFFF00, 0x200), nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 0x100000100ull);
    std::vector<uint8_t> pe = Pe(0x0102, 0x400, 0x200);
    std::vector<uint8_t> input = pe;
    input.resize(0x600, 0x90);
    input.resize(0x1000, 0x11);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_exe, input, exact).data.size(), 0x600u);
}

TEST(Exe, DosImages) {
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'M';
    b[1] = 'Z';
    krtest::PutLE(b, 2, 0x10, 2);     // 16 bytes in the last page
    krtest::PutLE(b, 4, 2, 2);        // two pages: 512 + 16 bytes
    krtest::PutLE(b, 12, 0xFFFF, 2);
    b[528] = 0x4C;
    b[529] = 0x01;
    EXPECT_TRUE(HeaderAccepts(&format_hint_exe, b));
    krtest::PutLE(b, 2, 513, 2);
    EXPECT_FALSE(HeaderAccepts(&format_hint_exe, b));
    krtest::PutLE(b, 2, 0x10, 2);
    krtest::PutLE(b, 4, 0, 2);
    EXPECT_FALSE(HeaderAccepts(&format_hint_exe, b));
    // A PE offset past the buffer goes to the DOS rule.
    krtest::PutLE(b, 4, 2, 2);
    krtest::PutLE(b, 60, 65536 - 23, 4);
    EXPECT_TRUE(HeaderAccepts(&format_hint_exe, b));
}

TEST(Dwg, EveryVersion) {
    for (const char* v : {"AC1012", "AC1013", "AC1014", "AC1015", "AC1018", "AC1021", "AC1023", "AC1024"}) {
        std::vector<uint8_t> b(64, 0);
        std::memcpy(b.data(), v, 6);
        EXPECT_TRUE(HeaderAccepts(&format_hint_dwg, b)) << v;
    }
    std::vector<uint8_t> b(64, 0);
    std::memcpy(b.data(), "AC1099", 6);
    EXPECT_FALSE(HeaderAccepts(&format_hint_dwg, b));
}

TEST(Chm, SizeFromTheHeader) {
    std::vector<uint8_t> b(512, 0);
    const unsigned char itsf[16] = {'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(b.data(), itsf, 16);
    krtest::PutLE(b, 104, 300000, 4);
    carve_file_record r;
    ASSERT_TRUE(HeaderAccepts(&format_hint_chm, b, nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 300000u);
    krtest::PutLE(b, 104, 0x80000000u, 4);
    ASSERT_TRUE(HeaderAccepts(&format_hint_chm, b, nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 0xFFFFFFFF80000000ull);
}

}  // namespace
