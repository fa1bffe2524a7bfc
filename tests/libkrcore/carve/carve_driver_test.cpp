// The carving pass end to end over raw images assembled from known bytes.
#include <gtest/gtest.h>

#include <set>

#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carved_files.h"
#include "carve_test_util.h"

namespace {

using namespace carvetest;

struct Placed {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// An image of size bytes: a filler pattern with the files written over it.
std::string WriteImage(const krtest::TempDir& dir, uint64_t size, const std::vector<Placed>& files) {
    std::vector<uint8_t> image(size);
    for (uint64_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    for (const Placed& p : files) std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + p.offset);
    const std::string path = dir.file("raw.img");
    EXPECT_TRUE(krtest::WriteFileBytes(path, image));
    return path;
}

// Carves and returns name -> data while the disk is still open.
std::map<std::string, std::vector<uint8_t>> CarveToData(const std::string& path, const format_hint* hint,
                                                        uint32_t blocksize, const format_hint* second = nullptr) {
    format_enable_entry table[] = {{hint, 1}, {second, 1}, {nullptr, 0}};
    if (!second) table[1] = {nullptr, 0};
    ImageDisk image(path);
    std::map<std::string, std::vector<uint8_t>> out;
    EXPECT_TRUE(image.disk);
    if (!image.disk) return out;
    Counter() = HeaderCounter();
    carve_disk_run_with(image.disk.get(), table, 0, blocksize);
    KrCarvedFiles files = collect_carved_files();
    for (auto& f : *files) out[f->GetName()] = DataOf(*f);
    return out;
}

TEST(CarveDisk, FindsFilesAmongGapsByteExact) {
    krtest::TempDir dir;
    const std::vector<Placed> files = {
        {4096, TestFile(5000, 1)},            // ends inside a block
        {1048576, TestFile(100352, 2)},       // ends on a block boundary
        {3 * 1048576 + 512, TestFile(700, 3)},
    };
    const std::string path = WriteImage(dir, 4 * 1048576, files);
    const uint64_t digest = krtest::FileDigest(path);
    auto carved = CarveToData(path, &kHintA, 512);
    ASSERT_EQ(carved.size(), 3u);
    EXPECT_EQ(carved["f0000008.krt"], files[0].bytes);
    EXPECT_EQ(carved["f0002048.krt"], files[1].bytes);
    EXPECT_EQ(carved["f0006145.krt"], files[2].bytes);
    EXPECT_EQ(krtest::FileDigest(path), digest);
}

TEST(CarveDisk, BlocksLargerThanTheReadChunk) {
    krtest::TempDir dir;
    const uint32_t bs = 1048576;   // as an exFAT cluster of 1 MiB
    const std::vector<Placed> files = {{bs, TestFile(3 * bs + 17, 4)}, {6 * bs, TestFile(bs / 2, 5)}};
    const std::string path = WriteImage(dir, 8 * bs, files);
    auto carved = CarveToData(path, &kHintA, bs);
    ASSERT_EQ(carved.size(), 2u);
    EXPECT_EQ(carved["f0002048.krt"], files[0].bytes);
    EXPECT_EQ(carved["f0012288.krt"], files[1].bytes);
}

TEST(CarveDisk, TooSmallFileLeavesNothing) {
    krtest::TempDir dir;
    std::vector<uint8_t> tiny = TestFile(64, 6);
    krtest::PutLE(tiny, 8, 15, 4);   // declares 15 bytes: below the minimum of 16
    std::vector<uint8_t> least = TestFile(64, 14);
    krtest::PutLE(least, 8, 16, 4);   // exactly the minimum: kept
    const std::vector<Placed> files = {{8192, tiny}, {16384, least}, {65536, TestFile(2000, 7)}};
    auto carved = CarveToData(WriteImage(dir, 1048576, files), &kHintA, 512);
    ASSERT_EQ(carved.size(), 2u);
    EXPECT_EQ(carved["f0000032.krt"], std::vector<uint8_t>(least.begin(), least.begin() + 16));
    EXPECT_EQ(carved["f0000128.krt"], files[2].bytes);
}

// A header that announces 0 bytes is rejected, not kept as one block, and
// the search goes on right behind it.
TEST(CarveDisk, AnnouncedSizeZeroLeavesNothing) {
    krtest::TempDir dir;
    std::vector<uint8_t> empty = TestFile(64, 12);
    krtest::PutLE(empty, 8, 0, 4);
    const std::vector<Placed> files = {{8192, empty}, {8704, TestFile(2000, 13)}};
    for (uint32_t bs : {512u, 4096u}) {
        auto carved = CarveToData(WriteImage(dir, 1048576, files), &kHintA, bs);
        ASSERT_EQ(carved.size(), bs == 512 ? 1u : 0u) << bs;
        if (bs == 512) {
            EXPECT_EQ(carved["f0000017.krt"], files[1].bytes);
        }
    }
}

// "krb" files whose header promises their whole size: one cut short is rejected.
int HeaderWhole(const unsigned char* b, uint32_t n, int, const carve_file_record*, carve_file_record* c) {
    if (!SizedHeader(b, n, c, "krb")) return 0;
    c->minimum_size = c->expected_size;
    return 1;
}
void RegisterWhole(format_stat* stat) { register_header_signature(0, kMagicB, 8, HeaderWhole, stat); }
const format_hint kHintWhole = {"krb", "test format, whole or nothing", 0, 0, 1, 1, RegisterWhole};

// A file split around another: cut short by the inner file's header it is
// rejected; once the inner file is kept and its blocks leave the search space,
// the loop looks back to the earlier header and finds the outer file whole.
TEST(CarveDisk, LookBackFindsAFileSplitAroundAKeptOne) {
    krtest::TempDir dir;
    const std::vector<uint8_t> outer = TestFile(3000, 15, kMagicB);
    const std::vector<uint8_t> inner = TestFile(1024, 16);
    const std::vector<Placed> files = {{8192, std::vector<uint8_t>(outer.begin(), outer.begin() + 1024)},
                                       {8192 + 1024, inner},
                                       {8192 + 2048, std::vector<uint8_t>(outer.begin() + 1024, outer.end())}};
    auto carved = CarveToData(WriteImage(dir, 1048576, files), &kHintWhole, 512, &kHintA);
    ASSERT_EQ(carved.size(), 2u);
    EXPECT_EQ(carved["f0000018.krt"], inner);
    EXPECT_EQ(carved["f0000016.krb"], outer);
}

TEST(CarveDisk, SizeLimitEndsTheFileAndTheSearchGoesOn) {
    krtest::TempDir dir;
    const std::vector<Placed> files = {{0, TestFile(10000, 8)}, {4096, TestFile(1000, 9)}};
    auto carved = CarveToData(WriteImage(dir, 1048576, files), &kHintMax, 512);
    ASSERT_EQ(carved.size(), 2u);
    // Cut at the limit: the first 2048 bytes; the next header is found after it.
    EXPECT_EQ(carved["f0000000.krt"], std::vector<uint8_t>(files[0].bytes.begin(), files[0].bytes.begin() + 2048));
    EXPECT_EQ(carved["f0000008.krt"], files[1].bytes);
}

TEST(CarveDisk, MinimumHeaderDistanceSkipsTheNextBlock) {
    krtest::TempDir dir;
    // A second header right behind the first block: within 512 bytes of a
    // "tar"-like file it is data, one block later it starts a file.
    std::vector<uint8_t> first = TestFile(2048, 10);
    const std::vector<uint8_t> inner = TestFile(100, 11);
    std::copy(inner.begin(), inner.end(), first.begin() + 512);
    const std::vector<Placed> files = {{0, first}};
    auto carved = CarveToData(WriteImage(dir, 65536 * 2, files), &kHintDistance, 512);
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved["f0000000.krt"], first);
    auto plain = CarveToData(dir.file("raw.img"), &kHintA, 512);
    EXPECT_EQ(plain.size(), 2u);
}

TEST(CarveDisk, StopReturnsWhatWasFoundAndClearsTheFlag) {
    krtest::TempDir dir;
    const std::vector<Placed> files = {{0, TestFile(1000, 12)}, {65536, TestFile(1000, 13)},
                                       {131072, TestFile(1000, 14)}};
    const std::string path = WriteImage(dir, 1048576, files);
    format_enable_entry table[] = {{&kHintA, 1}, {nullptr, 0}};
    ImageDisk image(path);
    ASSERT_TRUE(image.disk);
    Counter() = HeaderCounter();
    Counter().stop_at = 2;   // the second header asks for a stop
    carve_disk_run_with(image.disk.get(), table, 0, 512);
    auto carved = collect_carved_files();
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
    std::map<std::string, std::vector<uint8_t>> data;
    for (auto& f : *carved) data[f->GetName()] = DataOf(*f);
    EXPECT_EQ(data["f0000000.krt"], files[0].bytes);
    EXPECT_EQ(data.count("f0000256.krt"), 0u);   // never reached
    EXPECT_EQ(Counter().matches, 2);
}

TEST(CarveDisk, TwoFormatsAndDetectedBlockSize) {
    krtest::TempDir dir;
    const std::vector<Placed> files = {{8192, TestFile(3000, 15)}, {40960, TestFile(5000, 16, kMagicB)}};
    const std::string path = WriteImage(dir, 1048576, files);
    auto carved = CarveToData(path, &kHintA, 0, &kHintB);
    ASSERT_EQ(carved.size(), 2u);
    EXPECT_EQ(carved["f0000016.krt"], files[0].bytes);
    EXPECT_EQ(carved["f0000080.krb"], files[1].bytes);
}

TEST(CarveFileName, SectorFromThePartitionStartInSixtyFourBits) {
    disk_record disk{};
    disk.sector_size = 512;
    partition_record part{};
    part.part_offset = 1048576;
    carve_run_params params = {512, &disk, &part, nullptr, nullptr, 0, 0};
    std::unique_ptr<carve_file_record> file(new carve_file_record());
    carve_file_record_reset(file.get());
    file->extension = "jpg";
    file->location.start = 2 * 1048576;
    carve_file_name(file.get(), &params);
    EXPECT_STREQ(file->filename, "f0002048.jpg");
    params.partition = nullptr;
    file->location.start = (4294967296ULL + 5) * 512;   // past 2 TiB
    carve_file_name(file.get(), &params);
    EXPECT_STREQ(file->filename, "f4294967301.jpg");
    file->extension = "";
    file->location.start = 512;
    carve_file_name(file.get(), &params);
    EXPECT_STREQ(file->filename, "f0000001");
}

TEST(CarveDisk, FragmentedFreeSpaceIsNotReadWhole) {
    krtest::TempDir dir;
    const uint64_t size = 64ull << 20;
    const std::string path = dir.file("sparse.img");
    ASSERT_EQ(krtest::RunCommand("truncate -s 64M '" + path + "'"), 0);
    ImageDisk image(path);
    ASSERT_TRUE(image.disk);
    // A 4 KiB hole every MiB.
    search_space_entry head;
    search_space_head_init(&head);
    search_space_init_disk(&head, image.disk->GetDiskRecord());
    for (uint64_t at = 0; at < size; at += 1048576) search_space_remove_range(&head, at + 4096, at + 1048575);
    format_enable_entry table[] = {{&kHintA, 1}, {nullptr, 0}};
    carve_run_options options = {0, 3, table};
    carve_run_params params = {4096, image.disk->GetDiskRecord(), nullptr, nullptr, image.disk.get(), 0, 0};
    g_carve_counters = carve_pass_counters{0, 0, 0};
    carve_driver(&params, &options, &head);
    collect_carved_files();
    EXPECT_EQ(g_carve_counters.blocks, 64u);
    // Each hole costs its own bytes and one header window, not a whole chunk.
    EXPECT_LE(g_carve_counters.bytes_read, 64u * (4096 + 65536 + 4096));
}

// The entry points over the global table, grouped into a tree.
TEST(CarveDiskToFiles, GroupsByExtensionUnderTheRoot) {
    krtest::TempDir dir;
    const std::vector<Placed> files = {{0, TestFile(600, 17)}, {4096, TestFile(700, 18, kMagicB)},
                                       {8192, TestFile(800, 19)}};
    const std::string path = WriteImage(dir, 1048576, files);
    // Borrow two rows of the format table for the test formats.
    const format_hint* saved0 = format_enable_table[0].hint;
    const format_hint* saved1 = format_enable_table[1].hint;
    DisableAllCarveFormats();
    format_enable_table[0] = {&kHintA, 1};
    format_enable_table[1] = {&kHintB, 1};
    ImageDisk image(path);
    ASSERT_TRUE(image.disk);
    KrCarvedFiles carved = CarveDiskToFiles(image.disk.get(), 512);
    format_enable_table[0] = {saved0, 0};
    format_enable_table[1] = {saved1, 0};
    ASSERT_EQ(carved->size(), 3u);
    KrDirTree tree;
    tree.SetName("扫描到的文件");
    EXPECT_EQ(GroupCarvedFilesByExtension(tree, carved), 0);
    std::map<std::string, uint64_t> folders;
    for (KrFileDescriptor* child : tree.mRoot->GetChildrenRef()) {
        folders[child->GetName()] = child->GetID();
        for (KrFileDescriptor* file : child->GetChildrenRef()) {
            EXPECT_EQ(file->GetExtension(), child->GetName());
            EXPECT_LT(child->GetID(), file->GetID());   // folders are made after the pass
        }
    }
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_GT(folders["krt"], folders["krb"]);   // made first: the counter counts down
    EXPECT_EQ(DataOf(*ByName(carved)["f0000008.krb"]), files[1].bytes);
}

TEST(GroupCarvedFiles, FolderPerExtensionInOrderOfFirstUse) {
    KrCarvedFiles files(new std::list<boost::shared_ptr<KrFileDescriptor>>());
    for (const char* name : {"a.jpg", "b.doc", "c.jpg", "d", "f0001234_Report.doc"})
        files->push_back(boost::shared_ptr<KrFileDescriptor>(new KrFileDescriptor(
            KrDirTree::NewFileID(), 0, false, name, 1, 0, 0, 0, false, KrBlockList(), false)));
    KrDirTree tree;
    GroupCarvedFilesByExtension(tree, files);
    std::map<std::string, std::set<std::string>> content;
    std::map<std::string, uint64_t> ids;
    for (KrFileDescriptor* folder : tree.mRoot->GetChildrenRef()) {
        ids[folder->GetName()] = folder->GetID();
        for (KrFileDescriptor* f : folder->GetChildrenRef()) content[folder->GetName()].insert(f->GetName());
    }
    ASSERT_EQ(ids.size(), 3u);
    // Made in order of first use: jpg, doc, ___ (the ID counter counts down).
    EXPECT_GT(ids["jpg"], ids["doc"]);
    EXPECT_GT(ids["doc"], ids["___"]);
    EXPECT_EQ(content["jpg"], (std::set<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(content["doc"], (std::set<std::string>{"b.doc", "f0001234_Report.doc"}));
    EXPECT_EQ(content["___"], (std::set<std::string>{"d"}));

    KrDirTree empty;
    EXPECT_EQ(GroupCarvedFilesByExtension(empty, KrCarvedFiles(new std::list<boost::shared_ptr<KrFileDescriptor>>())), 0);
    EXPECT_TRUE(empty.mRoot->GetChildrenRef().empty());
}

}  // namespace

namespace {

TEST(CarvePartitionToFiles, PlaceholderPartitionCarvesNothing) {
    KrPartition placeholder(nullptr, nullptr);
    KrCarvedFiles files = CarvePartitionToFiles(nullptr, &placeholder, 1, 512);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

}  // namespace

namespace {

// A stop asked for before or during a pass that comes before carving ends the
// run there: the carving loop never starts, nothing is carved, the request is
// taken, and the pass showed its step and could be interrupted.
TEST(CarveRun, StopBeforeCarvingEndsTheRun) {
    krtest::TempDir dir;
    const std::string raw = WriteImage(dir, 1048576, {{8192, TestFile(3000, 21)}, {65536, TestFile(3000, 22)}});
    FsFixture fat("fat16");
    ASSERT_TRUE(fat.ok) << "mkfs.fat/mtools missing: run tools/install-deps.sh";
    partition_record unknown{};
    unknown.part_size = 1048576;
    unknown.upart_type = UP_UNK;
    partition_record fat16{};
    fat16.part_size = 24 << 20;
    fat16.upart_type = UP_FAT16;
    const struct {
        const char* name;
        std::string path;
        const partition_record* part;   // null: the whole disk
        uint32_t blocksize;             // 0: detected
        int stop_at;                    // the n-th header asks for the stop; 0: asked before the run
    } rows[] = {
        {"block-size detection of a disk, stop asked before", raw, nullptr, 0, 0},
        {"block-size detection of a disk, stop at its first header", raw, nullptr, 0, 1},
        {"block-size detection behind an unknown file system", raw, &unknown, 512, 1},
        {"used-space removal of FAT16", fat.path, &fat16, 512, 0},
    };
    format_enable_entry table[] = {{&kHintA, 1}, {nullptr, 0}};
    for (const auto& row : rows) {
        ImageDisk image(row.path);
        ASSERT_TRUE(image.disk) << row.name;
        Counter() = HeaderCounter();
        Counter().stop_at = row.stop_at;
        g_TaskStatus.SetInterruptible(false);
        g_TaskStatus.SetStopFlag(row.stop_at == 0);
        if (row.part)
            carve_partition_run_with(image.disk.get(), row.part, table, 1, 0, row.blocksize);
        else
            carve_disk_run_with(image.disk.get(), table, 0, row.blocksize);
        EXPECT_TRUE(collect_carved_files()->empty()) << row.name;
        EXPECT_FALSE(g_TaskStatus.GetStopFlag()) << row.name;
        EXPECT_EQ(g_TaskStatus.GetStatus(), kCarvePrePassStatus) << row.name;
        EXPECT_TRUE(g_TaskStatus.IsInterruptible()) << row.name;
        EXPECT_EQ(Counter().matches, row.stop_at) << row.name;
    }
}

}  // namespace
