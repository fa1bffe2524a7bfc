// The object-based block search and its checker registries.
#include <gtest/gtest.h>

#include "develop/lowlevel/KrCommonDataBlock.h"
#include "develop/lowlevel/KrPartition.h"
#include "libkrcore/carve/KrBlockSearch.h"
#include "support/test_logs.h"
#include "carve_test_util.h"

namespace {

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
    EXPECT_FALSE(KrFileTypeCheck::AddChecker(boost::shared_ptr<KrTypeChecker>()));
    EXPECT_FALSE(KrFileTypeCheck::AddChecker(boost::shared_ptr<KrTypeChecker>(
        new KrTypeChecker("", 0, 3, nullptr, "empty", boost::shared_ptr<KrFileTypeResults>()))));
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
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ(blocks->front()->GetSize(), image.size());

    const format_hint* saved = format_enable_table[0].hint;
    DisableAllCarveFormats();
    format_enable_table[0] = {&carvetest::kHintA, 1};
    KrBlockSearchResults found = CarveBlockList(&part, disk.disk.get(), blocks, 512, KrBlockSearchResults());
    format_enable_table[0] = {saved, 0};
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front()->GetID(), 65536u);
    EXPECT_EQ(found->front()->GetName(), "f0000128.krt");
    EXPECT_EQ(carvetest::DataOf(*found->front()), file);

    EXPECT_EQ(DeepSearchPart(boost::shared_ptr<KrPartition>(), blocks, 512), -1);
    boost::shared_ptr<KrPartition> shared(new KrPartition(part));
    EXPECT_EQ(DeepSearchPart(shared, KrSearchBlocks(), 512), -1);
    EXPECT_EQ(DeepSearchPart(shared, blocks, 512), 0);
}

}  // namespace
