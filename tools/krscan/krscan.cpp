// krscan MODE DISK-IMAGE [PARTITION-INDEX] --out DIR
// Runs one recovery mode on a disk image through the entry points the GUI's
// scan thread calls, ticks every found file, copies them out through the
// copy-out and prints what it found, how long it took and the peak memory.
// MODE: 0 undelete, 1 unformat, 2 lost partitions, 3 deep scan, 4 removable
// device, 5 recycle bin. PARTITION-INDEX counts from 1 in the order of the
// partition factory; without it the mode gets the whole disk. Modes 0 and 1
// need one; modes 2 and 4 scan the whole disk and refuse one.
// Exit status: 0 every found file copied whole, 1 wrong command line, 2 the
// image or the output folder cannot be used (nothing scanned), 3 some found
// files were not copied or came back shorter than their found size (one line
// per reason on standard error).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "develop/toplevel/KrUnformat.h"
#include "libkrcore/common/KrPathOps.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

const char kUsage[] = "usage: krscan MODE DISK-IMAGE [PARTITION-INDEX] --out DIR\n"
                      "  MODE: 0 undelete, 1 unformat, 2 lost partitions, 3 deep scan,\n"
                      "        4 removable device, 5 recycle bin\n";

enum ExitStatus { kExitCopied = 0, kExitUsage = 1, kExitCannotStart = 2, kExitNotCopied = 3 };

// One byte short of a sector holds no partition table and no boot sector.
const uint64_t kSectorBytes = 512;

int Usage(const char* why) {
    std::fprintf(stderr, "krscan: %s\n%s", why, kUsage);
    return kExitUsage;
}

int CannotStart(const std::string& why) {
    std::fprintf(stderr, "krscan: %s\n", why.c_str());
    return kExitCannotStart;
}

// Opens the image exactly as named (the disk map's ":" separator plays no
// part) and keeps it open; -1 with the reason when it cannot serve as a disk.
int OpenImage(const char* path, std::string* why) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st;
    uint64_t size = 0;
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = "it is a folder";
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else if (!S_ISBLK(st.st_mode)) {
        *why = "it is neither a disk image nor a block device";
    } else if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
        *why = std::string("its size cannot be read: ") + std::strerror(errno);
    }
    if (why->empty() && size < kSectorBytes)
        *why = "it is smaller than one sector (" + std::to_string(size) + " bytes)";
    if (!why->empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes sure the output folder exists (made with its parents) and may be
// written; false with one line of reason.
bool PrepareOut(const std::string& out, std::string* why) {
    struct stat st;
    if (::stat(out.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *why = "--out " + out + " is not a folder";
            return false;
        }
    } else {
        std::string reason;
        if (!CreateDirectories(out, &reason)) {
            *why = "cannot create --out " + out + ": " + reason;
            return false;
        }
    }
    if (::access(out.c_str(), W_OK | X_OK) != 0) {
        *why = "--out " + out + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ParseNumber(const char* text, unsigned long* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    *out = std::strtoul(text, &end, 10);
    return *end == '\0';
}

// Shows the progress record's status, sub-status and figure on one terminal
// line until stopped; a stop wakes it at once, so the run ends when its work
// does, not at the next refresh.
class ProgressLine {
public:
    ProgressLine() : mRun(true), mThread([this] { Loop(); }) {}
    ~ProgressLine() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRun = false;
        }
        mWake.notify_one();
        mThread.join();
        std::fprintf(stderr, "\n");
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            Print();
            if (mWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return !mRun; })) {
                Print();   // the last state, shown before the report
                return;
            }
        }
    }
    static void Print() {
        std::string line = g_TaskStatus.GetStatus();
        const std::string sub = g_TaskStatus.GetSubStatus();
        if (!sub.empty()) line += " | " + sub;
        if (line.size() > 100) line.resize(100);
        std::fprintf(stderr, "\r\033[K%s  %.1f%%", line.c_str(), g_TaskStatus.GetProgress() * 100.0);
        std::fflush(stderr);
    }
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mRun;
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
    if (index != 0 && (mode == 2 || mode == 4))
        return Usage(mode == 2 ? "lost partitions (mode 2) scans the whole disk: no PARTITION-INDEX"
                               : "removable device (mode 4) scans the whole disk: no PARTITION-INDEX");
    if (mode == 0 && index == 0) return Usage("undelete needs a PARTITION-INDEX");
    if (mode == 1 && index == 0) return Usage("unformat needs a PARTITION-INDEX");

    std::string why;
    const int image = OpenImage(positional[1], &why);
    if (image < 0) return CannotStart("cannot open " + std::string(positional[1]) + ": " + why);
    // The image is drive 0 of the disk map, named by its open descriptor so
    // that a ":" in its path splits nothing; no volume is mapped.
    ::setenv("KR_DISKS", ("/proc/self/fd/" + std::to_string(image)).c_str(), 1);
    ::setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty())
        return CannotStart("cannot open " + std::string(positional[1]) + ": its first sector cannot be read");
    boost::shared_ptr<KrDisk> disk = disks.front();
    KrPartitionList partitions = ListPartitions(disk.get());
    boost::shared_ptr<KrPartition> partition;
    if (index != 0) {
        if (index > partitions.size()) {
            std::fprintf(stderr, "krscan: the disk has %zu partitions\n", partitions.size());
            return kExitUsage;
        }
        auto it = partitions.begin();
        std::advance(it, index - 1);
        partition = *it;
    }
    if (!PrepareOut(out, &why)) return CannotStart(why);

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
        // The engine reports each failed file to its log; the terminal gets
        // one line per reason below.
        std::streambuf* console = std::cout.rdbuf(nullptr);
        RecoverDirTrees(trees, out, counts);
        std::cout.rdbuf(console);
        std::cout.clear();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("trees: %zu\nfiles: %llu\nbytes: %llu\ncopied: %llu\nincomplete: %llu\nfailed: %llu\nseconds: %.3f\n"
                "peak memory: %ld KiB\n",
                trees.size(), static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(counts.copied), static_cast<unsigned long long>(counts.incomplete),
                static_cast<unsigned long long>(counts.failed), seconds, usage.ru_maxrss);
    if (counts.incomplete != 0)
        std::fprintf(stderr, "krscan: %llu %s copied incomplete: %s\n",
                     static_cast<unsigned long long>(counts.incomplete), counts.incomplete == 1 ? "file" : "files",
                     KrCopyIncompleteReason());
    for (int kind = 0; kind < kCopyFailureKinds; ++kind)
        if (counts.byKind[kind] != 0)
            std::fprintf(stderr, "krscan: %llu %s not copied: %s\n", static_cast<unsigned long long>(counts.byKind[kind]),
                         counts.byKind[kind] == 1 ? "file" : "files",
                         KrCopyFailureReason(static_cast<KrCopyFailure>(kind)));
    return counts.failed != 0 || counts.incomplete != 0 ? kExitNotCopied : kExitCopied;
}
