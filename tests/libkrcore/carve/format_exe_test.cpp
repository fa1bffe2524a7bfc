// Executables, drawings and help files on hand-made headers.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

using namespace carvereplay;

// MZ with a PE header at 0x80 and one section header.
std::vector<uint8_t> Pe(uint16_t characteristics, uint32_t raw_offset, uint32_t raw_size, uint32_t symbols = 0) {
    // Builds a 4096-byte head. The offset at 60 points to the PE signature at 0x80. The file
    // header follows at 0x84: section count at +6, symbol-table offset 0x3000 at +12, symbol count
    // at +16, optional-header size 0xE0 at +20, characteristics at +22. The single section header
    // starts after those 24 bytes and the optional header, with raw size at +16 and raw offset at
    // +20.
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

// Characteristics 0 are rejected, and setting 0x2000 on 0x0102 turns "exe" into "dll". The
// expected size is raw offset plus raw size, 0x400 + 0x200 = 0x600. With 2 symbols it becomes the
// symbol-table offset plus two 18-byte records, 0x3000 + 36. A count of 0x10000 symbols leaves it
// at 0x600.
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
    // The image is 0x1000 bytes, so the first resize keeps its first 0x600 bytes. The second
    // resize appends 0x11 bytes up to 0x1000 as the next file. The paranoid replay must stop at
    // the expected 0x600.
    std::vector<uint8_t> input = pe;
    input.resize(0x600, 0x90);
    input.resize(0x1000, 0x11);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_exe, input, exact).data.size(), 0x600u);
}

TEST(Exe, DosImages) {
    // In the DOS header, offset 2 holds the bytes in the last page and offset 4 the page count.
    // The image size is (pages - 1) * 512 + last = 528, and the two bytes at 528 sit right at that
    // end.
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'M';
    b[1] = 'Z';
    krtest::PutLE(b, 2, 0x10, 2);     // 16 bytes in the last page
    krtest::PutLE(b, 4, 2, 2);        // two pages: 512 + 16 bytes
    krtest::PutLE(b, 12, 0xFFFF, 2);
    b[528] = 0x4C;
    b[529] = 0x01;
    EXPECT_TRUE(HeaderAccepts(&format_hint_exe, b));
    // A last-page count of 513 exceeds a page and is rejected, as is a page count of 0.
    krtest::PutLE(b, 2, 513, 2);
    EXPECT_FALSE(HeaderAccepts(&format_hint_exe, b));
    krtest::PutLE(b, 2, 0x10, 2);
    krtest::PutLE(b, 4, 0, 2);
    EXPECT_FALSE(HeaderAccepts(&format_hint_exe, b));
    // A PE offset past the buffer goes to the DOS rule.
    krtest::PutLE(b, 4, 2, 2);
    // 65536 - 23 lies past the 4096-byte buffer, so no PE header is read. The still-valid DOS
    // fields accept the image.
    krtest::PutLE(b, 60, 65536 - 23, 4);
    EXPECT_TRUE(HeaderAccepts(&format_hint_exe, b));
}

TEST(Dwg, EveryVersion) {
    // Each listed "AC10xx" version is accepted, while "AC1099" is rejected, so the versions are
    // checked one by one rather than by pattern.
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
    // The size is read from the 4 bytes at 104. A value of 0x80000000 is expected as
    // 0xFFFFFFFF80000000, the 32-bit value sign-extended to 64 bits.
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

// ---- The version-resource name of a carved PE image ----

#include <algorithm>
#include <functional>
#include <string>

#include "libkrcore/carve/format_exe.h"

namespace {

using namespace carvereplay;

// Version blocks start their value and each child on a 4-byte boundary.
void Pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4) b.push_back(0);
}

// Writes each UTF-16 unit low byte first, then a two-byte zero terminator unless `terminated` is
// false.
void PutUtf16(std::vector<uint8_t>& b, const std::u16string& text, bool terminated = true) {
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminated) b.insert(b.end(), {0, 0});
}

// One version block: {length, value length, type, key}, value, children.
std::vector<uint8_t> Block(const std::u16string& key, const std::vector<uint8_t>& value, uint16_t value_length,
                           uint16_t type, const std::vector<std::vector<uint8_t>>& children = {}) {
    // The 6-byte header is written last, because the total length is only known once the key,
    // value and padded children are in. A parent's length therefore covers all of its nested
    // blocks, but no padding after the last child.
    std::vector<uint8_t> b(6, 0);
    PutUtf16(b, key);
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const auto& child : children) {
        Pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    krtest::PutLE(b, 0, b.size(), 2);
    krtest::PutLE(b, 2, value_length, 2);
    krtest::PutLE(b, 4, type, 2);
    return b;
}

// The value length counts UTF-16 units including the terminator, so "tool" gives 5. Type 1 marks a
// text value.
std::vector<uint8_t> String(const std::u16string& key, const std::u16string& value) {
    std::vector<uint8_t> v;
    PutUtf16(v, value);
    return Block(key, v, static_cast<uint16_t>(value.size() + 1), 1);
}

struct VersionSpec {
    // OriginalFilename "tool.exe" here, with InternalName "tool", is what the default expected
    // names are built from.
    std::vector<std::pair<std::u16string, std::u16string>> strings = {
        {u"CompanyName", u"Example Ltd"}, {u"FileDescription", u"A tool"}, {u"InternalName", u"tool"},
        {u"OriginalFilename", u"tool.exe"}, {u"ProductName", u"Tool"}};
    bool var_first = false;   // VarFileInfo before StringFileInfo
};

// Builds VS_VERSION_INFO with a 52-byte fixed part (signature 0xFEEF04BD and a structure version)
// and two children. StringFileInfo leads to table "040904B0", which holds the strings; VarFileInfo
// holds Translation. var_first swaps the two children.
std::vector<uint8_t> VersionInfo(const VersionSpec& spec) {
    std::vector<std::vector<uint8_t>> strings;
    for (const auto& s : spec.strings) strings.push_back(String(s.first, s.second));
    const std::vector<uint8_t> table = Block(u"040904B0", {}, 0, 1, strings);
    const std::vector<uint8_t> sfi = Block(u"StringFileInfo", {}, 0, 1, {table});
    const std::vector<uint8_t> translation = Block(u"Translation", {0x09, 0x04, 0xB0, 0x04}, 4, 0);
    const std::vector<uint8_t> vfi = Block(u"VarFileInfo", {}, 0, 1, {translation});
    std::vector<uint8_t> fixed(52, 0);
    krtest::PutLE(fixed, 0, 0xFEEF04BD, 4);
    krtest::PutLE(fixed, 4, 0x00010000, 4);
    return Block(u"VS_VERSION_INFO", fixed, 52, 0, spec.var_first ? std::vector<std::vector<uint8_t>>{vfi, sfi}
                                                                    : std::vector<std::vector<uint8_t>>{sfi, vfi});
}

// A PE32 or PE32+ image: DOS header, PE header at 0x80, a .text section and a
// .rsrc section (file offset 0x400, address 0x2000) whose resource tree leads
// type 16 -> id 1 -> language 0x409 -> the version data, 4096 bytes in all.
struct PeImage {
    // The .rsrc raw data starts at file offset 0x400 and is mapped at 0x2000. So an address A
    // inside it is read at file offset A - 0x2000 + 0x400; the data address 0x2060 maps to 0x460.
    static const uint32_t kRsrc = 0x400;
    static const uint32_t kRsrcAddress = 0x2000;
    std::vector<uint8_t> bytes;
    // File offsets of the resource tree: the root at 0x400, the id directory at +0x20, the
    // language directory at +0x38, the data entry at +0x50 and the version data at +0x60. Entry
    // offsets are relative to the section start, and the high bit marks a subdirectory.
    size_t root = kRsrc, level1 = kRsrc + 0x20, level2 = kRsrc + 0x38, data_entry = kRsrc + 0x50,
           data = kRsrc + 0x60;
    size_t section_table = 0;

    explicit PeImage(const std::vector<uint8_t>& version, bool plus = false, uint16_t characteristics = 0x0102) {
        bytes.assign(0x1000, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        krtest::PutLE(bytes, 60, 0x80, 4);
        bytes[0x80] = 'P';
        bytes[0x81] = 'E';
        // Machine at 0x84, two sections at 0x86, optional-header size at 0x94, characteristics at
        // 0x96 and optional-header magic at 0x98. PE32+ uses magic 0x20B and a 0xF0-byte optional
        // header; PE32 uses 0x10B and 0xE0.
        krtest::PutLE(bytes, 0x84, plus ? 0x8664 : 0x14C, 2);
        krtest::PutLE(bytes, 0x86, 2, 2);
        const uint16_t optional = plus ? 0xF0 : 0xE0;
        krtest::PutLE(bytes, 0x94, optional, 2);
        krtest::PutLE(bytes, 0x96, characteristics, 2);
        krtest::PutLE(bytes, 0x98, plus ? 0x20B : 0x10B, 2);
        // The section table follows the optional header, so where it sits depends on `plus`.
        section_table = 0x80 + 24 + optional;
        Section(0, ".text", 0x1000, 0x200, 0x200);
        // The raw size 0xC00 runs .rsrc from 0x400 to the image end at 0x1000.
        Section(1, ".rsrc", kRsrcAddress, 0xC00, kRsrc);
        Directory(root, {{3, 0x80000000u | 0x20}, {16, 0x80000000u | 0x20}});
        // The icon type (3) comes first and leads to the same tree: only type 16 counts.
        krtest::PutLE(bytes, root + 16, 3, 4);
        krtest::PutLE(bytes, root + 20, 0x7FFFFF00, 4);   // an icon entry that is no directory
        Directory(level1, {{1, 0x80000000u | 0x38}});
        Directory(level2, {{0x409, 0x50}});
        // The data entry holds the data's address, not a file offset, and the data's byte length.
        krtest::PutLE(bytes, data_entry, kRsrcAddress + 0x60, 4);
        krtest::PutLE(bytes, data_entry + 4, version.size(), 4);
        std::copy(version.begin(), version.end(), bytes.begin() + data);
    }
    // Writes section header i (40 bytes each): the name, the address at +12, the raw size at +16
    // and the raw offset at +20.
    void Section(int i, const char* name, uint32_t address, uint32_t raw_size, uint32_t raw_offset) {
        const size_t s = section_table + 40 * i;
        std::memcpy(&bytes[s], name, std::strlen(name));
        krtest::PutLE(bytes, s + 12, address, 4);
        krtest::PutLE(bytes, s + 16, raw_size, 4);
        krtest::PutLE(bytes, s + 20, raw_offset, 4);
    }
    // Writes a resource directory with 0 named entries at +12 and the id count at +14. It is
    // followed by one 8-byte entry per pair (id, then offset) from +16.
    void Directory(size_t at, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        krtest::PutLE(bytes, at + 12, 0, 2);
        krtest::PutLE(bytes, at + 14, entries.size(), 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            krtest::PutLE(bytes, at + 16 + 8 * i, entries[i].first, 4);
            krtest::PutLE(bytes, at + 20 + 8 * i, entries[i].second, 4);
        }
    }
};

// pe_version_name reads only through this callback. The callback refuses any read that would reach
// past the image, and counts its calls in `reads` when given. Comparing image.size() - offset
// avoids overflow from adding offset and size.
std::string NameOf(const std::vector<uint8_t>& image, int* reads = nullptr) {
    return pe_version_name([&image, reads](uint64_t offset, void* out, size_t size) {
        if (reads) ++*reads;
        if (offset > image.size() || image.size() - offset < size) return false;
        std::memcpy(out, image.data() + offset, size);
        return true;
    });
}

// The whole path: carved by the exe checker, kept, renamed.
std::string CarvedName(const std::vector<uint8_t>& image) {
    // The exact replay must carve the whole image and nothing more before the name it got is
    // returned.
    ReplayOptions exact;
    exact.paranoid = 1;
    ReplayResult r = Replay(&format_hint_exe, image, exact);
    EXPECT_EQ(r.data, image);
    return r.name;
}

TEST(ExeRename, NameFromTheVersionResource) {
    struct Row {
        const char* what;
        VersionSpec spec;
        bool plus;
        uint16_t characteristics;
        std::string name;
    };
    VersionSpec internal_only;
    internal_only.strings = {{u"InternalName", u"helper"}};
    VersionSpec var_first;
    var_first.var_first = true;
    VersionSpec unicode;
    unicode.strings = {{u"OriginalFilename", u"Pr\u00fcfung \u6587\u4ef6 \U0001F600.EXE"}};
    VersionSpec library;
    library.strings = {{u"OriginalFilename", u"support.dll"}};
    VersionSpec empty_original;
    empty_original.strings = {{u"OriginalFilename", u""}, {u"InternalName", u"fallback"}};
    // The name part is the OriginalFilename without its extension, or the InternalName when that
    // is empty or missing, placed after the carved number. The extension follows the image kind,
    // so "support.dll" in a library gives ".dll" and the ".EXE" of the UTF-16 row gives ".exe".
    const Row rows[] = {
        {"PE32", VersionSpec(), false, 0x0102, "f0000001_tool.exe"},
        {"PE32+", VersionSpec(), true, 0x0022, "f0000001_tool.exe"},
        {"library", library, true, 0x2022, "f0000001_support.dll"},
        {"internal name only", internal_only, false, 0x0102, "f0000001_helper.exe"},
        {"empty original name", empty_original, false, 0x0102, "f0000001_fallback.exe"},
        {"VarFileInfo first", var_first, false, 0x0102, "f0000001_tool.exe"},
        {"UTF-16 with a surrogate pair", unicode, false, 0x0102,
         "f0000001_Pr\xC3\xBC" "fung \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80.exe"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CarvedName(PeImage(VersionInfo(row.spec), row.plus, row.characteristics).bytes), row.name)
            << row.what;
}

// The earlier tests expect the full name from NameOf ("tool.exe"); only the carved file's name
// drops the extension.
TEST(ExeRename, VersionDataInAnotherSection) {
    // The data entry's address lies in .text: the data is read where .text
    // keeps it, not at that address's distance from the resource section.
    const std::vector<uint8_t> version = VersionInfo(VersionSpec());
    PeImage p(version);
    // Zeroes the copy inside .rsrc, so only the copy at .text's raw offset 0x200 can give the
    // name. The address 0x1000 is .text's address, which maps to 0x200.
    std::fill(p.bytes.begin() + p.data, p.bytes.end(), 0);
    std::copy(version.begin(), version.end(), p.bytes.begin() + 0x200);
    krtest::PutLE(p.bytes, p.data_entry, 0x1000, 4);
    EXPECT_EQ(NameOf(p.bytes), "tool.exe");
}

TEST(ExeRename, NameIsMadeSafe) {
    struct Row {
        const char* what;
        std::u16string value;
        std::string part;
    };
    // Slashes and back slashes become "_", and C0 controls, DEL and U+0085 become "_". Unpaired
    // surrogates are dropped without a replacement.
    const Row rows[] = {
        {"path", u"../../etc/passwd", ".._.._etc_passwd"},
        {"back slashes", u"..\\windows\\x", ".._windows_x"},
        {"control bytes", u"a\x0001" u"b\x001F" u"c\x007F" u"d\x0085" u"e", "a_b_c_d_e"},
        {"lone surrogates", u"a\xD800" u"b\xDC00" u"c", "abc"},
    };
    for (const Row& row : rows) {
        VersionSpec spec;
        spec.strings = {{u"OriginalFilename", row.value}};
        EXPECT_EQ(CarvedName(PeImage(VersionInfo(spec)).bytes), "f0000001_" + row.part + ".exe") << row.what;
    }
    // A long name is cut on a character boundary.
    VersionSpec spec;
    // 51 'a' plus 38 two-byte 'é' make 127 bytes. A 39th 'é' would reach 129 bytes, over the
    // 128-byte limit, so the cut falls before it rather than halfway through it.
    spec.strings = {{u"OriginalFilename", std::u16string(51, u'a') + std::u16string(100, u'\u00e9')}};
    std::string expected(51, 'a');
    for (int i = 0; i < 38; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(NameOf(PeImage(VersionInfo(spec)).bytes), expected);
}

// Every on-disk number is wrong in some way: the walk stays inside the image,
// ends, and names nothing (or only what the data really holds).
TEST(ExeRename, HostileImages) {
    struct Row {
        const char* what;
        std::function<void(PeImage&)> spoil;
        std::string name;
    };
    // Each row spoils one field of a valid image; "unchanged" shows the unspoiled image names
    // itself. A section count of 0xFFFF still names the file, because .rsrc is among the first
    // sections, which lie inside the head. The root leading back to itself, or a subdirectory
    // where a data entry belongs, must end the walk with no name.
    const Row rows[] = {
        {"unchanged", [](PeImage&) {}, "tool.exe"},
        {"root past the file", [](PeImage& p) { p.Section(1, ".rsrc", 0x2000, 0xC00, 0xFFFFFF00u); }, ""},
        {"subdirectory past the file",
         [](PeImage& p) { krtest::PutLE(p.bytes, p.root + 28, 0x80000000u | 0x7FFFFFF0u, 4); }, ""},
        {"directory leads back to the root",
         [](PeImage& p) { krtest::PutLE(p.bytes, p.level1 + 20, 0x80000000u, 4); }, ""},
        {"data entry past the file", [](PeImage& p) { krtest::PutLE(p.bytes, p.level2 + 20, 0x7FFFFFF0, 4); }, ""},
        {"subdirectory where data belongs",
         [](PeImage& p) { krtest::PutLE(p.bytes, p.level2 + 20, 0x80000000u | 0x38, 4); }, ""},
        {"entry counts too large",
         [](PeImage& p) {
             krtest::PutLE(p.bytes, p.root + 12, 0xFFFF, 2);
             krtest::PutLE(p.bytes, p.root + 14, 0xFFFF, 2);
         },
         ""},
        {"1025 entries", [](PeImage& p) { krtest::PutLE(p.bytes, p.root + 14, 1025, 2); }, ""},
        {"no entries", [](PeImage& p) { krtest::PutLE(p.bytes, p.root + 14, 0, 2); }, ""},
        {"version data larger than the image",
         [](PeImage& p) { krtest::PutLE(p.bytes, p.data_entry + 4, 0xFFFFFFFFu, 4); }, ""},
        {"version address outside every section",
         [](PeImage& p) { krtest::PutLE(p.bytes, p.data_entry, 0x90000000u, 4); }, ""},
        {"section count past the header",
         [](PeImage& p) { krtest::PutLE(p.bytes, 0x86, 0xFFFF, 2); }, "tool.exe"},
        {"optional header past the head",
         [](PeImage& p) { krtest::PutLE(p.bytes, 0x94, 0xFFFF, 2); }, ""},
        {"PE header at the end of the head", [](PeImage& p) { krtest::PutLE(p.bytes, 60, 4096 - 23, 4); }, ""},
        {"no resource section", [](PeImage& p) { p.bytes[p.section_table + 40 + 1] = 'x'; }, ""},
        {"empty resource section", [](PeImage& p) { p.Section(1, ".rsrc", 0x2000, 0, 0x400); }, ""},
    };
    for (const Row& row : rows) {
        PeImage p(VersionInfo(VersionSpec()));
        row.spoil(p);
        EXPECT_EQ(NameOf(p.bytes), row.name) << row.what;
    }
    // Type 16 a thousand times over, each to a directory of a thousand
    // subdirectories that lead nowhere: the walk gives up within its budget.
    PeImage wide(VersionInfo(VersionSpec()));
    // Grows the image so two 1024-entry directories fit after 0x400. Every root entry leads to
    // 0x420, and every entry there leads back to 0x420 itself. Without a budget, that would be
    // over a million subdirectory visits, yet at most 200 reads are allowed.
    wide.bytes.resize(0x400 + 0x20 + 16 + 8 * 1024 * 2, 0);
    std::vector<std::pair<uint32_t, uint32_t>> types(1024, {16, 0x80000000u | 0x20});
    wide.Directory(wide.root, types);
    std::vector<std::pair<uint32_t, uint32_t>> ids(1024, {1, 0x80000000u | 0x20});
    wide.Directory(wide.root + 0x20, ids);   // overlaps the root, and names itself
    int reads = 0;
    EXPECT_EQ(NameOf(wide.bytes, &reads), "");
    EXPECT_LE(reads, 200);
}

TEST(ExeRename, StringsCutOrMisshapen) {
    // Version data that ends inside the name, at an odd length and without
    // its terminator: the part that is there, nothing read past the data.
    VersionSpec spec;
    spec.strings = {{u"OriginalFilename", u"truncated-name.exe"}};
    const std::vector<uint8_t> version = VersionInfo(spec);
    PeImage p(version);
    std::vector<uint8_t> value;
    PutUtf16(value, u"truncated-name.exe", false);
    const size_t at = std::search(version.begin(), version.end(), value.begin(), value.end()) - version.begin();
    ASSERT_LT(at, version.size());
    // Cuts the version data 9 characters (18 bytes) plus one odd byte into the value. The name is
    // the 9 whole characters, "truncated"; the odd byte is not read as part of a tenth.
    krtest::PutLE(p.bytes, p.data_entry + 4, at + 2 * 9 + 1, 4);   // 9 characters and one odd byte
    EXPECT_EQ(NameOf(p.bytes), "truncated");
    // A string block whose lengths are zero ends the search.
    PeImage z(VersionInfo(VersionSpec()));
    std::vector<uint8_t> first_key;
    PutUtf16(first_key, u"CompanyName");
    const size_t key = std::search(z.bytes.begin(), z.bytes.end(), first_key.begin(), first_key.end()) - z.bytes.begin();
    // The block header sits 6 bytes before its key. Zeroing its length and value length makes the
    // first string block empty, which ends the search before OriginalFilename is reached.
    std::memset(&z.bytes[key - 6], 0, 4);
    EXPECT_EQ(NameOf(z.bytes), "");
    // Keys are compared whole: a longer key that starts the same is not the name.
    VersionSpec near;
    // Neither "OriginalFilenameX" nor "InternalNam" matches a key whole, so no name is taken.
    near.strings = {{u"OriginalFilenameX", u"wrong"}, {u"InternalNam", u"wrong"}};
    EXPECT_EQ(NameOf(PeImage(VersionInfo(near)).bytes), "");
}

// A copy of the image with its resource section moved past the first 4096
// bytes, so a cut lands inside the resource tree or the version data.
std::vector<uint8_t> MovedResources(PeImage p) {
    // Grows the image to 0x2000 and moves .rsrc to raw offset 0x1000 at the same address. The old
    // area is zeroed, so the tree and data exist only past the first 4096 bytes.
    std::vector<uint8_t> moved = p.bytes;
    moved.resize(0x2000, 0);
    std::copy(p.bytes.begin() + PeImage::kRsrc, p.bytes.end(), moved.begin() + 0x1000);
    std::fill(moved.begin() + PeImage::kRsrc, moved.begin() + 0x1000, 0);
    p.bytes.swap(moved);
    p.Section(1, ".rsrc", PeImage::kRsrcAddress, 0x1000, 0x1000);
    return p.bytes;
}

TEST(ExeRename, CutAndDamagedImages) {
    VersionSpec var_first;
    var_first.var_first = true;
    for (const std::vector<uint8_t>& image :
         {MovedResources(PeImage(VersionInfo(VersionSpec()))), MovedResources(PeImage(VersionInfo(var_first), true))}) {
        ASSERT_EQ(NameOf(image), "tool.exe");
        size_t named = 0;
        // Every cut, in steps of 3 bytes, must give either no name or the full "tool.exe", never
        // part of it. More than 100 cuts end past the version data and name the file.
        for (size_t cut = 0; cut < image.size(); cut += 3) {
            const std::string name = NameOf(std::vector<uint8_t>(image.begin(), image.begin() + cut));
            EXPECT_TRUE(name.empty() || name == "tool.exe") << cut;
            named += !name.empty();
        }
        EXPECT_GT(named, 100u);   // every cut past the version data
        // A fixed seed makes the 300 rounds of 80 random byte writes the same on every run.
        // Whatever is damaged, the name stays within 128 bytes.
        uint32_t seed = 12345;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = image;
            for (int i = 0; i < 80; ++i) {
                seed = seed * 1103515245u + 12345u;
                damaged[(seed >> 8) % damaged.size()] = static_cast<uint8_t>(seed >> 24);
            }
            EXPECT_LE(NameOf(damaged).size(), 128u);
        }
    }
}

TEST(ExeRename, ShortImageKeepsItsName) {
    // Fewer than 4096 bytes carved: the head is not read, the name stays.
    PeImage p(VersionInfo(VersionSpec()));
    // .rsrc is shrunk to 0x200 bytes so it fits in the 0x600-byte image. With fewer than 4096
    // bytes, the carved file keeps its numbered name.
    p.Section(1, ".rsrc", 0x2000, 0x200, 0x400);
    p.bytes.resize(0x600);
    EXPECT_EQ(CarvedName(p.bytes), "f0000001.exe");
}

}  // namespace
