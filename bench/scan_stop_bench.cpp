// How soon a deep scan of a large, mostly empty disk shows progress and how
// soon it ends after a stop: a sparse image (KR_BENCH_SPARSE_GIB, default 60)
// with one partition holding an ext4 file system made by mkfs.ext4 (sparse
// reads cost little), carved as the partition's free space and as the whole
// disk. Counters: seconds to the first done count above 0, seconds from the
// stop request (KR_BENCH_STOP_AFTER seconds after the start, default 2) to
// the scan's end. Goal: both under a second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

double EnvNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atof(text) : fallback;
}

// The image, made once per size; empty when the tools are missing.
std::string SparseImage() {
    const uint64_t gib = static_cast<uint64_t>(EnvNumber("KR_BENCH_SPARSE_GIB", 60));
    const std::string path = "/tmp/kr_scan_stop_" + std::to_string(gib) + "g.img";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == gib << 30) return path;
    const uint64_t kib = (gib << 20) - 1024;
    const std::string command = "rm -f " + path + " && truncate -s " + std::to_string(gib) + "G " + path +
                                " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + path +
                                " && mkfs.ext4 -q -F -E offset=1048576 " + path + " " + std::to_string(kib) +
                                "k >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

void ScanAndStop(benchmark::State& state, bool wholeDisk) {
    const std::string image = SparseImage();
    if (image.empty()) {
        state.SkipWithError("truncate, sfdisk or mkfs.ext4 missing");
        return;
    }
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ::setenv("KR_DISKS", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
    ::setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty()) {
        state.SkipWithError("the image does not open");
        ::close(fd);
        return;
    }
    boost::shared_ptr<KrDisk> disk = disks.front();
    KrPartitionList partitions = ListPartitions(disk.get());
    const double stopAfter = EnvNumber("KR_BENCH_STOP_AFTER", 2);
    double firstProgress = -1, stopLatency = -1;
    for (auto _ : state) {
        g_TaskStatus.SetStopFlag(false);
        g_TaskStatus.SetStatus("bench");
        g_TaskStatus.SetDone(0);
        g_TaskStatus.SetTotal(0);
        std::atomic<bool> ended{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread scan([&] {
            KrDirTreeList trees;
            KrPartition placeholder(nullptr, nullptr);
            if (wholeDisk || partitions.empty())
                DeepRecoveryScan(trees, &placeholder, disk.get(), 1);
            else
                DeepRecoveryScan(trees, partitions.front().get(), disk.get(), 0);
            ended = true;
        });
        auto since = [&start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        firstProgress = -1;
        while (!ended && since() < stopAfter) {
            const double ratio = g_TaskStatus.GetProgress();
            if (firstProgress < 0 && ratio > 0 && ratio < 1) firstProgress = since();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double stopAt = since();
        g_TaskStatus.SetStopFlag(true);
        scan.join();
        stopLatency = since() - stopAt;
        g_TaskStatus.SetStopFlag(false);
    }
    state.counters["first_progress_s"] = firstProgress;
    state.counters["stop_to_end_s"] = stopLatency;
    ::close(fd);
}

void BM_DeepScanFreeSpace(benchmark::State& state) { ScanAndStop(state, false); }
void BM_DeepScanWholeDisk(benchmark::State& state) { ScanAndStop(state, true); }
BENCHMARK(BM_DeepScanFreeSpace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DeepScanWholeDisk)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
