// The lost-partition search: a disk whose table entries were wiped after its
// FAT32 and NTFS partitions were filled, where the walk looks on MBR disks,
// seeds from known partitions, damaged boot sectors, zeros and the stop flag.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/search_part.h"
#include "support/hostile_table.h"
#include "support/test_disks.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::ListPtr;

// A small FAT16 volume made by mkfs.fat, as bytes.
std::vector<uint8_t> Fat16Volume() {
    krtest::TempDir dir;
    const std::string img = dir.file("v.img");
    if (krtest::RunCommand("truncate -s 3M '" + img + "' && mkfs.fat -F 16 -s 1 -n SMALL '" + img + "' >/dev/null") != 0)
        return {};
    return krtest::ReadFileBytes(img);
}

// A memory disk of size bytes with volume placed at each sector of starts.
struct PlacedDisk {
    PlacedDisk(const std::vector<uint8_t>& volume, std::vector<uint64_t> starts, size_t size,
               const partition_scheme* scheme) {
        std::vector<uint8_t> bytes(size, 0);
        for (uint64_t s : starts)
            std::memcpy(&bytes[s * 512], volume.data(), std::min(volume.size(), size - s * 512));
        disk = mem_disk_new(bytes.data(), bytes.size(), 512);
        disk->scheme = scheme;
    }
    ~PlacedDisk() { mem_disk_free(disk); }
    disk_record* disk;
};

ListPtr Search(disk_record* disk, const partition_list_node* known = nullptr, int fast = 0) {
    return ListPtr(run_search_part(disk, known, 0, 0, fast, 1, 1));
}

std::vector<uint64_t> Starts(const ListPtr& list) {
    std::vector<uint64_t> out;
    for (partition_record* r : krtest::Records(list))
        out.push_back(r->part_offset / 512);
    return out;
}

// An image opened as the disk list opens a disk.
struct ImageDisk {
    explicit ImageDisk(const std::string& img) : env(img, ""), disks(EnumerateDisks()) {}
    disk_record* disk() const { return disks.size() == 1 ? disks.front()->GetDiskRecord() : nullptr; }
    krtest::DiskMapEnv env;
    decltype(EnumerateDisks()) disks;
};

class LostParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mkntfs", "ntfscp", "sfdisk"}))
            return;
        sDir = krtest::CachedFixture("lost_parts.sh");
    }
    void SetUp() override {
        if (sDir.empty())
            GTEST_SKIP() << "fixture tools missing";
    }
    static std::string sDir;
};
std::string LostParts::sDir;

// Every partition the tools made comes back at its offset and size, deleted,
// with its file system; nothing is returned that the tools did not make, the
// progress ends full and the image is unchanged.
TEST_F(LostParts, FindsWipedPartitionsAtTheirToolOffsets) {
    const std::string img = sDir + "/lost_mbr.img";
    const uint64_t before = krtest::FileDigest(img);
    ImageDisk image(img);
    disk_record* disk = image.disk();
    ASSERT_NE(nullptr, disk);
    ListPtr table(read_partition_table(disk));

    ListPtr found = Search(disk, table.get());
    std::istringstream parts(krtest::ReadText(sDir + "/lost_mbr.parts"));
    uint64_t start = 0, sectors = 0;
    std::string fs;
    std::vector<partition_record*> recs = krtest::Records(found);
    size_t expected = 0;
    while (parts >> start >> sectors >> fs) {
        ++expected;
        bool seen = false;
        for (partition_record* r : recs) {
            if (r->part_offset != start * 512)
                continue;
            seen = true;
            EXPECT_EQ(sectors * 512, r->part_size) << fs;
            EXPECT_EQ(fs == "FAT32" ? uint32_t{UP_FAT32} : uint32_t{UP_NTFS}, r->upart_type) << fs;
            EXPECT_EQ(uint32_t{STATUS_DELETED}, r->status);
        }
        EXPECT_TRUE(seen) << fs << " at sector " << start;
    }
    EXPECT_EQ(2u, expected);
    EXPECT_EQ(expected, recs.size());
    EXPECT_GE(g_TaskStatus.GetTotal(), disk->device_size);
    EXPECT_EQ("正在努力搜索分区痕迹", g_TaskStatus.GetStatus());
    EXPECT_EQ(before, krtest::FileDigest(img));
}

// An intact disk (FAT32, FAT16 and two NTFS partitions, the third NTFS one
// ending well inside the disk so its backup boot sector could pass for a
// volume of its own): the search gives exactly the partitions sfdisk made,
// at their starts and sizes, nothing else.
TEST(SearchPart, SoundDiskGivesExactlyThePartitionsSfdiskMade) {
    if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "mkntfs", "ntfscp", "sfdisk"}))
        GTEST_SKIP() << "fixture tools missing";
    const std::string dir = krtest::CachedFixture("recovery_disk.sh");
    ASSERT_FALSE(dir.empty());
    const std::string img = dir + "/disk.img";
    krtest::TempDir tmp;
    ASSERT_EQ(0, krtest::RunCommand("sfdisk --dump '" + img + "' | awk '/start=/{gsub(/[=,]/,\" \"); print $4, $6}' > '" +
                                    tmp.file("parts") + "'"));
    std::vector<std::pair<uint64_t, uint64_t>> expected;
    std::istringstream parts(krtest::ReadText(tmp.file("parts")));
    uint64_t start = 0, sectors = 0;
    while (parts >> start >> sectors) expected.emplace_back(start * 512, sectors * 512);
    ASSERT_EQ(4u, expected.size());

    const uint64_t before = krtest::FileDigest(img);
    ImageDisk image(img);
    disk_record* disk = image.disk();
    ASSERT_NE(nullptr, disk);
    ListPtr table(read_partition_table(disk));
    for (const partition_list_node* known : {static_cast<const partition_list_node*>(table.get()),
                                             static_cast<const partition_list_node*>(nullptr)}) {
        std::vector<std::pair<uint64_t, uint64_t>> got;
        ListPtr found = Search(disk, known);   // owns the records until the comparison is done
        for (partition_record* r : krtest::Records(found)) got.emplace_back(r->part_offset, r->part_size);
        EXPECT_EQ(expected, got) << (known ? "seeded by the table" : "unseeded");
    }
    EXPECT_EQ(before, krtest::FileDigest(img));
}

// A stop request ends the walk after the location it was seen at; the flag is
// clear again and what was found stays.
TEST_F(LostParts, StopEndsTheWalkAndClearsTheFlag) {
    krtest::DiskMapEnv env(sDir + "/lost_mbr.img", "");
    auto disks = EnumerateDisks();
    ASSERT_EQ(1u, disks.size());
    g_TaskStatus.SetStopFlag(true);
    ListPtr found = Search(disks.front()->GetDiskRecord());
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    EXPECT_TRUE(krtest::Records(found).empty());   // stopped at the first location, before the FAT32 start
}

// Where the MBR walk looks: track starts, 1 MiB points and the places seeded
// by known partitions; a boot sector elsewhere is not found. Without a table
// every sector is probed.
struct WalkCase {
    const char* name;
    uint64_t sector;
    const partition_scheme* scheme;
    bool seed;        // the start is in the known list
    bool found;
};

class SearchWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SearchWalk, ProbesWhereTheWalkLooks) {
    const WalkCase c = GetParam();
    const std::vector<uint8_t> volume = Fat16Volume();
    if (volume.empty())
        GTEST_SKIP() << "mkfs.fat missing";
    PlacedDisk d(volume, {c.sector}, 8u << 20, c.scheme);
    partition_record known = krtest::Part(c.sector * 512, volume.size(), c.scheme);
    ListPtr seeds = c.seed ? krtest::ListOf({&known}) : ListPtr();
    ListPtr found = Search(d.disk, seeds.get());
    if (seeds)
        partition_list_free_nodes(seeds.release());   // the list holds a stack record
    const std::vector<uint64_t> starts = Starts(found);
    if (c.found) {
        ASSERT_EQ(1u, starts.size()) << c.name;
        EXPECT_EQ(c.sector, starts[0]);
        EXPECT_EQ(uint32_t{UP_FAT16}, krtest::Records(found)[0]->upart_type);
    } else {
        EXPECT_TRUE(starts.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchWalk,
    ::testing::Values(WalkCase{"track start", 63, &partition_i386, false, true},
                      WalkCase{"second track", 126, &partition_i386, false, true},
                      WalkCase{"1 MiB point", 2048, &partition_i386, false, true},
                      WalkCase{"off every progression", 100, &partition_i386, false, false},
                      WalkCase{"seeded from the known list", 100, &partition_i386, true, true},
                      WalkCase{"no table: every sector", 100, &partition_none, false, true},
                      WalkCase{"GPT: before the first usable byte", 20, &partition_gpt, false, false},
                      WalkCase{"GPT: at the first usable byte", 34, &partition_gpt, false, true},
                      WalkCase{"GPT: any sector after it", 101, &partition_gpt, false, true}),
    [](const ::testing::TestParamInfo<WalkCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// An NTFS volume, the only one of its disk, found at its own start and size
// through the copy of its boot sector in its last sector when its first
// sector was zeroed, wherever the walk meets that copy (a cylinder end, 512
// bytes before a 1 MiB point, any sector without a table). A boot sector reads
// as a volume starting at it and as one ending at it: the copy is no second
// volume, and an intact volume at a place the backup probe looks invents none
// ending there.
struct BackupCase {
    const char* name;
    const partition_scheme* scheme;
    uint64_t start;     // sector
    uint32_t sectors;
    bool zeroedFirstSector;
};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class SearchBackup : public ::testing::TestWithParam<BackupCase> {};

TEST_P(SearchBackup, FindsTheVolumeOnceAtItsStart) {
    const BackupCase c = GetParam();
    // Zeros but the boot sector, the $MFT's first record (cluster 2) and the
    // boot sector's copy.
    std::vector<uint8_t> volume(uint64_t{c.sectors} * 512, 0);
    krtest::hostile_ntfs_boot(&volume[volume.size() - 512], c.sectors, 0xF6);
    if (!c.zeroedFirstSector)
        std::memcpy(&volume[0], &volume[volume.size() - 512], 512);
    std::memcpy(&volume[1024], "FILE", 4);
    PlacedDisk d(volume, {c.start}, 16u << 20, c.scheme);
    const ListPtr found = Search(d.disk);
    const std::vector<partition_record*> recs = krtest::Records(found);
    ASSERT_EQ(1u, recs.size()) << c.name;
    EXPECT_EQ(c.start * 512, recs[0]->part_offset);
    EXPECT_EQ(uint64_t{c.sectors} * 512, recs[0]->part_size);
    EXPECT_EQ(uint32_t{UP_NTFS}, recs[0]->upart_type);
    EXPECT_EQ(uint32_t{STATUS_DELETED}, recs[0]->status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchBackup,
    // 255 heads, 63 sectors: cylinder 0 ends at sector 16064; sector 6143 lies
    // 512 bytes before 3 MiB and on no track or cylinder progression.
    ::testing::Values(BackupCase{"MBR_copy_on_a_cylinder_end", &partition_i386, 63, 16002, true},
                      BackupCase{"MBR_copy_before_a_MiB_point", &partition_i386, 63, 6081, true},
                      BackupCase{"no_table_copy", &partition_none, 100, 5000, true},
                      BackupCase{"no_table_intact_volume_behind_its_own_size", &partition_none, 6000, 2000, false}),
    [](const ::testing::TestParamInfo<BackupCase>& i) { return std::string(i.param.name); });

// A partition found behind another seeds the places behind its end, so the
// next one is found off the progressions.
TEST(SearchPart, FindsAPartitionRightBehindAFoundOne) {
    const std::vector<uint8_t> volume = Fat16Volume();
    if (volume.empty())
        GTEST_SKIP() << "mkfs.fat missing";
    const uint64_t second = 63 + volume.size() / 512;   // not a track start: 63 + 6144
    ASSERT_NE(0u, second % 63);
    PlacedDisk d(volume, {63, second}, 8u << 20, &partition_i386);
    EXPECT_EQ((std::vector<uint64_t>{63, second}), Starts(Search(d.disk)));
}

// Zeros: nothing, and the progress ends with done = total.
TEST(SearchPart, ZeroDiskGivesNothingAndFullProgress) {
    PlacedDisk d({}, {}, 4u << 20, &partition_i386);
    EXPECT_EQ(nullptr, Search(d.disk).get());
    EXPECT_EQ(g_TaskStatus.GetTotal(), static_cast<uint64_t>(8225280));   // one 255/63 cylinder
    EXPECT_DOUBLE_EQ(1.0, g_TaskStatus.GetProgress());
}

// Boot sectors whose sizes run past the disk or wrap: never returned, never a
// crash; a garbage MBR entry with a huge size neither.
TEST(SearchPart, SizesPastTheDiskOrWrappingAreNotReturned) {
    std::vector<uint8_t> volume = Fat16Volume();
    if (volume.empty())
        GTEST_SKIP() << "mkfs.fat missing";
    std::vector<uint8_t> huge = volume;
    krtest::PutLE(huge, 19, 0, 2);
    krtest::PutLE(huge, 32, 0xFFFFFFFF, 4);          // 2 TiB of sectors
    std::vector<uint8_t> table(512, 0);
    table[446 + 4] = 0x0C;
    krtest::PutLE(table, 446 + 8, 0xFFFFFFF0u, 4);   // starts near the top of 32 bits
    krtest::PutLE(table, 446 + 12, 0xFFFFFFFFu, 4);
    table[510] = 0x55;
    table[511] = 0xAA;
    for (const auto& bytes : {huge, table}) {
        PlacedDisk d(bytes, {63, 2048}, 8u << 20, &partition_i386);
        ListPtr found(run_search_part(d.disk, nullptr, 1, 0, 1, 1, 1));
        for (partition_record* r : krtest::Records(found))
            EXPECT_LE(r->part_offset + r->part_size, 8u << 20);
    }
}

}  // namespace

namespace {

// The operations on a search result: deleted records go, one bootable
// partition stays, records by number, types the scheme accepts.
TEST(SearchResult, TableOperations) {
    partition_record* a = partition_record_new(&partition_i386);
    partition_record* b = partition_record_new(&partition_i386);
    partition_record* c = partition_record_new(&partition_i386);
    a->part_offset = 1 << 20, a->part_size = 1 << 20, a->part_type_mbr = 0x0C, a->status = STATUS_PRIM_BOOT;
    b->part_offset = 2 << 20, b->part_size = 1 << 20, b->part_type_mbr = 0x07, b->status = STATUS_DELETED;
    c->part_offset = 3 << 20, c->part_size = 1 << 20, c->part_type_mbr = 0x83, c->status = STATUS_PRIM_BOOT;
    ListPtr list(krtest::ListOf({a, b, c}));

    partition_record* out = nullptr;
    EXPECT_EQ(-1, list_get_record(list.get(), nullptr, 1));
    EXPECT_EQ(-2, list_get_record(list.get(), &out, 4));
    ASSERT_EQ(0, list_get_record(list.get(), &out, 2));
    EXPECT_EQ(b, out);

    list.reset(remove_deleted_records(list.release()));
    EXPECT_EQ((std::vector<uint64_t>{2048, 6144}), Starts(list));

    set_single_bootable(list.get(), c);
    EXPECT_EQ(uint32_t{STATUS_PRIM}, a->status);
    EXPECT_EQ(uint32_t{STATUS_PRIM_BOOT}, c->status);

    settable_type types[256];
    const int n = list_settable_types(a, types);
    ASSERT_GT(n, 1);
    EXPECT_EQ(0x0Cu, a->part_type_mbr);   // a copy was tried, not the record
    EXPECT_EQ(-1, set_type_from_list(a, 0, types));
    EXPECT_EQ(0, set_type_from_list(a, 1, types));
    EXPECT_EQ(types[1].type, a->part_type_mbr);
    EXPECT_EQ(-1, step_partition_status(nullptr, a, 0));
}

}  // namespace

namespace {

// A 255-head, 63-sector disk of cyls cylinders (a cylinder is 16065 sectors);
// only its geometry, nothing to read.
disk_record GeometryDisk(uint64_t sectors, const partition_scheme* scheme = &partition_i386) {
    disk_record d;
    std::memset(&d, 0, sizeof d);
    d.sector_size = 512;
    d.head_count = 255;
    d.sectors_per_track = 63;
    d.cylinder_count = static_cast<uint32_t>(sectors / 16065);
    d.usable_size = d.device_size = sectors * 512;
    d.scheme = scheme;
    return d;
}

struct Rec {
    uint64_t start;   // sectors
    uint64_t size;
    uint32_t status;
    uint32_t order;
};

ListPtr ListFrom(const std::vector<Rec>& recs, const partition_scheme* scheme = &partition_i386) {
    ListPtr list;
    for (const Rec& r : recs) {
        partition_record* p = partition_record_new(scheme);
        p->part_offset = r.start * 512;
        p->part_size = r.size * 512;
        p->status = r.status;
        p->order = r.order;
        p->part_type_mbr = r.status == STATUS_EXT ? 0x05 : 0x07;
        int duplicate = 0;
        list.reset(partition_list_insert(list.release(), p, 1, &duplicate));
    }
    return list;
}

const uint64_t kCyl = 16065;
const uint64_t kDisk = 2000 * kCyl;
const uint32_t P = STATUS_PRIM, L = STATUS_LOG, X = STATUS_EXT, D = STATUS_DELETED, N = PARTITION_NO_ORDER;

// The extended partition made around the logicals: start and size in
// sectors, MBR type, order; found = false when none must be made.
struct ExtCase {
    const char* name;
    std::vector<Rec> recs;
    int max_ext;
    int align;
    bool found;
    uint64_t start;
    uint64_t size;
    uint32_t type;
    uint32_t order;
};

void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }

class AddExtPart : public ::testing::TestWithParam<ExtCase> {};

TEST_P(AddExtPart, OneExtendedAroundTheLogicals) {
    const ExtCase& c = GetParam();
    disk_record disk = GeometryDisk(kDisk);
    ListPtr list = ListFrom(c.recs);
    list.reset(add_ext_part_i386(&disk, list.release(), c.max_ext, c.align, 2));
    std::vector<partition_record*> ext;
    for (partition_record* r : krtest::Records(list))
        if (r->status == STATUS_EXT) ext.push_back(r);
    ASSERT_EQ(c.found ? 1u : 0u, ext.size());
    if (!c.found) return;
    EXPECT_EQ(c.start * 512, ext[0]->part_offset);
    EXPECT_EQ(c.size * 512, ext[0]->part_size);
    EXPECT_EQ(c.type, ext[0]->part_type_mbr);
    EXPECT_EQ(c.order, ext[0]->order);
    size_t total = 0;
    for (partition_record* r : krtest::Records(list)) (void)r, ++total;
    EXPECT_EQ(c.recs.size() + 1 - std::count_if(c.recs.begin(), c.recs.end(), [](const Rec& r) { return r.status == X; }),
              total);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AddExtPart,
    ::testing::Values(
        // min: from the track before the first logical to its cylinder end
        ExtCase{"min", {{63, 16002, P, N}, {16128, 16002, L, N}}, 0, 0, true, kCyl, kCyl, 0x05, N},
        // min: the cylinder end would reach the next partition, so the logical's end
        ExtCase{"min_next_close", {{63, 16002, P, N}, {16128, 1000, L, N}, {20000, 500, P, N}}, 0, 0, true, kCyl,
                17128 - kCyl, 0x05, N},
        // max: behind the one before up to the disk end, past cylinder 1023
        ExtCase{"max", {{63, 16002, P, N}, {16128, 16002, L, N}}, 1, 0, true, kCyl, kDisk - kCyl, 0x0F, N},
        // max: up to just before the next partition
        ExtCase{"max_next", {{63, 16002, P, N}, {16128, 1000, L, N}, {20000, 500, P, N}}, 1, 0, true, kCyl,
                20000 - kCyl, 0x05, N},
        // max with nothing before: the second track, or sector 1 unaligned
        ExtCase{"max_first_aligned", {{16128, 1000, L, N}, {20000, 500, P, N}}, 1, 2, true, 63, 20000 - 63, 0x05, N},
        ExtCase{"max_first", {{16128, 1000, L, N}, {20000, 500, P, N}}, 1, 0, true, 1, 20000 - 1, 0x05, N},
        // three primaries and the logicals make four: the max rule
        ExtCase{"four",
                {{63, 16002, P, N}, {kCyl, kCyl, P, N}, {2 * kCyl, kCyl, P, N}, {3 * kCyl + 63, 16002, L, N}},
                0, 0, true, 3 * kCyl, kDisk - 3 * kCyl, 0x0F, N},
        // an old extended goes, its order stays with the new one
        ExtCase{"replaces", {{63, 16002, P, N}, {kCyl, 5 * kCyl, X, 2}, {16128, 16002, L, 5}}, 0, 0, true, kCyl,
                kCyl, 0x05, 2},
        // no logicals: the extended goes and none is made
        ExtCase{"no_logicals", {{63, 16002, P, N}, {kCyl, 5 * kCyl, X, 2}}, 1, 0, false, 0, 0, 0, N}),
    [](const ::testing::TestParamInfo<ExtCase>& i) { return std::string(i.param.name); });

// Deleted records go, the extended partition is the small one, partitions
// are numbered (primaries from 1, logicals from 5).
TEST(SearchResult, TableFromSearch) {
    disk_record disk = GeometryDisk(kDisk);
    ListPtr list = ListFrom({{63, 16002, P, N}, {16128, 16002, L, N}, {40000, 100, D, N}});
    list.reset(table_from_search(&disk, list.release()));
    std::vector<std::vector<uint64_t>> got;
    for (partition_record* r : krtest::Records(list))
        got.push_back({r->part_offset / 512, r->part_size / 512, r->status, r->order});
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{63, 16002, P, 1}, {kCyl, kCyl, X, 2}, {16128, 16002, L, 5}}), got);
}

// The unit chosen by the partitions' alignment and every end moved to it.
struct AlignCase {
    const char* name;
    const partition_scheme* scheme;
    uint64_t disk_sectors;
    std::vector<Rec> recs;
    int mode;
    std::vector<uint64_t> sizes;   // sectors, after
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class AlignSearchResult : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignSearchResult, ExtendsEndsToTheUnit) {
    const AlignCase& c = GetParam();
    disk_record disk = GeometryDisk(c.disk_sectors, c.scheme);
    ListPtr list = ListFrom(c.recs, c.scheme);
    int mode = -1;
    const int heads = align_search_result(&disk, list.get(), &mode);
    EXPECT_EQ(c.mode, mode);
    if (c.scheme == &partition_i386)
        EXPECT_GT(heads, 0);
    else
        EXPECT_EQ(0, heads);
    std::vector<uint64_t> sizes;
    for (partition_record* r : krtest::Records(list)) sizes.push_back(r->part_size / 512);
    EXPECT_EQ(c.sizes, sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Units, AlignSearchResult,
    ::testing::Values(
        AlignCase{"mib", &partition_i386, kDisk, {{2048, 20480, P, N}, {22528, 4096, P, N}}, 1, {20480, 4096}},
        AlignCase{"mixed", &partition_i386, kDisk, {{63, 1000, P, N}, {2048, 20480, P, N}}, 0, {1000, 20480}},
        AlignCase{"cylinder", &partition_i386, kDisk, {{63, 16002, P, N}, {16128, 1000, P, N}}, 2, {16002, 16002}},
        // never past the disk's end
        AlignCase{"cylinder_disk_end", &partition_i386, 3 * kCyl - 10, {{2 * kCyl + 63, 100, P, N}}, 2, {kCyl - 73}},
        AlignCase{"gpt", &partition_gpt, kDisk, {{63, 1000, P, N}}, 0, {1000}}),
    [](const ::testing::TestParamInfo<AlignCase>& i) { return std::string(i.param.name); });

TEST(SearchResult, AlignEmptyList) {
    disk_record disk = GeometryDisk(kDisk);
    EXPECT_EQ(-1, align_search_result(&disk, nullptr, nullptr));
}

}  // namespace
