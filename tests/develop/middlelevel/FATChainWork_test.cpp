// A hostile FAT32 root whose every entry claims almost 4 GiB from the root's
// own first cluster: the walk must read each chain from the FAT once, not once
// per entry, so its work grows with chain length plus entries, not their
// product. Work is counted as device reads of the FAT.
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "develop/fat_mem_volume.h"
#include "develop/middlelevel/FATUtils.h"

namespace {

const uint32_t kSector = 512;
const uint32_t kReserved = 32;
const uint32_t kHugeSize = 0xFFFFFFF0;

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FAT32 volume of one-sector clusters: the root chain holds chainClusters
// clusters (in cluster order, or from 2 straight to the last and back down to
// 3), every root entry is a file of kHugeSize bytes starting at cluster 2, and
// freeClusters free clusters follow the chain.
struct HostileVolume {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> order;   // the root chain
    uint64_t fatStart = 0, fatEnd = 0, dataStart = 0;
    size_t entries = 0;

    HostileVolume(uint32_t chainClusters, bool reversed, uint32_t freeClusters) {
        const uint32_t clusters = chainClusters + freeClusters;
        const uint32_t fatSectors = ((clusters + 2) * 4 + kSector - 1) / kSector;
        const uint32_t total = kReserved + fatSectors + clusters;
        bytes.assign(static_cast<size_t>(total) * kSector, 0);
        Put(bytes, 0, 0x9058EB, 3);
        std::memcpy(&bytes[3], "MSWIN4.1", 8);
        Put(bytes, 11, kSector, 2);
        bytes[13] = 1;
        Put(bytes, 14, kReserved, 2);
        bytes[16] = 1;
        bytes[21] = 0xF8;
        Put(bytes, 32, total, 4);
        Put(bytes, 36, fatSectors, 4);
        Put(bytes, 44, 2, 4);
        std::memcpy(&bytes[82], "FAT32   ", 8);
        Put(bytes, 510, 0xAA55, 2);
        fatStart = static_cast<uint64_t>(kReserved) * kSector;
        fatEnd = fatStart + static_cast<uint64_t>(fatSectors) * kSector;
        dataStart = fatEnd;

        order.push_back(2);
        for (uint32_t i = 1; i < chainClusters; ++i)
            order.push_back(reversed ? chainClusters + 2 - i : 2 + i);
        Put(bytes, fatStart, 0x0FFFFFF8, 4);
        Put(bytes, fatStart + 4, 0x0FFFFFFF, 4);
        for (size_t i = 0; i < order.size(); ++i)
            Put(bytes, fatStart + 4 * order[i], i + 1 < order.size() ? order[i + 1] : 0x0FFFFFFF, 4);

        const uint32_t perCluster = kSector / 32;
        entries = static_cast<size_t>(chainClusters) * perCluster;
        for (size_t k = 0; k < entries; ++k) {
            const size_t at = dataStart + static_cast<size_t>(order[k / perCluster] - 2) * kSector + k % perCluster * 32;
            char name[12];
            std::snprintf(name, sizeof name, "F%07uBIN", static_cast<unsigned>(k));
            std::memcpy(&bytes[at], name, 11);
            bytes[at + 11] = 0x20;
            const uint32_t date = (40u << 9) | (1u << 5) | 1u, time = 12u << 11;   // 2020-01-01 12:00
            Put(bytes, at + 14, time, 2);
            Put(bytes, at + 16, date, 2);
            Put(bytes, at + 18, date, 2);
            Put(bytes, at + 22, time, 2);
            Put(bytes, at + 24, date, 2);
            Put(bytes, at + 20, 0, 2);
            Put(bytes, at + 26, 2, 2);
            Put(bytes, at + 28, kHugeSize, 4);
        }
    }
};

// Counts the device reads that touch the FAT.
struct ReadCounter {
    const HostileVolume* volume = nullptr;
    size_t fatReads = 0;
};
ReadCounter* gCounter = nullptr;

int CountingRead(disk_record*, void* buffer, uint32_t count, uint64_t offset) {
    const std::vector<uint8_t>& b = gCounter->volume->bytes;
    if (offset > b.size() || count > b.size() - offset)
        return -1;
    if (offset < gCounter->volume->fatEnd && offset + count > gCounter->volume->fatStart)
        ++gCounter->fatReads;
    std::memcpy(buffer, b.data() + offset, count);
    return static_cast<int>(count);
}

struct Shape {
    const char* name;
    bool reversed;
    uint32_t freeClusters;
};

class FATChainWork : public ::testing::TestWithParam<Shape> {};

TEST_P(FATChainWork, EntriesSharingOneLongChainCostOneWalk) {
    const uint32_t chain = 64;
    HostileVolume volume(chain, GetParam().reversed, GetParam().freeClusters);
    ReadCounter counter;
    counter.volume = &volume;
    gCounter = &counter;
    krtest::MemFATVolume fat(volume.bytes, UP_FAT32, STATUS_PRIM, CountingRead);
    ASSERT_EQ(0, fat.part->Init());
    counter.fatReads = 0;

    FATUtils::FileListPtr list;
    FATUtils::FindFAT32DeletedFiles(fat.part.get(), list);
    ASSERT_TRUE(list);
    // The root's own walk and one walk of the shared chain; one walk per entry
    // would be entries * chain reads. The chain is read at least once, so the
    // counter must have seen the reads.
    EXPECT_GE(counter.fatReads, chain);
    EXPECT_LE(counter.fatReads, 3u * chain);
    EXPECT_EQ(volume.entries, list->size());

    // Each file holds the whole chain, grown over the free clusters right after
    // its last cluster: a forward chain ends before them, a reversed one at 3.
    const uint64_t clusters = GetParam().reversed ? chain : chain + GetParam().freeClusters;
    for (const boost::shared_ptr<KrFileDescriptor>& e : *list) {
        ASSERT_EQ(clusters * kSector, e->GetDataSize()) << e->GetName();
        const KrBlockList& blocks = e->GetDataBlocks();
        ASSERT_FALSE(blocks.empty());
        const KrCommonDataBlock* first = dynamic_cast<const KrCommonDataBlock*>(blocks.front().get());
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(volume.dataStart, first->mOffset);
        // One block per run of consecutive clusters.
        EXPECT_EQ(GetParam().reversed ? chain : 1u, blocks.size()) << e->GetName();
    }
    gCounter = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FATChainWork,
                         ::testing::Values(Shape{"ForwardChainWithFreeTail", false, 16},
                                           Shape{"ForwardChainFillingTheVolume", false, 0},
                                           Shape{"ReversedChain", true, 16}),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

}  // namespace
