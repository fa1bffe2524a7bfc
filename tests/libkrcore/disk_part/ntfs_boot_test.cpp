// NTFS boot-sector detector: mkntfs volumes (and their backup boot sectors)
// against ntfsinfo, the boot-sector rules and size rules on hand-made sectors,
// the label read over damaged MFT records and hostile record sizes, and
// truncation / damage sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/ntfs_boot.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::MemDisk, krtest::Part, krtest::PutLE, krtest::ReadText, krtest::ToolText;

// An NTFS boot sector: 512-byte sectors, 8 sectors per cluster, MFT at
// cluster 4, 1024-byte records.
Bytes MakeNtfs(uint64_t sectors, uint32_t bps = 512, uint8_t spc = 8) {
    // Each field goes at its fixed boot-sector offset: jump bytes at 0-2, OEM name at 3, bytes per
    // sector at 11, sectors per cluster at 13, media byte at 21, 63 sectors and 255 heads at 24
    // and 26, sector count at 40, MFT cluster at 48, MFT mirror cluster at 56, record-size code at
    // 64, clusters per index record at 68 and the 0x55AA signature at 510.
    Bytes b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(&b[3], "NTFS    ", 8);
    PutLE(b, 11, bps, 2);
    b[13] = spc;
    b[21] = 0xF8;
    PutLE(b, 24, 63, 2);
    PutLE(b, 26, 255, 2);
    // The tests read this count as one short of the volume, so MakeNtfs(999999) stands for a
    // 1,000,000-sector volume, as BackupSectorPositions expects.
    PutLE(b, 40, sectors, 8);
    PutLE(b, 48, 4, 8);
    PutLE(b, 56, 8, 8);
    b[64] = 0xF6;   // -10: 1024-byte records
    b[68] = 0x01;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// ---------------------------------------------------------------- real volumes

struct NtfsRow {
    // The fields are the row name, the image size in MiB, the cluster size in bytes, the label
    // passed to the fixture and the sector size the fixture and MemDisk use.
    const char* name;
    uint32_t mib, cluster;
    const char* label;
    uint32_t ss;
};

// gtest calls this to print a row, so failure messages show the row name and not the raw struct
// bytes.
void PrintTo(const NtfsRow& row, std::ostream* os) { *os << row.name; }

class NtfsImage : public ::testing::TestWithParam<NtfsRow> {};

TEST_P(NtfsImage, CheckAndBackupMatchNtfsinfo) {
    const NtfsRow& r = GetParam();
    // A missing tool fails the test rather than skipping it.
    ASSERT_TRUE(krtest::HaveProgram("mkntfs") && krtest::HaveProgram("ntfsinfo")) << "ntfs-3g missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    // The fixture writes the image and a .info text next to it, read below; its arguments are
    // path, MiB, cluster size, label and sector size.
    ASSERT_EQ(krtest::RunFixture("fs_ntfs.sh", {img, std::to_string(r.mib), std::to_string(r.cluster), r.label,
                                                std::to_string(r.ss)}),
              0);
    const std::string info = ReadText(img + ".info");
    // The label as ntfsinfo prints it is what both the primary and backup reads must match.
    const std::string label = ToolText(info, "Volume Name: ([^\\n]*)");
    ASSERT_EQ(ToolText(info, "Sector Size: (\\d+)"), std::to_string(r.ss));
    // The digest is checked again at the end, so any write to the image file by the detector shows
    // up there.
    const uint64_t digest = krtest::FileDigest(img);
    const Bytes bytes = krtest::ReadFileBytes(img);
    const uint64_t size = (uint64_t)r.mib << 20;
    ASSERT_EQ(bytes.size(), size);
    MemDisk disk(bytes, r.ss);

    // The i386 scheme with type 0x07 is what makes is_ntfs_by_mbr_type return 1 below.
    partition_record p = Part(0, size, &partition_i386);
    p.part_type_mbr = 0x07;
    ASSERT_EQ(check_NTFS(disk.disk, &p, 1, 0), 0);
    EXPECT_EQ(p.upart_type, (uint32_t)UP_NTFS);
    EXPECT_EQ(p.part_size, size);
    EXPECT_STREQ(p.info_text, "NTFS");
    EXPECT_EQ(label, p.fs_label);
    EXPECT_EQ(ntfs_bytes_per_sector(bytes.data()), r.ss);
    EXPECT_EQ(is_ntfs_by_mbr_type(&p), 1);

    // The copy in the last sector gives the same volume, moved back to its start.
    partition_record b = Part(size - r.ss, 0);
    // This is the call shape BackupSectorPositions uses for a copy; here it also reads the MFT
    // through the disk, so the label must match ntfsinfo.
    ASSERT_EQ(recover_NTFS(disk.disk, &bytes[size - r.ss], &b, 2, 1, 1), 0);
    EXPECT_EQ(b.part_offset, 0u);
    EXPECT_EQ(b.boot_offset, size - r.ss);
    EXPECT_EQ(b.part_size, size);
    EXPECT_EQ(b.part_type_mbr, 0x07u);
    EXPECT_EQ(0, std::memcmp(b.part_type_guid, FS_GUID_BASIC_DATA, 16));
    EXPECT_STREQ(b.info_text, "NTFS found using backup sector!");
    EXPECT_EQ(label, b.fs_label);
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

// The rows span clusters of 512 to 65,536 bytes on 512-byte sectors, plus one volume with
// 4096-byte sectors; the lambda names each case after its row.
INSTANTIATE_TEST_SUITE_P(Mkntfs, NtfsImage,
                         ::testing::Values(NtfsRow{"c512", 8, 512, "DATA", 512},
                                           NtfsRow{"c1024", 16, 1024, "Vol 1", 512},
                                           NtfsRow{"c4096", 16, 4096, "BIGCL", 512},
                                           NtfsRow{"c65536", 32, 65536, "HUGE", 512},
                                           NtfsRow{"ss4096", 16, 4096, "SS4K", 4096}),
                         [](const ::testing::TestParamInfo<NtfsRow>& i) { return std::string(i.param.name); });

// Labels set with ntfslabel: characters beyond 8 bits end the label, Latin-1
// ones come out as UTF-8, and 79 bytes is the most a label keeps.
TEST(NtfsLabel, LabelsFromNtfslabel) {
    ASSERT_TRUE(krtest::HaveProgram("mkntfs") && krtest::HaveProgram("ntfslabel") && krtest::HaveProgram("ntfsinfo")) << "ntfs-3g missing: run tools/install-deps.sh";
    const std::string longest(100, 'L');
    struct Row {
        std::string set, expected;
    } rows[] = {{"Caf\xC3\xA9\xE2\x82\xAC" "X", "Caf\xC3\xA9"}, {"AB\xE2\x82\xAC" "CD", "AB"},
                {longest, longest.substr(0, 79)}};
    krtest::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    // No sector-size argument is passed here, and the image is read with 512-byte sectors below.
    ASSERT_EQ(krtest::RunFixture("fs_ntfs.sh", {img, "8", "4096", "FIRST"}), 0);
    for (const Row& r : rows) {
        ASSERT_EQ(krtest::RunCommand("ntfslabel -f '" + img + "' '" + r.set + "' >/dev/null 2>&1"), 0);
        ASSERT_EQ(krtest::RunCommand("ntfsinfo -m '" + img + "' > '" + img + ".info' 2>/dev/null"), 0);
        // ntfsinfo must show the full label that was set, so any cut or stop comes from the
        // detector's read alone.
        ASSERT_EQ(ToolText(ReadText(img + ".info"), "Volume Name: ([^\\n]*)"), r.set);
        const Bytes bytes = krtest::ReadFileBytes(img);
        MemDisk disk(bytes, 512);
        partition_record p = Part(0, bytes.size());
        ASSERT_EQ(check_NTFS(disk.disk, &p, 0, 0), 0);
        EXPECT_EQ(std::string(p.fs_label), r.expected);
    }
}

// ---------------------------------------------------------------- rules

TEST(NtfsRules, RejectsWhatIsNotNtfs) {
    struct Row {
        const char* name;
        void (*edit)(Bytes&);
        int result;
    } rows[] = {
        {"valid", [](Bytes&) {}, 0},
        {"three_sectors_per_cluster", [](Bytes& b) { b[13] = 3; }, 1},
        {"zero_sectors_per_cluster", [](Bytes& b) { b[13] = 0; }, 1},
        {"reserved_sectors", [](Bytes& b) { b[14] = 1; }, 1},
        {"fats", [](Bytes& b) { b[16] = 2; }, 1},
        {"root_entries", [](Bytes& b) { b[18] = 1; }, 1},
        {"sectors16", [](Bytes& b) { b[19] = 1; }, 1},
        {"fat_length", [](Bytes& b) { b[22] = 1; }, 1},
        {"sectors32", [](Bytes& b) { b[35] = 1; }, 1},
        {"no_sectors", [](Bytes& b) { PutLE(b, 40, 0, 8); }, 1},
        {"signature", [](Bytes& b) { b[510] = 0; }, 1},
        {"oem", [](Bytes& b) { b[6] = 'X'; }, 1},
        {"bps_zero", [](Bytes& b) { PutLE(b, 11, 0, 2); }, 1},
        {"bps_odd", [](Bytes& b) { PutLE(b, 11, 513, 2); }, 1},
        {"bps_8192", [](Bytes& b) { PutLE(b, 11, 8192, 2); }, 1},
        {"size_wraps", [](Bytes& b) { PutLE(b, 40, UINT64_MAX, 8); }, 1},
        {"size_overflows", [](Bytes& b) { PutLE(b, 40, 1ull << 62, 8); }, 1},
        {"spc_128", [](Bytes& b) { b[13] = 128; }, 0},
        {"bps_4096", [](Bytes& b) { PutLE(b, 11, 4096, 2); }, 0},
    };
    // Only the 512-byte sector handed in is judged, so a zeroed 4096-byte disk is enough. Worked
    // rows: 3 sectors per cluster and 513 bytes per sector fail as non-powers of two, UINT64_MAX
    // sectors wraps to 0 on adding one, and 2^62 sectors times 512 bytes needs 2^71.
    MemDisk disk(Bytes(4096, 0), 512);
    for (const auto& r : rows) {
        // A fresh sector per row keeps each edit alone, so a row tests exactly one rule.
        Bytes bs = MakeNtfs(2000);
        r.edit(bs);
        partition_record p = Part(0, 0);
        EXPECT_EQ(test_NTFS(disk.disk, bs.data(), &p, 1, 1), r.result) << r.name;
        EXPECT_EQ(p.upart_type, r.result == 0 ? (uint32_t)UP_NTFS : 0u) << r.name;
        // With a final argument of 1, even accepted rows leave part_size at 0.
        // VolumeSizeAgainstPartition passes 0 and sees the size set.
        EXPECT_EQ(p.part_size, 0u) << r.name;
    }
}

TEST(NtfsRules, VolumeSizeAgainstPartition) {
    struct Row {
        uint64_t sectors, part_size;
        uint32_t bps;
        int result;
        uint64_t part_size_after;
    } rows[] = {
        {2097151, 1ull << 30, 512, 0, 1ull << 30},        // 2,097,151 + 1 sectors: exactly 1 GiB
        {2097152, 1ull << 30, 512, 1, 1ull << 30},        // one sector more than the partition
        {2097151, 2ull << 30, 512, 0, 1ull << 30},        // a smaller volume gives its size
        {262143, 1ull << 30, 4096, 0, 1ull << 30},        // 4096-byte volume sectors on a 512-byte disk
        {262144, 1ull << 30, 4096, 1, 1ull << 30},
    };
    // Worked: 2,097,151 + 1 sectors of 512 bytes is 1,073,741,824 bytes, exactly the partition.
    // One more sector is 512 bytes too many and is refused, and part_size keeps its old value.
    // With 4096-byte volume sectors, 262,143 + 1 sectors is also 1 GiB, so the volume's own sector
    // size is used, not the disk's 512.
    MemDisk disk(Bytes(4096, 0), 512);
    for (const Row& r : rows) {
        Bytes bs = MakeNtfs(r.sectors, r.bps);
        partition_record p = Part(0, r.part_size);
        EXPECT_EQ(test_NTFS(disk.disk, bs.data(), &p, 1, 0), r.result) << r.sectors;
        EXPECT_EQ(p.part_size, r.part_size_after) << r.sectors;
    }
}

TEST(NtfsRecover, BackupSectorPositions) {
    // Positions are worked out from the sector passed in, so a 4096-byte disk can hold volumes
    // millions of bytes long.
    MemDisk disk(Bytes(4096, 0), 512);
    // The copy of a 2,000-sector volume found 1,000 sectors into the disk: the
    // volume would start before the disk does.
    Bytes small = MakeNtfs(1999);
    // Worked: the copy is at 512,000 bytes, while the volume is (1999 + 1) × 512 = 1,024,000
    // bytes, so its start would be at -512,000.
    partition_record p = Part(1000 * 512, 0);
    EXPECT_EQ(recover_NTFS(disk.disk, small.data(), &p, 2, 0, 1), 1);
    EXPECT_EQ(p.part_offset, 1000u * 512);
    EXPECT_EQ(p.boot_size, 512u);   // already set when the backup case is refused
    // The copy in the last sector of a 1,000,000-sector volume.
    Bytes large = MakeNtfs(999999);
    // Worked: start is 999,999 × 512 − (999,999 + 1 − 1) × 512 = 0, and the size is 1,000,000 ×
    // 512 = 512,000,000 bytes.
    partition_record q = Part(999999ull * 512, 0);
    ASSERT_EQ(recover_NTFS(disk.disk, large.data(), &q, 2, 0, 1), 0);
    EXPECT_EQ(q.part_offset, 0u);
    EXPECT_EQ(q.boot_offset, 999999ull * 512);
    EXPECT_EQ(q.part_size, 1000000ull * 512);
    EXPECT_STREQ(q.info_text, "NTFS found using backup sector!");
    EXPECT_STREQ(q.fs_label, "");   // the MFT lies past this small disk
    // The primary sector keeps its position.
    partition_record s = Part(4096, 0);
    // With the third argument at 0, the sector is taken as the primary, so the start stays at the
    // given offset and no backup text is set.
    ASSERT_EQ(recover_NTFS(disk.disk, large.data(), &s, 0, 0, 0), 0);
    EXPECT_EQ(s.part_offset, 4096u);
    EXPECT_EQ(s.boot_offset, 0u);
    EXPECT_STREQ(s.info_text, "NTFS");
}

TEST(NtfsRules, MbrTypePredicates) {
    struct Row {
        const partition_scheme* scheme;
        uint32_t mbr, upart;
        int by_type, is_ntfs;
    } rows[] = {{&partition_i386, 0x07, 0, 1, 1},   {&partition_i386, 0x17, 0, 1, 1},
                {&partition_i386, 0x0C, 0, 0, 0},   {&partition_gpt, 0x07, 0, 0, 0},
                {&partition_gpt, 0, UP_NTFS, 0, 1}, {&partition_none, 0x07, UP_FAT32, 0, 0}};
    // In these rows, is_ntfs_by_mbr_type is 1 just for i386 with 0x07 or 0x17. is_ntfs_partition
    // also gives 1 for a GPT record whose upart_type is UP_NTFS, and a FAT32 upart_type gives 0
    // even with byte 0x07.
    for (const Row& r : rows) {
        partition_record p = Part(0, 0, r.scheme);
        p.part_type_mbr = r.mbr;
        p.upart_type = r.upart;
        EXPECT_EQ(is_ntfs_by_mbr_type(&p), r.by_type);
        EXPECT_EQ(is_ntfs_partition(&p), r.is_ntfs);
    }
}

// ---------------------------------------------------------------- label read

// A boot sector whose MFT record size or position is hostile never leads to a
// large allocation or a wrapped offset: the label read gives up.
TEST(NtfsLabel, HostileRecordSizeAndPosition) {
    struct Row {
        const char* name;
        void (*edit)(Bytes&);
    } rows[] = {
        {"100_clusters_of_512k", [](Bytes& b) { PutLE(b, 11, 4096, 2); b[13] = 128; b[64] = 100; }},
        {"minus_128", [](Bytes& b) { b[64] = 0x80; }},
        {"minus_31", [](Bytes& b) { b[64] = 0xE1; }},
        {"zero", [](Bytes& b) { b[64] = 0; }},
        {"tiny_record", [](Bytes& b) { b[64] = 0xFB; }},
        {"mft_lcn_huge", [](Bytes& b) { PutLE(b, 48, 1ull << 63, 8); }},
        {"mft_past_disk", [](Bytes& b) { PutLE(b, 48, 1000000, 8); }},
    };
    // Worked sizes: 100 clusters of 4096 × 128 bytes is 52,428,800 bytes. Code 0x80 is −128,
    // meaning 2^128 bytes, and 0xE1 is −31, meaning 2 GiB. 0xFB gives a 32-byte record. MFT
    // cluster 2^63 times 4096 wraps, and cluster 1,000,000 lies about 4 GB past this 64 KiB disk.
    MemDisk disk(Bytes(64 * 1024, 0), 512);
    for (const auto& r : rows) {
        Bytes bs = MakeNtfs(2000);
        r.edit(bs);
        partition_record p = Part(0, 0);
        EXPECT_EQ(ntfs_read_volume_label(disk.disk, &p, bs.data(), NTFS_AT_VOLUME_NAME, 2), 1) << r.name;
        EXPECT_STREQ(p.fs_label, "") << r.name;
    }
}

// Builds MFT records with the attributes given, for the attribute walk.
struct Record {
    // The record fills the whole 1024-byte buffer. Attributes are appended in order from next.
    Bytes b = Bytes(1024, 0);
    // The first attribute goes at 56, the same value the constructor writes into the header's
    // attribute-offset field at 20.
    size_t next = 56;
    // The header has the FILE magic, the attribute offset 56 at 20, the used size at 24 and the
    // allocated size at 28; RecordWalkBounds edits the allocated size.
    Record() {
        std::memcpy(b.data(), "FILE", 4);
        PutLE(b, 20, 56, 2);
        PutLE(b, 24, 1024, 4);
        PutLE(b, 28, 1024, 4);
    }
    // A resident attribute: header of 24 bytes, value at 24.
    size_t Resident(uint32_t type, const Bytes& value) {
        const size_t at = next;
        // The length is rounded up to 8: an 8-byte value like Utf16(u"DATA") gives 24 + 8 = 32,
        // and a 2-byte one also gives 32.
        const uint32_t len = (uint32_t)((24 + value.size() + 7) / 8 * 8);
        PutLE(b, at, type, 4);
        PutLE(b, at + 4, len, 4);
        PutLE(b, at + 16, value.size(), 4);
        PutLE(b, at + 20, 24, 2);
        std::memcpy(&b[at + 24], value.data(), value.size());
        next += len;
        return at;
    }
    // The flag at 8 marks the attribute non-resident, and the mapping pairs start at 64, written
    // at 32. Five pair bytes give 69, rounded to 72.
    size_t NonResident(uint32_t type, const Bytes& pairs) {
        const size_t at = next;
        const uint32_t len = (uint32_t)((64 + pairs.size() + 7) / 8 * 8);
        PutLE(b, at, type, 4);
        PutLE(b, at + 4, len, 4);
        b[at + 8] = 1;
        PutLE(b, at + 32, 64, 2);
        std::memcpy(&b[at + 64], pairs.data(), pairs.size());
        next += len;
        return at;
    }
    // The 0xFFFFFFFF type ends the list; rows that skip End test a walk that runs to the buffer
    // end.
    void End() { PutLE(b, next, 0xFFFFFFFF, 4); }
};

// The output is little-endian UTF-16, low byte first, with no terminator.
Bytes Utf16(const std::u16string& s) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(c & 0xFF);
        out.push_back(c >> 8);
    }
    return out;
}

// The name length in characters goes at 64 and the name starts at 66; every other header byte is
// zero.
Bytes FileNameValue(const std::u16string& name) {
    Bytes v(66, 0);
    v[64] = (uint8_t)name.size();
    Bytes n = Utf16(name);
    v.insert(v.end(), n.begin(), n.end());
    return v;
}

TEST(NtfsAttributes, WalkAndValues) {
    struct Row {
        const char* name;
        void (*build)(Record&);
        uint32_t type;
        const char* file_name;
        int64_t result;
        const char* label;
    } rows[] = {
        {"volume_name", [](Record& r) { r.Resident(0x10, Bytes(48, 1)); r.Resident(0x60, Utf16(u"DATA")); r.End(); },
         0x60, nullptr, 1, "DATA"},
        {"volume_name_wide_char", [](Record& r) { r.Resident(0x60, Utf16(u"AB\u20ACCD")); r.End(); }, 0x60, nullptr,
         1, "AB"},
        {"volume_name_latin1", [](Record& r) { r.Resident(0x60, Utf16(u"\u00E9t\u00E9")); r.End(); }, 0x60, nullptr,
         1, "\xC3\xA9t\xC3\xA9"},
        {"volume_name_long",
         [](Record& r) { r.Resident(0x60, Utf16(std::u16string(120, u'Z'))); r.End(); }, 0x60, nullptr, 1,
         "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"},
        {"no_volume_name", [](Record& r) { r.Resident(0x10, Bytes(48, 1)); r.End(); }, 0x60, nullptr, 0, ""},
        {"index_root", [](Record& r) { Bytes v(32, 0); v[8] = 0x00; v[9] = 0x10; r.Resident(0x90, v); r.End(); },
         0x90, nullptr, 4096, ""},
        {"file_name_match", [](Record& r) { r.Resident(0x30, FileNameValue(u"hello.txt")); r.End(); }, 0x30,
         "hello.txt", 1, ""},
        {"file_name_other", [](Record& r) { r.Resident(0x30, FileNameValue(u"hello.txt")); r.End(); }, 0x30, "other",
         2, ""},
        {"data_lcn", [](Record& r) { r.NonResident(0x80, {0x21, 0x10, 0x34, 0x12, 0}); r.End(); }, 0x80, nullptr,
         0x1234, ""},
        {"data_lcn_negative", [](Record& r) { r.NonResident(0x80, {0x11, 0x10, 0xFB, 0}); r.End(); }, 0x80, nullptr,
         0, ""},
        {"data_sparse", [](Record& r) { r.NonResident(0x80, {0x01, 0x10, 0}); r.End(); }, 0x80, nullptr, 0, ""},
        {"data_lcn_past_attribute",
         [](Record& r) {
             size_t at = r.NonResident(0x80, {0x81, 0x10});
             PutLE(r.b, at + 4, 72, 4);   // the 8-byte LCN would run past the attribute
             r.End();
         },
         0x80, nullptr, 0, ""},
        {"attr_len_short", [](Record& r) { size_t at = r.Resident(0x60, Utf16(u"X")); PutLE(r.b, at + 4, 16, 4); },
         0x60, nullptr, 2, ""},
        {"attr_len_odd", [](Record& r) { size_t at = r.Resident(0x60, Utf16(u"X")); PutLE(r.b, at + 4, 36, 4); },
         0x60, nullptr, 2, ""},
        {"value_past_attribute",
         [](Record& r) { size_t at = r.Resident(0x60, Utf16(u"X")); PutLE(r.b, at + 16, 400, 4); }, 0x60, nullptr,
         2, ""},
        {"value_offset_odd",
         [](Record& r) { size_t at = r.Resident(0x60, Utf16(u"X")); PutLE(r.b, at + 20, 26, 2); }, 0x60, nullptr,
         2, ""},
        {"not_a_record", [](Record& r) { r.b[0] = 'B'; }, 0x60, nullptr, 2, ""},
        {"attrs_offset_low", [](Record& r) { PutLE(r.b, 20, 40, 2); }, 0x60, nullptr, 2, ""},
        {"attrs_offset_odd", [](Record& r) { PutLE(r.b, 20, 60, 2); }, 0x60, nullptr, 2, ""},
        {"attrs_offset_past_end", [](Record& r) { PutLE(r.b, 20, 1024, 2); }, 0x60, nullptr, 2, ""},
    };
    // By these rows: a volume name gives 1 and fills the label, and a missing attribute gives 0.
    // Any damaged header or offset gives 2. The index root gives the 0x1000 stored at 8-9. Header
    // 0x21 gives the 2-byte LCN 0x1234; 0xFB (−5) and a sparse run give 0. A file name gives 1 on
    // a match and 2 otherwise.
    for (const auto& r : rows) {
        Record rec;
        r.build(rec);
        partition_record p = Part(0, 0);
        EXPECT_EQ(ntfs_mft_record_get_attr(rec.b.data(), r.type, &p, rec.b.data() + rec.b.size(), 2, r.file_name),
                  r.result)
            << r.name;
        EXPECT_STREQ(p.fs_label, r.label) << r.name;
    }
}

// Every cut of a record with a label: never a read past the cut.
TEST(NtfsAttributes, TruncatedRecords) {
    // Worked sizes: the list runs 56 + 72 + 104 + 72 + 40 = 344 bytes, and the end marker is at
    // 344-347. So cuts up to 400 cover every attribute boundary and the marker.
    Record rec;
    rec.Resident(0x10, Bytes(48, 1));
    rec.Resident(0x30, FileNameValue(u"name"));
    rec.NonResident(0x80, {0x21, 0x10, 0x34, 0x12, 0});
    rec.Resident(0x60, Utf16(u"LABEL"));
    rec.End();
    for (size_t cut = 0; cut <= 400; cut++) {
        Bytes part(rec.b.begin(), rec.b.begin() + cut);   // exactly cut bytes, for the sanitizers
        partition_record p = Part(0, 0);
        // There are no expectations: the loop only exercises every cut under the sanitizers, and p
        // is reused across types.
        for (uint32_t type : {0x30u, 0x60u, 0x80u, 0x90u})
            ntfs_mft_record_get_attr(part.data(), type, &p, part.data() + part.size(), 2, "name");
    }
    // A list that runs to the end of the buffer without its end marker is damaged.
    Record open;
    open.Resident(0x10, Bytes(48, 1));
    partition_record p = Part(0, 0);
    // The end pointer is open.next, which is 56 + 72 = 128. It falls just after the only
    // attribute, where no end marker was written.
    EXPECT_EQ(ntfs_mft_record_get_attr(open.b.data(), 0x60, &p, open.b.data() + open.next, 0, nullptr), 2);
}

// Found by fuzzing: a non-resident $DATA header of 24 bytes whose buffer ends
// before its mapping-pairs offset (bytes 32-33) must not be read past the end.
TEST(NtfsAttributes, ShortNonResidentAttributeAtBufferEnd) {
    // The mapping-pairs offset sits at 32-33, so 34 bytes are needed. Tails 25, 30 and 33 must
    // give 2, and 34 and 40 read an offset of 0 and give 0.
    for (size_t tail : {25u, 30u, 33u, 34u, 40u}) {
        Bytes attr(tail, 0);
        PutLE(attr, 0, 0x80, 4);
        PutLE(attr, 4, 24, 4);
        attr[8] = 1;
        partition_record p = Part(0, 0);
        const int64_t got = ntfs_get_attr(attr.data(), 0x80, &p, attr.data() + attr.size(), 2, nullptr);
        EXPECT_EQ(got, tail < 34 ? 2 : 0) << tail;
    }
}

// Found by fuzzing: a resident $FILE_NAME with a short value whose buffer ends
// before the name-length byte (value + 64) must not be read past the end.
TEST(NtfsAttributes, ShortFileNameValueAtBufferEnd) {
    // With the value at 8, the name-length byte is at 72. So 35, 40 and 72 end before it, and 74
    // holds it; every tail expects 2.
    for (size_t tail : {35u, 40u, 72u, 74u}) {
        Bytes attr(tail, 0);
        PutLE(attr, 0, 0x30, 4);
        PutLE(attr, 4, 24, 4);
        PutLE(attr, 20, 8, 2);   // value at 8, 0 bytes long
        krtest::GuardedBytes guarded(attr);
        partition_record p = Part(0, 0);
        EXPECT_EQ(ntfs_get_attr(guarded.data(), 0x30, &p, guarded.end(), 2, "x"), 2) << tail;
    }
}

// The record walk of the label read: a record claiming a huge allocated size, or
// one below the minimum, ends the walk.
TEST(NtfsLabel, RecordWalkBounds) {
    // MFT cluster 4 times 8 × 512 bytes puts the MFT at 16,384, the 4 * 4096 used below. Record 3
    // holds the name.
    Bytes bs = MakeNtfs(2000);
    struct Row {
        uint32_t first_allocated;
        int result;
        const char* label;
    } rows[] = {{1024, 1, "VOL"}, {2048, 1, "VOL"}, {4096, 0, ""}, {0xFFFFFFF8, 0, ""}, {40, 0, ""}};
    for (const Row& r : rows) {
        Bytes image(64 * 1024, 0);
        for (int i = 0; i < 4; i++) {
            Record rec;
            if (i == 3) rec.Resident(0x60, Utf16(u"VOL"));
            rec.End();
            // Only record 0's allocated size changes. 1024 and 2048 still reach record 3, while
            // 4096, 0xFFFFFFF8 and 40 end the walk with 0 and no label.
            if (i == 0) PutLE(rec.b, 28, r.first_allocated, 4);
            std::memcpy(&image[4 * 4096 + 1024 * i], rec.b.data(), 1024);
        }
        MemDisk disk(image, 512);
        partition_record p = Part(0, 0);
        EXPECT_EQ(ntfs_read_volume_label(disk.disk, &p, bs.data(), NTFS_AT_VOLUME_NAME, 0), r.result)
            << r.first_allocated;
        EXPECT_STREQ(p.fs_label, r.label);
    }
}

// ---------------------------------------------------------------- sweeps

TEST(NtfsSweep, TruncatedAndDamagedVolumes) {
    ASSERT_TRUE(krtest::HaveProgram("mkntfs")) << "ntfs-3g missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_EQ(krtest::RunFixture("fs_ntfs.sh", {img, "4", "512", "SWEEP"}), 0);
    const Bytes whole = krtest::ReadFileBytes(img);
    const Bytes base(whole.begin(), whole.begin() + 64 * 1024);   // boot sector and MFT start
    const std::string info = ReadText(img + ".info");
    // ntfsinfo gives the MFT position as a cluster number, so it is multiplied by the cluster size
    // to get a byte offset.
    const size_t mft = std::stoul(ToolText(info, "LCN of Data Attribute for FILE_MFT: (\\d+)")) *
                       std::stoul(ToolText(info, "Cluster Size: (\\d+)"));
    ASSERT_EQ(std::memcmp(&base[mft], "FILE", 4), 0);
    // The cut sweep runs up to 512 bytes past the first four MFT records, where the label read
    // works.
    const size_t hot = mft + 4 * 1024;
    // A step of 211 bytes lands cuts at many offsets inside sectors and records. Results are not
    // checked, only that the calls run.
    for (size_t len = 0; len <= hot + 512; len += 211) {
        MemDisk disk(Bytes(base.begin(), base.begin() + len), 512);
        // The partition claims the whole image while the disk holds only len bytes, so reads past
        // the cut must fail cleanly.
        partition_record p = Part(0, whole.size());
        check_NTFS(disk.disk, &p, 2, 1);
    }
    // A fixed seed makes every round the same on each run.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; round++) {
        Bytes bad(base);
        // Worked: 4608 / 100 gives 46 random bytes per round. The first 512 positions hit the boot
        // sector, and the other 4096 map onto the MFT start.
        for (size_t i = 0; i < (512 + 4096) / 100; i++) {
            const size_t at = rng() % (512 + 4096);
            bad[at < 512 ? at : mft + at - 512] = rng() & 0xFF;
        }
        MemDisk disk(bad, 512);
        partition_record p = Part(0, whole.size());
        check_NTFS(disk.disk, &p, 0, 0);
        // The damaged first sector is also given to recover_NTFS as if found at the last sector of
        // the volume.
        partition_record q = Part(whole.size() - 512, 0);
        recover_NTFS(disk.disk, bad.data(), &q, 0, 0, 1);
    }
}

}  // namespace
