// What reading one partition table costs in device bytes: hostile tables of
// thousands of entries over NTFS boot sectors asking for huge MFT records, or
// over one FAT32 volume, read through the device and cache layers of a fake
// device whose bytes are counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/ntfs_boot.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/probe_budget.h"
#include "platform/fake_device.h"
#include "support/hostile_table.h"
#include "support/test_disks.h"
#include "support/test_env.h"

namespace {

using krtest::HostileKind, krtest::ListPtr;

const char kFake[] = "probecost";

// An image served by a fake device, opened as the engine opens a disk: the
// device record behind a read cache (or bare).
class FakeDisk {
public:
    explicit FakeDisk(std::vector<uint8_t> bytes, bool cached = true) : mEnv(kFake, "") {
        krplat::FakeDeviceConfig config;
        config.bytes = std::move(bytes);
        mFake = std::make_unique<krplat::ScopedFakeDevice>(kFake, config);
        const int mode = DISK_MODE_READAHEAD_32K;
        disk = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none, mode);
        if (disk && cached) disk = disk_cache_new(disk, mode);
    }
    ~FakeDisk() {
        if (!disk) return;
        // A cached record shares the device record's texts: freed here once.
        disk->close_and_free(disk);
        std::free(disk->device_path);
        std::free(disk->model_text);
        std::free(disk);
    }
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;
    uint64_t bytes() const { return mFake->bytes_read(); }

    disk_record* disk = nullptr;

private:
    krtest::DiskMapEnv mEnv;
    std::unique_ptr<krplat::ScopedFakeDevice> mFake;
};

struct TableRead {
    uint64_t bytes = 0;
    std::vector<partition_record> parts;
};

TableRead ReadTable(const std::vector<uint8_t>& image) {
    TableRead out;
    FakeDisk fake(image);
    EXPECT_NE(fake.disk, nullptr);
    if (!fake.disk) return out;
    ListPtr list(read_partition_table(fake.disk));
    out.bytes = fake.bytes();
    for (partition_record* p : krtest::Records(list)) out.parts.push_back(*p);
    return out;
}

const uint64_t kMiB = 1 << 20;
// Beyond the probes: the header and a 512 KiB entry array, and the table-less probes.
const uint64_t kTableBytes = 2 * kMiB;

// Each entry over its own NTFS volume: asking for 4 MiB records costs no more
// than asking for 1 KiB ones (it once cost 4 x 4 MiB per entry, read twice).
TEST(TableProbeCost, HugeMftRecordsCostNoMoreThanSmallOnes) {
    const TableRead small = ReadTable(krtest::hostile_gpt_image(HostileKind::Ntfs, 1024, 0xF6));
    const TableRead huge = ReadTable(krtest::hostile_gpt_image(HostileKind::Ntfs, 1024, 0xEA));
    ASSERT_EQ(small.parts.size(), 1024u);
    ASSERT_EQ(huge.parts.size(), 1024u);
    EXPECT_EQ(small.parts.front().upart_type, UP_NTFS);
    EXPECT_EQ(huge.parts.front().upart_type, UP_NTFS);
    EXPECT_LE(huge.bytes, 2 * small.bytes);
    EXPECT_LE(small.bytes, PROBE_BUDGET_TABLE_BYTES + kTableBytes);
}

// Entries cycling over 40 NTFS volumes 512 KiB apart miss the cache on every
// entry: the probing stops at the table's budget, whatever the record size,
// and the first entry of every volume (inside the budget) is still probed.
TEST(TableProbeCost, ProbingOfOneTableIsBounded) {
    for (uint8_t record_byte : {0xF6, 0xF0, 0xEA}) {
        const TableRead read = ReadTable(krtest::hostile_gpt_image(HostileKind::NtfsSpread, 4096, record_byte));
        SCOPED_TRACE(static_cast<int>(record_byte));
        EXPECT_LE(read.bytes, PROBE_BUDGET_TABLE_BYTES + kTableBytes);
        ASSERT_EQ(read.parts.size(), krtest::kHostileSpreadVolumes);
        for (const partition_record& p : read.parts) EXPECT_EQ(p.upart_type, UP_NTFS);
    }
}

// 4096 entries over one FAT32 volume: the FAT copies are compared only when
// the core log would show the outcome, so the table costs its boot sectors.
TEST(TableProbeCost, Fat32TableSkipsTheFatComparisonUnlessLogged) {
    const std::vector<uint8_t> image = krtest::hostile_gpt_image(HostileKind::Fat32, 4096);
    const TableRead read = ReadTable(image);
    ASSERT_EQ(read.parts.size(), 1u);
    EXPECT_EQ(read.parts[0].upart_type, UP_FAT32);
    EXPECT_LE(read.bytes, kTableBytes);

    // With the log open the comparison runs (the two FATs differ: one has the
    // media entry, the other is zero) and says so.
    FakeDisk fake(image);
    ASSERT_NE(fake.disk, nullptr);
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    clog_set_stream(log);
    partition_record part = krtest::Part(krtest::kHostileFirstLba * 512, 0, &partition_gpt);
    const uint64_t before = fake.bytes();
    EXPECT_EQ(check_FAT(fake.disk, &part, 0), 0);
    const uint64_t logged_bytes = fake.bytes() - before;
    clog_set_stream(nullptr);
    std::fclose(log);
    EXPECT_GE(logged_bytes, 2 * 548 * 512u);
}

// The table read hands over the list detection read, rather than reading and
// probing the whole table a second time.
TEST(TableProbeCost, DetectedTableIsReadOnce) {
    const std::vector<uint8_t> image = krtest::hostile_gpt_image(HostileKind::NtfsSpread, 128, 0xF0);
    uint64_t detect_bytes = 0;
    {
        FakeDisk fake(image);
        ASSERT_NE(fake.disk, nullptr);
        detect_partition_scheme(fake.disk);
        detect_bytes = fake.bytes();
        EXPECT_EQ(fake.disk->scheme, &partition_gpt);
    }
    const TableRead read = ReadTable(image);
    EXPECT_EQ(read.parts.size(), krtest::kHostileSpreadVolumes);
    EXPECT_EQ(read.bytes, detect_bytes);
}

// The label read takes records up to the mount's cap and no larger.
TEST(TableProbeCost, LabelReadSharesTheMountRecordCap) {
    struct Row {
        uint8_t record_byte;
        bool read;
    } rows[] = {{0xF6, true}, {0xF0, true}, {0xEF, false}, {0xEA, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.record_byte));
        std::vector<uint8_t> image(2 * kMiB, 0);
        krtest::hostile_ntfs_boot(image.data(), 4096, r.record_byte);
        FakeDisk fake(image, false);
        ASSERT_NE(fake.disk, nullptr);
        partition_record part = krtest::Part(0, 0);
        const uint64_t before = fake.bytes();
        const int result = ntfs_read_volume_label(fake.disk, &part, image.data(), NTFS_AT_VOLUME_NAME, 0);
        const uint64_t bytes = fake.bytes() - before;
        if (r.read) {
            EXPECT_EQ(result, 2);   // read, and no MFT record there
            EXPECT_GT(bytes, 0u);
            EXPECT_LE(bytes, 4ull * NTFS_MFT_RECORD_MAX);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(bytes, 0u);
        }
    }
}

// The budget view: reads charged with their bytes and a read-ahead window,
// refused for good once the budget is spent; writes always refused.
TEST(TableProbeCost, BudgetViewRefusesOnceSpent) {
    krtest::MemDisk mem(std::vector<uint8_t>(64 * 1024, 7));
    probe_budget budget;
    disk_record* view = probe_budget_start(&budget, mem.get(), 2 * (512 + PROBE_BUDGET_READ_CHARGE) + 100);
    EXPECT_EQ(view->sector_size, mem->sector_size);
    EXPECT_EQ(view->device_size, mem->device_size);
    unsigned char buf[512];
    EXPECT_EQ(view->pread(view, buf, 512, 0), 512);
    EXPECT_EQ(buf[0], 7);
    EXPECT_NE(view->read_view(view, buf, 512, 512), nullptr);
    EXPECT_EQ(view->pread(view, buf, 1, 0), -1);
    EXPECT_EQ(view->pread(view, buf, 1, 0), -1);
    EXPECT_EQ(budget.left, 0u);
    EXPECT_EQ(view->pwrite(view, buf, 512, 0), -1);
}

}  // namespace

namespace {

// The padded memory disk of the fuzzers: the held bytes, then zeros up to its
// size, read whole across the boundary; nothing past the size.
TEST(MemDiskPadded, ZerosAfterTheHeldBytes) {
    const std::vector<uint8_t> held(1000, 0xAB);
    disk_record* disk = mem_disk_new_padded(held.data(), held.size(), 4096, 512);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->device_size, 4096u);
    EXPECT_EQ(disk->usable_size, 4096u);
    std::vector<uint8_t> buf(1024, 0x55);
    ASSERT_EQ(disk->pread(disk, buf.data(), 1024, 512), 1024);
    for (size_t i = 0; i < 1024; i++) ASSERT_EQ(buf[i], i < 488 ? 0xAB : 0) << i;
    std::fill(buf.begin(), buf.end(), 0x55);
    EXPECT_EQ(disk->pread(disk, buf.data(), 1024, 3584), 512);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1023], 0);
    EXPECT_EQ(disk->pread(disk, buf.data(), 16, 4096), 0);
    EXPECT_EQ(disk->read_view(disk, buf.data(), 1024, 3584), nullptr);
    mem_disk_free(disk);

    // A size below the held bytes keeps them all.
    disk = mem_disk_new_padded(held.data(), held.size(), 10, 512);
    EXPECT_EQ(disk->device_size, 1000u);
    mem_disk_free(disk);
}

}  // namespace
