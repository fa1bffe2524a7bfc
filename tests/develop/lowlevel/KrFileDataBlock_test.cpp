// Data blocks and block lists: reads inside, at and past a block's end for each
// kind, overflow-safe disk ranges, resident blocks that were told a larger
// size, and the list operations of the FAT scanners.
#include <climits>
#include <cstring>
#include <limits>
#include <ostream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/model_test_util.h"

namespace {

using krmodel::LogCapture;
using krmodel::Pattern;

// The three block kinds under test: a disk extent, a fill run and a resident block held in memory.
enum Kind { kDisk, kFill, kResident };

struct ReadRow {
    Kind kind;
    uint64_t offset;
    int size;
    int expected;           // return value
    const char* report;     // error text expected in the log, or null
};

// "disk 95+10": the block kind, offset and size.
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << (row.kind == kDisk ? "disk " : row.kind == kFill ? "fill " : "resident ") << row.offset << "+" << row.size;
}

class BlockReadTest : public ::testing::TestWithParam<ReadRow> {};

// A 100-byte block: on a disk at byte 300, a fill run of 0xAB, or held in memory.
TEST_P(BlockReadTest, ReturnsCountAndReports) {
    const ReadRow& row = GetParam();
    std::vector<uint8_t> image = Pattern(1000);
    // The disk is the 1000-byte Pattern image held in memory.
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    std::vector<uint8_t> held = Pattern(100, 7);
    boost::shared_ptr<KrFileDataBlock> block;
    if (row.kind == kResident) {
        boost::shared_ptr<KrNTFSResidentDataBlock> r = boost::make_shared<KrNTFSResidentDataBlock>();
        r->SetData(held.data(), held.size());
        block = r;
    } else {
        // A 100-byte extent at byte 300. SetFill(100, 0xAB) makes it a fill run whose reads yield
        // 0xAB.
        boost::shared_ptr<KrCommonDataBlock> c = boost::make_shared<KrCommonDataBlock>(300, 100, disk.get());
        if (row.kind == kFill)
            c->SetFill(100, 0xAB);
        block = c;
    }
    LogCapture log;
    // 64 bytes of 0xEE cover every row's size and show which bytes a read touched.
    std::vector<uint8_t> buffer(64, 0xEE);
    int got = block->Read(buffer.data(), row.offset, row.size);
    EXPECT_EQ(row.expected, got);
    if (row.report != nullptr) {
        EXPECT_TRUE(log.Has(row.report)) << log.Text();
    } else {
        EXPECT_EQ("", log.Text());
    }
    for (int i = 0; i < got; ++i) {
        // What each byte should be: 0xAB for a fill run, image[300 + offset + i] for the disk
        // extent, held[offset + i] for the resident block.
        uint8_t want = row.kind == kFill ? 0xAB
                       : row.kind == kDisk ? image[300 + row.offset + i]
                                           : held[row.offset + i];
        ASSERT_EQ(want, buffer[i]) << "byte " << i;
    }
    // Nothing past the count is touched.
    for (size_t i = got > 0 ? got : 0; i < buffer.size(); ++i)
        ASSERT_EQ(0xEE, buffer[i]);
}

// 95+10 is cut to the 5 bytes left. A read starting exactly at the end (100) returns 0 with no
// log, and one byte past it logs the bounds text. For the same errors, a resident block answers -1
// where disk and fill blocks answer 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BlockReadTest,
    ::testing::Values(ReadRow{kDisk, 0, 40, 40, nullptr}, ReadRow{kDisk, 95, 10, 5, nullptr},
                      ReadRow{kDisk, 100, 10, 0, nullptr}, ReadRow{kDisk, 101, 10, 0, "读取DataBlock越界"},
                      ReadRow{kDisk, 0, -1, 0, "错误的调用!无法读取指定大小数据块!"},
                      ReadRow{kFill, 95, 10, 5, nullptr}, ReadRow{kFill, 100, 10, 0, nullptr},
                      ReadRow{kFill, 101, 10, 0, "读取DataBlock越界"},
                      ReadRow{kResident, 95, 10, 5, nullptr}, ReadRow{kResident, 100, 10, 0, nullptr},
                      ReadRow{kResident, 101, 10, -1, "读取DataBlock越界"},
                      ReadRow{kResident, 0, -1, -1, "错误的调用!无法读取指定大小数据块!"}));

// A corrupt run list can put an extent near 2^64: the absolute offset must not
// wrap around to the start of the disk.
TEST(KrCommonDataBlockTest, ExtentNearTopOfRangeNeverWrapsToDiskStart) {
    std::vector<uint8_t> image = Pattern(1000);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct {
        uint64_t blockOffset;
        uint64_t readOffset;
    } rows[] = {{max - 10, 50}, {max - 60, 50}, {max, 1}, {max - 99, 0}};
    for (const auto& row : rows) {
        KrCommonDataBlock block(row.blockOffset, 100, disk.get());
        std::vector<uint8_t> buffer(20, 0xEE);
        LogCapture log;
        // The read must not succeed, and the buffer must keep all 20 bytes of 0xEE.
        EXPECT_LE(block.Read(buffer.data(), row.readOffset, 20), 0) << row.blockOffset;
        EXPECT_EQ(std::vector<uint8_t>(20, 0xEE), buffer) << row.blockOffset;
    }
}

TEST(KrNTFSResidentDataBlockTest, RaisedSizeNeverReadsOrWritesPastHeldBytes) {
    std::vector<uint8_t> held = Pattern(10);
    KrNTFSResidentDataBlock block;
    block.SetData(held.data(), held.size());
    // The block now claims 4096 bytes while it holds only 10.
    block.SetSize(4096);
    std::vector<uint8_t> buffer(4096, 0xEE);
    // Read is capped by the 10 held bytes, and buffer[10] keeps its 0xEE.
    EXPECT_EQ(10, block.Read(buffer.data(), 0, 4096));
    EXPECT_EQ(0, std::memcmp(held.data(), buffer.data(), 10));
    EXPECT_EQ(0xEE, buffer[10]);
    EXPECT_EQ(0, block.Read(buffer.data(), 2000, 100));
    // A write at 6 for 100 bytes reaches only held bytes 6 to 9, so it returns 4. At 3000 it
    // returns 0.
    EXPECT_EQ(4, block.Write(buffer.data(), 6, 100));
    EXPECT_EQ(0, block.Write(buffer.data(), 3000, 100));
    EXPECT_EQ(4096u, block.GetSize());
    // Lowering works as before.
    block.SetSize(5);
    EXPECT_EQ(5, block.Read(buffer.data(), 0, 100));
}

TEST(KrNTFSResidentDataBlockTest, EmptyValueAndCopies) {
    KrNTFSResidentDataBlock empty;
    empty.SetData("x", 0);   // a 0-byte resident $DATA: must not end the process
    EXPECT_EQ(0u, empty.GetSize());
    char c = 'q';
    EXPECT_EQ(0, empty.Read(&c, 0, 1));
    // 24 bytes for an empty block. The 30-byte block below counts 54, which is 24 plus its held
    // bytes.
    EXPECT_EQ(24, empty.GetMemorySize());
    EXPECT_EQ("A Resident Data Block: size = 0", empty.ToString());

    std::vector<uint8_t> held = Pattern(30);
    KrNTFSResidentDataBlock a;
    a.SetData(held.data(), held.size());
    // b is copied before a is overwritten with zeros, so b must still read the original pattern.
    KrNTFSResidentDataBlock b(a);
    uint8_t zero[30] = {};
    EXPECT_EQ(30, a.Write(zero, 0, 30));
    std::vector<uint8_t> out(30);
    EXPECT_EQ(30, b.Read(out.data(), 0, 30));
    EXPECT_EQ(held, out);   // the copy holds its own bytes
    EXPECT_EQ(54, b.GetMemorySize());
}

TEST(KrFileDataBlockTest, WritesAreRefusedOnDisksAndFillRuns) {
    std::vector<uint8_t> image = Pattern(1000);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    KrCommonDataBlock extent(0, 100, disk.get());
    uint8_t bytes[10] = {};
    // A write to a disk extent returns -1. The image is compared unchanged at the end of the test.
    EXPECT_EQ(-1, extent.Write(bytes, 0, 10));
    {
        LogCapture log;
        KrCommonDataBlock fill(0, 100, disk.get());
        fill.SetFill(100, 0);
        // A fill run refuses writes with 0 and logs the damaged-data text.
        EXPECT_EQ(0, fill.Write(bytes, 0, 10));
        EXPECT_TRUE(log.Has("数据已经被破坏，无法写入!"));
    }
    {
        LogCapture log;
        // A start past the end (101) and a size of -1 each return 0, with their own texts.
        EXPECT_EQ(0, extent.Write(bytes, 101, 10));
        EXPECT_EQ(0, extent.Write(bytes, 0, -1));
        EXPECT_TRUE(log.Has("写入DataBlock越界"));
        EXPECT_TRUE(log.Has("错误的调用!无法写入指定大小数据块!"));
    }
    EXPECT_EQ(image, Pattern(1000));
}

TEST(KrCommonDataBlockTest, DescriptionAndSetters) {
    KrCommonDataBlock block(1234, 5678, nullptr);
    EXPECT_EQ("A NonResident Data Block: Offset = 1234 size = 5678", block.ToString());
    // 32 is the memory size a KrCommonDataBlock reports for itself.
    EXPECT_EQ(32, block.GetMemorySize());
    EXPECT_TRUE(block.IsNonResident());
    block.SetFill(10, 0x55);
    EXPECT_TRUE(block.mIsFill);
    EXPECT_EQ(1234u, block.GetOffset());
    int dummy = 0;
    // Set replaces the offset, size and disk and clears the fill flag, but the fill byte stays
    // 0x55.
    block.Set(1, 2, reinterpret_cast<KrDisk*>(&dummy));
    EXPECT_FALSE(block.mIsFill);
    EXPECT_EQ(0x55, block.mFillByte);
    std::ostringstream text;
    text << block;
    // The stream form is the offset on disk and the size, on two lines.
    EXPECT_EQ("offset on disk:1\nsize:2", text.str());
}

// Lists of (offset, size, fill) extents on one disk; a null disk marks the
// second disk.
struct Extent {
    uint64_t offset;
    uint64_t size;
    bool fill;
    bool otherDisk;
};

// Each extent becomes a KrCommonDataBlock on disk a, or on b when otherDisk is set. Fill extents
// get SetFill with their size and keep their offset.
KrBlockList MakeList(const std::vector<Extent>& extents, KrDisk* a, KrDisk* b) {
    KrBlockList list;
    for (const Extent& e : extents) {
        boost::shared_ptr<KrCommonDataBlock> block =
            boost::make_shared<KrCommonDataBlock>(e.offset, e.size, e.otherDisk ? b : a);
        if (e.fill)
            block->SetFill(e.size, 0);
        list.push_back(block);
    }
    return list;
}

// The static_cast holds because every block MakeList builds is a KrCommonDataBlock.
std::vector<std::pair<uint64_t, uint64_t>> Shape(const KrBlockList& list) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& block : list)
        out.push_back(std::make_pair(static_cast<KrCommonDataBlock*>(block.get())->mOffset, block->GetSize()));
    return out;
}

TEST(KrBlockListTest, MergeJoinsOnlyTouchingRealExtentsOfOneDiskWithinLimit) {
    int a = 0, b = 0;
    KrDisk* da = reinterpret_cast<KrDisk*>(&a);
    KrDisk* db = reinterpret_cast<KrDisk*>(&b);
    // g is 1 GiB.
    const uint64_t g = 1ULL << 30;
    // Touching extents join, as 0+512 and 512+512 give 0..1024, but 2048 does not touch and stays
    // apart. Two 1 GiB extents would make exactly 2^31 bytes and are not joined, while 1 GiB + (1
    // GiB − 3) = 2,147,483,645 is joined. A 200-byte extent from UINT64_MAX − 100 "ends" at 99
    // only by wrapping, so the extent at 99 stays separate.
    struct Row {
        std::vector<Extent> in;
        std::vector<std::pair<uint64_t, uint64_t>> out;
    } rows[] = {
        {{{0, 512, false, false}, {512, 512, false, false}, {2048, 512, false, false}}, {{0, 1024}, {2048, 512}}},
        {{{0, g, false, false}, {g, g, false, false}}, {{0, g}, {g, g}}},
        {{{0, g, false, false}, {g, g - 3, false, false}}, {{0, 2147483645ULL}}},
        {{{0, 512, false, false}, {512, 512, false, false}, {1024, 512, false, false}}, {{0, 1536}}},
        // A hole's stale offset must not swallow real bytes, nor bytes of another disk join.
        {{{0, 512, true, false}, {512, 512, false, false}}, {{0, 512}, {512, 512}}},
        {{{0, 512, false, false}, {512, 512, false, true}}, {{0, 512}, {512, 512}}},
        {{{UINT64_MAX - 100, 200, false, false}, {99, 1, false, false}}, {{UINT64_MAX - 100, 200}, {99, 1}}},
        {{}, {}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        KrBlockList list = MakeList(rows[i].in, da, db);
        MergeBlockList(list);
        EXPECT_EQ(rows[i].out, Shape(list)) << "row " << i;
    }
}

TEST(KrBlockListTest, TruncateExtendAndSize) {
    // With 150 the second block is cut to 50 and the third is dropped. 400 and 300 leave the list
    // as it is, 0 keeps the first block at size 0, and every row returns 1.
    struct Row {
        uint64_t size;
        int result;
        std::vector<std::pair<uint64_t, uint64_t>> out;
    } rows[] = {
        {150, 1, {{0, 100}, {100, 50}}},
        {400, 1, {{0, 100}, {100, 100}, {200, 100}}},
        {300, 1, {{0, 100}, {100, 100}, {200, 100}}},
        {0, 1, {{0, 0}}},
        {100, 1, {{0, 100}}},
    };
    for (const Row& row : rows) {
        KrBlockList list = MakeList({{0, 100, false, false}, {100, 100, false, false}, {200, 100, false, false}},
                                    nullptr, nullptr);
        EXPECT_EQ(row.result, TruncateBlockList(list, row.size));
        EXPECT_EQ(row.out, Shape(list)) << row.size;
    }
    KrBlockList empty;
    // An empty list makes TruncateBlockList return 0, has size 0, and is left empty by
    // ExtendBlockList.
    EXPECT_EQ(0, TruncateBlockList(empty, 10));
    EXPECT_EQ(0u, GetBlockListSize(empty));
    ExtendBlockList(empty, 10);
    EXPECT_TRUE(empty.empty());

    KrBlockList list = MakeList({{0, 100, false, false}, {500, 100, false, false}}, nullptr, nullptr);
    list.push_back(boost::shared_ptr<KrFileDataBlock>());
    EXPECT_EQ(200u, GetBlockListSize(list));   // the empty pointer is skipped
    list.pop_back();
    // ExtendBlockList changes only the last block's size: 100 − 10 = 90, then 90 + 4000 = 4090.
    ExtendBlockList(list, -10);
    EXPECT_EQ(90u, list.back()->GetSize());
    ExtendBlockList(list, 4000);
    EXPECT_EQ(4090u, list.back()->GetSize());
    // A shrink past the start stops at 0 instead of wrapping to near 2^64.
    ExtendBlockList(list, -100000);
    EXPECT_EQ(0u, list.back()->GetSize());
    // The most negative int64 is also clamped to 0.
    ExtendBlockList(list, INT64_MIN);
    EXPECT_EQ(0u, list.back()->GetSize());
}

}  // namespace
