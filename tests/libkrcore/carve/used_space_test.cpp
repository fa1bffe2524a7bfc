// Used-space removal on images made by mkfs.fat, mkfs.exfat and mkntfs,
// checked against the tools' own view of the allocated clusters, and
// free-space carving that finds a deleted file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/used_space.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "carve_test_util.h"

namespace {

// Inclusive byte ranges.
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

// The complement of used (inclusive byte ranges, any order) inside [start, end].
Ranges FreeOf(Ranges used, uint64_t start, uint64_t end) {
    // After sorting, the cursor at marks the first byte not yet accounted for. Ranges ending
    // before it are skipped, a gap before each range becomes a free range, and overlaps only push
    // at forward. Worked example: used {10,19},{0,4} in [0,29] gives {5,9},{20,29}.
    std::sort(used.begin(), used.end());
    Ranges out;
    uint64_t at = start;
    for (const auto& r : used) {
        if (r.second < at) continue;
        if (r.first > at) out.push_back({at, r.first - 1});
        at = std::max(at, r.second + 1);
    }
    if (at <= end) out.push_back({at, end});
    return out;
}

Ranges SpaceOf(search_space_entry* head) {
    Ranges out;
    for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e))
        out.push_back({e->start, e->end});
    return out;
}

// The callers treat UINT64_MAX as "pattern not found in the tool output".
uint64_t Field(const std::string& text, const std::string& pattern) { return krtest::ToolNumber(text, pattern); }

typedef carvetest::FsFixture FsImage;

// A value-initialised partition record with only its offset, size and type set.
partition_record PartOf(uint64_t offset, uint64_t size, uint32_t type) {
    partition_record p{};
    p.part_offset = offset;
    p.part_size = size;
    p.upart_type = type;
    return p;
}

// Removes the used space of the image's file system; the search space left.
Ranges Remaining(const std::string& path, const partition_record& part, uint32_t* cluster, uint64_t* grid) {
    // If the image cannot be opened, the failed expectation is recorded and the result is an empty
    // list.
    carvetest::ImageDisk image(path);
    EXPECT_TRUE(image.disk);
    if (!image.disk) return {};
    search_space_entry head;
    search_space_head_init(&head);
    search_space_init_partition(&head, image.disk->GetDiskRecord(), &part);
    *cluster = remove_used_space_by_fs(image.disk->GetDiskRecord(), &part, &head, grid);
    Ranges out = SpaceOf(&head);
    search_space_free(&head);
    return out;
}

// Sums inclusive ranges, so {0,0} counts as 1 byte.
uint64_t BytesOf(const Ranges& ranges) {
    uint64_t n = 0;
    for (const auto& r : ranges) n += r.second - r.first + 1;
    return n;
}

// Carves the partition's free space with the test format; name -> data.
std::map<std::string, std::vector<uint8_t>> CarveFree(const std::string& path, const partition_record& part) {
    // The enable table ends with a null entry and turns on only the test format kHintA.
    format_enable_entry table[] = {{&carvetest::kHintA, 1}, {nullptr, 0}};
    carvetest::ImageDisk image(path);
    std::map<std::string, std::vector<uint8_t>> out;
    EXPECT_TRUE(image.disk);
    if (!image.disk) return out;
    carve_partition_run_with(image.disk.get(), &part, table, 1, 0, 512);
    KrCarvedFiles files = collect_carved_files();
    // Files are keyed by name, so a duplicate name keeps only the last file's data.
    for (auto& f : *files) out[f->GetName()] = carvetest::DataOf(*f);
    return out;
}

// The volume's bytes placed 1 MiB into a disk (filler around it): what the
// used-space removal leaves of the partition there, next to what it must leave
// (the volume's used ranges moved with it).
void ExpectSameInsideADisk(const std::vector<uint8_t>& volume, const Ranges& used, uint32_t type) {
    // The filler 0x5A fills 1 MiB before the volume and 64 KiB after it. The partition is
    // therefore neither the disk's start nor its end, and no range may spill into the filler.
    const uint64_t offset = 1 << 20;
    std::vector<uint8_t> disk(offset + volume.size() + 65536, 0x5A);
    std::copy(volume.begin(), volume.end(), disk.begin() + offset);
    krtest::TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("disk.img"), disk));
    Ranges shifted;
    for (const auto& r : used) shifted.push_back({r.first + offset, r.second + offset});
    uint32_t cluster = 0;
    uint64_t grid = 0;
    EXPECT_EQ(Remaining(dir.file("disk.img"), PartOf(offset, volume.size(), type), &cluster, &grid),
              FreeOf(shifted, offset, offset + volume.size() - 1));
}

struct FatRow {
    const char* kind;
    uint32_t type;
};

class FatUsedSpace : public ::testing::TestWithParam<FatRow> {};

TEST_P(FatUsedSpace, RemovesExactlyTheClustersTheToolsReport) {
    FsImage fs(GetParam().kind);
    ASSERT_TRUE(fs.ok) << "mkfs.fat/mtools missing: run tools/install-deps.sh";
    const std::string minfo = krtest::ReadText(fs.path + ".minfo");
    const uint64_t ss = Field(minfo, "sector size: ([0-9]+)");
    const uint64_t spc = Field(minfo, "cluster size: ([0-9]+)");
    const uint64_t reserved = Field(minfo, "reserved \\(boot\\) sectors: ([0-9]+)");
    const uint64_t fats = Field(minfo, "fats: ([0-9]+)");
    const uint64_t slots = Field(minfo, "max available root directory slots: ([0-9]+)");
    uint64_t fatlen = Field(minfo, "sectors per fat: ([0-9]+)");
    // For FAT32 the tool reports "sectors per fat" as 0, so the size is read from the "Big fatlen"
    // line instead.
    if (fatlen == 0) fatlen = Field(minfo, "Big fatlen=([0-9]+)");
    ASSERT_NE(ss, UINT64_MAX);
    // The data area's first sector is reserved + fats*fatlen plus the root directory sectors,
    // which are slots*32 bytes rounded up to whole sectors. Worked example: 1 + 2*8 + (512*32 +
    // 511)/512 = 1 + 16 + 32 = 49.
    const uint64_t start_data = reserved + fats * fatlen + (slots * 32 + ss - 1) / ss;
    const uint64_t size = std::filesystem::file_size(fs.path);
    Ranges used;
    // On FAT12 and FAT16 everything before the data area (boot sector, FATs, fixed root directory)
    // must be removed. For FAT32 that area is expected to stay in the search space.
    if (GetParam().type != UP_FAT32) used.push_back({0, start_data * ss - 1});
    std::istringstream runs(krtest::ReadText(fs.path + ".used"));
    uint64_t first, last, clusters = 0;
    while (runs >> first >> last) {
        // Cluster n starts at sector start_data + (n-2)*spc, and a run first..last ends one byte
        // before cluster last+1. Worked example: first 2, last 3, spc 4, start_data 49 gives bytes
        // 49*512 to 57*512-1.
        used.push_back({(start_data + (first - 2) * spc) * ss, (start_data + (last - 1) * spc) * ss - 1});
        clusters += last - first + 1;
    }
    ASSERT_GT(clusters, 5u);
    const uint64_t free_count = Field(minfo, "free clusters=([0-9]+)");
    if (free_count != UINT64_MAX) {
        // Total data clusters are (sectors - start_data) / spc. The counted runs must equal that
        // total minus the free count from the FS-information sector.
        const uint64_t total = (Field(minfo, "big size: ([0-9]+)") - start_data) / spc;
        EXPECT_EQ(clusters, total - free_count);   // mshowfat agrees with the FS-information sector
    }
    // The digest is compared after carving: the image file must not change.
    const uint64_t digest = krtest::FileDigest(fs.path);
    const partition_record part = PartOf(0, size, GetParam().type);
    uint32_t cluster = 0;
    uint64_t grid = 99;
    EXPECT_EQ(Remaining(fs.path, part, &cluster, &grid), FreeOf(used, 0, size - 1));
    EXPECT_EQ(cluster, spc * ss);
    // The grid is the data area's byte offset modulo the cluster size, for example 49*512 % 2048 =
    // 512.
    EXPECT_EQ(grid, (start_data * ss) % (spc * ss));

    // The deleted test file lies in the free space, on the cluster grid.
    auto carved = CarveFree(fs.path, part);
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved.begin()->second, krtest::ReadFileBytes(fs.path + ".krt"));
    EXPECT_EQ(krtest::FileDigest(fs.path), digest);

    // The same volume 1 MiB into a disk, with its last cluster in use (an
    // end-of-chain mark in the table): every range moves with the volume.
    if (GetParam().type == UP_FAT12) return;
    std::vector<uint8_t> volume = krtest::ReadFileBytes(fs.path);
    // The data area holds (size/ss - start_data)/spc clusters, numbered from 2, so the last is
    // that count + 1. For example, 25 clusters are numbered 2..26.
    const uint64_t last_cluster = (size / ss - start_data) / spc + 1;
    const uint32_t width = GetParam().type == UP_FAT32 ? 4 : 2;
    // Each FAT entry is width bytes wide, at reserved*ss + n*width. Writing an end-of-chain mark
    // there makes the last cluster count as used.
    krtest::PutLE(volume, reserved * ss + last_cluster * width, width == 4 ? 0x0FFFFFFF : 0xFFFF, width);
    used.push_back({(start_data + (last_cluster - 2) * spc) * ss, (start_data + (last_cluster - 1) * spc) * ss - 1});
    // The last cluster's bytes join the used ranges, so the check inside a disk also covers the
    // tail of the volume.
    ExpectSameInsideADisk(volume, used, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatUsedSpace,
                         ::testing::Values(FatRow{"fat12", UP_FAT12}, FatRow{"fat16", UP_FAT16},
                                           FatRow{"fat32", UP_FAT32}),
                         [](const ::testing::TestParamInfo<FatRow>& info) { return std::string(info.param.kind); });

class ExfatUsedSpace : public ::testing::TestWithParam<const char*> {};

TEST_P(ExfatUsedSpace, RemovesBitmapUpcaseAndRootAndCarvesLargeClusters) {
    FsImage fs(GetParam());
    ASSERT_TRUE(fs.ok) << "mkfs.exfat missing: run tools/install-deps.sh";
    const std::string dump = krtest::ReadText(fs.path + ".used");
    const uint64_t cs = Field(dump, "Cluster size:\\s+([0-9]+)");
    const uint64_t heap = Field(dump, "Cluster Heap Offset \\(sector offset\\):\\s+([0-9]+)") * 512;
    const uint64_t total = Field(dump, "Total Clusters:\\s+([0-9]+)");
    const uint64_t free_count = Field(dump, "Free Clusters:\\s+([0-9]+)");
    auto run = [&](uint64_t first, uint64_t bytes) {
        // Cluster n starts at heap + (n-2)*cs, and a size is rounded up to whole clusters with at
        // least one. For example, 0 bytes still takes one cluster.
        const uint64_t n = std::max<uint64_t>(1, (bytes + cs - 1) / cs);
        return std::make_pair(heap + (first - 2) * cs, heap + (first - 2 + n) * cs - 1);
    };
    const uint64_t root = Field(dump, "Root Cluster \\(cluster offset\\):\\s+([0-9]+)");
    Ranges used = {run(Field(dump, "Bitmap start cluster:\\s+([0-9]+)"), Field(dump, "Bitmap size:\\s+([0-9]+)")),
                   run(Field(dump, "Upcase table start cluster:\\s+([0-9]+)"),
                       Field(dump, "Upcase table size:\\s+([0-9]+)")),
                   run(root, cs)};
    uint64_t counted = 0;
    for (const auto& r : used) counted += (r.second - r.first + 1) / cs;
    // On the fresh volume only the bitmap, the upcase table and the root are in use, so their
    // clusters must account for every non-free one.
    EXPECT_EQ(counted, total - free_count);
    // The test file goes into free clusters 10 and 11.
    std::vector<uint8_t> image = krtest::ReadFileBytes(fs.path);
    const std::vector<uint8_t> krt = krtest::ReadFileBytes(fs.path + ".krt");
    // heap is where cluster 2 begins, so heap + 8*cs is cluster 10.
    const uint64_t at = heap + 8 * cs;
    ASSERT_LE(at + krt.size(), image.size());
    std::copy(krt.begin(), krt.end(), image.begin() + at);
    ASSERT_TRUE(krtest::WriteFileBytes(fs.path, image));
    const partition_record part = PartOf(0, image.size(), UP_EXFAT);
    uint32_t cluster = 0;
    uint64_t grid = 99;
    EXPECT_EQ(Remaining(fs.path, part, &cluster, &grid), FreeOf(used, 0, image.size() - 1));
    EXPECT_EQ(cluster, cs);
    // The grid is the heap offset modulo the cluster size, since clusters are counted from the
    // heap.
    EXPECT_EQ(grid, heap % cs);
    auto carved = CarveFree(fs.path, part);
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved.begin()->second, krt);

    // The same volume 1 MiB into a disk: the bitmap's ranges move with it.
    ExpectSameInsideADisk(image, used, UP_EXFAT);
}

INSTANTIATE_TEST_SUITE_P(Clusters, ExfatUsedSpace, ::testing::Values("exfat", "exfat1m"));

TEST(NtfsUsedSpace, RemovesTheBitmapClustersOfAVolumeInsideADisk) {
    FsImage fs("ntfs");
    ASSERT_TRUE(fs.ok) << "mkntfs/ntfs-3g tools missing: run tools/install-deps.sh";
    const std::vector<uint8_t> bitmap = krtest::ReadFileBytes(fs.path + ".bitmap");
    std::vector<uint8_t> volume = krtest::ReadFileBytes(fs.path);
    const std::string info = krtest::ReadText(fs.path + ".info");
    const uint64_t cs = Field(info, "Cluster Size: ([0-9]+)");
    const uint64_t clusters = Field(info, "Volume Size in Clusters: ([0-9]+)");
    const uint64_t offset = 1048576;
    ASSERT_EQ(cs, 4096u);
    ASSERT_GE(bitmap.size() * 8, clusters);
    Ranges used;
    uint64_t free_run = 0;
    for (uint64_t k = 0; k < clusters; ++k) {
        // Bit k, least significant first within byte k/8, marks cluster k used. Each used cluster
        // becomes one range shifted by the disk offset.
        if (bitmap[k / 8] & (1u << (k % 8))) {
            used.push_back({offset + k * cs, offset + (k + 1) * cs - 1});
        } else if (!free_run && k > 64 && k + 3 < clusters && !(bitmap[(k + 1) / 8] & (1u << ((k + 1) % 8))) &&
                   !(bitmap[(k + 2) / 8] & (1u << ((k + 2) % 8)))) {
            // Picks the first cluster above 64 that starts three free clusters in a row, with room
            // left before the volume's end.
            free_run = k;
        }
    }
    ASSERT_NE(free_run, 0u);
    // The volume 1 MiB into a disk, the test file in three free clusters.
    const std::vector<uint8_t> krt = krtest::ReadFileBytes(fs.path + ".krt");
    std::copy(krt.begin(), krt.end(), volume.begin() + free_run * cs);
    std::vector<uint8_t> disk(offset + volume.size(), 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + offset);
    ASSERT_TRUE(krtest::WriteFileBytes(fs.path, disk));
    const partition_record part = PartOf(offset, volume.size(), UP_NTFS);
    uint32_t cluster = 0;
    uint64_t grid = 99;
    // Nothing follows the volume in this disk, so the expected free space runs to the disk's last
    // byte.
    EXPECT_EQ(Remaining(fs.path, part, &cluster, &grid), FreeOf(used, offset, disk.size() - 1));
    EXPECT_EQ(cluster, cs);
    EXPECT_EQ(grid, offset % cs);
    const uint64_t digest = krtest::FileDigest(fs.path);
    auto carved = CarveFree(fs.path, part);
    ASSERT_EQ(carved.size(), 1u);
    char name[32];
    // 4096-byte clusters hold 8 sectors of 512 bytes, so the carved file's sector number is
    // free_run*8, counted from the partition start rather than the disk start.
    std::snprintf(name, sizeof name, "f%07llu.krt", static_cast<unsigned long long>(free_run * 8));
    EXPECT_EQ(carved.begin()->first, name);   // sectors count from the partition start
    EXPECT_EQ(carved.begin()->second, krt);
    EXPECT_EQ(krtest::FileDigest(fs.path), digest);
}

// Damaged boot sectors remove nothing and never divide by zero or shift out of range.
TEST(UsedSpace, DamagedBootSectorsRemoveNothing) {
    struct Row {
        const char* name;
        uint32_t type;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> fat(1 << 20, 0);
    // A FAT16-like boot sector with no bytes per sector.
    fat[0] = 0xEB; fat[2] = 0x90; fat[13] = 4; fat[14] = 1; fat[16] = 2; fat[17] = 0; fat[18] = 2;
    fat[19] = 0x00; fat[20] = 0x08; fat[22] = 8; fat[510] = 0x55; fat[511] = 0xAA;
    std::vector<uint8_t> exfat(1 << 20, 0);
    std::memcpy(&exfat[3], "EXFAT   ", 8);
    // Offsets 108 and 109 hold the exFAT bytes-per-sector and sectors-per-cluster shifts. Both are
    // 0xFF here.
    exfat[108] = 0xFF;   // a shift far out of range
    exfat[109] = 0xFF;
    exfat[510] = 0x55; exfat[511] = 0xAA;
    std::vector<uint8_t> ntfs(1 << 20, 0);
    std::memcpy(&ntfs[3], "NTFS    ", 8);
    ntfs[13] = 0;   // no sectors per cluster
    // "zeros" runs the FAT32 walk over the NTFS-labelled sector, which carries no FAT fields at
    // all.
    const struct { const char* name; uint32_t type; const std::vector<uint8_t>* bytes; } rows[] = {
        {"fat16", UP_FAT16, &fat}, {"fat32", UP_FAT32, &fat}, {"fat12", UP_FAT12, &fat},
        {"exfat", UP_EXFAT, &exfat}, {"ntfs", UP_NTFS, &ntfs}, {"zeros", UP_FAT32, &ntfs},
    };
    for (const auto& row : rows) {
        disk_record* disk = mem_disk_new(row.bytes->data(), row.bytes->size(), 512);
        const partition_record part = PartOf(0, row.bytes->size(), row.type);
        search_space_entry head;
        search_space_head_init(&head);
        search_space_init_partition(&head, disk, &part);
        // Every row must report cluster size 0 and leave the whole partition in the search space.
        EXPECT_EQ(remove_used_space_by_fs(disk, &part, &head), 0u) << row.name;
        EXPECT_EQ(SpaceOf(&head), (Ranges{{0, row.bytes->size() - 1}})) << row.name;
        search_space_free(&head);
        mem_disk_free(disk);
    }
}

TEST(UsedSpace, BitmapRunsMergeWordByWord) {
    search_space_entry head;
    search_space_head_init(&head);
    auto* e = static_cast<search_space_entry*>(calloc(1, sizeof(search_space_entry)));
    e->end = 1000 * 4096 - 1;
    td_list_insert_before(&e->link, &head.link);
    std::vector<uint8_t> bits(128, 0);
    // Bytes 8..23 set every bit, so clusters 64..191 are used. Byte 24 bit 0 is cluster 192, and
    // byte 40 bit 7 is cluster 40*8 + 7 = 327.
    std::fill(bits.begin() + 8, bits.begin() + 24, 0xFF);   // clusters 64..191
    bits[24] = 0x01;                                         // 192
    bits[40] = 0x80;                                         // 327
    {
        // The sink lives only inside this block, so it is destroyed before the space is read. The
        // expected result relies on that.
        UsedRangeSink sink(&head);
        feed_bitmap(sink, bits.data(), 1000, 0, 4096);
    }
    // Runs 64..192 and 327 come out; the rest of the 1000 clusters of 4096 bytes remain.
    EXPECT_EQ(SpaceOf(&head), (Ranges{{0, 64 * 4096 - 1}, {193 * 4096, 327 * 4096 - 1}, {328 * 4096, 1000 * 4096 - 1}}));
    search_space_free(&head);
}

}  // namespace

namespace {

// The walks show their step over the partition's bytes and may be
// interrupted; a stop asked for leaves them early, its request kept for the
// run to take.
TEST(UsedSpace, WalksShowTheirStepAndLeaveOnAStop) {
    const struct {
        const char* kind;
        uint32_t type;
    } rows[] = {{"fat32", UP_FAT32}, {"exfat", UP_EXFAT}, {"ntfs", UP_NTFS}};
    for (const auto& row : rows) {
        FsImage fs(row.kind);
        ASSERT_TRUE(fs.ok) << row.kind << ": run tools/install-deps.sh";
        const partition_record part = PartOf(0, std::filesystem::file_size(fs.path), row.type);
        uint32_t cluster = 0;
        uint64_t grid = 0;
        g_TaskStatus.SetStopFlag(false);
        // Interruptible is cleared first, so the check below proves the walk itself turns it on.
        g_TaskStatus.SetInterruptible(false);
        const Ranges walked = Remaining(fs.path, part, &cluster, &grid);
        EXPECT_EQ(g_TaskStatus.GetStatus(), kCarvePrePassStatus) << row.kind;
        EXPECT_TRUE(g_TaskStatus.IsInterruptible()) << row.kind;
        // Progress is shown over the partition's bytes: the total is the partition size.
        EXPECT_EQ(g_TaskStatus.GetTotal(), part.part_size) << row.kind;
        g_TaskStatus.SetStopFlag(true);
        // With a stop already requested, the walk removes nothing, so the whole partition remains.
        // The flag stays set for the run to handle.
        const Ranges stopped = Remaining(fs.path, part, &cluster, &grid);
        EXPECT_TRUE(g_TaskStatus.GetStopFlag()) << row.kind;
        EXPECT_EQ(BytesOf(stopped), part.part_size) << row.kind;
        EXPECT_LT(BytesOf(walked), part.part_size) << row.kind;
        // The stop flag is cleared so the next row, and later tests, walk normally.
        g_TaskStatus.SetStopFlag(false);
    }
}

}  // namespace
