/*
 * Tests KrDisk over disk images that DiskMapEnv maps to device paths such as \\.\PhysicalDrive0
 * and to drive-letter volumes. A disk is opened in one of two ways: open_disk builds the device
 * record and its read-ahead cache by hand, and EnumerateDisks builds the whole list. KrDisk puts
 * the record it is given under a lock layer. The tests check how Read and Write handle bounds and
 * which log or console line each refusal leaves, the size and text a disk reports, enumeration
 * order and losses, the lock layer's views and geometry, and that concurrent or faulting readers
 * get their own bytes and leave the lock free. Most tests end by comparing the image's digest, so
 * any write that reaches a file shows up.
 */
#include "develop/lowlevel/KrDisk.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cstdlib>
#include <list>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/locked_disk.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "platform/fake_device.h"
#include "platform/seh_guard.h"
#include "support/test_disks.h"
#include "support/test_env.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace {

using krtest::DiskMapEnv;
using krtest::MakeRandomImage;

// A disk as EnumerateDisks builds it: the device record under the cache.
std::unique_ptr<KrDisk> open_disk(const char* path = "\\\\.\\PhysicalDrive0") {
    // file_test_availability_win32 gives null when the mapped path cannot be opened. open_disk
    // passes that on as an empty pointer, so each test can ASSERT on it. The device record and its
    // cache get the same read-ahead mode.
    disk_record* device = file_test_availability_win32(path, 0, &partition_none, DISK_MODE_READAHEAD_32K);
    if (!device) return nullptr;
    return std::make_unique<KrDisk>(disk_cache_new(device, DISK_MODE_READAHEAD_32K));
}

// These texts are matched as substrings. The two bounds texts are expected only on the debug log.
// The two call texts, for a null buffer or a negative size, are expected on stdout and on the
// error log.
const char kReadBounds[] = "KrDisk::Read读取硬盘越界，请检查传入的参数!";
const char kReadCall[] = "对KrDisk::Read不合法的调用, 传入内存为空或者 size < 0!";
const char kWriteBounds[] = "KrDisk::Write写入硬盘越界，请检查传入的参数!";
const char kWriteCall[] = "对KrDisk::Write不合法的调用, 传入内存为空或者 size < 0!";

// One call on the 1,000,000-byte image: read or write, null buffer or not, offset and size, the
// return value expected, and which log channel must carry which text.
struct BoundsRow {
    bool write;
    bool null_buffer;
    uint64_t offset;
    int size;
    int result;
    const char* debug_line;   // expected on the debug log, or null
    const char* error_line;   // expected as an error report (console and error log), or null
};

// "read 999488+512", "write null 0+10": the call, offset and size.
void PrintTo(const BoundsRow& row, std::ostream* os) {
    *os << (row.write ? "write " : "read ") << (row.null_buffer ? "null " : "") << row.offset << "+" << row.size;
}

class KrDiskBounds : public testing::TestWithParam<BoundsRow> {};

TEST_P(KrDiskBounds, OneMillionByteDisk) {
    const BoundsRow& row = GetParam();
    krtest::TempDir dir;
    // A random 1,000,000-byte image. Its bytes are kept to check what a read returns, and its
    // digest shows afterwards that no write reached the file.
    const std::string image = MakeRandomImage(dir, "million.img", 1000000);
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    const uint64_t digest = krtest::FileDigest(image);
    // For env's lifetime the image is PhysicalDrive0, with no drive letters mapped.
    DiskMapEnv env(image, "");
    std::unique_ptr<KrDisk> disk = open_disk();
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetSize(), 1000000u);
    // Captures the debug, warning and error logs while the call runs.
    krtest::LogFiles logs({log_level_debug, log_level_warning, log_level_error});
    // The buffer keeps at least one byte, so rows with size 0 or -1 still pass a non-null pointer
    // unless the row asks for null.
    std::vector<uint8_t> buf(row.size > 0 ? row.size : 1, 0xEE);
    void* data = row.null_buffer ? nullptr : buf.data();
    // Error reports go to stdout as well as to the error log, so stdout is captured around the
    // single call.
    testing::internal::CaptureStdout();
    const int got = row.write ? disk->Write(data, row.offset, row.size) : disk->Read(data, row.offset, row.size);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, row.result);
    if (!row.write) {
        // Only the bytes the call claims to have read are compared. For row 999999+1, buf[0] must
        // equal byte 999999 of the image.
        for (int i = 0; i < got; ++i) ASSERT_EQ(buf[i], bytes[row.offset + i]);
    }
    const std::string debug = logs.text(log_level_debug);
    if (row.debug_line) {
        EXPECT_NE(debug.find(row.debug_line), std::string::npos) << debug;
    } else {
        // When no debug line is expected, no KrDisk message of any kind may reach the debug log.
        EXPECT_EQ(debug.find("KrDisk"), std::string::npos) << debug;
    }
    if (row.error_line) {
        EXPECT_NE(console.find(row.error_line), std::string::npos) << console;
        EXPECT_NE(logs.text(log_level_error).find(row.error_line), std::string::npos);
    } else {
        // Rows without an error report must leave stdout empty.
        EXPECT_EQ(console, "");
    }
    // The disk is destroyed before the image is hashed again. An unchanged digest shows that
    // neither the call nor closing the disk wrote to the file.
    disk.reset();
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

// 999488 is 1,000,000 − 512. So 999488+512 ends exactly at the disk's end and is read in full,
// while 999489+512 reaches one byte past and returns 0 with the bounds text. Offset 1,000,000 with
// size 0 passes silently, but one byte further is a bounds error. UINT64_MAX − 100 + 512 would
// wrap to 411 and must still be refused. Writes inside the disk come back -1 from the device with
// no message; out-of-range or invalid writes return 0 with their text.
INSTANTIATE_TEST_SUITE_P(
    Rows, KrDiskBounds,
    testing::Values(BoundsRow{false, false, 999488, 512, 512, nullptr, nullptr},
                    BoundsRow{false, false, 999489, 512, 0, kReadBounds, nullptr},
                    BoundsRow{false, false, 999999, 1, 1, nullptr, nullptr},
                    BoundsRow{false, false, 0, 1000000, 1000000, nullptr, nullptr},
                    BoundsRow{false, false, 1000000, 0, 0, nullptr, nullptr},   // the record's answer
                    BoundsRow{false, false, 1000001, 0, 0, kReadBounds, nullptr},
                    BoundsRow{false, false, UINT64_MAX - 100, 512, 0, kReadBounds, nullptr},   // no wrap
                    BoundsRow{false, false, UINT64_MAX, 1, 0, kReadBounds, nullptr},
                    BoundsRow{false, false, 0, -1, 0, nullptr, kReadCall},
                    BoundsRow{false, true, 0, 512, 0, nullptr, kReadCall},
                    BoundsRow{true, false, 0, 512, -1, nullptr, nullptr},        // refused by the device
                    BoundsRow{true, false, 999488, 512, -1, nullptr, nullptr},
                    BoundsRow{true, false, 999489, 512, 0, kWriteBounds, nullptr},
                    BoundsRow{true, false, UINT64_MAX - 10, 100, 0, kWriteBounds, nullptr},
                    BoundsRow{true, false, 0, -1, 0, nullptr, kWriteCall},
                    BoundsRow{true, true, 0, 512, 0, nullptr, kWriteCall}));

// 500,107,862,016 / 2^30 ≈ 465.7627, which GetSizeGB must match within 0.005 and the stream text
// prints as 465.762.
TEST(KrDisk, SizeInGigabytesAndStreamText) {
    krtest::TempDir dir;
    const std::string image = dir.file("big.img");
    // truncate only sets the length, so the file is sparse and has no data blocks.
    ASSERT_EQ(krtest::RunCommand("truncate -s 500107862016 '" + image + "'"), 0);
    DiskMapEnv env(image, "");
    std::unique_ptr<KrDisk> disk = open_disk();
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetSize(), 500107862016u);
    EXPECT_NEAR(disk->GetSizeGB(), 465.76, 0.005);
    EXPECT_EQ(disk->GetDevicePath(), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(disk->GetModel(), "Disk image");
    std::ostringstream text;
    text << *disk;
    // The stream text is the model, the device path and the size in GB to three decimals, in that
    // order.
    EXPECT_EQ(text.str(), " 描述：Disk image 设备:\\\\.\\PhysicalDrive0 大小:465.762GB");
    disk.reset();
    // Too large to hash: a write would have given the sparse file blocks.
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 500107862016);
    // st_blocks still being 0 shows that nothing was written while the disk was open.
    EXPECT_EQ(st.st_blocks, 0);
}

// Three images made by the partitioning tools: a blank one, an MBR and a GPT.
TEST(EnumerateDisks, ListsTheMapInOrder) {
    ASSERT_TRUE(krtest::HaveProgram("sfdisk") && krtest::HaveProgram("sgdisk")) << "sfdisk/sgdisk missing: run tools/install-deps.sh";
    krtest::TempDir dir;
    const std::string blank = dir.file("blank.img");
    const std::string mbr = dir.file("mbr.img");
    const std::string gpt = dir.file("gpt.img");
    // The blank and MBR images are 8 MiB each, and the GPT image is 16 MiB.
    ASSERT_EQ(krtest::RunCommand("truncate -s 8M '" + blank + "' '" + mbr + "' && truncate -s 16M '" + gpt + "'"), 0);
    // One MBR partition at sector 2048, 8192 sectors long: bytes 1,048,576 to 5,242,880.
    ASSERT_EQ(krtest::RunCommand("echo 'start=2048, size=8192, type=c' | sfdisk -q '" + mbr + "' >/dev/null"), 0);
    // One GPT partition from sector 2048 for 4 MiB.
    ASSERT_EQ(krtest::RunCommand("sgdisk -n 1:2048:+4M -t 1:0700 '" + gpt + "' >/dev/null 2>&1"), 0);
    const uint64_t digests[] = {krtest::FileDigest(blank), krtest::FileDigest(mbr), krtest::FileDigest(gpt)};
    // The images become PhysicalDrive0, 1 and 2 in list order. C: is the volume at byte 1,048,576
    // of 4,194,304 bytes on disk 1, which is exactly the MBR partition.
    DiskMapEnv env(blank + ":" + mbr + ":" + gpt, "C=1@1048576+4194304");
    {
        std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
        ASSERT_EQ(disks.size(), 3u);   // C: reports the model of its disk: a duplicate
        const char* paths[] = {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2"};
        const uint64_t sizes[] = {8u << 20, 8u << 20, 16u << 20};
        const partition_scheme* schemes[] = {&partition_none, &partition_i386, &partition_gpt};
        int k = 0;
        for (const boost::shared_ptr<KrDisk>& disk : disks) {
            EXPECT_EQ(disk->GetDevicePath(), paths[k]);
            EXPECT_EQ(disk->GetSize(), sizes[k]);
            // The expected schemes follow the images: none for the blank disk, i386 for the MBR
            // disk, gpt for the GPT disk.
            EXPECT_EQ(disk->GetDiskRecord()->scheme, schemes[k]) << paths[k];
            EXPECT_EQ(disk->GetDiskRecord()->display_unit, k == 2 ? 1 : 2);
            EXPECT_TRUE(locked_disk_is(disk->GetDiskRecord()));
            std::vector<uint8_t> sector(512, 0);
            // A write through an enumerated disk is refused with -1.
            EXPECT_EQ(disk->Write(sector.data(), 0, 512), -1);
            // Bytes 510 and 511 hold 0x55 0xAA on the MBR image and in the GPT image's protective
            // MBR, but not on the blank image.
            EXPECT_EQ(disk->Read(sector.data(), 510, 2), 2);
            EXPECT_EQ(sector[0] == 0x55 && sector[1] == 0xAA, k != 0) << paths[k];
            ++k;
        }
    }
    // The digests are compared after the list, and with it every disk, went out of scope at the
    // closing brace.
    EXPECT_EQ(krtest::FileDigest(blank), digests[0]);
    EXPECT_EQ(krtest::FileDigest(mbr), digests[1]);
    EXPECT_EQ(krtest::FileDigest(gpt), digests[2]);
}

// Entries that fail keep their numbers; the others still enumerate, and each loss is logged.
TEST(EnumerateDisks, SkipsWhatCannotBeRead) {
    krtest::TempDir dir;
    // A 1 MiB image that reads normally, and a 300-byte image shorter than one 512-byte sector.
    const std::string a = MakeRandomImage(dir, "a.img", 1 << 20);
    const std::string tiny = MakeRandomImage(dir, "tiny.img", 300);
    const uint64_t digest_a = krtest::FileDigest(a);
    const uint64_t digest_tiny = krtest::FileDigest(tiny);
    krplat::FakeDeviceConfig bad;
    bad.bytes.assign(1 << 20, 0x5A);
    // A fake device whose sector 0 fails to read.
    bad.failing_sectors = {0};
    krplat::ScopedFakeDevice badfake("badsector0", bad);
    krplat::FakeDeviceConfig big;
    big.bytes.assign(1 << 20, 0x33);
    // A readable fake device with 4096-byte sectors.
    big.sector_size = 4096;
    krplat::ScopedFakeDevice bigfake("fourk", big);
    // PhysicalDrive0 is a missing file, 1 the good image, 2 the failing device, 3 the tiny image
    // and 4 the 4 KiB-sector device. C: lies on disk 1, E: on disk 4 at byte 4096, and F: on the
    // missing disk 0.
    DiskMapEnv env(dir.file("missing.img") + ":" + a + ":badsector0:" + tiny + ":fourk",
                   "C=1@0+65536:E=4@4096+65536:F=0@0+512");
    krtest::LogFiles logs({log_level_debug, log_level_warning, log_level_error});
    std::vector<std::string> paths;
    for (const boost::shared_ptr<KrDisk>& disk : EnumerateDisks()) paths.push_back(disk->GetDevicePath());
    // Disks that fail keep their numbers, so the survivors stay 1 and 4 instead of becoming 0 and
    // 1. E: on disk 4 is listed, and C: on disk 1 is not.
    EXPECT_EQ(paths, (std::vector<std::string>{"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive4", "\\\\.\\E:"}));
    const std::string warnings = logs.text(log_level_warning);
    // Each lost disk and the lost F: volume must appear by name in the warning log.
    for (const char* lost : {"PhysicalDrive0", "PhysicalDrive2", "PhysicalDrive3", "\\\\.\\F:"})
        EXPECT_NE(warnings.find(lost), std::string::npos) << lost << "\n" << warnings;
    EXPECT_EQ(krtest::FileDigest(a), digest_a);
    EXPECT_EQ(krtest::FileDigest(tiny), digest_tiny);
}

TEST(EnumerateDisks, EmptyMapGivesNoDisks) {
    DiskMapEnv env("", "");
    // With nothing mapped, enumeration returns an empty list.
    EXPECT_TRUE(EnumerateDisks().empty());
}

// The lock layer: views are copies in the caller's buffer, geometry reaches the
// descriptions, one lock per disk.
TEST(KrDisk, LockedRecordLayer) {
    std::vector<uint8_t> bytes(256 * 1024);
    // The pattern mixes each byte's index with its 512-byte block number (i >> 9), so a read from
    // the wrong offset or block gives different bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    disk_record* mem = mem_disk_new(bytes.data(), bytes.size(), 512);
    disk_record* cached = disk_cache_new(mem, DISK_MODE_READAHEAD_32K);
    KrDisk disk(cached);
    disk_record* rec = disk.GetDiskRecord();
    ASSERT_TRUE(locked_disk_is(rec));
    // KrDisk wrapped the cached record in the lock layer, and the layer's inner record is that
    // same cache.
    EXPECT_EQ(locked_disk_inner(rec), cached);
    EXPECT_EQ(rec->device_path, cached->device_path);   // shared, freed once by the disk
    disk.SetDiskRecord(rec);                            // already locked: not wrapped again
    EXPECT_EQ(disk.GetDiskRecord(), rec);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(disk.Read(buf.data(), 0, 512), 512);   // loads a 32 KiB line
    // read_view copies 512 bytes from offset 1024 into buf and returns buf itself, not a pointer
    // into the cache.
    const void* view = rec->read_view(rec, buf.data(), 512, 1024);
    EXPECT_EQ(view, buf.data());
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 1024, 512));
    // A 512-byte view that starts 100 bytes before the end would pass the disk's end, so it yields
    // null.
    EXPECT_EQ(rec->read_view(rec, buf.data(), 512, bytes.size() - 100), nullptr);
    // A cylinder count set on the lock layer must be seen on the cached record beneath it.
    rec->cylinder_count = 3;
    // 262,144 bytes is the 256 KiB memory disk.
    EXPECT_STREQ(rec->describe(rec), "Memory disk - 262144 B");
    EXPECT_EQ(cached->cylinder_count, 3u);
    EXPECT_STREQ(rec->describe_short(rec), "Memory disk");
    EXPECT_EQ(rec->flush(rec), 0);
    // Writing through KrDisk over the memory disk returns -1.
    EXPECT_EQ(disk.Write(buf.data(), 0, 512), -1);
    EXPECT_EQ(cached->was_written, 1);
}

// Scan, copy, preview and thumbnail threads read one disk at once.
TEST(KrDisk, ConcurrentReadersSeeTheirOwnBytes) {
    krtest::TempDir dir;
    const std::string image = MakeRandomImage(dir, "shared.img", 4 << 20);
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(image);
    const uint64_t digest = krtest::FileDigest(image);
    DiskMapEnv env(image, "");
    std::unique_ptr<KrDisk> disk = open_disk();
    ASSERT_TRUE(disk);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Six threads each make 400 random accesses with their own seed (t + 1), so every run repeats
    // the same accesses.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 rng(t + 1);
            std::vector<uint8_t> buf(70000);
            disk_record* rec = disk->GetDiskRecord();
            for (int i = 0; i < 400; ++i) {
                // Sizes up to 69,999 bytes can span three 32 KiB read-ahead lines. The offset is
                // drawn so that offset + size stays inside the 4 MiB image.
                const int size = static_cast<int>(rng() % 70000);
                const uint64_t offset = rng() % (bytes.size() - size);
                bool ok;
                // Every third access uses read_view on the shared locked record instead of
                // KrDisk::Read.
                if (i % 3 == 0) {
                    const void* v = rec->read_view(rec, buf.data(), size, offset);
                    ok = v == buf.data() && std::memcmp(buf.data(), bytes.data() + offset, size) == 0;
                } else {
                    ok = disk->Read(buf.data(), offset, size) == size &&
                         std::memcmp(buf.data(), bytes.data() + offset, size) == 0;
                }
                // An atomic counter collects failures, because gtest assertions are not used from
                // these threads.
                if (!ok) ++mismatches;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    disk.reset();
    EXPECT_EQ(krtest::FileDigest(image), digest);
}

// The scan thread runs the engine under the fault guard. A fault while a read
// copies into the caller's buffer must not leave the disk's lock taken: every
// later read of the disk, by any thread, still returns.
TEST(KrDisk, GuardedFaultLeavesTheDiskUnlocked) {
    struct Row {
        const char* what;
        std::function<void(KrDisk&)> fault;
    };
    // A non-null address that each row expects to fault on with an access violation.
    void* const bad = reinterpret_cast<void*>(16);
    const Row rows[] = {
        {"small read (copy from a cache line)", [&](KrDisk& d) { d.Read(bad, 0, 512); }},
        {"large read (straight into the buffer)", [&](KrDisk& d) { d.Read(bad, 0, DISK_CACHE_DIRECT_READ); }},
        {"view", [&](KrDisk& d) { disk_record* r = d.GetDiskRecord(); r->read_view(r, bad, 512, 4096); }},
    };
    std::vector<uint8_t> bytes(1 << 20);
    // The pattern mixes each byte's index with its 2 KiB block number (i >> 11), so a wrong offset
    // shows up in the compare.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto disk = std::make_unique<KrDisk>(
            disk_cache_new(mem_disk_new(bytes.data(), bytes.size(), 512), DISK_MODE_READAHEAD_32K));
        uint32_t code = 0;
        // KrGuarded returns false when the function faulted, and it passes the exception code to
        // the handler.
        EXPECT_FALSE(KrGuarded([&] { row.fault(*disk); }, [&](uint32_t c, uint32_t) { code = c; }));
        EXPECT_EQ(code, KR_EXCEPTION_ACCESS_VIOLATION);
        // Another thread (preview, copy) and then this one read the same disk.
        auto other = std::make_shared<std::promise<bool>>();
        std::future<bool> done = other->get_future();
        KrDisk* raw = disk.get();
        // A second thread reads offset 8192. If the fault had left the lock held, this read would
        // block forever.
        std::thread([raw, other, &bytes] {
            std::vector<uint8_t> buf(512);
            other->set_value(raw->Read(buf.data(), 8192, 512) == 512 &&
                             std::memcmp(buf.data(), bytes.data() + 8192, 512) == 0);
        }).detach();
        // The 10-second wait turns such a hang into a test failure instead of a stuck run.
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "a read after the fault hangs: the disk stayed locked";
            disk.release();   // still in use by the stuck thread
            continue;
        }
        EXPECT_TRUE(done.get());
        std::vector<uint8_t> buf(512);
        // Then the thread that took the fault reads the same disk once more.
        EXPECT_EQ(disk->Read(buf.data(), 0, 512), 512);
        EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data(), 512));
    }
}

}  // namespace
