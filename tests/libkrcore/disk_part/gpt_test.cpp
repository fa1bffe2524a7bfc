// The GPT scheme over images made by sgdisk (expected values from sgdisk -p /
// sgdisk -i and blkid), header mutations with their CRCs recomputed by zlib,
// names, the structure operations, the write side checked by sgdisk itself,
// and the truncation and damage sweeps.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "libkrcore/disk_part/KrUUID.h"
#include "libkrcore/disk_part/gpt.h"
#include "libkrcore/disk_part/mbr.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::ListOf, krtest::ListPtr, krtest::MemDisk, krtest::Records, krtest::VecDisk;

// Wraps the list returned by the GPT scheme in an owning pointer, so each test frees it. It is
// null when the table is rejected.
ListPtr ReadGpt(disk_record* disk) { return ListPtr(partition_gpt.read_table(disk, 1, 0)); }

// ---- little-endian fields and zlib's CRC (independent of the code under test) ----

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Combines two little-endian 32-bit halves, the low half first.
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// zlib's crc32 seeded with 0 is the standard CRC-32. It serves as a reference that shares no code
// with gpt_crc32.
uint32_t ZCrc(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))); }

// Recomputes the array CRC (over count × size at the array LBA) and the header CRC.
void FixCrcs(Bytes& img, uint32_t ss = 512, bool array = true) {
    // The primary header is at LBA 1, byte ss. The array LBA is at 72, the entry count at 80, the
    // entry size at 84, the array CRC at 88, the header size at 12 and the header CRC at 16.
    uint8_t* h = img.data() + ss;
    if (array) {
        // In 64 bits, 0x0080000000000001 × 512 wraps to 512, so for the array_lba_overflows row
        // the array CRC is taken from byte 512.
        const uint64_t off = Le64(h + 72) * ss;
        const uint64_t len = uint64_t(Le32(h + 80)) * Le32(h + 84);
        // The range is checked as off <= size and then len <= size - off, so the sum can never
        // overflow. An array outside the image keeps its old CRC.
        if (off <= img.size() && len <= img.size() - off) PutLe32(h + 88, ZCrc(img.data() + off, len));
    }
    // The header CRC covers the header size but at most one sector, so sizes such as 0xFFFFFFF0
    // still stay inside the buffer.
    const uint32_t hs = std::min<uint32_t>(Le32(h + 12), ss);
    PutLe32(h + 16, 0);
    // The stored CRC is computed with its own field read as zero, so the field is cleared first.
    PutLe32(h + 16, ZCrc(h, hs));
}

// Sets the four bytes at `at` (inside [off, off + len)) so that the CRC of
// that range becomes want. CRC-32 is affine in its input: each bit of the four
// bytes flips a fixed set of CRC bits, a 32 x 32 system over GF(2).
void ForceCrc(Bytes& img, size_t off, size_t len, size_t at, uint32_t want) {
    // With the four bytes at zero, base is the CRC of the untouched range. Every other value of
    // those bytes changes the CRC by a fixed XOR pattern.
    PutLe32(&img[at], 0);
    const uint32_t base = ZCrc(&img[off], len);
    uint32_t rows[32], picks[32];
    // rows[i] is the CRC change caused by setting only bit i. picks[i] records which input bits
    // make up that row while the rows are combined.
    for (int i = 0; i < 32; i++) {
        PutLe32(&img[at], 1u << i);
        rows[i] = ZCrc(&img[off], len) ^ base;
        picks[i] = 1u << i;
    }
    int pivot[32];
    int used = 0;
    // Gaussian elimination over GF(2), working from bit 31 down. For each bit it moves a row
    // holding that bit to position `used` and clears the bit from every other row. Each pivot bit
    // then appears in exactly one row.
    for (int bit = 31; bit >= 0; --bit) {
        int k = used;
        while (k < 32 && !(rows[k] >> bit & 1)) k++;
        // No remaining row has this bit, so the bit can't be controlled and gets no pivot.
        if (k == 32) continue;
        std::swap(rows[used], rows[k]), std::swap(picks[used], picks[k]);
        for (int j = 0; j < 32; j++)
            if (j != used && (rows[j] >> bit & 1)) rows[j] ^= rows[used], picks[j] ^= picks[used];
        pivot[used++] = bit;
    }
    // Walking the pivots, each set bit of the needed change is cancelled by XOR-ing its row. The
    // matching picks build the input value. When all 32 pivots exist, any wanted CRC is reached.
    uint32_t target = want ^ base, value = 0;
    for (int r = 0; r < used; r++)
        if (target >> pivot[r] & 1) target ^= rows[r], value ^= picks[r];
    PutLe32(&img[at], value);
}

// "XXXXXXXX-XXXX-..." to the on-disk byte order.
Bytes GuidBytes(const std::string& text) {
    // Removes the dashes, reads 32 hex digits into 16 bytes, then reverses the first three groups
    // of 4, 2 and 2 bytes. For example, "EBD0A0A2-B9E5-4433-..." becomes A2 A0 D0 EB E5 B9 33 44
    // followed by the rest unchanged.
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    Bytes b(16);
    for (int i = 0; i < 16; i++) b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    std::swap(b[0], b[3]), std::swap(b[1], b[2]), std::swap(b[4], b[5]), std::swap(b[6], b[7]);
    return b;
}

// ---- sgdisk output ----

struct SgRow {
    // first and last are inclusive LBAs as sgdisk prints them. The GUIDs are kept as upper-case
    // text.
    uint32_t number;
    uint64_t first, last;
    std::string code, type_guid, unique_guid, name;
};

// Reads stem.p, the sgdisk -p listing. Lines before the one starting with "Number" are ignored,
// and so is any later line that doesn't parse as number, first, last, size, unit, code. For each
// row it reads stem.i<number>, the sgdisk -i output, for the GUIDs and the name. A missing file
// gives no rows or empty fields, not an error.
std::vector<SgRow> ParseSgdisk(const std::string& dir, const std::string& stem) {
    std::vector<SgRow> rows;
    std::ifstream p(dir + "/" + stem + ".p");
    std::string line;
    bool table = false;
    while (std::getline(p, line)) {
        // rfind at position 0 is a starts-with test.
        if (line.rfind("Number", 0) == 0) {
            table = true;
            continue;
        }
        std::istringstream in(line);
        SgRow r{};
        std::string size, unit;
        // The size and unit columns are read only to reach the type code, then dropped.
        if (!table || !(in >> r.number >> r.first >> r.last >> size >> unit >> r.code)) continue;
        std::ifstream info(dir + "/" + stem + ".i" + std::to_string(r.number));
        std::smatch m;
        while (std::getline(info, line)) {
            if (std::regex_search(line, m, std::regex("GUID code: ([0-9A-F-]{36})"))) r.type_guid = m[1];
            if (std::regex_search(line, m, std::regex("unique GUID: ([0-9A-F-]{36})"))) r.unique_guid = m[1];
            if (std::regex_search(line, m, std::regex("Partition name: '(.*)'"))) r.name = m[1];
        }
        rows.push_back(r);
    }
    return rows;
}

// The fixture runs only when all four tools are installed. Otherwise it returns false and the test
// fails with the install hint.
bool RunFixture(const krtest::TempDir& dir, const char* script) {
    return krtest::HavePrograms({"sgdisk", "blkid", "mkfs.fat", "mkntfs"}) &&
           krtest::RunFixture(script, {dir.path()}) == 0;
}

// These are compared as text against sgdisk's upper-case GUID output.
const std::string kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const std::string kReserved = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";

// ---- sgdisk images ----

TEST(GptSgdiskImage, ListMatchesSgdiskAndBlkid) {
    krtest::TempDir dir;
    ASSERT_TRUE(RunFixture(dir, "gpt_basic.sh")) << "fixture tools missing: run tools/install-deps.sh";
    const std::string img = dir.file("gpt.img");
    // MemDisk works on a copy of the bytes. The digest check at the end confirms the image file
    // itself was left unchanged.
    const uint64_t digest = krtest::FileDigest(img);
    const auto rows = ParseSgdisk(dir.path(), "gpt");
    const auto kinds = krtest::ParseFsProbe(dir.file("gpt.blkid"));
    ASSERT_EQ(rows.size(), 6u);

    MemDisk disk(krtest::ReadFileBytes(img));
    ListPtr list = ReadGpt(disk.get());
    auto recs = Records(list);
    size_t expected = 0;
    for (const SgRow& row : rows) {
        SCOPED_TRACE(row.number);
        // Records are matched to sgdisk rows by their order field, which must equal the partition
        // number.
        auto it = std::find_if(recs.begin(), recs.end(), [&](auto* r) { return r->order == row.number; });
        if (row.first >= row.last) {   // a one-sector partition is no partition here
            EXPECT_EQ(it, recs.end());
            continue;
        }
        expected++;
        ASSERT_NE(it, recs.end());
        const partition_record* r = *it;
        EXPECT_EQ(r->part_offset, row.first * 512);
        // The last LBA is inclusive, so the sector count is last - first + 1.
        EXPECT_EQ(r->part_size, (row.last - row.first + 1) * 512);
        EXPECT_EQ(Bytes(r->part_type_guid, r->part_type_guid + 16), GuidBytes(row.type_guid));
        EXPECT_EQ(Bytes(r->part_guid, r->part_guid + 16), GuidBytes(row.unique_guid));
        EXPECT_EQ(std::string(r->name_text), row.name);   // UTF-8 as sgdisk prints it
        EXPECT_EQ(r->status, uint32_t{STATUS_PRIM});
        EXPECT_EQ(r->scheme, &partition_gpt);
        // Only basic-data and reserved partitions are probed (the ESP holds FAT12 all the same).
        const bool probed = row.type_guid == kBasicData || row.type_guid == kReserved;
        // ParseFsProbe maps each partition's first LBA to the kind blkid found there.
        EXPECT_EQ(r->upart_type, probed ? kinds.at(row.first) : uint32_t{UP_UNK});
    }
    // Besides every expected record being present, no extra records may exist.
    EXPECT_EQ(recs.size(), expected);
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

TEST(GptSgdiskImage, BadPrimaryCrcIsNotRescuedByTheBackup) {
    krtest::TempDir dir;
    ASSERT_TRUE(RunFixture(dir, "gpt_basic.sh")) << "fixture tools missing: run tools/install-deps.sh";
    Bytes img = krtest::ReadFileBytes(dir.file("gpt.img"));
    // Flips one bit in the primary header's CRC field at byte 16 of LBA 1.
    img[512 + 16] ^= 0x01;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("bad.img"), img));
    // sgdisk still lists every partition from the intact backup header.
    ASSERT_EQ(krtest::RunCommand("sgdisk -p '" + dir.file("bad.img") + "' 2>/dev/null | grep -q '^   6 '"), 0);
    MemDisk disk(img);
    // ReadGpt rejects the disk instead of falling back to the backup header.
    EXPECT_EQ(ReadGpt(disk.get()), nullptr);
    // What is left is the protective MBR, as the MBR scheme reads it.
    ListPtr mbr(partition_i386.read_table(disk.get(), 0, 0));
    const auto recs = Records(mbr);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->part_type_mbr, 0xEEu);
    // The protective entry starts at LBA 1, which is byte 512.
    EXPECT_EQ(recs[0]->part_offset, 512u);
}

// ---- header and entry mutations ----

struct MutationRow {
    const char* name;
    // The edit runs on a copy of the shared image. When fix_crcs is set, FixCrcs then recomputes
    // both CRCs so that only the edited rule can fail.
    std::function<void(Bytes&)> edit;   // on a copy of the small image; CRCs are fixed afterwards
    bool fix_crcs;
    bool accepted;
    // The small sgdisk fixture holds three partitions.
    size_t records = 3;
};

// This is the primary header of a 512-byte-sector image.
uint8_t* H(Bytes& img) { return img.data() + 512; }

std::vector<MutationRow> MutationRows() {
    // The rows show the header size is accepted from 92 to 512. 128 × 128 entries pass while 64
    // entries, 0 entries and 4097 entries fail. Entry sizes of 130, 120 and 4104 fail while 512
    // passes. The array must not start on the header or at first usable. In array_crc_wrong one
    // entry byte is flipped and only the 92-byte header CRC is redone, so only the array CRC is
    // wrong.
    return {
        {"unchanged", [](Bytes&) {}, true, true},
        {"self_lba_not_1", [](Bytes& b) { PutLe64(H(b) + 24, 255); }, true, false},
        // Fails the own-LBA rule alone: the array still lies after the header.
        {"self_lba_0", [](Bytes& b) { PutLe64(H(b) + 24, 0); }, true, false},
        {"header_size_91", [](Bytes& b) { PutLe32(H(b) + 12, 91); }, true, false},
        {"header_size_92", [](Bytes& b) { PutLe32(H(b) + 12, 92); }, true, true},
        {"header_size_512", [](Bytes& b) { PutLe32(H(b) + 12, 512); }, true, true},
        {"header_size_513", [](Bytes& b) { PutLe32(H(b) + 12, 513); }, true, false},
        {"header_size_huge", [](Bytes& b) { PutLe32(H(b) + 12, 0xFFFFFFF0u); }, true, false},
        {"header_crc_wrong", [](Bytes& b) { H(b)[16] ^= 0x80; }, false, false},
        {"array_crc_wrong", [](Bytes& b) { b[1024 + 200] ^= 1; PutLe32(H(b) + 16, 0); PutLe32(H(b) + 16, ZCrc(H(b), 92)); },
         false, false},
        {"first_usable_not_below_last", [](Bytes& b) { PutLe64(H(b) + 40, Le64(H(b) + 48)); }, true, false},
        {"entries_64x128", [](Bytes& b) { PutLe32(H(b) + 80, 64); }, true, false},
        {"entries_128x128", [](Bytes& b) { PutLe32(H(b) + 80, 128); }, true, true},
        // Entries now 512 bytes apart: only the first of sgdisk's three is at an entry start.
        {"entries_32x512", [](Bytes& b) { PutLe32(H(b) + 80, 32), PutLe32(H(b) + 84, 512); }, true, true, 1},
        {"entries_0", [](Bytes& b) { PutLe32(H(b) + 80, 0); }, true, false},
        {"entries_4097", [](Bytes& b) { PutLe32(H(b) + 80, 4097); }, true, false},
        {"entries_huge", [](Bytes& b) { PutLe32(H(b) + 80, 0xFFFFFFFFu); }, true, false},
        {"entry_size_130", [](Bytes& b) { PutLe32(H(b) + 84, 130); }, true, false},
        {"entry_size_120", [](Bytes& b) { PutLe32(H(b) + 80, 256), PutLe32(H(b) + 84, 120); }, true, false},
        {"entry_size_4104", [](Bytes& b) { PutLe32(H(b) + 84, 4104); }, true, false},
        {"array_on_header", [](Bytes& b) { PutLe64(H(b) + 72, 1); }, true, false},
        // The same with both CRCs right: the array (from LBA 1) holds the
        // header itself, so four spare bytes of the header sector make its CRC
        // match the one the header stores.
        {"array_on_header_crcs_valid",
         [](Bytes& b) {
             // Points the array at LBA 1 and stores a chosen array CRC.
             PutLe64(H(b) + 72, 1);
             PutLe32(H(b) + 88, 0x5EEDC0DEu);
             // Only the header CRC is recomputed, over its first 92 bytes including the chosen
             // array CRC at 88.
             FixCrcs(b, 512, false);
             const size_t len = size_t(Le32(H(b) + 80)) * Le32(H(b) + 84);
             // Byte 912 lies in the header sector but past the 92 bytes the header CRC covers.
             // Changing it makes the array CRC match without breaking the header CRC.
             ForceCrc(b, 512, len, 512 + 400, 0x5EEDC0DEu);
             ASSERT_EQ(ZCrc(&b[512], len), 0x5EEDC0DEu);
         },
         false, false},
        {"array_at_first_usable", [](Bytes& b) { PutLe64(H(b) + 40, 2); }, true, false},
        {"array_lba_overflows", [](Bytes& b) { PutLe64(H(b) + 72, 0x0080000000000001ULL); }, true, false},
        {"array_past_disk_end", [](Bytes& b) { PutLe64(H(b) + 72, 250), PutLe64(H(b) + 40, 300),
                                               PutLe64(H(b) + 48, 400); }, true, false},
        {"no_signature", [](Bytes& b) { H(b)[0] = 'F'; }, true, false},
    };
}

void PrintTo(const MutationRow& row, std::ostream* os) { *os << row.name; }

class GptHeader : public ::testing::TestWithParam<MutationRow> {};

TEST_P(GptHeader, AcceptedOnlyWhenEveryCheckPasses) {
    // Statics build the sgdisk image once for all rows. The static TempDir keeps its directory for
    // the whole run.
    static Bytes base;
    static bool made = false;
    static krtest::TempDir dir;
    if (!made) {
        made = true;
        base = krtest::MakeFixtureImage(dir, {"sgdisk"}, "gpt_small.sh", "gpt_small.img");
    }
    // MakeFixtureImage gives an empty image when sgdisk is missing.
    ASSERT_TRUE(!base.empty()) << "sgdisk missing: run tools/install-deps.sh";
    Bytes img = base;
    GetParam().edit(img);
    if (GetParam().fix_crcs) FixCrcs(img);
    MemDisk disk(img);
    ListPtr list = ReadGpt(disk.get());
    EXPECT_EQ(list != nullptr, GetParam().accepted);
    // The record count is checked only for rows that are meant to be accepted.
    if (list && GetParam().accepted) {
        EXPECT_EQ(Records(list).size(), GetParam().records);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GptHeader, ::testing::ValuesIn(MutationRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A GPT built here, for sector sizes and entry values sgdisk will not make.
Bytes HandMadeGpt(uint32_t ss, uint32_t header_size, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    // The array starts at LBA 2 and is 16 KiB long, so first usable is 6 for 4096-byte sectors and
    // 34 for 512. Last usable is 60. The image holds 64 sectors plus 16 KiB, so the array fits at
    // either sector size.
    const uint64_t array_lba = 2, first_usable = 2 + 16384 / ss;
    Bytes img(64 * ss + 16384, 0);
    uint8_t* h = img.data() + ss;
    std::memcpy(h, "EFI PART", 8);
    PutLe32(h + 8, 0x00010000);
    PutLe32(h + 12, header_size);
    PutLe64(h + 24, 1);
    PutLe64(h + 40, first_usable);
    PutLe64(h + 48, 60);
    PutLe64(h + 72, array_lba);
    PutLe32(h + 80, 128);
    PutLe32(h + 84, 128);
    // GptTypes shows this type GUID has no name in the table.
    const Bytes type = GuidBytes("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    for (size_t i = 0; i < ranges.size(); i++) {
        uint8_t* e = img.data() + array_lba * ss + 128 * i;
        std::memcpy(e, type.data(), 16);
        // The unique GUID's first byte is the entry number, so no two entries share a unique GUID.
        e[16] = static_cast<uint8_t>(i + 1);
        PutLe64(e + 32, ranges[i].first);
        PutLe64(e + 40, ranges[i].second);
        // All 36 UTF-16 units are filled, A to Z then A to J, leaving no terminator in the 72
        // bytes.
        for (int k = 0; k < 36; k++) e[56 + 2 * k] = 'A' + k % 26;   // a name with no terminator
    }
    // Passes ss so the header is found at byte ss and the array at LBA 2 of that sector size.
    FixCrcs(img, ss);
    return img;
}

TEST(GptEntries, LargeSectorsAndHostileRanges) {
    // 4096-byte sectors: header at byte 4096, header size may reach 4096.
    Bytes img = HandMadeGpt(4096, 600, {{10, 19}, {30, 30}, {0x0010000000000000ULL, 0x0010000000000010ULL},
                                        {50, 40}, {0, UINT64_MAX}});
    // A header size of 600 fits in a 4096-byte sector. {10, 19} is 10 sectors at byte 40960. The
    // others are one sector, far beyond the disk, reversed, or wrap past the end of the address
    // space.
    MemDisk disk(img, 4096);
    ListPtr list = ReadGpt(disk.get());
    auto recs = Records(list);
    ASSERT_EQ(recs.size(), 1u);   // one-sector, overflowing, reversed and wrapping entries are skipped
    EXPECT_EQ(recs[0]->part_offset, 10u * 4096);
    EXPECT_EQ(recs[0]->part_size, 10u * 4096);
    EXPECT_EQ(recs[0]->order, 1u);
    EXPECT_EQ(recs[0]->upart_type, uint32_t{UP_UNK});
    // The name without a terminator is still shown whole, all 36 characters.
    EXPECT_EQ(std::string(recs[0]->name_text), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ");
    EXPECT_EQ(type_name_gpt(recs[0]), nullptr);

    // The same header on 512-byte sectors is larger than its sector.
    MemDisk small(HandMadeGpt(512, 600, {{40, 50}}), 512);
    // 600 is larger than a 512-byte sector, so the header is rejected.
    EXPECT_EQ(ReadGpt(small.get()), nullptr);
}

TEST(GptNames, ShownAsUtf8) {
    // units are UTF-16 code units, stored in the name little-endian.
    struct Row {
        std::vector<uint16_t> units;
        std::string want;
    };
    // Thirty-six three-byte characters make 108 bytes, and the whole name must still fit.
    const std::string cjk36 = [] { std::string t; for (int i = 0; i < 36; i++) t += "\xE5\x90\x8D"; return t; }();
    const Row rows[] = {
        {{'D', 'a', 't', 'a'}, "Data"},
        {{'D', 0xE9, 0}, "D\xC3\xA9"},
        {{0x65E5, 0x672C, 0x8A9E, 0x540D, 0x524D}, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE5\x90\x8D\xE5\x89\x8D"},   // 日本語名前
        {{0x4E2D, 'x'}, "\xE4\xB8\xADx"},
        {{0xD83D, 0xDE00, 'x'}, "\xF0\x9F\x98\x80x"},   // a surrogate pair is one character
        {{'a', 0, 'b'}, "a"},
        {std::vector<uint16_t>(36, 0xE9), [] { std::string s; for (int i = 0; i < 36; i++) s += "\xC3\xA9"; return s; }()},
        {std::vector<uint16_t>(36, 0x540D), cjk36},   // 108 bytes: the whole name fits
        {{'%', 's', '%', 'n', '/', '.', '.'}, "%s%n/.."},   // shown as it is, never interpreted
    };
    for (const Row& r : rows) {
        uint8_t name[72] = {};
        // At most 36 units fit in the 72 bytes, and the rest stays zero.
        for (size_t i = 0; i < r.units.size() && i < 36; i++) name[2 * i] = r.units[i] & 0xFF, name[2 * i + 1] = r.units[i] >> 8;
        char text[GPT_NAME_TEXT_SIZE];
        // Filling with 'X' would make a missing terminator show up in the compared string.
        std::memset(text, 'X', sizeof text);
        gpt_name_to_text(name, text, sizeof text);
        EXPECT_EQ(std::string(text), r.want);
        // Back to units and shown again: the same text.
        uint8_t back[72];
        // Converting the text back to units and showing it again must give the same text.
        text_to_gpt_name(text, back);
        char again[GPT_NAME_TEXT_SIZE];
        gpt_name_to_text(back, again, sizeof again);
        EXPECT_EQ(std::string(again), r.want);
    }
    // A partition record holds the longest name whole.
    partition_record part;
    EXPECT_GE(sizeof part.name_text, size_t{GPT_NAME_TEXT_SIZE});
    uint8_t name[72] = {};
    for (int i = 0; i < 36; i++) name[2 * i] = 0xE9;
    // tiny holds 5 bytes and a NUL. Two two-byte é characters fill 4 bytes, and a third would need
    // 6, so the output stops at 4 bytes.
    char tiny[6];
    gpt_name_to_text(name, tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "\xC3\xA9\xC3\xA9");   // cut on a character boundary
    for (int i = 0; i < 36; i++) name[2 * i] = 0x0D, name[2 * i + 1] = 0x54;
    // seven holds 7 bytes and a NUL. Two three-byte characters fill 6 bytes, and a third would
    // need 9.
    char seven[8];
    gpt_name_to_text(name, seven, sizeof seven);
    EXPECT_EQ(std::string(seven), "\xE5\x90\x8D\xE5\x90\x8D");
}

TEST(GptCrc, MatchesTheStandardCrc32) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789", and an empty input gives 0.
    EXPECT_EQ(gpt_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(gpt_crc32("", 0), 0u);
    std::mt19937 rng(7);
    // The lengths include 92, the minimum header size, and 16384, a 128 × 128 entry array.
    for (size_t len : {1u, 92u, 511u, 16384u}) {
        Bytes data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(gpt_crc32(data.data(), len), ZCrc(data.data(), len)) << len;
    }
}

// ---- structure ----

partition_record* GptRec(uint64_t lba, uint64_t sectors, uint32_t status, bool typed = true) {
    // The offset and size are in 512-byte LBAs. When typed is false, the type GUID stays as
    // partition_record_new set it.
    partition_record* r = partition_record_new(&partition_gpt);
    r->part_offset = lba * 512;
    r->part_size = sectors * 512;
    r->status = status;
    if (typed) std::memcpy(r->part_type_guid, GuidBytes(kBasicData).data(), 16);
    return r;
}

std::vector<uint32_t> Statuses(const ListPtr& l) {
    std::vector<uint32_t> s;
    for (auto* r : Records(l)) s.push_back(r->status);
    return s;
}

TEST(GptStructure, OverlapsAreFoundAndLeftOut) {
    // The first pair is adjacent, 34..43 and 44..53, and passes. Making the first 11 sectors long
    // covers LBA 44 and fails. The same overlap passes when the first record's status is 0, so
    // records with status 0 are not checked.
    EXPECT_EQ(test_structure_gpt(ListOf({GptRec(34, 10, 1), GptRec(44, 10, 1)}).get()), 0);
    EXPECT_EQ(test_structure_gpt(ListOf({GptRec(34, 11, 1), GptRec(44, 10, 1)}).get()), 1);
    EXPECT_EQ(test_structure_gpt(ListOf({GptRec(34, 11, 0), GptRec(44, 10, 1)}).get()), 0);

    ListPtr list = ListOf({GptRec(34, 10, 0), GptRec(100, 50, 0), GptRec(120, 10, 0), GptRec(200, 10, 0)});
    // The ranges 100..149 and 120..129 overlap, so both are left at status 0. Records that overlap
    // nothing get status 1.
    init_structure_gpt(nullptr, list.get(), 0);
    EXPECT_EQ(Statuses(list), (std::vector<uint32_t>{1, 0, 0, 1}));

    partition_record* r = list->part;
    // For a status-1 record, next_status goes to 0 and previous_status returns it to 1.
    partition_gpt.next_status(nullptr, r);
    EXPECT_EQ(r->status, 0u);
    partition_gpt.previous_status(nullptr, r);
    EXPECT_EQ(r->status, 1u);

    ListPtr ordered = ListOf({GptRec(34, 10, 1), GptRec(50, 0, 1), GptRec(60, 10, 1, false), GptRec(80, 10, 0)});
    // The zero-size record and the untyped record get order 255. The others are numbered 1 and 2
    // in list order, whatever their status.
    init_part_order_gpt(nullptr, ordered.get());
    std::vector<uint32_t> orders;
    for (auto* p : Records(ordered)) orders.push_back(p->order);
    EXPECT_EQ(orders, (std::vector<uint32_t>{1, 255, 255, 2}));
    EXPECT_EQ(is_known_type_gpt(Records(ordered)[2]), 0);
    EXPECT_EQ(is_known_type_gpt(Records(ordered)[0]), 1);
}

TEST(GptTypes, NamesOfTypeGuids) {
    const std::pair<const char*, const char*> rows[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "MS Data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS Reserved"},
        {"6A8D2AC7-1DD2-11B2-99A6-080020736631", "Solaris Reserved5"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", nullptr},
    };
    // An unlisted GUID gives nullptr, not a placeholder text.
    for (const auto& row : rows) EXPECT_STREQ(gpt_type_name_of(GuidBytes(row.first).data()), row.second);
}

// ---- write side ----

TEST(GptWrite, RefusedByTheMemoryDisk) {
    MemDisk disk(HandMadeGpt(512, 92, {{40, 50}}));
    ListPtr list = ReadGpt(disk.get());
    ASSERT_TRUE(list);
    // On a MemDisk, a third argument of 1 makes write_table_gpt return 0, and 0 makes it return 1.
    // In both cases the image still reads back as GPT.
    EXPECT_EQ(write_table_gpt(disk.get(), list.get(), 1, 0), 0);
    EXPECT_EQ(write_table_gpt(disk.get(), list.get(), 0, 0), 1);
    EXPECT_TRUE(ReadGpt(disk.get()));
}

TEST(GptWrite, WrittenTableSatisfiesSgdisk) {
    krtest::TempDir dir;
    ASSERT_TRUE(RunFixture(dir, "gpt_basic.sh") && krtest::HaveProgram("fdisk")) << "fixture tools missing: run tools/install-deps.sh";
    const auto rows = ParseSgdisk(dir.path(), "gpt");
    MemDisk source(krtest::ReadFileBytes(dir.file("gpt.img")));
    ListPtr list = ReadGpt(source.get());
    ASSERT_TRUE(list);
    // Every MBR type code is cleared and only an 0x83 is set. That alone must not produce a hybrid
    // MBR.
    for (auto* r : Records(list)) r->part_type_mbr = 0;
    Records(list)[2]->part_type_mbr = 0x83;   // with a Mac HFS one these would make a hybrid MBR

    // 64 MiB is 131072 sectors, so the protective entry checked below runs 131071 sectors from LBA
    // 1.
    VecDisk disk(64 << 20);
    ASSERT_EQ(write_table_gpt(&disk.rec, list.get(), 0, 0), 0);
    const std::string out = dir.file("w.img");
    ASSERT_TRUE(krtest::WriteFileBytes(out, disk.bytes));
    ASSERT_EQ(krtest::RunCommand("sgdisk -v '" + out + "' | grep -q 'No problems found'"), 0);
    ASSERT_EQ(krtest::RunCommand("sgdisk -p '" + out + "' > '" + dir.file("w.p") + "'"), 0);
    // One sgdisk -i file is written per listed partition, so ParseSgdisk can read stem "w" the
    // same way as the fixture.
    for (const SgRow& row : rows) {
        if (row.first >= row.last) continue;
        ASSERT_EQ(krtest::RunCommand("sgdisk -i " + std::to_string(row.number) + " '" + out + "' > '" +
                                     dir.file("w.i" + std::to_string(row.number)) + "'"),
                  0);
    }
    const auto written = ParseSgdisk(dir.path(), "w");
    // The written table is compared in order with the fixture rows that were read, skipping
    // one-sector partitions.
    size_t k = 0;
    for (const SgRow& row : rows) {
        if (row.first >= row.last) continue;
        ASSERT_LT(k, written.size());
        const SgRow& w = written[k++];
        EXPECT_EQ(w.number, row.number);
        EXPECT_EQ(w.first, row.first);
        EXPECT_EQ(w.last, row.last);
        EXPECT_EQ(w.type_guid, row.type_guid);
        EXPECT_EQ(w.unique_guid, row.unique_guid);
        EXPECT_EQ(w.name, row.name);
    }
    EXPECT_EQ(k, written.size());

    // A protective MBR alone (no Mac HFS record): one 0xEE entry from LBA 1.
    ASSERT_EQ(krtest::RunCommand("fdisk -t dos -l '" + out + "' | grep -Eq 'w.img1 +1 +131071 +131071 +64M +ee'"), 0);

    // With a Mac HFS record too the MBR becomes a hybrid one.
    Records(list)[0]->part_type_mbr = 0xAF;
    VecDisk hybrid(64 << 20);
    ASSERT_EQ(write_table_gpt(&hybrid.rec, list.get(), 0, 0), 0);
    ASSERT_TRUE(krtest::WriteFileBytes(out, hybrid.bytes));
    ASSERT_EQ(krtest::RunCommand("fdisk -t dos -l '" + out + "' > '" + dir.file("w.fdisk") + "'"), 0);
    std::ifstream fd(dir.file("w.fdisk"));
    std::string all((std::istreambuf_iterator<char>(fd)), std::istreambuf_iterator<char>());
    // The protective entry shrinks to LBAs 1..2047, followed by the 0xAF entry for record 0 and
    // the 0x83 entry for record 2.
    EXPECT_TRUE(std::regex_search(all, std::regex("w.img1 +1 +2047 +2047 .* ee ")));
    EXPECT_TRUE(std::regex_search(all, std::regex("w.img2 +2048 +43007 +40960 .* af ")));
    EXPECT_TRUE(std::regex_search(all, std::regex("w.img3 +75776 +92159 +16384 .* 83 ")));
}

TEST(KrUUID, RandomVersion4) {
    uint8_t a[16], b[16];
    // Each call must return 0 and give a different GUID.
    ASSERT_EQ(new_partition_guid(a), 0);
    ASSERT_EQ(new_partition_guid(b), 0);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    // The high nibble of byte 6 holds the version, and the top two bits of byte 8 are 10 for this
    // variant.
    EXPECT_EQ(a[6] >> 4, 4);          // version 4, generation order
    EXPECT_EQ(a[8] & 0xC0, 0x80);     // RFC 4122 variant
}

// ---- sweeps ----

Bytes SmallGptFixture(krtest::TempDir& dir) {
    return krtest::MakeFixtureImage(dir, {"sgdisk"}, "gpt_small.sh", "gpt_small.img");
}

void ExerciseGpt(const Bytes& img) {
    MemDisk disk(img);
    // This is the scheme's own reader called directly with a different second argument. A null
    // list is still passed on to the other calls.
    ListPtr list(read_table_gpt(disk.get(), 2, 0));
    test_structure_gpt(list.get());
    init_part_order_gpt(disk.get(), list.get());
    // The results are ignored. The sweep only requires that nothing crashes or reads out of
    // bounds.
    for (auto* r : Records(list)) type_name_gpt(r);
}

TEST(GptSweep, TruncatedEverywhere) {
    krtest::TempDir dir;
    const Bytes img = SmallGptFixture(dir);
    ASSERT_TRUE(!img.empty());
    // Steps of 31 bytes cover the first 17 KiB closely: the MBR, the header and the 16 KiB array.
    // After that the steps are 1 KiB.
    for (size_t len = 0; len <= img.size(); len += len < 17 * 1024 ? 31 : 1024)
        ExerciseGpt(Bytes(img.begin(), img.begin() + len));
}

TEST(GptSweep, RandomDamageWithAndWithoutCrcRepair) {
    krtest::TempDir dir;
    const Bytes img = SmallGptFixture(dir);
    ASSERT_TRUE(!img.empty());
    // A fixed seed makes the damage the same on every run.
    std::mt19937 rng(20240602);
    size_t accepted = 0;
    for (int round = 0; round < 300; round++) {
        Bytes bad = img;
        // 1% of the table region (header and array), where the parser looks.
        for (int i = 0; i < 17 * 1024 / 100; i++) bad[512 + rng() % (16 * 1024 + 512)] = static_cast<uint8_t>(rng());
        ExerciseGpt(bad);
        // With the CRCs recomputed, the damaged fields get past the CRC checks and reach the
        // header rules and entry parsing.
        FixCrcs(bad);
        MemDisk disk(bad);
        ListPtr list(read_table_gpt(disk.get(), 0, 0));
        accepted += list != nullptr;
        ExerciseGpt(bad);
    }
    // At least one repaired round must be accepted, which shows the loop reaches entry parsing at
    // all.
    EXPECT_GT(accepted, 0u);   // the repaired rounds reach the entry parsing
}

}  // namespace
