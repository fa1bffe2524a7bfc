// Copy-out speed: 1 GiB of found files (64 files of 16 MiB, each in 4 runs
// spread over a 1 GiB image read through the engine's disk layer) written to a
// folder, against `cp` of a 1 GiB file on the same file system. Reports both
// speeds (best of the rounds) and their ratio (copy-out / cp). Also: 10,000
// found files of one name copied into one folder ("photo (1).jpg", ...).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrDirTree.h"

namespace {

namespace fs = boost::filesystem;

const uint64_t kMiB = 1024 * 1024;
const uint64_t kImageSize = 1024 * kMiB;
const int kFiles = 64;
const int kRunsPerFile = 4;
// 1024 MiB / 64 / 4 = 4 MiB, so the 256 runs of the 64 files tile the image exactly.
const uint64_t kRunSize = kImageSize / kFiles / kRunsPerFile;   // 4 MiB

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each 32-bit word is its index in the image times 2654435761, truncated to 32 bits, written one
// MiB at a time; fclose is checked as well, so a failed flush counts as failure.
bool MakeImage(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == NULL)
        return false;
    std::vector<uint32_t> chunk(kMiB / 4);
    for (uint64_t m = 0; m < kImageSize / kMiB; ++m) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint32_t>(m * chunk.size() + i) * 2654435761u;
        if (std::fwrite(chunk.data(), 1, kMiB, f) != kMiB) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

// Gives the command's exit status, or -1 when it did not exit normally (for example, killed by a
// signal).
int Run(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void BM_CopyOutVersusCp(benchmark::State& state) {
    const char* base = std::getenv("TMPDIR");
    // The %%%%%% in the name is replaced with random characters, so runs do not share a folder.
    const fs::path work = fs::path(base && *base ? base : "/var/tmp") / fs::unique_path("kr-copyout-%%%%%%");
    fs::create_directories(work);
    const std::string image = (work / "disk.img").string();
    if (!MakeImage(image)) {
        state.SkipWithError("cannot write the 1 GiB image");
        fs::remove_all(work);
        return;
    }
    setenv("KR_DISKS", image.c_str(), 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty()) {
        state.SkipWithError("the image does not open as a disk");
        fs::remove_all(work);
        return;
    }
    KrDisk* disk = disks.front().get();

    // File i holds runs i, i + 64, i + 128, i + 192 of the image: every file is
    // fragmented and the whole image is read once.
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    tree->SetName("bench");
    tree->AddFile(KrDirTree::CreateFolder(1, 0, "found"));
    for (int i = 0; i < kFiles; ++i) {
        boost::shared_ptr<KrFileDescriptor> file = boost::make_shared<KrFileDescriptor>(
            100 + i, 1, false, "file" + std::to_string(i) + ".bin", 0, 1600000000, 1500000000, 0, true,
            KrBlockList(), false);
        for (int r = 0; r < kRunsPerFile; ++r)
            file->AddDataBlock((static_cast<uint64_t>(r) * kFiles + i) * kRunSize, kRunSize, disk);
        tree->AddFile(file);
    }
    // Called after every file has been added.
    tree->BuildDirTree();
    std::list<boost::shared_ptr<KrDirTree>> trees(1, tree);

    const std::string target = (work / "out").string();
    const std::string cpTarget = (work / "cp.img").string();
    // Warm the page cache for both readers.
    Run("cat '" + image + "' > /dev/null");

    // Best of the rounds: other work on the machine only ever adds time.
    double copySeconds = 1e9, cpSeconds = 1e9;
    for (auto _ : state) {
        // Both outputs are removed before each round, so each copy writes new files rather than
        // overwriting.
        fs::remove_all(target);
        fs::remove(cpTarget);
        // Flushes what the last round left dirty, so that write-back does not land in the next
        // timed span.
        Run("sync");
        auto start = std::chrono::steady_clock::now();
        KrCopyCounts counts;
        RecoverDirTrees(trees, target, counts);
        copySeconds = std::min(copySeconds, Seconds(start));
        // All 64 files must be counted as copied; otherwise the run is marked failed.
        if (counts.copied != static_cast<uint64_t>(kFiles))
            state.SkipWithError("copy-out failed");

        Run("sync");
        start = std::chrono::steady_clock::now();
        if (Run("cp '" + image + "' '" + cpTarget + "'") != 0)
            state.SkipWithError("cp failed");
        cpSeconds = std::min(cpSeconds, Seconds(start));
    }
    const double mib = static_cast<double>(kImageSize) / kMiB;
    state.counters["copyout_MiB_s"] = mib / copySeconds;
    state.counters["cp_MiB_s"] = mib / cpSeconds;
    // cp time over copy-out time equals copy-out speed over cp speed: cp at 2 s and copy-out at 4
    // s give 0.5.
    state.counters["ratio"] = cpSeconds / copySeconds;
    // The disks are released before the folder holding their image is removed.
    disks.clear();
    fs::remove_all(work);
}

// Ten thousand files named photo.jpg, each 16 bytes from offset 0 of a 4 KiB image of 'x', all
// copied into one folder, so each copy needs a distinct name.
void BM_CopyOutOfOneName(benchmark::State& state) {
    const int kSameName = 10000;
    const char* base = std::getenv("TMPDIR");
    const fs::path work = fs::path(base && *base ? base : "/var/tmp") / fs::unique_path("kr-samename-%%%%%%");
    fs::create_directories(work);
    const std::string image = (work / "disk.img").string();
    std::FILE* f = std::fopen(image.c_str(), "wb");
    std::vector<char> bytes(4096, 'x');
    const bool written = f != NULL && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != NULL)
        std::fclose(f);
    setenv("KR_DISKS", image.c_str(), 1);
    // EnumerateDisks is called only if the 4 KiB image was fully written; otherwise the empty list
    // takes the skip path below.
    std::list<boost::shared_ptr<KrDisk>> disks = written ? EnumerateDisks() : std::list<boost::shared_ptr<KrDisk>>();
    if (disks.empty()) {
        state.SkipWithError("the image does not open as a disk");
        fs::remove_all(work);
        return;
    }
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    tree->SetName("bench");
    for (int i = 0; i < kSameName; ++i) {
        boost::shared_ptr<KrFileDescriptor> file = boost::make_shared<KrFileDescriptor>(
            100 + i, 0, false, "photo.jpg", 0, 1600000000, 1500000000, 0, true, KrBlockList(), false);
        file->AddDataBlock(0, 16, disks.front().get());
        tree->AddFile(file);
    }
    tree->BuildDirTree();
    std::list<boost::shared_ptr<KrDirTree>> trees(1, tree);
    const std::string target = (work / "out").string();
    for (auto _ : state) {
        // Removing the previous output is kept out of the measured time.
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
        KrCopyCounts counts;
        RecoverDirTrees(trees, target, counts);
        if (counts.copied != static_cast<uint64_t>(kSameName))
            state.SkipWithError("copy-out failed");
    }
    disks.clear();
    fs::remove_all(work);
}

// Run in this order, each round measured in wall-clock seconds.
BENCHMARK(BM_CopyOutOfOneName)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CopyOutVersusCp)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
