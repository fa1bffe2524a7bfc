// Reading speed of the disk layer: a 1 GiB image (real data, in the page
// cache) read sequentially through KrDisk in 512 KiB requests, against read(2)
// of the same file in 512 KiB; then random 4 KiB reads inside a 64 KiB window
// of the last sequential request, counting device reads.
// Goal: KrDisk at 0.8 of read(2) or better; the request's last 64 KiB (which
// its cache line keeps) serves the window without a device read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_image.h"
#include "develop/lowlevel/KrDisk.h"
#include "platform/device.h"

namespace {

constexpr uint64_t kImageSize = 1ULL << 30;
constexpr size_t kRequest = 512 * 1024;
constexpr uint64_t kWindow = 64 * 1024;
constexpr size_t kSmall = 4096;

std::string g_image;
double g_best_syscall = 0;   // bytes per second
double g_best_krdisk = 0;
struct WindowRun {
    uint64_t reads = 0;
    uint64_t device_reads = 0;
};
std::map<uint64_t, WindowRun> g_windows;   // by bytes into the last request; the final run of each

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool make_image(const std::string& path) { return krbench::MakeRandomImage(path, kImageSize); }

uint64_t read_whole_file(std::vector<char>& buf) {
    int fd = ::open(g_image.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<uint64_t>(n);
    ::close(fd);
    return total;
}

void BM_ReadSyscall(benchmark::State& state) {
    std::vector<char> buf(kRequest);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t total = read_whole_file(buf);
        const double rate = static_cast<double>(total) / seconds_since(start);
        g_best_syscall = std::max(g_best_syscall, rate);
        if (total != kImageSize) state.SkipWithError("short read of the image");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}

boost::shared_ptr<KrDisk> open_image_disk() {
    setenv("KR_DISKS", g_image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    return disks.empty() ? boost::shared_ptr<KrDisk>() : disks.front();
}

void BM_KrDiskSequential(benchmark::State& state) {
    boost::shared_ptr<KrDisk> disk = open_image_disk();
    if (!disk || disk->GetSize() != kImageSize) {
        state.SkipWithError("the image does not enumerate");
        return;
    }
    std::vector<char> buf(kRequest);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t total = 0;
        for (uint64_t off = 0; off < kImageSize; off += kRequest) {
            const int got = disk->Read(buf.data(), off, static_cast<int>(kRequest));
            if (got != static_cast<int>(kRequest)) {
                state.SkipWithError("short KrDisk read");
                break;
            }
            total += static_cast<uint64_t>(got);
        }
        g_best_krdisk = std::max(g_best_krdisk, static_cast<double>(total) / seconds_since(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}

// state.range(0): where the window starts inside the last 512 KiB request.
void BM_CachedWindowAfterSequential(benchmark::State& state) {
    boost::shared_ptr<KrDisk> disk = open_image_disk();
    if (!disk) {
        state.SkipWithError("the image does not enumerate");
        return;
    }
    std::vector<char> buf(kRequest);
    // A sequential read of the last 8 MiB, as a scan would leave it.
    for (uint64_t off = kImageSize - 16 * kRequest; off < kImageSize; off += kRequest)
        disk->Read(buf.data(), off, static_cast<int>(kRequest));
    const uint64_t window = kImageSize - kRequest + static_cast<uint64_t>(state.range(0));
    std::mt19937_64 rng(42);
    uint64_t reads = 0;
    const uint64_t before = krplat::device_read_total();
    for (auto _ : state) {
        const uint64_t off = window + rng() % (kWindow - kSmall + 1);
        benchmark::DoNotOptimize(disk->Read(buf.data(), off, static_cast<int>(kSmall)));
        ++reads;
    }
    const uint64_t device_reads = krplat::device_read_total() - before;
    g_windows[static_cast<uint64_t>(state.range(0))] = WindowRun{reads, device_reads};
    state.counters["device_reads"] = static_cast<double>(device_reads);
    state.SetBytesProcessed(static_cast<int64_t>(reads * kSmall));
}

}  // namespace

BENCHMARK(BM_ReadSyscall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KrDiskSequential)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadSyscall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KrDiskSequential)->Unit(benchmark::kMillisecond)->Iterations(5);
// The last 64 KiB of the request (kept in its line), and a window in its middle.
BENCHMARK(BM_CachedWindowAfterSequential)->Arg(kRequest - kWindow)->Arg(100000);

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    g_image = std::string(tmp && *tmp ? tmp : "/tmp") + "/kr_disk_read_bench.img";
    if (!make_image(g_image)) {
        std::fprintf(stderr, "cannot make %s\n", g_image.c_str());
        return 1;
    }
    std::vector<char> warm(kRequest);
    read_whole_file(warm);   // into the page cache
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nsequential 512 KiB, best pass: read(2) %.0f MiB/s, KrDisk %.0f MiB/s, ratio %.2f (goal >= 0.80)\n",
                g_best_syscall / (1 << 20), g_best_krdisk / (1 << 20),
                g_best_syscall > 0 ? g_best_krdisk / g_best_syscall : 0.0);
    for (const auto& w : g_windows)
        std::printf("random 4 KiB reads, 64 KiB window at +%llu of the last request: %llu reads, %llu device reads\n",
                    static_cast<unsigned long long>(w.first), static_cast<unsigned long long>(w.second.reads),
                    static_cast<unsigned long long>(w.second.device_reads));
    ::unlink(g_image.c_str());
    return 0;
}
