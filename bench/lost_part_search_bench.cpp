// Speed of the lost-partition search over a 1 GiB image (real data, in the
// page cache), with an MBR table (the walk visits track starts, cylinder ends
// and 1 MiB points) and without one (every sector), against
// `cat image > /dev/null`. Counts the bytes the search asks of the disk.
// Goal: at least half the speed of cat, each sector read once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_image.h"
#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/search_part.h"

namespace {

constexpr uint64_t kImageSize = 1ULL << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One MBR entry (type 0x83, sectors 2048 to the end) in the first MiB, or
// none: random bytes then hold no table.
std::string image(bool table) {
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + (table ? "/kr_lostpart_mbr.img" : "/kr_lostpart_none.img");
    krbench::MakeRandomImage(path, kImageSize, [table](uint64_t at, unsigned char* mib) {
        if (at != 0) return;
        std::memset(mib + 446, 0, 64);
        if (!table) {
            mib[510] = 0;
            return;
        }
        unsigned char* e = mib + 446;
        e[4] = 0x83;
        const uint32_t start = 2048, count = static_cast<uint32_t>(kImageSize / 512 - 2048);
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
        mib[510] = 0x55;
        mib[511] = 0xAA;
    });
    return path;
}

double cat_seconds(const std::string& path) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) return 0;
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

// Counts what the search reads from the disk below it.
struct counting_disk {
    disk_record rec;
    disk_record* under;
    uint64_t bytes;
};

int counting_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    counting_disk* c = static_cast<counting_disk*>(disk->private_data);
    const int got = c->under->pread(c->under, buffer, count, offset);
    if (got > 0) c->bytes += static_cast<uint64_t>(got);
    return got;
}

const void* counting_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    counting_disk* c = static_cast<counting_disk*>(disk->private_data);
    c->bytes += count;
    return c->under->read_view(c->under, buffer, count, offset);
}

const char* counting_describe(disk_record* disk) {
    counting_disk* c = static_cast<counting_disk*>(disk->private_data);
    return c->under->describe(c->under);
}

void search(benchmark::State& state, bool table) {
    const std::string path = image(table);
    const double cat = cat_seconds(path);
    setenv("KR_DISKS", path.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    auto disks = EnumerateDisks();
    if (disks.size() != 1 || cat <= 0) {
        state.SkipWithError("image not opened");
        return;
    }
    disk_record* disk = disks.front()->GetDiskRecord();
    partition_list_node* known = read_partition_table(disk);
    counting_disk counter{*disk, disk, 0};
    counter.rec.private_data = &counter;
    counter.rec.pread = counting_pread;
    counter.rec.read_view = counting_view;
    counter.rec.describe = counting_describe;
    counter.rec.describe_short = counting_describe;
    double best = 1e9;
    uint64_t bytes = 0;
    for (auto _ : state) {
        counter.bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        partition_list_node* found = run_search_part(&counter.rec, known, 0, 0, 0, 1, 1);
        best = std::min(best, seconds_since(t0));
        bytes = counter.bytes;
        partition_list_free(found);
    }
    partition_list_free(known);
    state.counters["scheme_mbr"] = disk->scheme == &partition_i386;
    state.counters["search_MBps"] = kImageSize / best / 1048576;
    state.counters["cat_MBps"] = kImageSize / cat / 1048576;
    state.counters["speed_vs_cat"] = cat / best;
    state.counters["read_per_image_byte"] = static_cast<double>(bytes) / kImageSize;
}

void BM_LostPartSearchWithTable(benchmark::State& state) { search(state, true); }
void BM_LostPartSearchWithoutTable(benchmark::State& state) { search(state, false); }

BENCHMARK(BM_LostPartSearchWithTable)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LostPartSearchWithoutTable)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
