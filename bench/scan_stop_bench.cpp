// How soon each recovery mode shows progress on a large, mostly empty disk
// and how soon it ends after a stop: sparse images (KR_BENCH_SPARSE_GIB,
// default 60) with one partition holding ext4 (deep scan), FAT32 or NTFS (the
// other modes) made by the file-system tools (sparse reads cost little).
// Counters: seconds to the first done count above 0, the longest stretch with
// no change of the status text, the shown ratio or the total (and, on
// standard error, the status it sat on), seconds from the stop request
// (KR_BENCH_STOP_AFTER seconds after the start, default 2; 0 runs to the end)
// to the scan's end. Goal: every figure under a second.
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
#include "develop/toplevel/KrUnformat.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

double EnvNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atof(text) : fallback;
}

enum Fs { kExt4, kFat32, kNtfs };

// The image of one file-system kind, made once per size; empty when the tools
// are missing. A lost partition is the same image with its table entry
// wiped. NTFS is made beside the image (mkntfs writes no offset) and copied in
// sparsely.
std::string SparseImage(Fs fs, bool lost = false) {
    // KR_BENCH_IMAGE names a ready image of the right kind (one with many
    // files, say) to use instead.
    if (const char* given = std::getenv("KR_BENCH_IMAGE"))
        if (*given) return given;
    if (lost) {
        const std::string found = SparseImage(fs);
        if (found.empty()) return found;
        const std::string path = found.substr(0, found.size() - 4) + "_lost.img";
        const std::string command = "cp --sparse=always " + found + " " + path + " && dd if=/dev/zero of=" + path +
                                    " bs=1 seek=446 count=64 conv=notrunc status=none";
        return std::system(command.c_str()) == 0 ? path : std::string();
    }
    const uint64_t gib = static_cast<uint64_t>(EnvNumber("KR_BENCH_SPARSE_GIB", 60));
    static const char* const kNames[] = {"", "_fat32", "_ntfs"};
    const std::string path = "/tmp/kr_scan_stop" + std::string(kNames[fs]) + "_" + std::to_string(gib) + "g.img";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == gib << 30) return path;
    const uint64_t kib = (gib << 20) - 1024;
    static const char* const kTypes[] = {"83", "c", "7"};
    std::string command = "rm -f " + path + " && truncate -s " + std::to_string(gib) + "G " + path +
                          " && printf 'label: dos\\nstart=2048, type=" + kTypes[fs] + "\\n' | sfdisk -q " + path;
    const std::string files = "printf 'kept' >" + path + ".a && printf 'deleted' >" + path + ".b";
    if (fs == kExt4) {
        command += " && mkfs.ext4 -q -F -E offset=1048576 " + path + " " + std::to_string(kib) + "k >/dev/null 2>&1";
    } else if (fs == kFat32) {
        command += " && mkfs.fat -F32 --offset 2048 " + path + " " + std::to_string(kib) + " >/dev/null && " + files +
                   " && MTOOLS_SKIP_CHECK=1 mcopy -i " + path + "@@1M " + path + ".a " + path +
                   ".b ::/ && MTOOLS_SKIP_CHECK=1 mdel -i " + path + "@@1M ::/" + path.substr(5) + ".b";
    } else {
        const std::string part = path + ".part";
        command += " && rm -f " + part + " && truncate -s " + std::to_string(kib) + "K " + part +
                   " && mkntfs -F -Q -q -p 2048 -H 255 -S 63 " + part + " >/dev/null 2>&1 && " + files +
                   " && ntfscp -f " + part + " " + path + ".a /a >/dev/null 2>&1 && dd if=" + part + " of=" + path +
                   " bs=4M oflag=seek_bytes seek=1048576 conv=sparse,notrunc status=none && rm -f " + part;
    }
    command += "; rm -f " + path + ".a " + path + ".b";
    if (std::system(command.c_str()) == 0 && ::stat(path.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) == gib << 30)
        return path;
    return std::string();
}

// What the progress record shows; a change of any part counts as progress.
struct Shown {
    std::string status;
    uint64_t done = 0, total = 0;
    bool operator!=(const Shown& o) const { return status != o.status || done != o.done || total != o.total; }
};
Shown Now() {
    return Shown{g_TaskStatus.GetStatus(), static_cast<uint64_t>(g_TaskStatus.GetProgress() * 1e6),
                 g_TaskStatus.GetTotal()};
}

// Modes as the scan thread runs them; deep scans carve the partition's free
// space or the whole disk.
enum Mode {
    kUndelete = 0,
    kUnformat = 1,
    kLostPartitions = 2,
    kDeepPartition = 3,
    kDeepWholeDisk = 4,
    kRecycleBin = 5
};

void RunMode(Mode mode, KrDisk* disk, const KrPartitionList& partitions) {
    KrDirTreeList trees;
    KrPartition placeholder(nullptr, nullptr);
    KrPartition* first = partitions.empty() ? nullptr : partitions.front().get();
    switch (mode) {
    case kUndelete: UndeleteScan(trees, first, disk); break;
    case kUnformat: UnformatScan(trees, first, disk); break;
    case kLostPartitions: PartRecoveryScan(trees, disk); break;
    case kDeepPartition:
        if (first) {
            DeepRecoveryScan(trees, first, disk, 0);
            break;
        }
        // fall through
    case kDeepWholeDisk: DeepRecoveryScan(trees, &placeholder, disk, 1); break;
    case kRecycleBin: RecbinRecoveryScan(trees, partitions); break;
    }
}

void ScanAndStop(benchmark::State& state, const char* name, Mode mode, Fs fs) {
    const std::string image = SparseImage(fs, mode == kLostPartitions);
    if (image.empty()) {
        state.SkipWithError("truncate, sfdisk, mkfs.ext4, mkfs.fat, mtools or mkntfs missing");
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
    // KR_BENCH_TRACE=1 prints each status change and each long silence.
    const bool trace = EnvNumber("KR_BENCH_TRACE", 0) != 0;
    double firstProgress = -1, stopLatency = -1, silent = 0;
    std::string silentStatus;
    for (auto _ : state) {
        g_TaskStatus.SetStopFlag(false);
        g_TaskStatus.SetStatus("bench");
        g_TaskStatus.SetDone(0);
        g_TaskStatus.SetTotal(0);
        std::atomic<bool> ended{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread scan([&] {
            RunMode(mode, disk.get(), partitions);
            ended = true;
        });
        auto since = [&start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        firstProgress = -1;
        silent = 0;
        Shown shown = Now();
        double changed = 0;
        while (!ended && (stopAfter <= 0 || since() < stopAfter)) {
            const double ratio = g_TaskStatus.GetProgress();
            if (firstProgress < 0 && ratio > 0 && ratio < 1) firstProgress = since();
            const Shown now = Now();
            if (now != shown || ended) {
                if (trace && (now.status != shown.status || since() - changed > 0.3))
                    std::fprintf(stderr, "%8.3f s (%.3f s after the last change) %s %.6f\n", since(),
                                 since() - changed, now.status.c_str(), now.done / 1e6);
                if (since() - changed > silent) {
                    silent = since() - changed;
                    silentStatus = shown.status;
                }
                shown = now;
                changed = since();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (since() - changed > silent) {
            silent = since() - changed;
            silentStatus = shown.status;
        }
        const double stopAt = since();
        g_TaskStatus.SetStopFlag(true);
        scan.join();
        stopLatency = since() - stopAt;
        g_TaskStatus.SetStopFlag(false);
    }
    state.counters["first_progress_s"] = firstProgress;
    state.counters["stop_to_end_s"] = stopLatency;
    state.counters["longest_silence_s"] = silent;
    std::fprintf(stderr, "%s: longest silence %.3f s on \"%s\"\n", name, silent,
                 silentStatus.c_str());
    ::close(fd);
}

void BM_DeepScanFreeSpace(benchmark::State& state) { ScanAndStop(state, "DeepScanFreeSpace", kDeepPartition, kExt4); }
void BM_DeepScanWholeDisk(benchmark::State& state) { ScanAndStop(state, "DeepScanWholeDisk", kDeepWholeDisk, kExt4); }
void BM_UndeleteFat32(benchmark::State& state) { ScanAndStop(state, "UndeleteFat32", kUndelete, kFat32); }
void BM_UndeleteNtfs(benchmark::State& state) { ScanAndStop(state, "UndeleteNtfs", kUndelete, kNtfs); }
void BM_UnformatFat32(benchmark::State& state) { ScanAndStop(state, "UnformatFat32", kUnformat, kFat32); }
void BM_UnformatNtfs(benchmark::State& state) { ScanAndStop(state, "UnformatNtfs", kUnformat, kNtfs); }
void BM_LostPartitionsFat32(benchmark::State& state) {
    ScanAndStop(state, "LostPartitionsFat32", kLostPartitions, kFat32);
}
void BM_LostPartitionsNtfs(benchmark::State& state) {
    ScanAndStop(state, "LostPartitionsNtfs", kLostPartitions, kNtfs);
}
void BM_RemovableFat32(benchmark::State& state) { ScanAndStop(state, "RemovableFat32", kDeepWholeDisk, kFat32); }
void BM_RecycleBinFat32(benchmark::State& state) { ScanAndStop(state, "RecycleBinFat32", kRecycleBin, kFat32); }
void BM_RecycleBinNtfs(benchmark::State& state) { ScanAndStop(state, "RecycleBinNtfs", kRecycleBin, kNtfs); }
#define KR_SCAN_STOP(name) BENCHMARK(name)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
KR_SCAN_STOP(BM_DeepScanFreeSpace);
KR_SCAN_STOP(BM_DeepScanWholeDisk);
KR_SCAN_STOP(BM_UndeleteFat32);
KR_SCAN_STOP(BM_UndeleteNtfs);
KR_SCAN_STOP(BM_UnformatFat32);
KR_SCAN_STOP(BM_UnformatNtfs);
KR_SCAN_STOP(BM_LostPartitionsFat32);
KR_SCAN_STOP(BM_LostPartitionsNtfs);
KR_SCAN_STOP(BM_RemovableFat32);
KR_SCAN_STOP(BM_RecycleBinFat32);
KR_SCAN_STOP(BM_RecycleBinNtfs);

}  // namespace
