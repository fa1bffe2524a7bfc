// Carving speed: a 1 GiB image in the page cache, carved whole with the test
// format at 512- and 4096-byte blocks, side by side with `cat image >
// /dev/null` in the same run; and the used-space removal of 100 million
// clusters from a bitmap of short allocated and free runs.
// Goals: carving at no less than half the speed of cat; the removal in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_image.h"
#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/used_space.h"

namespace {

// Every rate below is this byte count divided by elapsed seconds, so rates are in bytes per second
// until main divides them by 1 << 20.
constexpr uint64_t kImageSize = 1ULL << 30;
// MakeRandomImage hands the edit each MiB at offsets 0, 1 MiB, 2 MiB and so on, so 1 GiB / 8 MiB
// gives 128 planted headers, at 0, 8, …, 1016 MiB.
constexpr uint64_t kFileEvery = 8ULL << 20;   // one planted file per 8 MiB
// Stored little-endian in bytes 8 to 11 after the magic, where header reads it back as
// expected_size.
constexpr uint32_t kFileSize = 300000;
// The same eight bytes are registered as the signature in register_test and planted by make_image,
// so the two must stay equal.
const unsigned char kMagic[8] = {'K', 'R', 'C', 'A', 'R', 'V', 'E', '1'};

// Results are kept across iterations and printed by main once all benchmarks have run; index 0 of
// each pair is block size 512 and index 1 is 4096.
std::string g_image;
double g_cat_rate = 0;
double g_carve_rate[2] = {0, 0};
size_t g_found[2] = {0, 0};
double g_removal_seconds = 0;
uint64_t g_removal_entries = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rejects fewer than 16 bytes, then reads the 32-bit little-endian size after the magic: for
// 300000 = 0x000493E0, b[8..11] are E0 93 04 00.
int header(const unsigned char* b, uint32_t n, int, const carve_file_record*, carve_file_record* c) {
    if (n < 16) return 0;
    carve_file_record_reset(c);
    c->extension = "krt";
    c->expected_size = static_cast<uint64_t>(b[8]) | (b[9] << 8) | (b[10] << 16) | (static_cast<uint64_t>(b[11]) << 24);
    c->minimum_size = 16;
    c->data_check = data_check_by_size;
    return 1;
}
// Registers header for kMagic at offset 0, over all 8 bytes.
void register_test(format_stat* stat) { register_header_signature(0, kMagic, 8, header, stat); }
const format_hint kHint = {"krt", "bench format", 0, 0, 1, 1, register_test};

// MakeRandomImage keeps an existing file whose length and allocated blocks already match, so the
// planted headers come from whichever run wrote the file.
bool make_image(const std::string& path) {
    return krbench::MakeRandomImage(path, kImageSize, [](uint64_t at, unsigned char* mib) {
        if (at % kFileEvery != 0) return;
        // Each header sits 4096 bytes into its MiB, so it is aligned for both 512- and 4096-byte
        // blocks.
        unsigned char* p = mib + 4096;
        std::memcpy(p, kMagic, 8);
        for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<unsigned char>(kFileSize >> (8 * i));
    });
}

// Registered twice, before and after the carving runs, so g_cat_rate is the best of six passes.
// For example, a 0.25 s pass gives 4 GiB/s.
void BM_Cat(benchmark::State& state) {
    const std::string command = "cat '" + g_image + "' > /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
        g_cat_rate = std::max(g_cat_rate, kImageSize / seconds_since(start));
    }
}

// The bench image as the only disk; none (and the run marked) when it does not enumerate.
std::list<boost::shared_ptr<KrDisk>> image_disks(benchmark::State& state) {
    // Both variables are set before EnumerateDisks, which is called right after.
    setenv("KR_DISKS", g_image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty()) state.SkipWithError("the image does not enumerate");
    return disks;
}

// range(0) is the block size; 512 goes to slot 0 and any other value to slot 1. The found count
// kept is the one from the last iteration.
void BM_Carve(benchmark::State& state) {
    const uint32_t bs = static_cast<uint32_t>(state.range(0));
    const int slot = bs == 512 ? 0 : 1;
    std::list<boost::shared_ptr<KrDisk>> disks = image_disks(state);
    if (disks.empty()) return;
    // The entry {nullptr, 0} ends the table.
    format_enable_entry table[] = {{&kHint, 1}, {nullptr, 0}};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        carve_disk_run_with(disks.front().get(), table, 0, bs);
        g_carve_rate[slot] = std::max(g_carve_rate[slot], kImageSize / seconds_since(start));
        g_found[slot] = collect_carved_files()->size();
    }
}

// The deep scan as the program runs it: every format but the file-system
// structures, over the same random image.
double g_all_rate = 0;
// Uses the global format_enable_table rather than a local one, and turns every format off again
// after the timed loop.
void BM_CarveAllFormats(benchmark::State& state) {
    std::list<boost::shared_ptr<KrDisk>> disks = image_disks(state);
    if (disks.empty()) return;
    EnableAllCarveFormats();
    for (const char* structure : {"mft", "fat", "fatseg", "fatdir"}) SetCarveFormatEnabled(structure, false);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        carve_disk_run_with(disks.front().get(), format_enable_table, 0, 4096);
        g_all_rate = std::max(g_all_rate, kImageSize / seconds_since(start));
        collect_carved_files();
    }
    DisableAllCarveFormats();
}

// 100 million clusters: runs of 1 to 64 clusters, allocated and free in turn.
void BM_UsedSpaceRemoval(benchmark::State& state) {
    // One bit per cluster needs 12,500,000 bytes; the 8 spare bytes are left zero.
    const uint64_t clusters = 100000000;
    std::vector<unsigned char> bits(clusters / 8 + 8, 0);
    uint64_t x = 12345, k = 0;
    bool used = true;
    while (k < clusters) {
        // A 64-bit linear congruential step; its top six bits plus one give runs of 1 to 64
        // clusters (x >> 58 = 63 gives 64), clipped to the clusters left.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const uint64_t run = std::min<uint64_t>(1 + (x >> 58), clusters - k);
        if (used)
            for (uint64_t i = k; i < k + run; ++i) bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        k += run;
        used = !used;
    }
    for (auto _ : state) {
        search_space_entry head;
        search_space_head_init(&head);
        auto* e = static_cast<search_space_entry*>(calloc(1, sizeof(search_space_entry)));
        // One free entry covers the whole space, with an inclusive end: 100,000,000 × 4096 − 1 =
        // 409,599,999,999.
        e->end = clusters * 4096 - 1;
        td_list_insert_before(&e->link, &head.link);
        const auto start = std::chrono::steady_clock::now();
        {
            // The braces end the sink inside the timed span, so whatever its destructor does
            // counts in g_removal_seconds.
            UsedRangeSink sink(&head);
            feed_bitmap(sink, bits.data(), clusters, 0, 4096);
        }
        g_removal_seconds = seconds_since(start);
        g_removal_entries = 0;
        // Counts the entries left on the list before it is freed.
        for (search_space_entry* s = search_space_next(&head); s != &head; s = search_space_next(s)) ++g_removal_entries;
        search_space_free(&head);
    }
}

}  // namespace

// Registration order is run order: cat, carve at 512 and 4096, all formats, cat again, then the
// removal.
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Carve)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CarveAllFormats)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsedSpaceRemoval)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // The image is made before benchmark::Initialize and unlinked after the report.
    g_image = std::string(tmp && *tmp ? tmp : "/tmp") + "/kr_carve_bench.img";
    if (!make_image(g_image)) {
        std::fprintf(stderr, "cannot make %s\n", g_image.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each ratio divides a carving rate by the best cat rate, so 0.50 means half of cat's speed.
    std::printf("\ncat %.0f MiB/s; carving bs 512: %.0f MiB/s (%.2f of cat, %zu files), bs 4096: %.0f MiB/s "
                "(%.2f of cat, %zu files); goal >= 0.50\n",
                g_cat_rate / (1 << 20), g_carve_rate[0] / (1 << 20), g_carve_rate[0] / g_cat_rate, g_found[0],
                g_carve_rate[1] / (1 << 20), g_carve_rate[1] / g_cat_rate, g_found[1]);
    std::printf("deep scan, all formats, bs 4096: %.0f MiB/s (%.2f of cat); goal >= 0.50\n", g_all_rate / (1 << 20),
                g_all_rate / g_cat_rate);
    std::printf("used-space removal of 100000000 clusters: %.2f s, %llu free extents left\n", g_removal_seconds,
                static_cast<unsigned long long>(g_removal_entries));
    ::unlink(g_image.c_str());
    return 0;
}
