// The disk/partition API over the schemes: scheme detection on images made by
// the partitioning and formatting tools, the table read, the geometry refresh,
// the listings and the serial comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::MakeToolImage, krtest::MemDisk, krtest::ScopedEnv, krtest::ToolImage;

// Tests that build real images assert on these programs, so a machine without them fails the test
// instead of silently skipping it.
bool HaveImageTools() { return krtest::HavePrograms({"mkfs.fat", "mkntfs", "ntfsinfo", "sfdisk", "sgdisk"}); }

// Captures what the core log writes while it lives.
class ClogCapture {
public:
    // The destructor detaches the file from the core log before closing it, so the log is never
    // left holding a closed stream.
    ClogCapture() : mFile(std::tmpfile()) { clog_set_stream(mFile); }
    ~ClogCapture() {
        clog_set_stream(nullptr);
        if (mFile) std::fclose(mFile);
    }
    // Flushes and rewinds before reading, so everything written so far comes back. The file is
    // read in 4096-byte chunks until fread returns 0.
    std::string Text() {
        std::fflush(mFile);
        std::rewind(mFile);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, mFile)) > 0) out.append(buf, n);
        return out;
    }

private:
    FILE* mFile;
};

// kind names the image MakeToolImage builds. scheme is the expected detection result, and
// display_name is the text expected in the single log line detection writes.
struct DetectCase {
    const char* kind;
    const partition_scheme* scheme;
    const char* display_name;
    uint32_t first_kind;   // upart_type of the first record read afterwards
};

// Makes gtest print a parameter as its kind instead of as raw struct bytes.
void PrintTo(const DetectCase& row, std::ostream* os) { *os << row.kind; }

class DetectScheme : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectScheme, ImagesFromTools) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    const DetectCase& c = GetParam();
    krtest::TempDir dir;
    ToolImage img;
    ASSERT_TRUE(MakeToolImage(dir, c.kind, &img));
    MemDisk m(img.bytes);
    // Detection starts from the same state every time, so the check on the resulting scheme does
    // not depend on what the disk record held before.
    m.disk->scheme = &partition_none;   // as the enumeration starts every disk

    // The same mask is set before and after detection. clog_set_level_mask returns the previous
    // mask, so getting mask back shows that detection restored whatever it changed.
    const int mask = 0x3FE;
    clog_set_level_mask(mask);
    std::string log;
    {
        // The capture is scoped so its destructor detaches the log before the assertions run.
        ClogCapture capture;
        detect_partition_scheme(m.disk);
        log = capture.Text();
    }
    EXPECT_EQ(m.disk->scheme, c.scheme);
    // The probes ran silenced; the mask is back and the one line names the result.
    EXPECT_EQ(clog_set_level_mask(mask), mask);
    EXPECT_EQ(log, std::string("Partition table type (auto): ") + c.display_name + "\n");

    // The table is read with the scheme detection just chose, and only the first record is
    // checked.
    partition_list_node* list = read_partition_table(m.disk);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->part->scheme, c.scheme);
    EXPECT_EQ(list->part->upart_type, c.first_kind);
    // For partitioned images the tool's layout is recorded in 512-byte sectors. For example, a
    // start of 2048 means an offset of 2048 * 512 = 1048576. Images without a table give one
    // record covering the volume from offset 0.
    if (img.expect.count("start")) {
        // Partitioned images: the first partition is where the tool put it.
        EXPECT_EQ(list->part->part_offset, std::stoull(img.expect["start"]) * 512);
        EXPECT_EQ(list->part->part_size, std::stoull(img.expect["sectors"]) * 512);
    } else {
        EXPECT_EQ(list->part->part_offset, 0u);
    }
    partition_list_free(list);
    // The image file's digest must be unchanged, so neither detection nor the table read wrote to
    // the file.
    EXPECT_EQ(krtest::FileDigest(img.path), img.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, DetectScheme,
    ::testing::Values(DetectCase{"blank", &partition_none, "None", UP_UNK},
                      DetectCase{"ntfs", &partition_none, "None", UP_NTFS},
                      DetectCase{"fat16", &partition_none, "None", UP_FAT16},
                      // sgdisk also writes the protective MBR: the GPT is tried first.
                      DetectCase{"gpt", &partition_gpt, "EFI GPT", UP_UNK},
                      DetectCase{"mbr", &partition_i386, "Intel", UP_UNK},
                      // The NTFS backup in the disk's last sector belongs to the partition.
                      DetectCase{"mbr_ntfs_end", &partition_i386, "Intel", UP_NTFS}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.kind); });

// A 1 MiB all-zero disk matches no scheme, so the gpt set beforehand must survive. A null disk
// must simply return.
TEST(DetectScheme, NothingReadKeepsPreviousScheme) {
    std::vector<uint8_t> zeros(1 << 20, 0);
    MemDisk m(zeros);
    m.disk->scheme = &partition_gpt;
    detect_partition_scheme(m.disk);
    EXPECT_EQ(m.disk->scheme, &partition_gpt);
    detect_partition_scheme(nullptr);
}

TEST(ReadPartitionTableAuto, ChoosesDisplayUnit) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    for (const char* kind : {"gpt", "mbr"}) {
        ToolImage img;
        ASSERT_TRUE(MakeToolImage(dir, kind, &img));
        MemDisk m(img.bytes);
        m.disk->scheme = &partition_none;
        // display_unit starts at 0 so any value written by read_partition_table_auto is visible: 1
        // for the GPT image, 2 for the MBR image.
        m.disk->display_unit = 0;
        partition_list_node* list = read_partition_table_auto(m.disk);
        EXPECT_NE(list, nullptr) << kind;
        EXPECT_EQ(m.disk->display_unit, std::string(kind) == "gpt" ? 1 : 2) << kind;
        partition_list_free(list);
    }
}

// compare_part_serial reads four little-endian bytes at the partition offset plus a field offset
// picked by the start of info_text: 72 for NTFS, 67 for FAT32, 39 for FAT16, 100 for exFAT. For
// example, bytes 78 56 34 12 give 0x12345678. FAT12, the FAT backup text and empty text give 0
// even though bytes sit at the offset.
TEST(CompareSerial, ByFileSystemText) {
    const uint64_t at = 4096;
    const struct {
        const char* info;
        size_t offset;
        const uint8_t bytes[4];
        uint32_t expect;
    } rows[] = {
        {"NTFS", 72, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"NTFS", 72, {0x78, 0x00, 0x34, 0x12}, 0x12340078},
        {"NTFS found using backup sector!", 72, {0x01, 0x02, 0x03, 0x04}, 0x04030201},
        {"FAT32", 67, {0xEF, 0xBE, 0xAD, 0xDE}, 0xDEADBEEF},
        {"FAT16", 39, {0x44, 0x33, 0x22, 0x11}, 0x11223344},
        {"exFAT", 100, {0xAB, 0x7B, 0x5F, 0x6F}, 0x6F5F7BAB},
        {"exFAT found using backup sector!", 100, {0x01, 0, 0, 0}, 1},
        {"FAT12", 39, {0x44, 0x33, 0x22, 0x11}, 0},
        {"FAT found using backup sector!", 67, {0x44, 0x33, 0x22, 0x11}, 0},
        {"", 72, {0x44, 0x33, 0x22, 0x11}, 0},
    };
    for (const auto& row : rows) {
        // The 0xEE filler means a read at the wrong offset yields a value no row expects.
        std::vector<uint8_t> img(8192, 0xEE);
        std::memcpy(img.data() + at + row.offset, row.bytes, 4);
        MemDisk m(img);
        partition_record* p = partition_record_new(&partition_none);
        p->part_offset = at;
        std::snprintf(p->info_text, sizeof p->info_text, "%s", row.info);
        EXPECT_EQ(compare_part_serial(m.disk, p), row.expect) << row.info;
        // Records from partition_record_new are released with free here.
        free(p);
    }
}

TEST(CompareSerial, InvalidArgumentsAndShortRead) {
    std::vector<uint8_t> img(1024, 0x11);
    MemDisk m(img);
    testing::internal::CaptureStdout();
    EXPECT_EQ(compare_part_serial(m.disk, nullptr), 0u);
    // The message has no trailing newline and goes to stdout, not to the core log.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "From compare_part_serial: invalid pointer.");
    partition_record* p = partition_record_new(&partition_none);
    std::strcpy(p->info_text, "NTFS");
    // 1024 is the disk's full size, so the four-byte read fails and the result is 0.
    p->part_offset = 1024;   // nothing there to read
    EXPECT_EQ(compare_part_serial(m.disk, p), 0u);
    free(p);
}

TEST(ReadBootSector, ReadsAtPartitionStart) {
    std::vector<uint8_t> img(4096);
    // Each 512-byte sector holds its index plus 1. So offset 1024 is sector 2, whose bytes are all
    // 3.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i / 512 + 1);
    MemDisk m(img);
    partition_record* p = partition_record_new(&partition_none);
    EXPECT_EQ(read_boot_sector(nullptr, p), nullptr);
    EXPECT_EQ(read_boot_sector(m.disk, nullptr), nullptr);
    p->part_offset = 1024;
    unsigned char* b = read_boot_sector(m.disk, p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[511], 3);
    free(b);
    // Past the end: the caller gets a buffer of zeros, never stale heap bytes.
    p->part_offset = 8192;
    b = read_boot_sector(m.disk, p);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
    free(b);
    // With no pread the read cannot happen, so the result is null. The pointer is put back
    // afterwards.
    auto pread = m.disk->pread;
    m.disk->pread = nullptr;
    EXPECT_EQ(read_boot_sector(m.disk, p), nullptr);
    m.disk->pread = pread;
    free(p);
}

// Builds a sector with the FAT boot-sector layout: bytes per sector little-endian at 11, sectors
// per track at 24, the head count's low byte at 26, and 0x55 0xAA at 510. Only these fields are
// nonzero.
std::vector<uint8_t> FatStyleSector(uint16_t sectors, uint16_t heads, uint16_t bytes) {
    std::vector<uint8_t> s(512, 0);
    s[11] = static_cast<uint8_t>(bytes);
    s[12] = static_cast<uint8_t>(bytes >> 8);
    s[24] = static_cast<uint8_t>(sectors);
    s[26] = static_cast<uint8_t>(heads);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The hint's heads, sectors per track and sector size are taken, and cylinders are rounded up. For
// example, 10 MiB at 512 bytes is 20480 sectors; with 64*32 = 2048 per cylinder that makes 10. At
// 4096 bytes it is 2560 sectors, giving 2. Without a hint, 20480 / 16065 rounds up to 2.
TEST(GeometryRefresh, UpdateFromTableHint) {
    const struct {
        uint16_t sectors, heads, bytes;
        uint32_t expect_heads, expect_sectors, expect_sector_size;
    } rows[] = {
        {32, 64, 512, 64, 32, 512},
        {32, 64, 4096, 64, 32, 4096},
        {0, 64, 512, 255, 63, 512},   // no hint: the usual 255/63
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> zeros(10 << 20, 0);
        MemDisk m(zeros);
        m.disk->scheme = &partition_none;
        std::vector<uint8_t> s = FatStyleSector(row.sectors, row.heads, row.bytes);
        EXPECT_EQ(update_geometry_from_table(m.disk, s.data(), 0), m.disk);
        EXPECT_EQ(m.disk->geometry_guessed, 1);
        EXPECT_EQ(m.disk->head_count, row.expect_heads);
        EXPECT_EQ(m.disk->sectors_per_track, row.expect_sectors);
        EXPECT_EQ(m.disk->sector_size, row.expect_sector_size);
        const uint64_t n = (10ULL << 20) / row.expect_sector_size;
        const uint64_t track = static_cast<uint64_t>(row.expect_heads) * row.expect_sectors;
        EXPECT_EQ(m.disk->cylinder_count, (n + track - 1) / track);
    }
    // A scheme without the operation leaves the disk alone.
    std::vector<uint8_t> zeros(1 << 20, 0);
    MemDisk m(zeros);
    m.disk->scheme = &partition_gpt;
    std::vector<uint8_t> s = FatStyleSector(32, 64, 512);
    update_geometry_from_table(m.disk, s.data(), 0);
    EXPECT_EQ(m.disk->geometry_guessed, 0);
    EXPECT_EQ(m.disk->head_count, 255u);
}

// A cylinder here is 255*63*512 = 8225280 bytes. Starting from 2 cylinders, the refresh probes the
// cylinder behind them. use_first_head 1 checks that cylinder's first sector and 0 checks its
// last. When the probed sector exists, the count grows and usable_size becomes whole cylinders,
// even past the image's bytes. When it is missing, usable_size is the image size.
TEST(GeometryRefresh, ProbesPastLastCylinder) {
    const uint64_t cyl = 255ULL * 63 * 512;
    const struct {
        uint64_t size;
        int use_first_head;
        uint32_t expect_cylinders;
        uint64_t expect_usable;
    } rows[] = {
        {2 * cyl, 1, 2, 2 * cyl},            // the sector after cylinder 2 is missing
        {2 * cyl + 512, 1, 3, 3 * cyl},      // its first sector is there: one more cylinder
        {2 * cyl + 512, 0, 2, 2 * cyl + 512},// its last sector is not
        {3 * cyl, 0, 3, 3 * cyl},            // the third cylinder's last sector is there
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> zeros(row.size, 0);
        MemDisk m(zeros);
        m.disk->scheme = &partition_none;
        m.disk->cylinder_count = 2;
        refresh_disk_geometry(m.disk, row.use_first_head);
        EXPECT_EQ(m.disk->cylinder_count, row.expect_cylinders) << row.size;
        EXPECT_EQ(m.disk->usable_size, row.expect_usable) << row.size;
    }
    // With a guessed geometry sector 0 is read again first.
    std::vector<uint8_t> img(4 << 20, 0);
    std::vector<uint8_t> s = FatStyleSector(32, 64, 512);
    std::memcpy(img.data(), s.data(), s.size());
    MemDisk m(img);
    m.disk->scheme = &partition_none;
    m.disk->geometry_guessed = 1;
    // The node fields run disk, previous, next, so this is a one-element list.
    disk_list_node node{m.disk, nullptr, nullptr};
    refresh_disk_list_geometry(&node, 1);
    EXPECT_EQ(m.disk->head_count, 64u);
    EXPECT_EQ(m.disk->sectors_per_track, 32u);
    EXPECT_EQ(m.disk->cylinder_count, 4u);   // 8192 sectors / 2048 per cylinder, none past it
}

TEST(Listing, DiskList) {
    std::vector<uint8_t> a(4096, 0);
    MemDisk m1(a);
    MemDisk m2(a);
    disk_list_node n2{m2.disk, nullptr, nullptr};
    // Two nodes linked both ways; the prev link is set after both exist.
    disk_list_node n1{m1.disk, nullptr, &n2};
    n2.prev = &n1;
    testing::internal::CaptureStdout();
    // With 2 the second disk's line starts with '>' and the first with a space.
    EXPECT_EQ(print_disk_list(&n1, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Memory disk\n>Memory disk\n");
}

TEST(Listing, PartitionListLines) {
    std::vector<uint8_t> img(16 << 20, 0);
    MemDisk m(img);
    m.disk->display_unit = 1;
    partition_record* p = partition_record_new(&partition_none);
    // Start 2048, size 8192 sectors, so in sector units the end shown is 2048 + 8192 - 1 = 10239.
    p->part_offset = 2048 * 512;
    p->part_size = 8192 * 512;
    p->upart_type = UP_NTFS;
    p->status = STATUS_PRIM;
    p->order = 1;
    partition_list_node* list = partition_list_insert(nullptr, p, 0, nullptr);

    const std::string header = "\n     Partition\t\t\tStart        End    Size in sectors\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_partition_list(m.disk, list, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              header + "> 1 P NTFS                        2048      10239       8192\n");

    // Cylinder/head/sector form; no order shown for order 255.
    m.disk->display_unit = 2;
    p->order = 255;
    p->status = STATUS_LOG;
    p->upart_type = 12;   // no name for it in this scheme: shown by its number
    testing::internal::CaptureStdout();
    print_partition_list(m.disk, list, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              header + "    L Sys=0C                   0  32 33     0 162 34       8192\n");

    // Names from disk are text, not formats, and a line never outgrows its buffer.
    std::memset(p->name_text, '%', 79);
    std::memcpy(p->name_text, "%s%n", 4);
    std::memset(p->fs_label, 'L', 79);
    testing::internal::CaptureStdout();
    print_partition_list(m.disk, list, 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(out.size(), header.size());
    std::string line = out.substr(header.size());
    EXPECT_EQ(line.size(), 200u);   // 199 characters and the line feed
    EXPECT_NE(line.find(" [%s%n%%%%"), std::string::npos);

    // A record with no scheme makes the listing return -1; the captured output is drained and not
    // checked.
    p->scheme = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_partition_list(m.disk, list, 0), -1);
    testing::internal::GetCapturedStdout();
    partition_list_free(list);
}

// Collects the disk records in list order so two enumerations can be compared pointer by pointer.
std::vector<disk_record*> Disks(disk_list_node* list) {
    std::vector<disk_record*> out;
    for (disk_list_node* n = list; n; n = n->next) out.push_back(n->disk);
    return out;
}

TEST(Enumerate, ImageFilesBehindCaches) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    ToolImage fat;
    ToolImage gpt;
    ASSERT_TRUE(MakeToolImage(dir, "fat16", &fat));
    ASSERT_TRUE(MakeToolImage(dir, "gpt", &gpt));
    // The two image paths are joined with ':' so exactly these two files are enumerated, in this
    // order.
    krtest::DiskMapEnv env(fat.path + ":" + gpt.path, "");
    ScopedEnv removable("KR_REMOVABLE", "");

    disk_list_node* list = enumerate_disks_ro(nullptr);
    std::vector<disk_record*> found = Disks(list);
    ASSERT_EQ(found.size(), 2u);
    // Every enumerated disk reads through the cache view, and its usable size equals its file's
    // length.
    for (disk_record* d : found) EXPECT_EQ(d->read_view, &cache_read_view);
    EXPECT_EQ(found[0]->usable_size, fat.bytes.size());
    EXPECT_EQ(found[1]->usable_size, gpt.bytes.size());
    // Detection through the cache, whose views point into its lines.
    detect_partition_scheme(found[0]);
    detect_partition_scheme(found[1]);
    EXPECT_EQ(found[0]->scheme, &partition_none);
    EXPECT_EQ(found[1]->scheme, &partition_gpt);
    partition_list_node* parts = read_partition_table(found[0]);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->part->upart_type, UP_FAT16);
    EXPECT_EQ(parts->part->part_size, std::stoull(fat.expect["size"]));
    partition_list_free(parts);

    // A second run adds nothing and does not wrap the listed caches again.
    list = enumerate_disks_ro(list);
    EXPECT_EQ(Disks(list), found);

    testing::internal::CaptureStdout();
    // The read-write enumeration refuses a non-null list: it prints the message and returns the
    // list unchanged.
    EXPECT_EQ(enumerate_disks_rw(list), list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Need a NULL pointer as input");
    disk_list_free(list);

    // Devices are never opened for writing, so the read-write enumeration finds none.
    disk_list_node* rw = enumerate_disks_rw(nullptr);
    EXPECT_EQ(rw, nullptr);
    disk_list_free(rw);

    // Both image files are byte-for-byte unchanged after enumeration, detection and the table
    // read.
    EXPECT_EQ(krtest::FileDigest(fat.path), fat.digest);
    EXPECT_EQ(krtest::FileDigest(gpt.path), gpt.digest);
}

}  // namespace
