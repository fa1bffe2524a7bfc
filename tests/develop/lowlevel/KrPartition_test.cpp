// The partition object's predicates and type name, its bounded reads and its
// default free-space list.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrPartition.h"
#include "develop/model_test_util.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

using krmodel::LogCapture;

// Builds a partition record with calloc, so every field not set here stays zero; each test hands
// the record straight to a KrPartition.
partition_record* NewRecord(const partition_scheme* scheme, uint32_t mbrType, uint32_t kind, uint64_t offset,
                            uint64_t size, uint32_t status = STATUS_PRIM) {
    partition_record* part = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
    part->scheme = scheme;
    part->part_type_mbr = mbrType;
    part->upart_type = kind;
    part->part_offset = offset;
    part->part_size = size;
    part->status = status;
    return part;
}

// Each row gives a scheme, an MBR type byte and a kind, with the predicate results and type name
// expected. With UP_UNK, the i386 type bytes 0x07 and 0x17 count as NTFS, but 0x07 under GPT does
// not. A known kind gives its file system under any scheme, including partition_none.
TEST(KrPartitionTest, PredicatesAndTypeName) {
    struct Row {
        const partition_scheme* scheme;
        uint32_t mbrType;
        uint32_t kind;
        bool ntfs, exfat, fat, fat16, fat32;
        const char* name;
    } rows[] = {
        {&partition_i386, 0x07, UP_UNK, true, false, false, false, false, "NTFS"},
        {&partition_i386, 0x17, UP_UNK, true, false, false, false, false, "NTFS"},
        {&partition_gpt, 0x00, UP_UNK, false, false, false, false, false, "其他"},
        {&partition_gpt, 0x07, UP_UNK, false, false, false, false, false, "其他"},
        {&partition_i386, 0x07, UP_EXFAT, false, true, false, false, false, "EXFAT"},
        {&partition_gpt, 0x00, UP_NTFS, true, false, false, false, false, "NTFS"},
        {&partition_i386, 0x07, UP_FAT32, true, false, true, false, true, "FAT32"},
        {&partition_i386, 0x06, UP_FAT16, false, false, true, true, false, "FAT16"},
        {&partition_i386, 0x01, UP_FAT12, false, false, true, false, false, "FAT"},
        {&partition_none, 0x00, UP_EXFAT, false, true, false, false, false, "EXFAT"},
        {&partition_i386, 0x83, UP_BTRFS, false, false, false, false, false, "其他"},
    };
    for (const Row& row : rows) {
        KrPartition part(NewRecord(row.scheme, row.mbrType, row.kind, 0, 1 << 20), nullptr);
        // Several rows share a name, so a failure shows the name but not which of those rows
        // failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.ntfs, part.IsNTFS());
        EXPECT_EQ(row.exfat, part.IsExFAT());
        EXPECT_EQ(row.fat, part.IsFAT());
        EXPECT_EQ(row.fat16, part.IsFAT16());
        EXPECT_EQ(row.fat32, part.IsFAT32());
        EXPECT_EQ(row.name, part.GetFSTypeName());
    }
    // Only the status differs from an NTFS row; STATUS_DELETED is what makes IsDeleted true.
    KrPartition deleted(NewRecord(&partition_i386, 0x07, UP_NTFS, 0, 1, STATUS_DELETED), nullptr);
    EXPECT_TRUE(deleted.IsDeleted());
}

// The partition sits at 64 KiB inside a 1 MiB patterned image and is 128 KiB long. Offsets are
// relative to the partition start. A read ending exactly at the partition end (size - 512 + 512)
// succeeds. One byte further (size - 511) gives -3. A zero or negative size gives 0. An offset
// whose end wraps 64 bits gives -1.
TEST(KrPartitionTest, ReadStaysInsideThePartition) {
    std::vector<uint8_t> image = krmodel::Pattern(1 << 20);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    const uint64_t offset = 65536, size = 131072;
    KrPartition part(NewRecord(&partition_i386, 0x07, UP_NTFS, offset, size), disk.get());
    struct Row {
        uint64_t offset;
        int size;
        int expected;
        const char* report;
    } rows[] = {
        {0, 512, 512, nullptr},
        {size - 512, 512, 512, nullptr},
        {size - 511, 512, -3, "超出分区范围"},
        {size, 1, -3, "超出分区范围"},
        {0, 0, 0, "读取区块大小无效"},
        {0, -5, 0, "读取区块大小无效"},
        {UINT64_MAX - 10, 512, -1, "超出整型范围"},
    };
    for (const Row& row : rows) {
        // A fresh capture per row keeps each row's log message from matching a later row.
        LogCapture log;
        std::vector<uint8_t> buffer(512, 0xEE);
        EXPECT_EQ(row.expected, part.Read(row.offset, row.size, buffer.data())) << row.offset;
        if (row.report) {
            EXPECT_TRUE(log.Has(row.report)) << row.report;
        }
        // Comparing at offset + row.offset shows Read adds the partition's own offset before
        // reading the disk.
        if (row.expected > 0) {
            EXPECT_EQ(0, std::memcmp(&image[offset + row.offset], buffer.data(), row.expected));
        }
    }
    // A record whose own place wraps the 64-bit range is refused too.
    KrPartition wrapped(NewRecord(&partition_i386, 0x07, UP_NTFS, UINT64_MAX - 100, 4096), disk.get());
    std::vector<uint8_t> buffer(512);
    // The requested range is valid, but the record's offset plus the read wraps past UINT64_MAX,
    // so Read refuses it with -1.
    EXPECT_EQ(-1, wrapped.Read(0, 512, buffer.data()));
}

TEST(KrPartitionTest, DefaultsFreeSpaceAndCopy) {
    // The disk pointer only has to compare equal in the checks that follow, so an int's address
    // stands in for a real disk.
    int dummy = 0;
    KrDisk* disk = reinterpret_cast<KrDisk*>(&dummy);
    KrPartition part(NewRecord(&partition_gpt, 0, UP_UNK, 1048576, 3ULL << 30), disk);
    EXPECT_EQ(0, part.Init());
    EXPECT_EQ(0, part.IsNTFSObject());
    // An uninitialised record reports 4096-byte clusters, which is 4096 / 1024 = 4.0 KB.
    EXPECT_EQ(4096u, part.GetClusterSize());
    EXPECT_DOUBLE_EQ(4.0, part.GetClusterSizeKB());
    // 3ULL << 30 bytes divided by 2^30 gives exactly 3.0 GB.
    EXPECT_DOUBLE_EQ(3.0, part.GetSizeGB());

    KrBlockList blocks;
    blocks.push_back(boost::shared_ptr<KrFileDataBlock>(new KrCommonDataBlock(1, 2, nullptr)));
    // GetFreeSpace keeps the existing entry and appends one unfilled block covering the whole
    // partition on its disk.
    EXPECT_EQ(0, part.GetFreeSpace(blocks));
    ASSERT_EQ(2u, blocks.size());
    KrCommonDataBlock* added = dynamic_cast<KrCommonDataBlock*>(blocks.back().get());
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(1048576u, added->mOffset);
    EXPECT_EQ(3ULL << 30, added->mSize);
    EXPECT_EQ(disk, added->mpDisk);
    EXPECT_FALSE(added->mIsFill);

    // The copy owns a separate record with identical bytes and shares the disk pointer.
    KrPartition copy(part);
    ASSERT_NE(nullptr, copy.GetPart());
    EXPECT_NE(part.GetPart(), copy.GetPart());
    EXPECT_EQ(0, std::memcmp(part.GetPart(), copy.GetPart(), sizeof(partition_record)));
    EXPECT_EQ(disk, copy.GetDisk());

    std::ostringstream text;
    text << part;
    EXPECT_EQ(" 大小: 3GB 类型: 其他 状态: 主分区 偏移: 1048576", text.str());

    // A placeholder partition (no record, no disk) answers without crashing.
    KrPartition placeholder(nullptr, nullptr);
    EXPECT_EQ(0u, placeholder.GetSize());
    EXPECT_EQ("其他", placeholder.GetFSTypeName());
    char byte;
    EXPECT_LT(placeholder.Read(0, 1, &byte), 0);
    EXPECT_EQ(nullptr, placeholder.GetDiskRecord());
}

}  // namespace
