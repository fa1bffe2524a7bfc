// Memory and time of a tree of one million found files, one data block each:
// the descriptors, their blocks, AddFile and BuildDirTree. Reports the growth
// of the resident set (VmRSS) and its peak (VmHWM) from /proc/self/status.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "develop/middlelevel/KrDirTree.h"

namespace {

// Kilobytes of a "Name:   N kB" line of /proc/self/status.
long StatusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// files found files in folders of 1000, named like carved files ("f0001234.jpg")
// or like long NTFS names when longNames is set.
void BuildTree(benchmark::State& state, bool longNames) {
    const uint64_t files = static_cast<uint64_t>(state.range(0));
    const uint64_t perFolder = 1000;
    KrDisk* disk = reinterpret_cast<KrDisk*>(&state);   // never read
    for (auto _ : state) {
        malloc_trim(0);
        const long rssBefore = StatusKB("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
        tree->SetName("Deep scan");
        const uint64_t folders = (files + perFolder - 1) / perFolder;
        char name[64];
        for (uint64_t d = 0; d < folders; ++d)
            tree->AddFile(KrDirTree::CreateFolder(1 + d, 0, "folder" + std::to_string(d)));
        for (uint64_t i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, longNames ? "Photo from holiday %07u.jpeg" : "f%07u.jpg",
                          static_cast<unsigned>(i));
            boost::shared_ptr<KrFileDescriptor> file = boost::make_shared<KrFileDescriptor>(
                folders + 1 + i, 1 + i / perFolder, false, name, 0, 1600000000, 1500000000, 0, false, KrBlockList(),
                true);
            file->AddDataBlock(4096 * (i + 100), 4096 * (1 + i % 7), disk);
            tree->AddFile(file);
        }
        const auto filled = std::chrono::steady_clock::now();
        const long rssFilled = StatusKB("VmRSS");
        if (tree->BuildDirTree() != 0)
            state.SkipWithError("BuildDirTree failed");
        const auto built = std::chrono::steady_clock::now();
        const long rssBuilt = StatusKB("VmRSS");
        benchmark::DoNotOptimize(tree->GetCheckedCount());

        state.counters["files"] = static_cast<double>(files);
        state.counters["fill_s"] = std::chrono::duration<double>(filled - start).count();
        state.counters["build_s"] = std::chrono::duration<double>(built - filled).count();
        state.counters["rss_filled_MiB"] = (rssFilled - rssBefore) / 1024.0;
        state.counters["rss_built_MiB"] = (rssBuilt - rssBefore) / 1024.0;
        state.counters["bytes_per_file"] = (rssBuilt - rssBefore) * 1024.0 / files;
        state.counters["hwm_MiB"] = StatusKB("VmHWM") / 1024.0;
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}

void BM_TreeShortNames(benchmark::State& state) { BuildTree(state, false); }
void BM_TreeLongNames(benchmark::State& state) { BuildTree(state, true); }

BENCHMARK(BM_TreeShortNames)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TreeLongNames)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
