// The found-file descriptor: reads across blocks and at the data's edges,
// extent merging, truncation, disk offsets of file bytes and the display texts.
#include <climits>
#include <cstring>
#include <limits>
#include <sstream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/model_test_util.h"
#include "support/test_env.h"

namespace {

using krmodel::LogCapture;
using krmodel::Pattern;

// Wraps the bytes in a resident block. Tests push it straight into mDataBlocks, bypassing
// AddDataBlock, so it is never merged with a neighbour and adds nothing to the size GetFileSize
// reports.
boost::shared_ptr<KrFileDataBlock> Resident(const std::vector<uint8_t>& bytes) {
    boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
    block->SetData(bytes.data(), bytes.size());
    return block;
}

// A file of a 1000-byte extent at disk byte 2000 and a 24-byte resident tail.
class DescriptorRead : public ::testing::Test {
protected:
    // The file's 1024 bytes are disk bytes 2000..2999 followed by the 24 tail bytes, so
    // expected[i] is the byte ReadData should give at file offset i.
    void SetUp() override {
        image = Pattern(8192);
        disk = krmodel::MemoryDisk(image);
        file.AddDataBlock(2000, 1000, disk.get());
        tail = Pattern(24, 99);
        file.mDataBlocks.push_back(Resident(tail));
        for (size_t i = 0; i < 1000; ++i)
            expected.push_back(image[2000 + i]);
        expected.insert(expected.end(), tail.begin(), tail.end());
    }
    std::vector<uint8_t> image, tail, expected;
    // disk is declared before file, so file is destroyed first and never outlives the disk it
    // holds through disk.get().
    std::unique_ptr<KrDisk> disk;
    KrFileDescriptor file;
};

// Each row gives offset, size and the expected return. A read is refused with -1 once offset +
// size passes 1024 or wraps. For example, {990, 20} takes bytes 990..999 of the extent and bytes
// 0..9 of the resident block, and {1, 1024} ends at 1025 and is refused.
TEST_F(DescriptorRead, RangesAtTheEdges) {
    struct Row {
        uint64_t offset;
        uint64_t size;
        int result;
    } rows[] = {
        {0, 1024, 1024},         // whole data
        {990, 20, 20},           // tail of the extent and head of the resident block
        {1000, 24, 24},          // exactly the second block
        {1024, 0, 0},            // nothing at the end
        {1, 1024, -1},           // one byte past
        {1025, 0, -1},
        {UINT64_MAX, 2, -1},     // offset + size wraps: still refused
        {2, UINT64_MAX - 1, -1},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer(1100, 0xEE);
        EXPECT_EQ(row.result, file.ReadData(buffer.data(), row.offset, row.size)) << row.offset;
        if (row.result > 0) {
            EXPECT_EQ(0, std::memcmp(&expected[row.offset], buffer.data(), row.result)) << row.offset;
        }
        if (row.result < 0) {
            EXPECT_EQ(std::vector<uint8_t>(1100, 0xEE), buffer);
        }
    }
    // A null buffer is refused even though the range 0..1 fits.
    EXPECT_EQ(-1, file.ReadData(nullptr, 0, 1));
    EXPECT_EQ(1024u, file.GetDataSize());
}

// Both 100-byte blocks sit at disk offset 0, but the second is on a failing disk. Reading 180
// bytes from offset 20 copies bytes 20..99 of the first block, which is 80 bytes, then stops at
// the failed block and returns that count instead of -1.
TEST(KrFileDescriptorTest, FailedBlockReadGivesBytesOfEarlierBlocks) {
    std::vector<uint8_t> image = Pattern(4096);
    std::unique_ptr<KrDisk> good = krmodel::MemoryDisk(image);
    std::unique_ptr<KrDisk> bad = krmodel::FailingDisk(4096);
    KrFileDescriptor file;
    file.AddDataBlock(0, 100, good.get());
    file.AddDataBlock(0, 100, bad.get());
    LogCapture log;
    std::vector<uint8_t> buffer(200);
    EXPECT_EQ(80, file.ReadData(buffer.data(), 20, 180));
    EXPECT_TRUE(log.Has("KrFileDescriptor::ReadData, 无法再DataBlock中读取指定数据.curOffset:0rSize100A NonResident "
                        "Data Block: Offset = 0 size = 100"))
        << log.Text();
    // Reads that end before the failing block succeed.
    EXPECT_EQ(50, file.ReadData(buffer.data(), 50, 50));
}

// Unlike ReadData, the range is not refused. Offset 6 with size 100 on a 10-byte block gives bytes
// 6..9, so 4. An offset past the end gives 0 rather than -1, and only a null buffer gives -1.
TEST(KrFileDescriptorTest, SecondReadFormStopsAtTheBlocksEnd) {
    KrFileDescriptor file;
    file.mDataBlocks.push_back(Resident(Pattern(10)));
    std::vector<uint8_t> buffer(100, 0xEE);
    EXPECT_EQ(4, file.ReadDataUnchecked(buffer.data(), 6, 100));
    EXPECT_EQ(0, file.ReadDataUnchecked(buffer.data(), 500, 10));
    EXPECT_EQ(-1, file.ReadDataUnchecked(nullptr, 0, 1));
}

// The two int addresses serve only as distinct disk identities for the merge test; nothing is read
// through them.
TEST(KrFileDescriptorTest, AddDataBlockMergesTouchingExtentsOfOneDisk) {
    int a = 0, b = 0;
    KrDisk* da = reinterpret_cast<KrDisk*>(&a);
    KrDisk* db = reinterpret_cast<KrDisk*>(&b);
    KrFileDescriptor file;
    file.AddDataBlock(0, 1000, da);
    // 0 + 1000 meets 1000 on the same disk, so the extent grows to 1024 instead of adding a block.
    file.AddDataBlock(1000, 24, da);
    EXPECT_EQ(1u, file.GetDataBlockCount());
    EXPECT_EQ(1024u, file.GetDataSize());
    file.AddDataBlock(1025, 10, da);   // a gap of one byte
    EXPECT_EQ(2u, file.GetDataBlockCount());
    file.AddDataBlock(1035, 10, db);   // touching, but on another disk
    EXPECT_EQ(3u, file.GetDataBlockCount());
    // After this fill block there are 4 blocks. The 5-byte extent that follows starts where the
    // hole would end, yet stays separate, making 5.
    KrCommonDataBlock hole(1045, 10, db);
    hole.SetFill(10, 0);
    file.AddDataBlock(hole);
    file.AddDataBlock(1055, 5, db);    // touching the hole's stale offset: kept apart
    EXPECT_EQ(5u, file.GetDataBlockCount());
    file.mDataBlocks.push_back(Resident(Pattern(4)));
    file.AddDataBlock(1060, 5, db);    // after a resident block: always appended
    EXPECT_EQ(7u, file.GetDataBlockCount());
    // Only sizes passed through AddDataBlock are counted: 1064. The 4-byte resident block pushed
    // by hand is left out, otherwise the total would be 1068.
    EXPECT_EQ(1000u + 24 + 10 + 10 + 10 + 5 + 5, file.GetFileSize());
}

// A null disk is enough here because nothing is read. Truncation only lowers the data size; the
// recorded file size stays 1024.
TEST(KrFileDescriptorTest, TruncateKeepsRecordedSize) {
    KrFileDescriptor file;
    file.AddDataBlock(0, 1000, nullptr);
    file.AddDataBlock(5000, 24, nullptr);
    EXPECT_EQ(1024u, file.GetFileSize());
    {
        LogCapture log;
        // A target above the data size cuts nothing, returns 0 and leaves the cut flag unset.
        EXPECT_EQ(0, file.TruncateTo(2000));   // nothing to cut
        EXPECT_FALSE(file.IsCutToEnd());
        // 1010 lies inside the last block, so that block shrinks from 24 to 10 bytes.
        EXPECT_EQ(0, file.TruncateTo(1010));
        EXPECT_EQ(1010u, file.GetDataSize());
        EXPECT_EQ(1024u, file.GetFileSize());
        // The cut data is the whole file; a copy says so too.
        EXPECT_TRUE(file.IsCutToEnd());
        EXPECT_TRUE(KrFileDescriptor(file).IsCutToEnd());
        EXPECT_EQ(0, file.TruncateTo(1010));
        EXPECT_TRUE(log.Has("TruncateTo要求截断为1010，文件实际大小为1010，无须截断！"));
    }
    {
        LogCapture log;
        // 999 would reach into the 1000-byte block before the last one, so the call is refused and
        // the data size stays 1010.
        EXPECT_EQ(-1, file.TruncateTo(999));
        EXPECT_TRUE(log.Has("TruncateTo要求截断为999，文件实际大小为1010，最后一个DataBlock的大小为10，超过一个DataBlock的截"
                            "断是不被允许的！"));
        EXPECT_EQ(1010u, file.GetDataSize());
    }
    // 1000 is exactly the start of the last block: that block is cut to size 0 but is not removed.
    EXPECT_EQ(0, file.TruncateTo(1000));
    EXPECT_EQ(2u, file.GetDataBlockCount());   // a block cut to 0 stays
}

TEST(KrFileDescriptorTest, DiskOffsetOfFileBytes) {
    KrFileDescriptor file;
    {
        LogCapture log;
        // With no blocks, both overloads return the UINT64_MAX sentinel.
        EXPECT_EQ(UINT64_MAX, file.GetFirstBlockOffsetOnDiks());
        EXPECT_EQ(UINT64_MAX, file.GetFirstBlockOffsetOnDiks(0));
        EXPECT_TRUE(log.Has(">>> KrFileDescriptor::GetFirstBlockOffsetOnDiks: empty block list"));
    }
    file.AddDataBlock(4096, 512, nullptr);
    // 4096 + 512 is not 65536, so these two extents stay apart.
    file.AddDataBlock(65536, 512, nullptr);
    file.mDataBlocks.push_back(Resident(Pattern(8)));
    file.AddDataBlock(UINT64_MAX - 4, 512, nullptr);
    EXPECT_EQ(4096u, file.GetFirstBlockOffsetOnDiks());
    struct {
        uint64_t fileOffset, disk;
    } rows[] = {{0, 4096},        {511, 4607},          {512, 65536},         {1023, 66047},
                {1024, UINT64_MAX}, {UINT64_MAX, UINT64_MAX}, {1ULL << 63, UINT64_MAX}};
    for (const auto& row : rows)
        EXPECT_EQ(row.disk, file.GetFirstBlockOffsetOnDiks(row.fileOffset)) << row.fileOffset;

    KrFileDescriptor wraps;
    wraps.AddDataBlock(UINT64_MAX - 4, 512, nullptr);
    EXPECT_EQ(UINT64_MAX - 4, wraps.GetFirstBlockOffsetOnDiks(0));
    // UINT64_MAX - 4 + 10 would overflow, so the sentinel is returned rather than a wrapped value.
    EXPECT_EQ(UINT64_MAX, wraps.GetFirstBlockOffsetOnDiks(10));   // would wrap past 2^64
}

// Sizes up to 1024 are shown in bytes. Above that, the shown number is the integer quotient by the
// unit plus one, and the unit steps up only once the size exceeds 1024 of the lower unit. For
// example, 1048576 / 1024 = 1024 gives 1025KB, 1048577 gives 2MB, and 2 TiB gives 2048 + 1 =
// 2049GB.
TEST(KrFileDescriptorTest, DisplayTexts) {
    struct {
        uint64_t size;
        const char* text;
    } sizes[] = {{0, "0B"},          {1024, "1024B"},      {1025, "2KB"},     {1536, "2KB"},
                 {2048, "3KB"},      {1048576, "1025KB"},  {1048577, "2MB"},  {2ULL << 40, "2049GB"}};
    for (const auto& row : sizes) {
        KrFileDescriptor file;
        file.SetFileSize(row.size);
        EXPECT_EQ(row.text, file.GetSizeString()) << row.size;
    }
    struct {
        const char* name;
        const char* ext;
    } names[] = {{"a", ""}, {".x", "x"}, {"abc.", ""}, {"archive.tar.gz", "gz"}, {"README", ""}, {"A.JPG", "JPG"}};
    for (const auto& row : names) {
        KrFileDescriptor file;
        file.SetName(row.name);
        EXPECT_EQ(row.ext, file.GetExtension()) << row.name;
    }
    // Times read in the machine's local zone.
    struct {
        const char* zone;
        uint32_t time;
        const char* text;
    } times[] = {{"CST-8", 0, "1970-01-01 08:00:00"},
                 {"CST-8", 1600000000, "2020-09-13 20:26:40"},
                 {"CST-8", 0x7FFFFFFF, "2038-01-19 11:14:07"},
                 {"CST-8", 0xFFFFFFFF, "2106-02-07 14:28:15"},
                 {"UTC0", 1600029840, "2020-09-13 20:44:00"},
                 {"EST5EDT,M3.2.0,M11.1.0", 1600029840, "2020-09-13 16:44:00"}};
    for (const auto& row : times) {
        // TZ is set only for this row's scope. 0xFFFFFFFF printing as 2106 shows the time is read
        // as an unsigned 32-bit count of seconds.
        krtest::ScopedEnv zone("TZ", row.zone);
        KrFileDescriptor file(5, 0, false, "f", 1, row.time, 0, 0, false, KrBlockList(), false);
        EXPECT_EQ(row.text, file.GetTimeString()) << row.zone;
    }
    KrFileDescriptor folder(5, 0, true, "d", 4096, 1, 0, 0, false, KrBlockList(), false);
    // A folder shows empty size and time texts, and its file size is 0 even though 4096 was
    // passed.
    EXPECT_EQ("", folder.GetSizeString());
    EXPECT_EQ("", folder.GetTimeString());
    EXPECT_EQ(0u, folder.GetFileSize());

    KrFileDescriptor root(0, UINT64_MAX, true, "r", 0, 0, 0, 0, false, KrBlockList(), true);
    EXPECT_EQ("0", root.GetIDString());
    // A parent ID of UINT64_MAX is printed as the signed value -1.
    EXPECT_EQ("-1", root.GetParentIDString());
    std::ostringstream dump;
    dump << root;
    EXPECT_EQ("----------------------------------------\nID: 0\nParentID: -1\nName: r\n", dump.str());
    EXPECT_EQ("无法生成预览", root.GetPreviewString(3));
    root.SetCorrupted(7);
    EXPECT_TRUE(root.IsCorrupted());
}

// Parent and child links are set separately, so both directions are wired by hand. The parent path
// joins ancestor names root first, each followed by a slash.
TEST(KrFileDescriptorTest, ParentPathAndRecursiveMarks) {
    KrFileDescriptor root(0, UINT64_MAX, true, "r", 0, 0, 0, 0, false, KrBlockList(), true);
    KrFileDescriptor a(1, 0, true, "a", 0, 0, 0, 0, false, KrBlockList(), false);
    KrFileDescriptor b(2, 1, true, "b", 0, 0, 0, 0, false, KrBlockList(), false);
    KrFileDescriptor f(3, 2, false, "f", 0, 0, 0, 0, false, KrBlockList(), false);
    a.SetParent(&root);
    b.SetParent(&a);
    f.SetParent(&b);
    root.AddChild(&a);
    a.AddChild(&b);
    b.AddChild(&f);
    EXPECT_EQ("r/a/b/", f.GetParentPath());
    EXPECT_EQ("", root.GetParentPath());
    root.SetCheckedRecursive(true);
    EXPECT_TRUE(f.IsChecked() && b.IsChecked() && a.IsChecked());
    // Unmarking b clears its descendants but leaves its ancestor a marked.
    b.SetCheckedRecursive(false);
    EXPECT_FALSE(f.IsChecked());
    EXPECT_TRUE(a.IsChecked());

    // Links made by hand into a loop: both walks end.
    a.SetParent(&b);
    b.AddChild(&a);
    EXPECT_FALSE(f.GetParentPath().empty());
    a.SetCheckedRecursive(true);
    EXPECT_TRUE(f.IsChecked());

    // f is now listed twice under b; after removing duplicates, b keeps f and a.
    b.AddChild(&f);
    b.RemoveDuplicateChildren();
    EXPECT_EQ(2u, b.GetChildren().size());
}

TEST(KrFileDescriptorTest, RecursiveMarksReachVeryDeepChains) {
    // Deeper than any call stack would take.
    const size_t depth = 200000;
    std::vector<std::unique_ptr<KrFileDescriptor>> chain;
    for (size_t i = 0; i < depth; ++i) {
        // Each node's parent ID is its index. Every node but the last is created as a folder.
        chain.emplace_back(new KrFileDescriptor(i + 1, i, i + 1 < depth, "x", 0, 0, 0, 0, false, KrBlockList(), false));
        if (i > 0)
            chain[i - 1]->AddChild(chain[i].get());
    }
    chain[0]->SetCheckedRecursive(true);
    EXPECT_TRUE(chain.back()->IsChecked());
}

// A copy shares the block pointers but drops the parent and child links.
TEST(KrFileDescriptorTest, CopiesShareBlocksButNotLinks) {
    KrFileDescriptor parent;
    KrFileDescriptor file(9, 1, false, "n", 3, 1, 2, 3, true, KrBlockList(), true);
    file.AddDataBlock(0, 10, nullptr);
    file.SetParent(&parent);
    file.AddChild(&parent);
    KrFileDescriptor copy(file);
    EXPECT_EQ(nullptr, copy.GetParent());
    EXPECT_TRUE(copy.GetChildren().empty());
    EXPECT_EQ(file.mDataBlocks.front().get(), copy.mDataBlocks.front().get());
    // The recorded size 3 plus the 10-byte extent gives 13.
    EXPECT_EQ(13u, copy.GetFileSize());
    EXPECT_TRUE(copy.IsChecked() && copy.IsDeleted());
    // Against the block-less 72 of the next test, the one shared block adds 32.
    EXPECT_EQ(72 + 32, copy.GetMemorySize());
}

// The name as stored travels beside the shown one only where the two differ,
// so half a million plain entries cost nothing more; a copy keeps it and a
// name set later replaces both.
TEST(KrFileDescriptorTest, StoredNameIsKeptOnlyWhereItDiffers) {
    KrFileDescriptor file(9, 1, false, "$Inotes.txt", 3, 1, 2, 3, false, KrBlockList(), true);
    file.SetStoredName("$Inotes.txt");
    // A stored name equal to the shown one is not kept separately, so the size stays at the base
    // 72.
    EXPECT_EQ(72, file.GetMemorySize());
    EXPECT_EQ("$Inotes.txt", file.GetStoredName());
    // This differs from the shown name only by three leading bytes, so it is kept and costs extra
    // memory.
    const std::string stored = "\xE2\x80\xAE$Inotes.txt";
    file.SetStoredName(stored);
    EXPECT_GT(file.GetMemorySize(), 72);
    EXPECT_EQ(stored, file.GetStoredName());
    EXPECT_EQ("$Inotes.txt", file.GetName());
    KrFileDescriptor copy(file);
    EXPECT_EQ(stored, copy.GetStoredName());
    KrFileDescriptor assigned;
    assigned = file;
    EXPECT_EQ(stored, assigned.GetStoredName());
    // SetName sets both names and frees the separate copy. Copies made earlier keep their own
    // stored name.
    file.SetName("notes.txt");
    EXPECT_EQ("notes.txt", file.GetStoredName());
    EXPECT_EQ(72, file.GetMemorySize());
    EXPECT_EQ(stored, copy.GetStoredName());
}

}  // namespace
