// The object-based block search and its checker registries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "develop/lowlevel/KrCommonDataBlock.h"
#include "develop/lowlevel/KrPartition.h"
#include "libkrcore/carve/KrBlockSearch.h"
#include "support/test_logs.h"
#include "carve_test_util.h"

namespace {

// The destructor keeps removing the front entry of Types() until the list is empty, so the
// registry is cleared even when an assertion ends the test early.
struct RegistryGuard {
    ~RegistryGuard() {
        while (!KrFileCheck::Types().empty()) KrFileCheck::RemoveType(KrFileCheck::Types().front()->GetTypeName());
    }
};

TEST(KrFileCheck, TypesAndTheirCheckers) {
    RegistryGuard guard;
    krtest::LevelFiles logs;
    EXPECT_TRUE(KrFileCheck::AddType("fatdir"));
    EXPECT_FALSE(KrFileCheck::AddType("fatdir"));
    EXPECT_NE(logs.text(log_level_info).find(">>> KrFileCheck::AddType: type already exists"), std::string::npos);
    EXPECT_FALSE(KrFileCheck::AddType("nope"));
    EXPECT_TRUE(KrFileCheck::AddType("fatseg"));
    EXPECT_EQ(KrFileTypeCheck::QueryChecker(11, 0x20).size(), 1u);
    EXPECT_EQ(KrFileTypeCheck::QueryChecker(0, '.').size(), 1u);
    std::vector<uint8_t> head(512, 0);
    std::memcpy(head.data(), ".          \x10", 12);
    std::memcpy(head.data() + 32, "..         \x10", 12);
    EXPECT_TRUE(KrFileTypeCheck::CheckBlock(head.data(), 512, 0));
    EXPECT_TRUE(KrFileCheck::RemoveType("fatdir"));
    EXPECT_FALSE(KrFileTypeCheck::CheckBlock(head.data(), 512, 0));
    EXPECT_FALSE(KrFileCheck::RemoveType("fatdir"));
    // AddChecker refuses both a null checker and one with an empty type name.
    EXPECT_FALSE(KrFileTypeCheck::AddChecker(boost::shared_ptr<KrTypeChecker>()));
    EXPECT_FALSE(KrFileTypeCheck::AddChecker(boost::shared_ptr<KrTypeChecker>(
        new KrTypeChecker("", 0, 3, nullptr, "empty", boost::shared_ptr<KrFileTypeResults>()))));
}

// CarveBlockList over the whole disk as one partition of size bytes, with
// hint the only format switched on. The results read from disk.
KrBlockSearchResults CarveWhole(carvetest::ImageDisk& disk, uint64_t size, const format_hint* hint,
                                uint64_t block_size = 512) {
    // calloc zero-fills every field of the record, so part_size is the only field that is not
    // zero.
    partition_record* rec = static_cast<partition_record*>(calloc(1, sizeof(partition_record)));
    rec->part_size = size;
    KrPartition part(rec, disk.disk.get());
    KrSearchBlocks blocks = MakePartitionSearchBlocks(&part, disk.disk.get(), true);
    // Only slot 0 is swapped to the test hint. It is restored afterwards with enable 0, so the
    // saved format ends up disabled.
    const format_hint* saved = format_enable_table[0].hint;
    DisableAllCarveFormats();
    format_enable_table[0] = {hint, 1};
    KrBlockSearchResults found = CarveBlockList(&part, disk.disk.get(), blocks, block_size, KrBlockSearchResults());
    format_enable_table[0] = {saved, 0};
    return found;
}

TEST(BlockSearch, CarvesSearchBlocksAndSearchesThem) {
    krtest::TempDir dir;
    std::vector<uint8_t> image(1 << 20, 0x33);
    const std::vector<uint8_t> file = carvetest::TestFile(3000, 21);
    std::copy(file.begin(), file.end(), image.begin() + 65536);
    const std::string path = dir.file("b.img");
    ASSERT_TRUE(krtest::WriteFileBytes(path, image));
    carvetest::ImageDisk disk(path);
    ASSERT_TRUE(disk.disk);
    partition_record* rec = static_cast<partition_record*>(calloc(1, sizeof(partition_record)));
    rec->part_size = image.size();
    KrPartition part(rec, disk.disk.get());
    KrSearchBlocks blocks = MakePartitionSearchBlocks(&part, disk.disk.get(), true);
    // Over a zero-based partition record, the search space is one block that spans the whole
    // image.
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ(blocks->front()->GetSize(), image.size());

    KrBlockSearchResults found = CarveWhole(disk, image.size(), &carvetest::kHintA);
    ASSERT_EQ(found->size(), 1u);
    // The ID is the byte offset, 65536. The name counts 512-byte sectors: 65536 / 512 = 128,
    // giving f0000128.
    EXPECT_EQ(found->front()->GetID(), 65536u);
    EXPECT_EQ(found->front()->GetName(), "f0000128.krt");
    EXPECT_EQ(carvetest::DataOf(*found->front()), file);

    // DeepSearchPart returns -1 when either the partition or the block list is null. It returns 0
    // only when both are given.
    EXPECT_EQ(DeepSearchPart(boost::shared_ptr<KrPartition>(), blocks, 512), -1);
    boost::shared_ptr<KrPartition> shared(new KrPartition(part));
    EXPECT_EQ(DeepSearchPart(shared, KrSearchBlocks(), 512), -1);
    EXPECT_EQ(DeepSearchPart(shared, blocks, 512), 0);
}

// A header check that needs 64 KiB: the file's marker at byte 60000 must be
// in the buffer, whatever block of a read chunk the header lies in.
int HeaderWide(const unsigned char* b, uint32_t n, int, const carve_file_record*, carve_file_record* c) {
    // A buffer shorter than 64 KiB is rejected here, so a match proves that the search passed a
    // full 65536-byte window.
    if (n < 65536 || std::memcmp(b + 60000, "WIDE", 4) != 0) return 0;
    return carvetest::SizedHeader(b, n, c, "krw");
}
void RegisterWide(format_stat* stat) { register_header_signature(0, carvetest::kMagic, 8, HeaderWide, stat); }
const format_hint kHintWide = {"krw", "test format, wide header", 0, 0, 1, 1, RegisterWide};

TEST(BlockSearch, HeaderChecksSee64KiBAlsoAtAChunkEnd) {
    std::vector<uint8_t> image(1 << 20, 0x33);
    // Last block of the first 128-block chunk, first of the second, and one
    // whose 64 KiB run past the end of the space (zeros there).
    const std::vector<uint64_t> places = {127 * 512, 128 * 512 + 70000 / 512 * 512, (1 << 20) - 61440};
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < places.size(); ++i) {
        std::vector<uint8_t> file = carvetest::TestFile(61000, static_cast<uint32_t>(30 + i));
        // The marker sits at byte 60000 of each 61000-byte file, inside the window that HeaderWide
        // inspects.
        std::memcpy(file.data() + 60000, "WIDE", 4);
        std::copy(file.begin(), file.end(), image.begin() + places[i]);
        files.push_back(file);
    }
    krtest::TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("w.img"), image));
    carvetest::ImageDisk disk(dir.file("w.img"));
    ASSERT_TRUE(disk.disk);
    KrBlockSearchResults found = CarveWhole(disk, image.size(), &kHintWide);
    ASSERT_EQ(found->size(), places.size());
    size_t i = 0;
    // The results arrive in ascending offset order, matching the order of places.
    for (const auto& f : *found) {
        EXPECT_EQ(f->GetID(), places[i]);
        EXPECT_EQ(carvetest::DataOf(*f), files[i]) << i;
        ++i;
    }
}

// Clusters of 16 MiB (exFAT allows 32 MiB) on a volume above 2 GiB: one
// read of 128 such blocks would not fit an int's length. The image is sparse.
TEST(BlockSearch, LargeBlocksOnAVolumeAbove2GiB) {
    // 128 blocks of 16 MiB add up to 2 GiB, which is one byte more than INT_MAX.
    const uint64_t block = 16 << 20;
    // The size is 2 GiB + 32 MiB, and the test file is written at 32 MiB, the start of the third
    // block.
    const uint64_t size = (uint64_t(2) << 30) + 2 * block;
    const std::vector<uint8_t> file = carvetest::TestFile(3000, 44);
    krtest::TempDir dir;
    const std::string path = dir.file("big.img");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(2 * block), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    // ftruncate extends the file to its full size without writing the gap, so the image stays
    // sparse.
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
    ASSERT_EQ(std::fclose(f), 0);
    carvetest::ImageDisk disk(path);
    ASSERT_TRUE(disk.disk);
    KrBlockSearchResults found = CarveWhole(disk, size, &carvetest::kHintA, block);
    ASSERT_EQ(found->size(), 1u);
    // The found file's ID is its byte offset, 2 * 16 MiB = 33554432. This is above 32 bits of
    // sectors only in bytes, so 64-bit offsets stay exact.
    EXPECT_EQ(found->front()->GetID(), 2 * block);
    EXPECT_EQ(carvetest::DataOf(*found->front()), file);
}

}  // namespace
