// btrfs, cramfs, GFS2, ISO9660, HPFS and NetWare detectors: one table of
// hand-made superblocks placed in a partition (Debian ships no mkfs.cramfs), the
// recover_ routines, and truncation / damage sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::MemDisk, krtest::Part, krtest::PutLE;

// Writes the low n bytes of v most significant first, so v = 0x0102 with n = 2 puts 0x01 at `at`
// and 0x02 at `at + 1`. There is no bounds check, so the caller keeps at + n within the buffer.
void PutBE(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b[at + n - 1 - i] = (v >> (8 * i)) & 0xFF;
}
// Copies the characters without a terminator, so the bytes after the text keep whatever they held
// before, which is zero in these images.
void PutText(Bytes& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }

// The 4 MiB image holds the 2 MiB test partition at 1 MiB together with every structure placed up
// to 64 KiB into it.
constexpr uint64_t kPart = 1 << 20;   // every hand-made partition starts 1 MiB in
constexpr size_t kDiskSize = 4 << 20;

// Superblock writers; `at` is the partition start inside the disk image.
void Btrfs(Bytes& d, size_t at, uint64_t own_offset, const std::string& label) {
    // The btrfs superblock sits 64 KiB into the partition. The recover test shows that the 16
    // bytes at 32..47 become part_guid and the size at 209 becomes part_size. The value at 233
    // becomes fs_block_size and boot_size, and a zero there is rejected. own_offset at 48 decides
    // between the plain "btrfs" text and the backup text.
    const size_t sb = at + 65536;
    PutLE(d, sb + 32, 0x1122334455667788ull, 8);
    PutLE(d, sb + 40, 0x99AABBCCDDEEFF00ull, 8);
    PutLE(d, sb + 48, own_offset, 8);
    PutText(d, sb + 64, "_BHRfS_M");
    PutLE(d, sb + 209, 3ull << 30, 8);
    PutLE(d, sb + 233, 4096, 4);
    PutText(d, sb + 299, label);
}
void Cramfs(Bytes& d, size_t at, const std::string& name) {
    // The magic is little-endian at byte 512 and the size at 516 becomes part_size in
    // recover_cramfs. The name at 512 + 48 is shown cut to 16 characters.
    PutLE(d, at + 512, 0x28CD3D45, 4);
    PutLE(d, at + 516, 123456, 4);
    PutText(d, at + 512 + 48, name);
}
void Gfs2(Bytes& d, size_t at) {
    // The magic is big-endian at 64 KiB. The gfs2_wrong_type row alters byte 19, the low byte of
    // the value written at +16, which shows the detector checks that field.
    PutBE(d, at + 65536, 0x01161970, 4);
    PutBE(d, at + 65536 + 16, 100, 4);
}
void Iso(Bytes& d, size_t at, uint32_t blocks, uint32_t blocks_be, const std::string& id) {
    // The volume descriptor is at 32 KiB. A type byte of 2 in place of 1 is rejected. The
    // identifier is space-padded to 32 bytes, and recover trims trailing spaces, so "CDROM " reads
    // back as "CDROM". The block count and block size are each stored twice, little- and
    // big-endian. Counts that differ turn the info into "ISO", and block sizes that differ leave
    // part_size untouched.
    const size_t v = at + 32768;
    d[v] = 1;
    PutText(d, v + 1, "CD001");
    std::memset(&d[v + 40], ' ', 32);
    PutText(d, v + 40, id);
    PutLE(d, v + 80, blocks, 4);
    PutBE(d, v + 84, blocks_be, 4);
    PutLE(d, v + 128, 2048, 2);
    PutBE(d, v + 130, 2048, 2);
}
void Hpfs(Bytes& d, size_t at, uint32_t count16, uint32_t count32) {
    // The 16-bit count at 19 wins when it is non-zero: 4000 × 512 = 2048000. Otherwise the 32-bit
    // count at 32 is used: 1000000 × 512 = 512000000. Both counts are multiplied by the 512 at
    // offset 11. Clearing the 0x55 at 510 makes the sector unrecognised.
    PutText(d, at + 3, "IBM 10.2");
    PutLE(d, at + 11, 512, 2);
    PutLE(d, at + 19, count16, 2);
    PutLE(d, at + 32, count32, 4);
    d[at + 510] = 0x55;
    d[at + 511] = 0xAA;
}
void Netware(Bytes& d, size_t at, int32_t sectors) {
    PutText(d, at + 1, "Nw_PaRtItIoN");
    // The cast keeps the bit pattern, so a negative count can be stored. recover_netware rejects
    // such a count.
    PutLE(d, at + 20, (uint32_t)sectors, 4);
}

// Selects which detector RunCheck calls, so table rows can name a detector as plain data.
enum Check { LINUX, BTRFS, CRAMFS, GFS2, ISO, HPFS, NETWARE };

// Three of the detectors take a third argument, and it is always passed as 1 here. The final -1 is
// reached only for a value outside the enum.
int RunCheck(Check c, disk_record* disk, partition_record* p) {
    switch (c) {
    case LINUX: return check_linux_fs(disk, p, 1);
    case BTRFS: return check_btrfs(disk, p, 1);
    case CRAMFS: return check_cramfs(disk, p, 1);
    case GFS2: return check_GFS2(disk, p);
    case ISO: return check_ISO(disk, p);
    case HPFS: return check_HPFS(disk, p, 1);
    case NETWARE: return check_netware(disk, p);
    }
    return -1;
}

// build draws into a zeroed image. result is the expected return code: 0 when recognised, 1 when
// not. info is compared only when result is 0. part_size_after defaults to the unchanged 2 MiB,
// and only the HPFS rows override it.
struct DetectRow {
    const char* name;
    std::function<void(Bytes&)> build;
    Check check;
    int result;
    uint32_t upart;
    std::string info, label;
    uint64_t part_size_after = 2 << 20;
};

// Lets gtest print a row by its name rather than dumping the struct's bytes.
void PrintTo(const DetectRow& row, std::ostream* os) { *os << row.name; }

class OtherDetectors : public ::testing::TestWithParam<DetectRow> {};

TEST_P(OtherDetectors, NamesThePartition) {
    const DetectRow& r = GetParam();
    Bytes image(kDiskSize, 0);
    r.build(image);
    MemDisk disk(image, 512);
    partition_record p = Part(kPart, 2 << 20);
    // The preset text shows whether a detector wrote info_text. A failed check must leave it as
    // is. The HPFS and NetWare rows expect it unchanged on success as well.
    std::strcpy(p.info_text, "before");
    // RunCheck passes the record to the detector, which sets upart_type, info_text, fs_label and,
    // for HPFS, part_size.
    EXPECT_EQ(RunCheck(r.check, disk.disk, &p), r.result);
    EXPECT_EQ(p.upart_type, r.upart);
    EXPECT_EQ(std::string(p.info_text), r.result == 0 ? r.info : std::string("before"));
    EXPECT_EQ(std::string(p.fs_label), r.label);
    EXPECT_EQ(p.part_size, r.part_size_after);
}

// In check_linux_fs cramfs wins over a btrfs superblock that is also present, and GFS2 is
// recognised with no info text. A 100-character btrfs label is kept as its first 79 characters.
// The cramfs magic written big-endian and a NetWare signature with changed case are both rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, OtherDetectors,
    ::testing::Values(
        DetectRow{"btrfs_on_linux_partition", [](Bytes& d) { Btrfs(d, kPart, 65536, "root"); }, LINUX, 0, UP_BTRFS,
                  "btrfs", "root"},
        DetectRow{"cramfs_tried_first", [](Bytes& d) { Btrfs(d, kPart, 65536, "b"); Cramfs(d, kPart, "cram"); },
                  LINUX, 0, UP_CRAMFS, "cramfs", "cram"},
        DetectRow{"gfs2_last", [](Bytes& d) { Gfs2(d, kPart); }, LINUX, 0, UP_GFS2, "", ""},
        DetectRow{"plain_linux_partition", [](Bytes&) {}, LINUX, 1, UP_UNK, "", ""},
        // The copy's own offset counts from the partition start: 64 KiB is the primary.
        DetectRow{"btrfs_primary", [](Bytes& d) { Btrfs(d, kPart, 65536, "x"); }, BTRFS, 0, UP_BTRFS, "btrfs", "x"},
        DetectRow{"btrfs_backup_copy", [](Bytes& d) { Btrfs(d, kPart, 64ull << 20, "x"); }, BTRFS, 0, UP_BTRFS,
                  "btrfs Backup superblock", "x"},
        DetectRow{"btrfs_label_100", [](Bytes& d) { Btrfs(d, kPart, 65536, std::string(100, 'b')); }, BTRFS, 0,
                  UP_BTRFS, "btrfs", std::string(79, 'b')},
        DetectRow{"btrfs_zero_sector_size",
                  [](Bytes& d) { Btrfs(d, kPart, 65536, "x"); PutLE(d, kPart + 65536 + 233, 0, 4); }, BTRFS, 1,
                  UP_UNK, "", ""},
        DetectRow{"cramfs_name_16", [](Bytes& d) { Cramfs(d, kPart, "0123456789ABCDEFtail"); }, CRAMFS, 0,
                  UP_CRAMFS, "cramfs", "0123456789ABCDEF"},
        DetectRow{"cramfs_wrong_endian",
                  [](Bytes& d) { Cramfs(d, kPart, "c"); PutBE(d, kPart + 512, 0x28CD3D45, 4); }, CRAMFS, 1, UP_UNK,
                  "", ""},
        DetectRow{"gfs2_wrong_type", [](Bytes& d) { Gfs2(d, kPart); d[kPart + 65536 + 19] = 0x65; }, GFS2, 1,
                  UP_UNK, "", ""},
        DetectRow{"iso9660", [](Bytes& d) { Iso(d, kPart, 500, 500, "MY_DISC"); }, ISO, 0, UP_ISO, "ISO9660",
                  "MY_DISC"},
        DetectRow{"iso_copies_disagree", [](Bytes& d) { Iso(d, kPart, 500, 501, "MY_DISC"); }, ISO, 0, UP_ISO, "ISO",
                  "MY_DISC"},
        DetectRow{"iso_full_id", [](Bytes& d) { Iso(d, kPart, 1, 1, std::string(32, 'I')); }, ISO, 0, UP_ISO,
                  "ISO9660", std::string(32, 'I')},
        DetectRow{"iso_supplementary", [](Bytes& d) { Iso(d, kPart, 1, 1, "X"); d[kPart + 32768] = 2; }, ISO, 1,
                  UP_UNK, "", ""},
        DetectRow{"hpfs_count32", [](Bytes& d) { Hpfs(d, kPart, 0, 1000000); }, HPFS, 0, UP_HPFS, "before", "",
                  512000000},
        DetectRow{"hpfs_count16", [](Bytes& d) { Hpfs(d, kPart, 4000, 1000000); }, HPFS, 0, UP_HPFS, "before", "",
                  4000 * 512},
        DetectRow{"hpfs_no_signature", [](Bytes& d) { Hpfs(d, kPart, 0, 5); d[kPart + 510] = 0; }, HPFS, 1, UP_UNK,
                  "", ""},
        DetectRow{"netware", [](Bytes& d) { Netware(d, kPart, 100); }, NETWARE, 0, UP_NETWARE, "before", ""},
        DetectRow{"netware_case", [](Bytes& d) { Netware(d, kPart, 100); d[kPart + 1] = 'n'; }, NETWARE, 1, UP_UNK,
                  "", ""}),
    [](const ::testing::TestParamInfo<DetectRow>& i) { return std::string(i.param.name); });

// A partition whose structures lie past the end of the disk reads short.
TEST(OtherDetectorsIo, ShortReadsAreNotRecognised) {
    // The image ends at 64 KiB, so a btrfs or GFS2 superblock read at offset 0 runs past the end.
    // HPFS at 0 and NetWare at 512 are written so the end-of-disk cases below start their reads
    // near real data.
    Bytes image(64 * 1024, 0);
    Hpfs(image, 0, 0, 10);
    Netware(image, 512, 10);
    MemDisk disk(image, 512);
    for (Check c : {LINUX, BTRFS, CRAMFS, GFS2, ISO}) {
        // Every zero-size partition at 0 must be reported as unrecognised and keep upart_type 0.
        partition_record p = Part(0, 0);
        EXPECT_EQ(RunCheck(c, disk.disk, &p), 1);
        EXPECT_EQ(p.upart_type, 0u);
    }
    // This partition starts 100 bytes before the end, so any sector read from it crosses the end
    // of the disk.
    partition_record end = Part(image.size() - 100, 0);
    EXPECT_EQ(check_HPFS(disk.disk, &end, 1), 1);
    EXPECT_EQ(check_netware(disk.disk, &end), 1);
    // Adding a superblock offset to a start this close to UINT64_MAX would wrap past zero, and the
    // checks must still return 1.
    partition_record wrap = Part(UINT64_MAX - 1000, 0);
    EXPECT_EQ(check_linux_fs(disk.disk, &wrap, 0), 1);
    EXPECT_EQ(check_ISO(disk.disk, &wrap), 1);
    // HPFS reads one whole 4096-byte sector of such a disk.
    MemDisk big(image, 4096);
    // With 4096-byte disk sectors, one read at 0 returns the whole boot sector. The size is 10 ×
    // 512, taken from the boot sector's bytes-per-sector field and not the disk's 4096.
    partition_record p = Part(0, 0);
    EXPECT_EQ(check_HPFS(big.disk, &p, 0), 0);
    EXPECT_EQ(p.part_size, 10u * 512);
}

TEST(OtherRecover, FillTheRecord) {
    // All six structures share one image at offset 0 without overlapping. HPFS uses bytes 0..511,
    // cramfs 512.., NetWare 8192.., ISO 32768.., GFS2 65536..65555 and btrfs 65568 onward.
    Bytes image(kDiskSize, 0);
    Btrfs(image, 0, 65536, "rec");
    Cramfs(image, 0, "cname");
    Gfs2(image, 0);
    Iso(image, 0, 700, 700, "CDROM ");
    Hpfs(image, 0, 0, 2048);
    Netware(image, 8192, 5000);
    MemDisk disk(image, 512);
    {
        partition_record p = Part(0, 0);
        // Each recover_ routine is handed a pointer to the superblock bytes directly. From the
        // btrfs fields it fills the size, block size, MBR type 0x83, the superblock's own offset
        // as boot_origin, the GUID and the basic-data type GUID.
        ASSERT_EQ(recover_btrfs(disk.disk, &image[65536], &p, 1, 1), 0);
        EXPECT_EQ(p.part_size, 3ull << 30);
        EXPECT_EQ(p.fs_block_size, 4096u);
        EXPECT_EQ(p.part_type_mbr, 0x83u);
        EXPECT_EQ(p.boot_origin, 65536u);
        EXPECT_EQ(p.boot_size, 4096u);
        EXPECT_EQ(0, std::memcmp(p.part_guid, &image[65536 + 32], 16));
        EXPECT_EQ(0, std::memcmp(p.part_type_guid, FS_GUID_BASIC_DATA, 16));
        EXPECT_STREQ(p.fs_label, "rec");
        // Byte 0 holds the HPFS boot sector, not a btrfs superblock, so recovery fails.
        EXPECT_EQ(recover_btrfs(disk.disk, &image[0], &p, 0, 0), 1);
    }
    {
        partition_record p = Part(0, 0);
        ASSERT_EQ(recover_cramfs(disk.disk, &image[512], &p, 1, 1), 0);
        EXPECT_EQ(p.part_size, 123456u);
        EXPECT_EQ(p.part_type_mbr, 0x83u);
        EXPECT_STREQ(p.info_text, "cramfs");
        EXPECT_STREQ(p.fs_label, "cname");
    }
    {
        partition_record p = Part(0, 0);
        ASSERT_EQ(recover_GFS2(disk.disk, &image[65536], &p, 1), 0);
        EXPECT_EQ(p.part_size, 512u);
        EXPECT_EQ(p.upart_type, (uint32_t)UP_GFS2);
    }
    {
        // Presetting part_size to 77 shows whether recover_ISO overwrites it.
        partition_record p = Part(0, 77);
        ASSERT_EQ(recover_ISO(disk.disk, &image[32768], &p, 1, 1), 0);
        EXPECT_EQ(p.part_size, 700u * 2048);
        EXPECT_EQ(p.fs_block_size, 2048u);
        EXPECT_STREQ(p.fs_label, "CDROM");
        PutBE(image, 32768 + 130, 512, 2);   // the big-endian block size now disagrees
        partition_record q = Part(0, 77);
        ASSERT_EQ(recover_ISO(disk.disk, &image[32768], &q, 0, 0), 0);
        // When the two block-size copies disagree, the record keeps its old size and only gets the
        // shorter "ISO" info.
        EXPECT_EQ(q.part_size, 77u);
        EXPECT_STREQ(q.info_text, "ISO");
    }
    {
        partition_record p = Part(0, 0);
        ASSERT_EQ(recover_HPFS(disk.disk, &image[0], &p, 1), 0);
        EXPECT_EQ(p.part_size, 2048u * 512);
        EXPECT_EQ(p.part_type_mbr, 0x07u);
        EXPECT_EQ(0, std::memcmp(p.part_type_guid, FS_GUID_HPFS, 16));
    }
    {
        partition_record p = Part(0, 0);
        ASSERT_EQ(recover_netware(disk.disk, &image[8192], &p), 0);
        EXPECT_EQ(p.part_size, 5000u * 512);
        EXPECT_EQ(p.part_type_mbr, 0x65u);
        // A negative sector count is a damaged sector, not a size.
        PutLE(image, 8192 + 20, 0xFFFFFFF0u, 4);
        partition_record q = Part(0, 0);
        EXPECT_EQ(recover_netware(disk.disk, &image[8192], &q), 1);
        EXPECT_EQ(q.part_size, 0u);
    }
    {
        partition_record p = Part(0, 0);
        // The record is already typed as NTFS with matching info.
        p.upart_type = UP_NTFS;
        std::strcpy(p.info_text, "NTFS");
        // set_cramfs_info returns 1 on this record and empties info_text, even though the bytes
        // hold a valid cramfs superblock.
        EXPECT_EQ(set_cramfs_info(&image[512], &p), 1);
        EXPECT_STREQ(p.info_text, "");
    }
}

// Nothing here is asserted. The sweep passes when no detector crashes or reads out of bounds on
// truncated or damaged input.
TEST(OtherSweep, TruncatedAndDamagedSuperblocks) {
    Bytes base(96 * 1024, 0);
    Btrfs(base, 0, 65536, "sweep");
    Cramfs(base, 0, "sweep");
    Iso(base, 0, 10, 10, "SWEEP");
    Hpfs(base, 0, 0, 99);
    Netware(base, 0, 99);
    // A fixed seed makes every damaged image the same on each run.
    std::mt19937 rng(5);
    auto run = [](const Bytes& b, uint32_t ss) {
        MemDisk disk(b, ss);
        partition_record p = Part(0, 0);
        check_linux_fs(disk.disk, &p, 1);
        check_ISO(disk.disk, &p);
        check_HPFS(disk.disk, &p, 1);
        check_netware(disk.disk, &p);
        check_OS2MB(disk.disk, &p, 1);
    };
    // Steps of 509 bytes, which is not a multiple of 512, cut the image partway through sectors at
    // many different points.
    for (size_t len = 0; len <= base.size(); len += 509) run(Bytes(base.begin(), base.begin() + len), 512);
    for (int round = 0; round < 100; round++) {
        Bytes bad(base);
        // Overwrites about 1% of the bytes, 983 of 98304, at random positions. Odd rounds use
        // 4096-byte sectors and even rounds use 512.
        for (size_t i = 0; i < bad.size() / 100; i++) bad[rng() % bad.size()] = rng() & 0xFF;
        run(bad, round % 2 ? 4096 : 512);
    }
}

}  // namespace
