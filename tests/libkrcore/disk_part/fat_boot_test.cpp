// FAT boot-sector detector: real mkfs.fat volumes checked against what
// fsck.fat and minfo report, the validation rules one by one on hand-made
// sectors, labels, recovery of found and backup sectors, the predicates, and
// truncation / damage sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::LoadPrefix, krtest::MemDisk, krtest::Part, krtest::ReadText, krtest::ToolNumber;

// Tests the FAT boot-sector detector from several sides. Volumes that mkfs.fat builds through the
// fs_fat.sh fixture must give the variant, size, label, cluster count and recovered MBR type that
// fsck.fat and minfo report, and the image must stay byte-for-byte unchanged. MakeFat and Fat32Of
// build hand-made sectors, and the FatRules table edits their fields one at a time so that each
// validation rule is hit at its edge. Further tests cover boot-sector and root-directory labels,
// recovery from found and backup sectors, the OS/2 boot manager check and the partition
// predicates. A final sweep feeds truncated and randomly damaged inputs that only have to be
// handled without a crash or hang.
void Put16(Bytes& b, size_t at, uint32_t v) { krtest::PutLE(b, at, v, 2); }
void Put32(Bytes& b, size_t at, uint32_t v) { krtest::PutLE(b, at, v, 4); }

// A FAT boot sector with the fields the rules read. Defaults: a valid FAT16 of
// 8167 clusters (the layout mkfs.fat gives 16 MiB with 4 sectors per cluster).
struct FatFields {
    // spc, fats and media are written into single bytes, so only their low eight bits reach the
    // sector.
    uint32_t bps = 512, spc = 4, reserved = 1, fats = 2, root = 512, sectors16 = 32768, media = 0xF8;
    // fat16 also picks the layout. MakeFat writes the FAT32 extension (fat32, version,
    // root_cluster, and the name at 82) only when fat16 is 0; otherwise the name goes at 54.
    uint32_t fat16 = 32, total32 = 0, fat32 = 0, root_cluster = 0, version = 0;
    // Bytes 0 and 2 of the sector. The rule rows show EB..90 and E9 accepted, and EB without 90
    // rejected.
    uint8_t jump0 = 0xEB, jump2 = 0x90;
    const char* name = "FAT16   ";
};

// Fills a zero image of size bytes with the fields at their boot-sector offsets and puts 55 AA at
// 510. size must be at least 512, because bytes 510 and 511 are written unconditionally.
Bytes MakeFat(const FatFields& f, size_t size = 2048) {
    Bytes b(size, 0);
    b[0] = f.jump0;
    b[1] = 0x3C;
    b[2] = f.jump2;
    Put16(b, 11, f.bps);
    b[13] = f.spc;
    Put16(b, 14, f.reserved);
    b[16] = f.fats;
    Put16(b, 17, f.root);
    Put16(b, 19, f.sectors16);
    b[21] = f.media;
    Put16(b, 22, f.fat16);
    // Sectors per track (63) and heads (255) are fixed, since FatFields has no field for them.
    Put16(b, 24, 63);
    Put16(b, 26, 255);
    Put32(b, 32, f.total32);
    if (f.fat16 == 0) {
        Put32(b, 36, f.fat32);
        Put16(b, 42, f.version);
        Put32(b, 44, f.root_cluster);
        std::memcpy(&b[82], f.name, 8);
    } else {
        std::memcpy(&b[54], f.name, 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A FAT32 of exactly n clusters (spc 1, 32 reserved sectors, two FATs of the
// smallest length the count needs).
FatFields Fat32Of(uint32_t n) {
    FatFields f;
    f.spc = 1;
    f.reserved = 32;
    f.root = 0;
    f.sectors16 = 0;
    f.fat16 = 0;
    // The FAT length in sectors is (n + 129) four-byte entries over 512-byte sectors, plus one,
    // which covers the n + 2 entries the count needs. For n = 70000 that is 280516 / 512 = 547,
    // plus 1 = 548.
    f.fat32 = static_cast<uint32_t>(((uint64_t)n + 128 + 1) * 4 / 512 + 1);
    // With root 0 and spc 1, every sector after the reserved area and the two FATs is a cluster,
    // so the count is exactly n. Fat32Of(70000) totals 32 + 1096 + 70000 = 71128 sectors.
    f.total32 = f.reserved + 2 * f.fat32 + n;
    f.root_cluster = 2;
    f.name = "FAT32   ";
    return f;
}

// ---------------------------------------------------------------- real volumes

struct ImageRow {
    const char* name;
    // kib is the whole image size and offset is the volume start in sectors of ss bytes. bits is
    // the width asked of the fixture; the checks themselves take the width from fsck.fat.
    uint32_t kib, bits, spc, offset, ss;
    const char* label;
};

// Names a failing parameter by its row name instead of a byte dump.
void PrintTo(const ImageRow& row, std::ostream* os) { *os << row.name; }

class FatImage : public ::testing::TestWithParam<ImageRow> {};

TEST_P(FatImage, CheckAndRecoverMatchTools) {
    const ImageRow& r = GetParam();
    // Without these tools the test fails rather than being skipped.
    ASSERT_TRUE(krtest::HaveProgram("mkfs.fat") && krtest::HaveProgram("fsck.fat") && krtest::HaveProgram("minfo")) << "dosfstools / mtools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("fat.img");
    // The fixture gets the image path, size, FAT width, cluster size, start sector, label, a file
    // size of 0 and the sector size. It leaves the tool reports beside the image as .fsck and
    // .minfo.
    ASSERT_EQ(krtest::RunFixture("fs_fat.sh", {img, std::to_string(r.kib), std::to_string(r.bits),
                                               std::to_string(r.spc), std::to_string(r.offset), r.label, "0",
                                               std::to_string(r.ss)}),
              0);
    const std::string fsck = ReadText(img + ".fsck");
    const std::string minfo = ReadText(img + ".minfo");
    const uint64_t bits = ToolNumber(fsck, R"((\d+) bit entries)");
    const uint64_t bps = ToolNumber(fsck, R"((\d+) bytes per logical sector)");
    const uint64_t total = ToolNumber(fsck, R"((\d+) sectors total)");
    const uint64_t clusters = ToolNumber(fsck, R"((\d+) data clusters)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(minfo, m, std::regex("disk label=\"([^\"]*)\"")));
    std::string label = m[1].str();
    // Trims minfo's trailing spaces. For an empty or all-space label, find_last_not_of gives npos
    // and npos + 1 wraps to 0, so the whole string is erased and the "" row compares against an
    // empty fs_label.
    label.erase(label.find_last_not_of(' ') + 1);
    // The digest is taken before any detector runs; the last check compares against it.
    const uint64_t digest = krtest::FileDigest(img);

    // Only the first 16 MiB are loaded, which holds every boot sector here, since the largest
    // start is 2048 * 512 bytes.
    const Bytes bytes = LoadPrefix(img, 16u << 20);
    MemDisk disk(bytes, r.ss);
    // The start counts sectors of the disk's own size, so the 4096-byte rows use 4096-byte units.
    const uint64_t offset = (uint64_t)r.offset * r.ss;
    const uint64_t volume = (uint64_t)r.kib * 1024 - offset;

    partition_record p = Part(offset, volume);
    // check_FAT reads the boot sector from the disk at p's offset. fat_boot_read and recover_FAT
    // below are handed the bytes directly.
    ASSERT_EQ(check_FAT(disk.disk, &p, 0), 0);
    const int kind = bits == 12 ? UP_FAT12 : bits == 16 ? UP_FAT16 : UP_FAT32;
    EXPECT_EQ(p.upart_type, (uint32_t)kind);
    EXPECT_STREQ(p.info_text, bits == 12 ? "FAT12" : bits == 16 ? "FAT16" : "FAT32");
    // part_size must become the volume's own size, fsck's sector total times its logical sector
    // size, whatever length Part was given.
    EXPECT_EQ(p.part_size, total * bps);
    EXPECT_EQ(label, p.fs_label);

    fat_boot_fields f;
    fat_geometry g;
    fat_boot_read(&bytes[offset], &f);
    EXPECT_EQ(fat_geometry_compute(&f, &g), 0);
    EXPECT_EQ(g.no_of_cluster, clusters);
    EXPECT_EQ(g.sectors, total);

    // A size of 0 means recover_FAT has to take the size from the sector alone.
    partition_record q = Part(offset, 0);
    ASSERT_EQ(recover_FAT(disk.disk, &bytes[offset], &q, 0, 0, 0), 0);
    EXPECT_EQ(q.part_offset, offset);
    EXPECT_EQ(q.part_size, total * bps);
    // The boot sector is the volume's first sector, so boot_offset is 0. boot_size is one 512-byte
    // sector even on the 4096-byte-sector rows.
    EXPECT_EQ(q.boot_size, 512u);
    EXPECT_EQ(q.boot_offset, 0u);
    EXPECT_EQ(label, q.fs_label);
    const uint32_t mbr = q.part_type_mbr;
    if (kind == UP_FAT12) {
        EXPECT_EQ(mbr, 0x01u);
    } else if (kind == UP_FAT16) {
        ASSERT_LT(total, 65536u);   // mkfs.fat keeps such a count in the 16-bit field
        EXPECT_EQ(mbr, 0x04u);
    }
    if (kind == UP_FAT32) {
        EXPECT_EQ(mbr, 0x0Bu);
        // Only the row labelled EFI selects the EFI system GUID; every other FAT32 row expects
        // basic data.
        EXPECT_EQ(0, std::memcmp(q.part_type_guid, label == "EFI" ? FS_GUID_EFI_SYSTEM : FS_GUID_BASIC_DATA, 16));
    }
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

// The rows cover FAT12 and FAT16 at one and four sectors per cluster, starts at 0, 63 and 2048
// sectors, 4096-byte sectors for FAT16 and FAT32, and an EFI-labelled FAT32.
INSTANTIATE_TEST_SUITE_P(
    Mkfs, FatImage,
    ::testing::Values(ImageRow{"fat12_s1", 1024, 12, 1, 0, 512, "FLOPPY"},
                      ImageRow{"fat12_s4_off63", 4096, 12, 4, 63, 512, ""},
                      ImageRow{"fat16_s4", 16384, 16, 4, 0, 512, "MYLABEL"},
                      ImageRow{"fat16_s1_off2048", 21504, 16, 1, 2048, 512, "DATA16"},
                      ImageRow{"fat16_ss4096", 20480, 16, 1, 0, 4096, "BIGSECT"},
                      ImageRow{"fat32_s1_off2048", 40960, 32, 1, 2048, 512, "BIG VOL"},
                      ImageRow{"fat32_s2_efi", 73728, 32, 2, 0, 512, "EFI"},
                      ImageRow{"fat32_s1_ss4096", 286720, 32, 1, 0, 4096, "SECT4K"}),
    [](const ::testing::TestParamInfo<ImageRow>& i) { return std::string(i.param.name); });

// The backup boot sector (sector 6) of a FAT32 volume names the volume start,
// and the label is looked up in the root cluster of that volume, not 3072 bytes on.
TEST(FatBootBackup, RecoversVolumeFromBackupSector) {
    ASSERT_TRUE(krtest::HaveProgram("mkfs.fat") && krtest::HaveProgram("minfo")) << "dosfstools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_EQ(krtest::RunFixture("fs_fat.sh", {img, "40960", "32", "1", "2048", "ROOTLBL"}), 0);
    const uint64_t total = ToolNumber(ReadText(img + ".fsck"), R"((\d+) sectors total)");
    Bytes bytes = LoadPrefix(img, 8u << 20);
    const uint64_t start = 2048 * 512;
    // The test works on a copy of sector 6 (byte 3072 of the volume), so the label edit below
    // leaves the image's own backup untouched.
    Bytes backup(&bytes[start + 3072], &bytes[start + 3072] + 512);
    std::memcpy(&backup[71], "BOOTSECTOR ", 11);   // differs from the root-directory label
    MemDisk disk(bytes, 512);
    // p's offset is where the backup lies. With the last argument 1, the start moves back 3072
    // bytes: 1048576 + 3072 − 3072 = 1048576.
    partition_record p = Part(start + 3072, 0);
    ASSERT_EQ(recover_FAT(disk.disk, backup.data(), &p, 0, 0, 1), 0);
    EXPECT_EQ(p.part_offset, start);
    EXPECT_EQ(p.boot_offset, 3072u);
    EXPECT_STREQ(p.fs_label, "ROOTLBL");
    EXPECT_EQ(p.part_size, total * 512);
}

TEST(FatBootBackup, BackupFoundAtByte10000) {
    // The disk holds only zeros, so the expected start comes from the given offset: 10000 − 3072 =
    // 6928.
    Bytes bs = MakeFat(Fat32Of(70000), 512);
    Bytes image(64 * 1024, 0);
    MemDisk disk(image, 512);
    partition_record p = Part(10000, 0);
    ASSERT_EQ(recover_FAT(disk.disk, bs.data(), &p, 0, 0, 1), 0);
    EXPECT_EQ(p.part_offset, 6928u);
    EXPECT_EQ(p.boot_offset, 3072u);
    // A backup can never lie in the first 3072 bytes of the disk.
    partition_record q = Part(1000, 0);
    EXPECT_EQ(recover_FAT(disk.disk, bs.data(), &q, 0, 0, 1), 1);
}

// The MBR type a recovered volume gets: FAT16 with a 16-bit sector count is
// 0x04; otherwise FAT16 and FAT32 take their LBA types (0x0E, 0x0C) only when
// the volume ends past cylinder 1024.
TEST(FatRecover, MbrTypeByVariantAndEndCylinder) {
    FatFields fat12;
    // 2880 sectors with 9-sector FATs and 224 root entries leave 2880 − 1 − 18 − 14 = 2847
    // clusters, a FAT12.
    fat12.spc = 1, fat12.sectors16 = 2880, fat12.fat16 = 9, fat12.root = 224, fat12.name = "FAT12   ";
    FatFields fat16small;   // the default: 32768 sectors in the 16-bit count
    FatFields fat16big;
    // The same 32768 sectors, but in the 32-bit count. This is what separates the 0x06 and 0x0E
    // rows from the 0x04 row.
    fat16big.sectors16 = 0, fat16big.total32 = 32768;
    const FatFields fat32 = Fat32Of(70000);
    struct Row {
        const char* what;
        FatFields fields;
        uint32_t last_cylinder;
        uint32_t mbr;
    } rows[] = {
        {"fat12", fat12, 1025, 0x01},
        {"fat16 count16, past 1024", fat16small, 1025, 0x04},
        {"fat16 count32, ends in 1024", fat16big, 1024, 0x06},
        {"fat16 count32, ends in 1025", fat16big, 1025, 0x0E},
        {"fat32 ends in 1024", fat32, 1024, 0x0B},
        {"fat32 ends in 1025", fat32, 1025, 0x0C},
    };
    MemDisk disk(Bytes(8192, 0), 512);
    // Two heads of 64 sectors make one cylinder 2 * 64 * 512 = 65536 bytes, the unit the rows'
    // last cylinders use.
    disk->head_count = 2;
    disk->sectors_per_track = 64;
    const uint64_t cylinder = 2 * 64 * 512;
    for (const Row& r : rows) {
        const Bytes bs = MakeFat(r.fields, 512);
        const uint64_t sectors = r.fields.sectors16 ? r.fields.sectors16 : r.fields.total32;
        // The volume's last byte lies in the middle of the row's cylinder.
        partition_record p = Part(r.last_cylinder * cylinder + cylinder / 2 + 1 - sectors * 512, 0);
        ASSERT_EQ(recover_FAT(disk.disk, bs.data(), &p, 0, 0, 0), 0) << r.what;
        // This checks the placement itself, so a wrong row fails here rather than as a wrong type.
        // Example: fat16big with 32768 sectors (16777216 bytes) in row 1024 starts at 1024 * 65536
        // + 32769 − 16777216 = 50364417. Its last byte is 67141632, which is in cylinder 1024.
        ASSERT_EQ(offset_to_cylinder(disk.disk, p.part_offset + p.part_size - 1), r.last_cylinder) << r.what;
        EXPECT_EQ(p.part_type_mbr, r.mbr) << r.what;
    }
}

// ---------------------------------------------------------------- rule table

struct RuleRow {
    const char* name;
    void (*edit)(FatFields&);
    int result;
    uint32_t upart;          // expected upart_type afterwards (0: untouched)
    uint64_t part_size = 0;  // partition size given to the test (0: none)
    // Sector size of the test disk; bps_4096_on_512_disk is rejected against this 512.
    uint32_t disk_ss = 512;
};

void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }

class FatRules : public ::testing::TestWithParam<RuleRow> {};

TEST_P(FatRules, AppliesRule) {
    const RuleRow& r = GetParam();
    FatFields f;
    r.edit(f);
    Bytes bs = MakeFat(f);
    MemDisk disk(Bytes(8192, 0), r.disk_ss);
    partition_record p = Part(0, r.part_size);
    EXPECT_EQ(test_FAT(disk.disk, bs.data(), &p, 2, 1), r.result);
    // A row that fails with upart set (fat_too_short, the FAT12 and FAT32 short rows) is rejected
    // after the variant was chosen. A row that fails with 0 is rejected before.
    EXPECT_EQ(p.upart_type, r.upart);
}

// The default gives 32768 − 1 − 64 − 32 = 32671 data sectors, or 8167 clusters of 4, which need
// (8167 + 2) * 2 = 16338 bytes, 32 FAT sectors. With 31 sectors the count becomes 8168 and 31 *
// 512 = 15872 bytes are too few. Likewise 9 FAT12 sectors (4608 bytes) hold 2847 clusters needing
// 4273.5 bytes, while 8 sectors (4096 bytes) cannot hold 2849. For FAT32, 547 sectors hold 70002
// clusters (280016 ≤ 280064 bytes), while 546 cannot hold 70004.
INSTANTIATE_TEST_SUITE_P(
    Rules, FatRules,
    ::testing::Values(
        RuleRow{"valid_fat16", [](FatFields&) {}, 0, UP_FAT16},
        RuleRow{"bad_signature", [](FatFields& f) { f.jump0 = 0x00; }, 1, 0},
        RuleRow{"jump_without_nop", [](FatFields& f) { f.jump2 = 0x00; }, 1, 0},
        RuleRow{"near_jump", [](FatFields& f) { f.jump0 = 0xE9; f.jump2 = 0x00; }, 0, UP_FAT16},
        RuleRow{"three_sectors_per_cluster", [](FatFields& f) { f.spc = 3; }, 1, 0},
        RuleRow{"zero_sectors_per_cluster", [](FatFields& f) { f.spc = 0; }, 1, 0},
        RuleRow{"three_fats", [](FatFields& f) { f.fats = 3; }, 1, 0},
        RuleRow{"one_fat", [](FatFields& f) { f.fats = 1; }, 0, UP_FAT16},
        RuleRow{"media_e0", [](FatFields& f) { f.media = 0xE0; }, 1, 0},
        RuleRow{"media_f0", [](FatFields& f) { f.media = 0xF0; }, 0, UP_FAT16},
        RuleRow{"bps_4096_on_512_disk", [](FatFields& f) { f.bps = 4096; }, 1, 0},
        RuleRow{"bps_zero", [](FatFields& f) { f.bps = 0; }, 1, 0},
        RuleRow{"root_entries_zero", [](FatFields& f) { f.root = 0; }, 1, 0},
        RuleRow{"root_entries_not_16n", [](FatFields& f) { f.root = 500; }, 1, 0},
        RuleRow{"fat_too_short", [](FatFields& f) { f.fat16 = 31; }, 1, UP_FAT16},
        // The FAT-length rule of the other two variants, at its edge (the
        // cluster count grows by what the shorter FATs free).
        RuleRow{"fat12_fat_long_enough",
                [](FatFields& f) { f.spc = 1; f.sectors16 = 2880; f.fat16 = 9; f.root = 224; }, 0, UP_FAT12},
        RuleRow{"fat12_fat_too_short",
                [](FatFields& f) { f.spc = 1; f.sectors16 = 2880; f.fat16 = 8; f.root = 224; }, 1, UP_FAT12},
        RuleRow{"fat32_fat_long_enough", [](FatFields& f) { f = Fat32Of(70000); f.fat32 = 547; }, 0, UP_FAT32},
        RuleRow{"fat32_fat_too_short", [](FatFields& f) { f = Fat32Of(70000); f.fat32 = 546; }, 1, UP_FAT32},
        RuleRow{"partition_smaller", [](FatFields&) {}, 1, UP_FAT16, 32767ull * 512},
        RuleRow{"partition_larger", [](FatFields&) {}, 0, UP_FAT16, 40000ull * 512},
        RuleRow{"fat12_count16_zero",
                [](FatFields& f) { f.spc = 1; f.sectors16 = 0; f.total32 = 2880; f.fat16 = 9; f.root = 224;
                                   // The other FAT12 rows keep the default "FAT16" name and still
                                   // come out as FAT12, so the name does not decide the variant.
                                   f.name = "FAT12   "; },
                0, UP_FAT12},
        RuleRow{"fat12_fat_over_256",
                [](FatFields& f) { f.spc = 1; f.sectors16 = 2880; f.fat16 = 300; f.root = 224; }, 1, 0},
        RuleRow{"fat32_version_1_0", [](FatFields& f) { f = Fat32Of(70000); f.version = 0x0001; }, 0, UP_FAT32},
        RuleRow{"fat32_root_cluster_1", [](FatFields& f) { f = Fat32Of(70000); f.root_cluster = 1; }, 1, 0},
        RuleRow{"fat32_root_cluster_past_end", [](FatFields& f) { f = Fat32Of(70000); f.root_cluster = 70002; },
                1, 0},
        RuleRow{"fat32_root_cluster_last", [](FatFields& f) { f = Fat32Of(70000); f.root_cluster = 70001; }, 0,
                UP_FAT32},
        RuleRow{"fat32_count16_set", [](FatFields& f) { f = Fat32Of(70000); f.sectors16 = 100; }, 1, 0},
        // Reserved 32, two FATs of 8,388,607 sectors in a volume of 1,000,000:
        // the data area starts past the end and the cluster count wraps.
        RuleRow{"fat32_data_past_end",
                [](FatFields& f) { f = Fat32Of(70000); f.total32 = 1000000; f.fat32 = 8388607; }, 1, 0},
        // More clusters than 28-bit entries can address.
        RuleRow{"fat32_too_many_clusters",
                [](FatFields& f) { f = Fat32Of(70000); f.total32 = 0xFFFFFFFF; f.fat32 = 33600000; }, 1, 0},
        RuleRow{"cluster_4084_is_fat12",
                [](FatFields& f) { f.spc = 1; f.fat16 = 12; f.sectors16 = 1 + 24 + 32 + 4084; }, 0, UP_FAT12},
        RuleRow{"cluster_4085_is_fat16",
                [](FatFields& f) { f.spc = 1; f.fat16 = 17; f.sectors16 = 1 + 34 + 32 + 4085; }, 0, UP_FAT16},
        RuleRow{"cluster_65524_is_fat16",
                [](FatFields& f) { f.spc = 1; f.fat16 = 257; f.sectors16 = 0; f.total32 = 1 + 514 + 32 + 65524; },
                0, UP_FAT16},
        RuleRow{"cluster_65525_is_fat32", [](FatFields& f) { f = Fat32Of(65525); }, 0, UP_FAT32}),
    [](const ::testing::TestParamInfo<RuleRow>& i) { return std::string(i.param.name); });

// The table's boundary rows use 1 reserved sector, two FATs, 32 root sectors and N clusters. This
// puts 4084 and 4085 on either side of the FAT12/FAT16 limit, and 65524 and 65525 on either side
// of FAT16/FAT32.
TEST(FatRules, GeometryOfBoundaryRows) {
    // The cluster counts the boundary rows rely on, from the definition.
    FatFields f = Fat32Of(65525);
    Bytes bs = MakeFat(f);
    fat_boot_fields fields;
    fat_geometry g;
    fat_boot_read(bs.data(), &fields);
    EXPECT_EQ(fat_geometry_compute(&fields, &g), 0);
    EXPECT_EQ(g.no_of_cluster, 65525u);
    EXPECT_EQ(g.upart_type, UP_FAT32);
    f.total32 = 1000000;
    f.fat32 = 8388607;
    bs = MakeFat(f);
    fat_boot_read(bs.data(), &fields);
    EXPECT_EQ(fat_geometry_compute(&fields, &g), 1);
    EXPECT_EQ(g.data_past_end, 1);
    // 32 + 2 * 8388607 = 16777246 sectors come before the data in a 1000000-sector volume. 1000000
    // − 16777246 wraps modulo 2^32 to 4279190050, which the geometry still reports alongside
    // data_past_end.
    EXPECT_EQ(g.no_of_cluster, 4279190050u);
}

// ---------------------------------------------------------------- labels

TEST(FatLabels, BootSectorLabelRules) {
    struct Row {
        const char* label;   // 11 bytes
        uint8_t ext_signature;
        const char* expected;
    } rows[] = {
        {"SEVENLT    ", 0x29, "SEVENLT"},
        {"AB\xB0" "CD      ", 0x29, ""},
        {"WHAT?      ", 0x29, ""},
        {"A:B        ", 0x29, ""},
        {"OK LABEL   ", 0x28, ""},
        {"           ", 0x29, ""},
        {"NUL\0HIDDEN ", 0x29, "NUL"},
    };
    MemDisk disk(Bytes(4096, 0), 512);
    // Per row: one byte of 0xB0, '?' or ':' rejects the whole label, all blanks give an empty
    // label, and an embedded NUL ends it early.
    for (const Row& r : rows) {
        Bytes bs = MakeFat(FatFields{});
        // Byte 38 is the extended signature of a FAT12/16 sector and byte 43 starts its 11-byte
        // label. Only 0x29 lets the label count, as the 0x28 row shows.
        bs[38] = r.ext_signature;
        std::memcpy(&bs[43], r.label, 11);
        partition_record p = Part(0, 0);
        // A stale label is preset so each row shows the label being replaced or cleared. The kind
        // is preset because no test_FAT call runs first.
        std::strcpy(p.fs_label, "stale");
        p.upart_type = UP_FAT16;
        EXPECT_EQ(set_FAT_info(disk.disk, bs.data(), &p), 0);
        EXPECT_STREQ(p.fs_label, r.expected) << r.label;
        EXPECT_STREQ(p.info_text, "FAT16");
    }
    partition_record p = Part(0, 0);
    p.upart_type = UP_NTFS;
    // A kind that is not FAT is refused with 1.
    EXPECT_EQ(set_FAT_info(disk.disk, MakeFat(FatFields{}).data(), &p), 1);
}

TEST(FatLabels, InvalidCharacters) {
    EXPECT_EQ(fat_label_is_invalid("GOOD NAME", 11), 0);
    EXPECT_EQ(fat_label_is_invalid("..", 11), 0);
    // Each of these is rejected, including the control byte 0x1F and the high bytes 0x80 and 0xFF.
    for (const char* bad : {"A\"", "A*", "A/", "A:", "A<", "A>", "A?", "A\\", "A|", "A\x1F", "A\x80", "A\xFF"})
        EXPECT_EQ(fat_label_is_invalid(bad, 11), 1) << bad;
    EXPECT_EQ(fat_label_is_invalid("ABC?", 3), 0);   // only max_length bytes count
}

// FAT32: the root directory's label entry wins over the boot sector's; one that
// comes after the end-of-directory entry is not seen.
TEST(FatLabels, Fat32RootDirectoryLabel) {
    FatFields f = Fat32Of(65525);
    Bytes bs = MakeFat(f, 512);
    std::memcpy(&bs[71], "BSLABEL    ", 11);
    // Root cluster 2 with one sector per cluster is the first data sector: (32 + 2 * 513) * 512 =
    // 541696 bytes in.
    const size_t root = (size_t)(f.reserved + 2 * f.fat32) * 512;
    struct Row {
        bool end_first;
        bool deleted_last;   // a deleted label entry after the live one
        const char* expected;
    } rows[] = {{false, false, "ROOTLBL"}, {true, false, "BSLABEL"}, {false, true, "ROOTLBL"}};
    for (const Row& r : rows) {
        Bytes image(root + 4096, 0);
        std::memcpy(image.data(), bs.data(), 512);
        size_t entry = root;
        if (r.end_first) entry += 32;   // slot 0 stays zero: the end of the directory
        // When deleted_last is false, the deleted label sits in the first slot used, before the
        // live one. ROOTLBL still winning then shows that deleted entries are skipped.
        const size_t deleted = r.deleted_last ? entry + 96 : entry;
        if (r.deleted_last) {
            std::memcpy(&image[entry], "FILE    TXT", 11);
            image[entry + 11] = 0x20;
        }
        std::memcpy(&image[deleted], "XOLDLABEL  ", 11);
        // 0xE5 over the first byte marks the entry deleted.
        image[deleted] = 0xE5;
        image[deleted + 11] = 0x08;
        std::memcpy(&image[entry + 32], "LONGNAME   ", 11);
        image[entry + 32 + 11] = 0x0F;   // long-name slot, not a label
        std::memcpy(&image[entry + 64], "ROOTLBL    ", 11);
        // 0x08 alone is the label attribute. The long-name slot's 0x0F also has that bit but must
        // not count.
        image[entry + 64 + 11] = 0x08;
        MemDisk disk(image, 512);
        partition_record p = Part(0, 0);
        // test_FAT runs first so that p holds the FAT32 kind set_FAT_info works from.
        ASSERT_EQ(test_FAT(disk.disk, image.data(), &p, 0, 0), 0);
        ASSERT_EQ(set_FAT_info(disk.disk, image.data(), &p), 0);
        EXPECT_STREQ(p.fs_label, r.expected);
        EXPECT_STREQ(p.info_text, "FAT32");
    }
}

// ---------------------------------------------------------------- OS/2, predicates

TEST(FatOs2, BootManagerSector) {
    Bytes sector(512, 0);
    // Only the name at 54 and the signature are set; every other byte is zero.
    std::memcpy(&sector[54], "FAT     ", 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    MemDisk disk(sector, 512);
    partition_record p = Part(0, 0);
    EXPECT_EQ(check_OS2MB(disk.disk, &p, 1), 0);
    EXPECT_EQ(p.upart_type, (uint32_t)UP_OS2MB);
    partition_record q = Part(0, 0);
    // A preset text shows that os2mb_set_partition clears it.
    std::strcpy(q.info_text, "old");
    EXPECT_EQ(os2mb_set_partition(disk.disk, sector.data(), &q, 0, 1), 0);
    // The size is 255 * 63 sectors = 8225280 bytes, which cannot come from the zero-filled sector.
    EXPECT_EQ(q.part_size, 255u * 63 * 512);
    EXPECT_EQ(q.part_type_mbr, 0x0Au);
    EXPECT_STREQ(q.info_text, "");
    sector[54] = 'X';
    MemDisk other(sector, 512);
    partition_record r = Part(0, 0);
    EXPECT_EQ(check_OS2MB(other.disk, &r, 1), 1);
    // A 100-byte disk is shorter than one sector, and the check returns 1.
    MemDisk empty(Bytes(100, 0), 512);
    EXPECT_EQ(check_OS2MB(empty.disk, &r, 0), 1);
}

TEST(FatPredicates, SchemeTypeAndKind) {
    struct Row {
        const partition_scheme* scheme;
        uint32_t mbr, upart;
        int is12, is16, is32, type_is_fat;
    } rows[] = {
        {&partition_gpt, 0, UP_FAT32, 0, 0, 1, 0},
        {&partition_gpt, 0x0C, 0, 0, 0, 0, 0},
        {&partition_i386, 0x0C, 0, 0, 0, 1, 1},
        {&partition_i386, 0x0B, 0, 0, 0, 1, 1},
        {&partition_i386, 0x1C, 0, 0, 0, 1, 1},
        {&partition_i386, 0x01, 0, 1, 0, 0, 1},
        {&partition_i386, 0x11, 0, 1, 0, 0, 1},
        {&partition_i386, 0x06, 0, 0, 1, 0, 1},
        {&partition_i386, 0x1E, 0, 0, 1, 0, 1},
        {&partition_i386, 0x07, UP_NTFS, 0, 0, 0, 0},
        {&partition_none, 0, UP_FAT12, 1, 0, 0, 0},
        {&partition_none, 0, UP_FAT16, 0, 1, 0, 0},
        {&partition_none, 0x0C, UP_EXFAT, 0, 0, 0, 0},
    };
    // In these rows, i386 takes the MBR type even with upart 0, and 0x07 stays non-FAT. GPT and no
    // scheme go by upart_type alone, so partition_type_is_fat is 1 only on the i386 FAT types.
    for (const Row& r : rows) {
        partition_record p = Part(0, 0, r.scheme);
        p.part_type_mbr = r.mbr;
        p.upart_type = r.upart;
        EXPECT_EQ(partition_is_fat12(&p), r.is12) << r.mbr;
        EXPECT_EQ(partition_is_fat16(&p), r.is16) << r.mbr;
        EXPECT_EQ(partition_is_fat32(&p), r.is32) << r.mbr;
        EXPECT_EQ(partition_is_fat(&p), r.is12 || r.is16 || r.is32) << r.mbr;
        EXPECT_EQ(partition_type_is_fat(&p), r.type_is_fat) << r.mbr;
    }
}

// ---------------------------------------------------------------- sweeps

// Cut short at every 97 bytes, and ~1% of the bytes damaged at random: the
// detectors must neither crash nor hang, whatever they decide.
TEST(FatSweep, TruncatedAndDamagedSectors) {
    // Two hand-made 4096-byte images, FAT16 and FAT32, plus the first MiB of a real FAT32 image
    // when mkfs.fat is present. Without mkfs.fat the sweep runs on the hand-made images only.
    std::vector<Bytes> fixtures = {MakeFat(FatFields{}, 4096), MakeFat(Fat32Of(70000), 4096)};
    if (krtest::HaveProgram("mkfs.fat")) {
        krtest::TempDir dir;
        const std::string img = dir.file("fat.img");
        // The seventh argument is the file size, as in the chain tests, so the real image also
        // carries a 3000-byte file.
        if (krtest::RunFixture("fs_fat.sh", {img, "40960", "32", "1", "0", "SWEEP", "3000"}) == 0)
            fixtures.push_back(LoadPrefix(img, 1u << 20));
    }
    // The fixed seed damages the same bytes on every run, so a crash can be replayed.
    std::mt19937 rng(1234);
    for (const Bytes& base : fixtures) {
        // Lengths go 0, 97, 194 and on, up to the fixture size or 8192. The odd step ends cuts in
        // the middle of sectors and fields.
        for (size_t len = 0; len < base.size() && len < 8192; len += 97) {
            Bytes cut(base.begin(), base.begin() + len);
            MemDisk disk(cut, 512);
            partition_record p = Part(0, 0);
            check_FAT(disk.disk, &p, 2);
            Bytes bs(cut);
            // The buffer for recover_FAT is padded back to 2048 bytes, so only the disk is short
            // and q's size is the cut length.
            bs.resize(2048, 0);
            partition_record q = Part(0, len);
            recover_FAT(disk.disk, bs.data(), &q, 1, 0, 0);
        }
        for (int round = 0; round < 150; round++) {
            Bytes bad(base);
            // About 1% of the image, but every hit lands in the first 4096 bytes. That is 41 hits
            // for a 4096-byte image and 10486 for the 1 MiB one, which damages that region
            // heavily.
            const size_t hits = bad.size() / 100 + 1;
            for (size_t i = 0; i < hits; i++) bad[rng() % std::min<size_t>(bad.size(), 4096)] = rng() & 0xFF;
            MemDisk disk(bad, 512);
            partition_record p = Part(0, bad.size());
            check_FAT(disk.disk, &p, 0);
            // Treated as a backup at sector 6, as in the backup tests, so any start found is 3072
            // − 3072 = 0.
            partition_record q = Part(6 * 512, 0);
            recover_FAT(disk.disk, bad.data(), &q, 0, 0, 1);
            check_OS2MB(disk.disk, &q, 0);
        }
    }
}

}  // namespace
