#include "libkrcore/disk_part/disk_cache.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "platform/fake_device.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

// The cached record owns the device record; the texts are shared and freed here once.
struct CachedReleaser {
    void operator()(disk_record* d) const {
        d->close_and_free(d);
        free(d->device_path);
        free(d->model_text);
        free(d);
    }
};
using CachedPtr = std::unique_ptr<disk_record, CachedReleaser>;

// A cache over a fake device of size bytes whose reads are counted.
class CacheRig {
public:
    CacheRig(uint64_t size, uint32_t ss, std::set<uint64_t> failing, int mode = DISK_MODE_READAHEAD_32K)
        : mEnv("cachefake", "") {
        mConfig.bytes.resize(size);
        for (uint64_t i = 0; i < size; ++i) mConfig.bytes[i] = static_cast<uint8_t>((i * 40503u) >> 7);
        mConfig.sector_size = ss;
        mConfig.strict_alignment = true;
        mConfig.failing_sectors = std::move(failing);
        mFake = std::make_unique<krplat::ScopedFakeDevice>("cachefake", mConfig);
        disk_record* device = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none, mode);
        EXPECT_NE(device, nullptr);
        cached.reset(disk_cache_new(device, mode));
    }
    uint64_t reads() const { return mFake->read_count(); }
    bool readable(uint64_t offset) const {
        return offset < mConfig.bytes.size() && !mConfig.failing_sectors.count(offset / mConfig.sector_size);
    }
    uint8_t byte(uint64_t offset) const { return mConfig.bytes[offset]; }
    disk_cache* cache() const { return static_cast<disk_cache*>(cached->private_data); }

    CachedPtr cached;

private:
    krtest::DiskMapEnv mEnv;
    krplat::FakeDeviceConfig mConfig;
    std::unique_ptr<krplat::ScopedFakeDevice> mFake;
};

enum class Op { Read, View, Write };
enum class Expect {
    Prefix,    // device bytes for the returned count, zeros after
    Salvage,   // device bytes wherever readable, zeros on failed sectors and past the end
    InLine,    // read_view points into a cache line (not the caller's buffer)
};

struct Step {
    Op op;
    uint64_t offset;
    uint32_t count;
    int result;             // count read (a view: count when a pointer came back, -1 for null)
    uint64_t device_reads;  // device reads the step costs
    Expect expect;
};

void run_steps(CacheRig& rig, const std::vector<Step>& steps) {
    disk_record* d = rig.cached.get();
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        SCOPED_TRACE("step " + std::to_string(k) + " at " + std::to_string(s.offset) + "+" +
                     std::to_string(s.count));
        std::vector<uint8_t> buf(s.count, 0xEE);
        const uint64_t before = rig.reads();
        int got = 0;
        const uint8_t* data = buf.data();
        if (s.op == Op::Read) {
            got = d->pread(d, buf.data(), s.count, s.offset);
        } else if (s.op == Op::View) {
            const void* view = d->read_view(d, buf.data(), s.count, s.offset);
            got = view ? static_cast<int>(s.count) : -1;
            if (view) data = static_cast<const uint8_t*>(view);
            EXPECT_EQ(view && view != buf.data(), s.expect == Expect::InLine);
        } else {
            got = d->pwrite(d, buf.data(), s.count, s.offset);
        }
        EXPECT_EQ(got, s.result);
        EXPECT_EQ(rig.reads() - before, s.device_reads);
        if (s.op == Op::Write || (s.op == Op::View && got < 0)) continue;
        for (uint32_t i = 0; i < s.count; ++i) {
            const uint64_t at = s.offset + i;
            const bool data_here = s.expect == Expect::Salvage ? rig.readable(at) : i < static_cast<uint32_t>(got);
            ASSERT_EQ(data[i], data_here ? rig.byte(at) : 0) << "byte " << i;
        }
    }
}

constexpr uint64_t kMiB = 1 << 20;

TEST(DiskCache, HitsMissesAndReadAhead) {
    CacheRig rig(4 * kMiB, 512, {});
    ASSERT_TRUE(rig.cached);
    run_steps(rig, {
        {Op::Read, 0, 512, 512, 1, Expect::Prefix},          // loads 0..32767
        {Op::Read, 32256, 512, 512, 0, Expect::Prefix},      // inside it
        {Op::Read, 32256, 1024, 1024, 1, Expect::Prefix},    // 512 from it, a new line at 32768
        {Op::Read, 40000, 1000, 1000, 0, Expect::Prefix},
        {Op::View, 31744, 512, 512, 0, Expect::InLine},      // ends inside the line: a view
        {Op::View, 32256, 512, 512, 0, Expect::Prefix},      // ends on the line's end: a copy
        {Op::Read, 4 * kMiB - 1024, 512, 512, 1, Expect::Prefix},   // no read-ahead near the end
        {Op::Read, 4 * kMiB - 512, 512, 512, 1, Expect::Prefix},
        {Op::Read, 4 * kMiB - 512, 1024, 512, 1, Expect::Prefix},   // straddles the end: short
        {Op::Read, 4 * kMiB, 512, 0, 1, Expect::Prefix},            // at the end: nothing
        {Op::Write, 0, 512, -1, 0, Expect::Prefix},          // refused, but the line goes
        {Op::Read, 0, 512, 512, 1, Expect::Prefix},
        {Op::Read, 100000, 65536, 65536, 1, Expect::Prefix}, // larger than the read-ahead: as asked
        {Op::Read, 100000 + 65536 - 100, 100, 100, 0, Expect::Prefix},
    });
    EXPECT_EQ(rig.cached->was_written, 1);
}

// A large read goes straight to the caller; its line keeps the last 64 KiB.
TEST(DiskCache, LargeReadsKeepTheirTail) {
    CacheRig rig(4 * kMiB, 512, {3000});
    run_steps(rig, {
        {Op::Read, 1000, 524288, 524288, 1, Expect::Prefix},
        {Op::Read, 1000 + 524288 - 65536, 4096, 4096, 0, Expect::Prefix},
        {Op::View, 1000 + 524288 - 8192, 4096, 4096, 0, Expect::InLine},
        {Op::Read, 1000 + 524288 - 65536 - 1, 2, 2, 1, Expect::Prefix},    // one byte before the tail
        {Op::Read, 1000, 512, 512, 1, Expect::Prefix},
        // Sector 3000 bad: the first 262,144 bytes hold 1,536,000 - 1,310,720 readable ones.
        {Op::Read, 2560 * 512, 262144, 3000 * 512 - 2560 * 512, 1 + 512, Expect::Salvage},
        // Crosses the end: short only because the device ends, so not retried.
        {Op::Read, 4 * kMiB - 262144 + 512, 262144, 262144 - 512, 1, Expect::Prefix},
    });
}

TEST(DiskCache, SeventeenthLineReusesTheFirst) {
    CacheRig rig(4 * kMiB, 512, {});
    std::vector<Step> steps;
    for (uint64_t k = 0; k < 17; ++k) {
        // Sixteen lines in the ring: the oldest of them still hits.
        if (k == 16) steps.push_back({Op::Read, 0, 512, 512, 0, Expect::Prefix});
        steps.push_back({Op::Read, k * 32768, 512, 512, 1, Expect::Prefix});
    }
    steps.push_back({Op::Read, 16 * 32768 + 512, 512, 512, 0, Expect::Prefix});
    steps.push_back({Op::Read, 2 * 32768, 512, 512, 0, Expect::Prefix});
    steps.push_back({Op::Read, 0, 512, 512, 1, Expect::Prefix});
    run_steps(rig, steps);
}

TEST(DiskCache, ReadAheadModes) {
    struct Row {
        int mode;
        uint64_t second_reads;   // device reads of a 512-byte read at 7680 after one at 0
    } rows[] = {{DISK_MODE_READAHEAD_8K, 0}, {DISK_MODE_READAHEAD_32K, 0}, {0, 1}};
    for (const Row& row : rows) {
        CacheRig rig(kMiB, 512, {}, row.mode);
        run_steps(rig, {{Op::Read, 0, 512, 512, 1, Expect::Prefix},
                        {Op::Read, 7680, 512, 512, row.second_reads, Expect::Prefix},
                        {Op::Read, 8192, 512, 512, row.mode == DISK_MODE_READAHEAD_32K ? 0u : 1u,
                         Expect::Prefix}});
    }
}

// A bad sector inside a request costs only its own bytes: the retry reads the
// others one by one; the count is that of the bytes before the first bad one.
TEST(DiskCache, BadSectorsAreRetriedOneByOne) {
    CacheRig rig(kMiB, 512, {10, 23, 200});
    run_steps(rig, {
        {Op::Read, 4096, 4096, 1024, 1 + 8, Expect::Salvage},    // sectors 8..15, 10 bad
        {Op::Read, 4096, 1024, 1024, 0, Expect::Prefix},         // the retry's lines serve it
        {Op::Read, 8192, 4096, 3584, 1 + 8, Expect::Salvage},    // ends on bad sector 23
        // The retry ended on a failure: no read-ahead, and the next short read is passed on.
        {Op::Read, 11264, 2048, 512, 1, Expect::Prefix},         // sectors 22..25
        {Op::Read, 16384, 512, 512, 1, Expect::Prefix},          // a full read resets the count
        // The first sector bad: nothing leads, the rest is still read.
        {Op::Read, 23 * 512, 2048, 0, 1 + 4, Expect::Salvage},
        {Op::View, 23 * 512, 2048, -1, 2, Expect::Prefix},       // 32 KiB fails, then sector 23 alone
    });
}

// A failed read never hands out bytes of another offset, and its line serves nothing later.
TEST(DiskCache, FailedReadsLeaveNoStaleBytes) {
    CacheRig rig(kMiB, 512, {200});
    std::vector<Step> steps;
    // Fill every line with good bytes first.
    for (uint64_t k = 0; k < 16; ++k) steps.push_back({Op::Read, 300 * 512 + k * 32768, 512, 512, 1, Expect::Prefix});
    // A failed device transfer delivers 0 bytes.
    steps.push_back({Op::Read, 200 * 512, 512, 0, 1, Expect::Prefix});   // starts on the bad sector
    steps.push_back({Op::Read, 201 * 512, 512, 512, 1, Expect::Prefix});  // not from the failed line
    steps.push_back({Op::Read, 198 * 512, 512, 512, 1, Expect::Prefix});  // line of sectors 198..199 only
    steps.push_back({Op::Read, 199 * 512, 512, 512, 0, Expect::Prefix});
    steps.push_back({Op::Read, 200 * 512, 512, 0, 1, Expect::Prefix});
    // Half in a line, half on the bad sector: the count of the bytes in hand.
    steps.push_back({Op::Read, 199 * 512, 1024, 512, 1, Expect::Prefix});
    steps.push_back({Op::View, 199 * 512, 1024, -1, 1, Expect::Prefix});
    run_steps(rig, steps);
}

TEST(DiskCache, FourKSectors) {
    CacheRig rig(kMiB, 4096, {5});
    ASSERT_EQ(rig.cached->sector_size, 4096u);
    run_steps(rig, {
        {Op::Read, 100, 512, 512, 1, Expect::Prefix},              // 32 KiB at 100: up to bad sector 5
        {Op::Read, 600, 700, 700, 0, Expect::Prefix},
        {Op::View, 1001, 4096, 4096, 0, Expect::InLine},
        // Sector 4 from the line; 5..7 miss, fail, and are retried one by one.
        {Op::Read, 4 * 4096, 16384, 4096, 1 + 3, Expect::Salvage},
        {Op::Read, kMiB - 100, 512, 100, 1, Expect::Prefix},
    });
}

TEST(DiskCache, SharesTextsAndPushesGeometryToDescriptions) {
    CacheRig rig(4 * kMiB, 512, {});
    disk_record* d = rig.cached.get();
    disk_record* device = rig.cache()->underlying;
    EXPECT_EQ(d->device_path, device->device_path);
    EXPECT_EQ(d->model_text, device->model_text);
    EXPECT_EQ(d->scheme, device->scheme);
    EXPECT_EQ(d->device_size, 4 * kMiB);
    EXPECT_EQ(rig.cache()->read_ahead, 32768u);
    d->cylinder_count = 7;
    d->usable_size = 1000;
    EXPECT_STREQ(d->describe(d), "Disk \\\\.\\PhysicalDrive0 - 1000 B - CHS 7 255 63 (RO)");
    EXPECT_STREQ(d->describe_short(d), "Disk \\\\.\\PhysicalDrive0 - 1000 B (RO) - Fake device");
    EXPECT_EQ(d->flush(d), 0);
    EXPECT_EQ(disk_cache_new(nullptr, 8), nullptr);
}

}  // namespace
