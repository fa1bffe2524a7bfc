// The scheme of a device without a partition table: superfloppies made by the
// formatting tools, the backup-boot-sector probes, the type names and the slot
// operations, and damaged or cut-short images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_none.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using krtest::MakeToolImage;
using krtest::ToolImage;

bool HaveImageTools() {
    return krtest::HavePrograms({"mkfs.fat", "fsck.fat", "mkntfs", "ntfsinfo", "mkfs.exfat", "dump.exfat", "sfdisk"});
}

// Owns a memory disk and the list read from it.
struct DiskRead {
    disk_record* disk = nullptr;
    partition_list_node* list = nullptr;
    DiskRead(const std::vector<uint8_t>& bytes, size_t size, uint32_t sector_size) {
        disk = mem_disk_new(bytes.data(), size, sector_size);
        disk->scheme = &partition_none;
    }
    ~DiskRead() {
        partition_list_free(list);
        mem_disk_free(disk);
    }
    const partition_record* Read() {
        partition_list_free(list);
        list = read_table_none(disk, 0, 0);
        EXPECT_NE(list, nullptr);
        if (!list) return nullptr;
        EXPECT_EQ(list->next, nullptr) << "exactly one record";
        return list->part;
    }
};

// The tools' image of kind (its first sector zeroed when wipe) read as a device
// without a table: the one record, null when the tools or the read failed.
struct ToolRead {
    krtest::TempDir dir;
    ToolImage img;
    std::unique_ptr<DiskRead> read;
    const partition_record* Make(const char* kind, bool wipe = false) {
        if (!MakeToolImage(dir, kind, &img)) {
            ADD_FAILURE() << "the tools did not make " << kind;
            return nullptr;
        }
        if (wipe) std::memset(img.bytes.data(), 0, 512);
        read.reset(new DiskRead(img.bytes, img.bytes.size(), 512));
        return read->Read();
    }
};

struct SuperfloppyCase {
    const char* kind;
    uint32_t upart_type;
    const char* info_text;
};

void PrintTo(const SuperfloppyCase& row, std::ostream* os) { *os << row.kind; }

class NoneSuperfloppy : public ::testing::TestWithParam<SuperfloppyCase> {};

TEST_P(NoneSuperfloppy, RecognisedFromByteZero) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    const SuperfloppyCase& c = GetParam();
    ToolRead r;
    const partition_record* p = r.Make(c.kind);
    ASSERT_NE(p, nullptr);
    ToolImage& img = r.img;
    ASSERT_TRUE(img.expect.count("size"));
    if (img.expect.count("fat_bits")) {
        // The kind is what fsck.fat reads from the boot sector.
        uint32_t bits = static_cast<uint32_t>(std::stoul(img.expect["fat_bits"]));
        ASSERT_EQ(c.upart_type, bits == 12 ? UP_FAT12 : bits == 16 ? UP_FAT16 : UP_FAT32);
    }
    EXPECT_EQ(p->upart_type, c.upart_type);
    EXPECT_STREQ(p->info_text, c.info_text);
    EXPECT_EQ(p->part_offset, 0u);
    EXPECT_EQ(p->part_size, std::stoull(img.expect["size"]));
    EXPECT_EQ(p->boot_offset, 0u);
    EXPECT_EQ(p->status, 1u);
    EXPECT_EQ(p->order, 255u);
    EXPECT_EQ(p->scheme, &partition_none);
    if (img.expect.count("label")) {
        EXPECT_STREQ(p->fs_label, img.expect["label"].c_str());
    }

    // The scheme detection keeps the table-less reading for it.
    r.read->disk->scheme = &partition_i386;
    detect_partition_scheme(r.read->disk);
    EXPECT_EQ(r.read->disk->scheme, &partition_none);
    EXPECT_EQ(krtest::FileDigest(img.path), img.digest);
}

INSTANTIATE_TEST_SUITE_P(Tools, NoneSuperfloppy,
                         ::testing::Values(SuperfloppyCase{"fat12", UP_FAT12, "FAT12"},
                                           SuperfloppyCase{"fat16", UP_FAT16, "FAT16"},
                                           SuperfloppyCase{"fat32", UP_FAT32, "FAT32"},
                                           SuperfloppyCase{"ntfs", UP_NTFS, "NTFS"},
                                           SuperfloppyCase{"exfat", UP_EXFAT, "exFAT"}),
                         [](const ::testing::TestParamInfo<SuperfloppyCase>& info) {
                             return std::string(info.param.kind);
                         });

struct BackupCase {
    const char* kind;
    uint32_t upart_type;
    const char* info_text;
    int64_t boot_offset;   // negative: counted back from the image end
    const char* label;     // null: not checked
};

void PrintTo(const BackupCase& row, std::ostream* os) { *os << row.kind; }

class NoneBackupProbe : public ::testing::TestWithParam<BackupCase> {};

// The primary boot sector is wiped; the backup copy still describes the volume.
TEST_P(NoneBackupProbe, FindsVolumeWhosePrimaryIsGone) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    const BackupCase& c = GetParam();
    ToolRead r;
    const partition_record* p = r.Make(c.kind, true);
    ASSERT_NE(p, nullptr);
    const ToolImage& img = r.img;
    EXPECT_EQ(p->upart_type, c.upart_type);
    EXPECT_STREQ(p->info_text, c.info_text);
    EXPECT_EQ(p->part_offset, 0u);
    EXPECT_EQ(p->part_size, img.bytes.size());
    uint64_t boot_offset = c.boot_offset >= 0 ? static_cast<uint64_t>(c.boot_offset)
                                              : img.bytes.size() - static_cast<uint64_t>(-c.boot_offset);
    EXPECT_EQ(p->boot_offset, boot_offset);
    if (c.label) {
        EXPECT_STREQ(p->fs_label, c.label);
    }
    EXPECT_EQ(krtest::FileDigest(img.path), img.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, NoneBackupProbe,
    ::testing::Values(BackupCase{"fat32", UP_FAT32, "FAT found using backup sector!", 3072, nullptr},
                      BackupCase{"exfat", UP_EXFAT, "exFAT found using backup sector!", 6144, nullptr},
                      BackupCase{"ntfs", UP_NTFS, "NTFS found using backup sector!", -512, "NTLBL"}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.kind); });

// Images that hold no file system from byte 0 give one empty record over the
// whole device.
TEST(NoneReadTable, NoFileSystemAtByteZero) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    // blank: nothing at all; mbr_ntfs_end: the NTFS backup in the last sector
    // belongs to a partition starting at 1 MiB; fat16_at_3072: a FAT16 boot
    // sector at byte 3072 is a volume starting there (FAT16 has no backup copy).
    for (const char* kind : {"blank", "mbr", "mbr_ntfs_end", "fat16_at_3072"}) {
        SCOPED_TRACE(kind);
        ToolRead r;
        const partition_record* p = r.Make(kind);
        ASSERT_NE(p, nullptr);
        const ToolImage& img = r.img;
        EXPECT_EQ(p->upart_type, UP_UNK);
        EXPECT_STREQ(p->info_text, "");
        EXPECT_STREQ(p->fs_label, "");
        EXPECT_EQ(p->part_offset, 0u);
        EXPECT_EQ(p->part_size, img.bytes.size());
        EXPECT_EQ(p->boot_offset, 0u);
        EXPECT_EQ(p->status, 1u);
        EXPECT_EQ(p->order, 255u);
        EXPECT_EQ(krtest::FileDigest(img.path), img.digest);
    }
}

// A memory disk whose read_view calls are recorded.
std::vector<std::pair<uint64_t, uint32_t>> g_views;
const void* (*g_inner_view)(disk_record*, void*, uint32_t, uint64_t) = nullptr;

const void* RecordingView(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    g_views.emplace_back(offset, count);
    return g_inner_view(disk, buffer, count, offset);
}

TEST(NoneReadTable, ProbeOffsetsFollowSectorSize) {
    const struct {
        uint32_t sector_size;
        size_t disk_size;
        std::vector<std::pair<uint64_t, uint32_t>> views;
    } rows[] = {
        {512, 1 << 20, {{0, 512}, {32768, 2048}, {3072, 512}, {6144, 512}, {(1 << 20) - 512, 512}}},
        // The FAT probe stays at 3072; exFAT moves to 12 sectors of 4096 bytes.
        {4096, 1 << 20, {{0, 512}, {32768, 2048}, {3072, 512}, {49152, 512}, {(1 << 20) - 4096, 512}}},
        // Failed reads (the ISO descriptor lies past the end) do not stop the sequence.
        {512, 16384, {{0, 512}, {32768, 2048}, {3072, 512}, {6144, 512}, {16384 - 512, 512}}},
        // Smaller than one sector: no NTFS probe at a negative offset.
        {512, 100, {{0, 512}, {32768, 2048}, {3072, 512}, {6144, 512}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sector_size);
        SCOPED_TRACE(row.disk_size);
        std::vector<uint8_t> zeros(row.disk_size, 0);
        DiskRead r(zeros, zeros.size(), row.sector_size);
        g_inner_view = r.disk->read_view;
        r.disk->read_view = RecordingView;
        g_views.clear();
        const partition_record* p = r.Read();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(g_views, row.views);
        EXPECT_EQ(p->upart_type, UP_UNK);
        EXPECT_EQ(p->part_size, row.disk_size);
    }
}

// An ISO 9660 image: primary volume descriptor at byte 32768.
TEST(NoneReadTable, IsoVolumeDescriptor) {
    std::vector<uint8_t> img(1 << 20, 0);
    uint8_t* d = img.data() + 32768;
    const char sig[] = "\x01" "CD001" "\x01";
    std::memcpy(d, sig, 7);
    std::memset(d + 40, ' ', 32);
    std::memcpy(d + 40, "MYDISC", 6);
    const uint32_t blocks = 512;
    for (int i = 0; i < 4; ++i) {
        d[80 + i] = static_cast<uint8_t>(blocks >> (8 * i));
        d[87 - i] = static_cast<uint8_t>(blocks >> (8 * i));
    }
    d[128] = 0x00;
    d[129] = 0x08;
    d[130] = 0x08;
    d[131] = 0x00;
    DiskRead r(img, img.size(), 512);
    const partition_record* p = r.Read();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->upart_type, UP_ISO);
    EXPECT_STREQ(p->info_text, "ISO9660");
    EXPECT_STREQ(p->fs_label, "MYDISC");
    EXPECT_EQ(p->part_offset, 0u);
    EXPECT_EQ(p->part_size, img.size());
}

TEST(NoneCheckPart, DispatchByKind) {
    // On a blank disk every kind with a test fails it (1); kinds without one give 0.
    const struct {
        uint32_t kind;
        int result;
    } rows[] = {{0, 0},  {1, 0},  {8, 0},  {13, 0}, {30, 0}, {37, 0}, {5, 0},  {14, 0},
                {45, 0}, {2, 1},  {3, 1},  {4, 1},  {9, 1},  {10, 1}, {11, 1}, {18, 1},
                {19, 1}, {28, 1}, {29, 1}, {31, 1}};
    std::vector<uint8_t> zeros(1 << 20, 0);
    disk_record* disk = mem_disk_new(zeros.data(), zeros.size(), 512);
    for (const auto& row : rows) {
        partition_record* p = partition_record_new(&partition_none);
        p->upart_type = row.kind;
        EXPECT_EQ(check_part_none(disk, 1, p, 0), row.result) << row.kind;
        free(p);
    }
    mem_disk_free(disk);
}

TEST(NoneTypeName, TableRows) {
    const struct {
        uint32_t kind;
        const char* name;
    } rows[] = {{0, "Unknown"},  {1, "BeFS"},         {2, "btrfs"},  {3, "CramFS"},        {4, "exFAT"},
                {7, "ext4"},     {9, "FAT12"},        {10, "FAT16"}, {11, "FAT32"},        {19, "ISO"},
                {28, "Netware"}, {29, "NTFS"},        {31, "OS2 Multiboot"},                {34, "ReiserFS 3.x"},
                {39, "UFS 2"},   {45, "ZFS"},         {8, nullptr},  {12, nullptr},        {46, nullptr}};
    partition_record* p = partition_record_new(&partition_none);
    for (const auto& row : rows) {
        p->upart_type = row.kind;
        const char* name = type_name_none(p);
        if (row.name)
            EXPECT_STREQ(name, row.name) << row.kind;
        else
            EXPECT_EQ(name, nullptr) << row.kind;
    }
    free(p);
}

TEST(NoneGeometry, FromBootSector) {
    const struct {
        uint16_t signature;
        uint16_t sectors;
        uint16_t heads;
        uint16_t bytes;
        bool taken;
    } rows[] = {{0xAA55, 63, 255, 512, true},  {0xAA55, 32, 64, 4096, true}, {0xAA55, 1, 1, 1024, true},
                {0x0000, 63, 255, 512, false}, {0xAA55, 0, 255, 512, false}, {0xAA55, 64, 255, 512, false},
                {0xAA55, 63, 0, 512, false},   {0xAA55, 63, 256, 512, false}, {0xAA55, 63, 255, 0, false},
                {0xAA55, 63, 255, 513, false}};
    for (const auto& row : rows) {
        uint8_t s[512] = {};
        auto put16 = [&](int at, uint16_t v) {
            s[at] = static_cast<uint8_t>(v);
            s[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(510, row.signature);
        put16(24, row.sectors);
        put16(26, row.heads);
        put16(11, row.bytes);
        disk_geometry g = {7, 7, 7, 7};
        EXPECT_EQ(geometry_from_boot_sector_none(s, 0, &g), 0);
        EXPECT_EQ(g.cylinders, 7u);
        if (row.taken) {
            EXPECT_EQ(g.sectors_per_track, row.sectors);
            EXPECT_EQ(g.heads, row.heads);
            EXPECT_EQ(g.bytes_per_sector, row.bytes);
        } else {
            EXPECT_EQ(g.sectors_per_track, 7u);
            EXPECT_EQ(g.heads, 7u);
            EXPECT_EQ(g.bytes_per_sector, 7u);
        }
    }
}

TEST(NoneScheme, TableSlots) {
    const partition_scheme& s = partition_none;
    EXPECT_STREQ(s.display_name, "None");
    EXPECT_STREQ(s.option_name, "partition_none");
    EXPECT_EQ(s.status_legend, nullptr);
    EXPECT_EQ(s.read_table, &read_table_none);
    EXPECT_EQ(s.write_table, nullptr);
    EXPECT_EQ(s.write_boot_code, nullptr);
    EXPECT_EQ(s.clear_list, nullptr);
    EXPECT_EQ(s.check_partition, &check_part_none);
    EXPECT_EQ(s.geometry_from_table, &geometry_from_boot_sector_none);
    EXPECT_EQ(s.type_name, &type_name_none);

    partition_list_node* list = nullptr;
    for (uint64_t off : {3u, 1u, 2u}) {
        partition_record* p = partition_record_new(&partition_none);
        p->part_offset = off;
        p->status = STATUS_DELETED;
        p->upart_type = UP_NTFS;
        list = partition_list_insert(list, p, 1, nullptr);
    }
    EXPECT_EQ(s.number_partitions(nullptr, list), list);
    s.init_structure(nullptr, list, 0);
    for (partition_list_node* n = list; n; n = n->next) EXPECT_EQ(n->part->status, 1u);
    EXPECT_EQ(s.test_structure(list), 0);
    partition_record* p = list->part;
    s.previous_status(nullptr, p);
    s.next_status(nullptr, p);
    EXPECT_EQ(p->status, 1u);
    EXPECT_EQ(s.get_type(p), UP_NTFS);
    EXPECT_EQ(s.set_type(p, 77), 0);
    EXPECT_EQ(p->upart_type, 77u);
    EXPECT_EQ(s.is_known_type(p), 1);
    partition_list_free(list);
}

// A disk over the caller's bytes without copying them, for the sweeps over
// large images: the bytes are damaged and restored in place between reads.
const std::vector<uint8_t>* g_sweep_bytes = nullptr;

int SweepPread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    const uint64_t size = disk->device_size;
    if (offset >= size) return 0;
    uint64_t n = count;
    if (n > size - offset) n = size - offset;
    std::memcpy(buffer, g_sweep_bytes->data() + offset, n);
    if (n < count) std::memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
    return static_cast<int>(n);
}

const void* SweepView(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    return SweepPread(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
}

const partition_record* ReadSweep(disk_record* disk, size_t size, partition_list_node** list) {
    disk->device_size = size;
    disk->usable_size = size;
    partition_list_free(*list);
    *list = read_table_none(disk, 0, 0);
    return *list ? (*list)->part : nullptr;
}

// Cut short every few sectors and damaged at random: the read always returns
// one record inside the device and never reads out of bounds.
TEST(NoneReadTable, SurvivesCutAndDamagedImages) {
    ASSERT_TRUE(HaveImageTools()) << "image tools missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    std::mt19937 rng(20240611);
    for (const char* kind : {"fat12", "fat32", "ntfs", "exfat"}) {
        SCOPED_TRACE(kind);
        ToolImage img;
        ASSERT_TRUE(MakeToolImage(dir, kind, &img));
        std::vector<uint8_t>& bytes = img.bytes;
        const size_t size = bytes.size();
        g_sweep_bytes = &bytes;
        disk_record* disk = mem_disk_new(nullptr, 0, 512);
        disk->scheme = &partition_none;
        disk->pread = SweepPread;
        disk->read_view = SweepView;
        partition_list_node* list = nullptr;

        std::vector<size_t> cuts = {0, 1, 511, 512, 513, 3072, 3584, 6144, 6656, 32768, 34816, size / 2,
                                    size - 512, size - 1};
        for (size_t c = 1024; c < 65536; c += 1536) cuts.push_back(c);
        for (size_t cut : cuts) {
            const partition_record* p = ReadSweep(disk, cut, &list);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(list->next, nullptr);
            EXPECT_EQ(p->part_offset, 0u);
            EXPECT_LE(p->part_size, static_cast<uint64_t>(cut)) << cut;
        }
        // The probed places: the boot region and the last sector.
        std::uniform_int_distribution<size_t> head(0, 8191);
        std::uniform_int_distribution<size_t> tail(size - 512, size - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int round = 0; round < 150; ++round) {
            std::vector<std::pair<size_t, uint8_t>> saved;
            for (int k = 0; k < 40; ++k) {
                for (size_t at : {head(rng), tail(rng)}) {
                    saved.emplace_back(at, bytes[at]);
                    bytes[at] = static_cast<uint8_t>(value(rng));
                }
            }
            const partition_record* p = ReadSweep(disk, size, &list);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->part_offset, 0u);
            EXPECT_LT(std::strlen(p->info_text), sizeof p->info_text);
            EXPECT_LT(std::strlen(p->fs_label), sizeof p->fs_label);
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) bytes[it->first] = it->second;
        }
        partition_list_free(list);
        mem_disk_free(disk);
        g_sweep_bytes = nullptr;
        EXPECT_EQ(krtest::FileDigest(img.path), img.digest);
    }
}

}  // namespace
