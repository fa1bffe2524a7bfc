// krscan MODE DISK-IMAGE [PARTITION-INDEX] --out DIR
// Runs one recovery mode on a disk image through the entry points the GUI's
// scan thread calls, ticks every found file, copies them out through the
// copy-out and prints what it found, how long it took and the peak memory.
// MODE: 0 undelete, 1 unformat, 2 lost partitions, 3 deep scan, 4 removable
// device, 5 recycle bin. PARTITION-INDEX counts from 1 in the order of the
// partition factory; without it the mode gets the whole disk.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "develop/toplevel/KrUnformat.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

const char kUsage[] = "usage: krscan MODE DISK-IMAGE [PARTITION-INDEX] --out DIR\n"
                      "  MODE: 0 undelete, 1 unformat, 2 lost partitions, 3 deep scan,\n"
                      "        4 removable device, 5 recycle bin\n";

int Usage(const char* why) {
    std::fprintf(stderr, "krscan: %s\n%s", why, kUsage);
    return 1;
}

bool ParseNumber(const char* text, unsigned long* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    *out = std::strtoul(text, &end, 10);
    return *end == '\0';
}

// Shows the progress record's status, sub-status and figure on one terminal
// line until stopped.
class ProgressLine {
public:
    ProgressLine() : mRun(true), mThread([this] { Loop(); }) {}
    ~ProgressLine() {
        mRun = false;
        mThread.join();
        std::fprintf(stderr, "\n");
    }

private:
    void Loop() {
        while (mRun) {
            std::string line = g_TaskStatus.GetStatus();
            const std::string sub = g_TaskStatus.GetSubStatus();
            if (!sub.empty()) line += " | " + sub;
            if (line.size() > 100) line.resize(100);
            std::fprintf(stderr, "\r\033[K%s  %.1f%%", line.c_str(), g_TaskStatus.GetProgress() * 100.0);
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    std::atomic<bool> mRun;
    std::thread mThread;
};

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    const char* positional[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0) {
            if (++i >= argc) return Usage("--out needs a folder");
            out = argv[i];
        } else if (count < 3) {
            positional[count++] = argv[i];
        } else {
            return Usage("too many arguments");
        }
    }
    unsigned long mode = 0, index = 0;
    if (count < 2 || out.empty()) return Usage("missing arguments");
    if (!ParseNumber(positional[0], &mode) || mode > 5) return Usage("MODE must be 0 to 5");
    if (count == 3 && (!ParseNumber(positional[2], &index) || index == 0))
        return Usage("PARTITION-INDEX counts from 1");
    // The image is drive 0 of the disk map and no volume is mapped.
    ::setenv("KR_DISKS", positional[1], 1);
    ::setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty()) {
        std::fprintf(stderr, "krscan: cannot open %s\n", positional[1]);
        return 1;
    }
    boost::shared_ptr<KrDisk> disk = disks.front();
    KrPartitionList partitions = ListPartitions(disk.get());
    boost::shared_ptr<KrPartition> partition;
    if (index != 0) {
        if (index > partitions.size()) {
            std::fprintf(stderr, "krscan: the disk has %zu partitions\n", partitions.size());
            return 1;
        }
        auto it = partitions.begin();
        std::advance(it, index - 1);
        partition = *it;
    }
    if (mode == 0 && !partition) return Usage("undelete needs a PARTITION-INDEX");
    if (mode == 1 && !partition) return Usage("unformat needs a PARTITION-INDEX");

    KrDirTreeList trees;
    KrCopyCounts counts;
    uint64_t files = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        ProgressLine progress;
        g_TaskStatus.SetDone(0);
        g_TaskStatus.SetTotal(0);
        KrPartition placeholder(nullptr, nullptr);
        switch (mode) {
        case 0:
            UndeleteScan(trees, partition.get(), disk.get());
            break;
        case 1:
            UnformatScan(trees, partition.get(), disk.get());
            break;
        case 2:
            PartRecoveryScan(trees, disk.get());
            break;
        case 3:
            if (partition)
                DeepRecoveryScan(trees, partition.get(), disk.get(), 0);
            else
                DeepRecoveryScan(trees, &placeholder, disk.get(), 1);
            break;
        case 4:
            DeepRecoveryScan(trees, &placeholder, disk.get(), 1);
            break;
        case 5:
            RecbinRecoveryScan(trees, partition ? KrPartitionList{partition} : partitions);
            break;
        }
        for (const boost::shared_ptr<KrDirTree>& tree : trees) {
            tree->SetAllChecked(true);
            files += tree->GetCheckedCount();
            bytes += tree->GetCheckedSize();
        }
        RecoverDirTrees(trees, out, counts);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("trees: %zu\nfiles: %llu\nbytes: %llu\ncopied: %llu\nfailed: %llu\nseconds: %.3f\npeak memory: %ld KiB\n",
                trees.size(), static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(counts.copied), static_cast<unsigned long long>(counts.failed),
                seconds, usage.ru_maxrss);
    return 0;
}
