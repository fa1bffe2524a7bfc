// Listing the deleted records of an NTFS volume of 200,000 MFT records:
// KrNTFSPartition::ScanDeletedFileRecord against The Sleuth Kit's
// `fls -r -d` on the same image. Each side runs in a child process, so the
// figures are its own: wall time and peak resident memory.
//
// The image (1 GiB, sparse) is made once with mkntfs and libntfs-3g: 200
// folders of 1000 small files, every other file deleted. It is cached next to
// this program under ntfs_bench_cache/ (remove the folder to make it anew).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "libkrcore/common/ntfs3g.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_none.h"

namespace {

// Together with kFilesPerFolder this makes the 200,000 files; Populate then deletes the
// even-numbered half, 100,000 of them.
const int kFolders = 200;
const int kFilesPerFolder = 1000;
const uint64_t kImageBytes = 1ull << 30;
// Image reuses any file of this name without checking its content, so changing the counts or size
// above needs a new name or a removed cache folder.
const char kImageName[] = "ntfs_200k_v1.img";

// readlink does not end the text with a NUL, so only its first n bytes are taken. If it fails,
// "./x" is cut at its slash and the result is "./ntfs_bench_cache".
std::string CacheDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return dir.substr(0, dir.rfind('/')) + "/ntfs_bench_cache";
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// ntfs_mbstoucs allocates the wide name and returns its length in ntfschar units. Callers free it
// with std::free and narrow the length to u8, which is enough for the short names used here.
ntfschar* Unicode(const std::string& name, int* length) {
    ntfschar* u = nullptr;
    *length = ntfs_mbstoucs(name.c_str(), &u);
    return *length > 0 ? u : nullptr;
}

// Mounts the image for writing, fills it, then deletes files through libntfs-3g. It stops at the
// first failure, but the volume is still unmounted.
bool Populate(const std::string& image) {
    ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
    if (!vol) return false;
    const std::vector<uint8_t> data(100, 0x5A);
    bool ok = true;
    for (int f = 0; f < kFolders && ok; ++f) {
        const std::string folder = "dir" + std::to_string(f);
        int len = 0;
        // Root is opened again for each folder because each pass closes it after closing the new
        // folder in it.
        ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
        ntfschar* u = Unicode(folder, &len);
        ntfs_inode* dir = root && u ? ntfs_create(root, const_cpu_to_le32(0), u, static_cast<u8>(len), S_IFDIR) : nullptr;
        std::free(u);
        ok = dir != nullptr;
        for (int i = 0; i < kFilesPerFolder && ok; ++i) {
            u = Unicode("file" + std::to_string(i) + ".dat", &len);
            ntfs_inode* ni = u ? ntfs_create(dir, const_cpu_to_le32(0), u, static_cast<u8>(len), S_IFREG) : nullptr;
            std::free(u);
            ok = ni != nullptr;
            if (!ok) break;
            if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
                ok = ntfs_attr_pwrite(na, 0, static_cast<s64>(data.size()), data.data()) ==
                     static_cast<s64>(data.size());
                ntfs_attr_close(na);
            }
            // The call comes before `&& ok`, so the file is closed and its directory updated even
            // when the data write failed.
            ok = ntfs_inode_close_in_dir(ni, dir) == 0 && ok;
        }
        if (dir) ok = ntfs_inode_close_in_dir(dir, root) == 0 && ok;
        if (root) ntfs_inode_close(root);
    }
    // Every other file deleted, the way the file system deletes.
    for (int f = 0; f < kFolders && ok; ++f) {
        const std::string folder = "/dir" + std::to_string(f);
        for (int i = 0; i < kFilesPerFolder && ok; i += 2) {
            const std::string name = "file" + std::to_string(i) + ".dat";
            // Folder and file are looked up again by path for each deletion, the file relative to
            // the folder's inode.
            ntfs_inode* dir = ntfs_pathname_to_inode(vol, nullptr, folder.c_str());
            ntfs_inode* ni = dir ? ntfs_pathname_to_inode(vol, dir, name.c_str()) : nullptr;
            int len = 0;
            ntfschar* u = Unicode(name, &len);
            ok = dir && ni && u &&
                 ntfs_delete(vol, (folder + "/" + name).c_str(), ni, dir, u, static_cast<u8>(len)) == 0;
            std::free(u);
        }
    }
    // The unmount runs first, so it happens on failure too. An unmount error also makes the build
    // fail.
    return ntfs_umount(vol, FALSE) == 0 && ok;
}

// The cached image, made when missing.
std::string Image() {
    // Returns the cached image, builds it when missing, and returns an empty text on any failure.
    const std::string dir = CacheDir();
    const std::string image = dir + "/" + kImageName;
    if (Exists(image)) return image;
    ::mkdir(dir.c_str(), 0755);
    // The image is built under a ".part" name and renamed only after it is filled, so an
    // interrupted build never leaves a file under the final name.
    const std::string partial = image + ".part";
    std::remove(partial.c_str());
    const std::string make = "truncate -s " + std::to_string(kImageBytes) + " '" + partial +
                             "' && mkntfs -F -Q -q -c 4096 -s 512 '" + partial + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || !Populate(partial) || std::rename(partial.c_str(), image.c_str()) != 0)
        return "";
    return image;
}

// ok stays false and count stays -1 until a child has exited and its result has been read.
struct ChildFigures {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    long count = -1;
};

// Runs work in a child whose standard output goes to /dev/null; work's
// result travels back through a pipe.
template <typename Work>
ChildFigures InChild(Work work) {
    // Runs work in a forked child. _exit ends the child without running the parent's exit handlers
    // or flushing its copied stdio buffers. A child that calls exec never writes to the pipe, so
    // its count stays -1.
    ChildFigures out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const long result = work();
        if (write(fds[1], &result, sizeof result) != sizeof result) _exit(2);
        _exit(result < 0 ? 1 : 0);
    }
    // Closing the write end here lets the read below see end-of-file if the child died before
    // writing.
    close(fds[1]);
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        close(fds[0]);
        return out;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in KiB, so 204800 gives 200 MiB. wait4 reports only this child's
    // usage.
    out.peakMiB = usage.ru_maxrss / 1024.0;
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (read(fds[0], &out.count, sizeof out.count) != sizeof out.count) out.count = -1;
    close(fds[0]);
    return out;
}

// The environment points disk enumeration at the image alone. A zeroed partition record spanning
// the whole image is then read as NTFS. A negative count makes the child exit with 1.
long ScanDeleted(const std::string& image) {
    setenv("KR_DISKS", image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    disk_record* device =
        file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none, DISK_MODE_READAHEAD_32K);
    if (!device) return -1;
    KrDisk disk(disk_cache_new(device, DISK_MODE_READAHEAD_32K));
    partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
    rec->part_size = kImageBytes;
    rec->upart_type = 29;
    KrNTFSPartition part(rec, &disk);
    KrNTFSMFTRecordList list;
    return part.ScanDeletedFileRecord(list);
}

long Fls(const std::string& image) {
    // execlp returns only when fls cannot be started. The child then exits with 1 and ok is false.
    execlp("fls", "fls", "-r", "-d", "-f", "ntfs", image.c_str(), static_cast<char*>(nullptr));
    return -1;
}

void BM_DeletedRecordsVersusFls(benchmark::State& state) {
    const std::string image = Image();
    if (image.empty()) {
        state.SkipWithError("cannot make the 200,000-record image (mkntfs, libntfs-3g)");
        return;
    }
    // Warm the page cache for both sides.
    InChild([&] { return ScanDeleted(image); });
    double best = 0, bestFls = 0, peak = 0, peakFls = 0;
    long count = 0;
    for (auto _ : state) {
        const ChildFigures ours = InChild([&] { return ScanDeleted(image); });
        const ChildFigures theirs = InChild([&] { return Fls(image); });
        if (!ours.ok || !theirs.ok) {
            state.SkipWithError(!ours.ok ? "the scan failed" : "fls failed (apt-get install sleuthkit)");
            return;
        }
        // A zero means no time has been taken yet. Times keep the lowest value and memory keeps
        // the highest.
        best = best == 0 || ours.seconds < best ? ours.seconds : best;
        bestFls = bestFls == 0 || theirs.seconds < bestFls ? theirs.seconds : bestFls;
        peak = ours.peakMiB > peak ? ours.peakMiB : peak;
        peakFls = theirs.peakMiB > peakFls ? theirs.peakMiB : peakFls;
        count = ours.count;
        // With UseManualTime the reported time is only the scan's, not the fls run.
        state.SetIterationTime(ours.seconds);
    }
    state.counters["records_listed"] = static_cast<double>(count);
    state.counters["scan_s"] = best;
    state.counters["fls_s"] = bestFls;
    state.counters["scan_peak_MiB"] = peak;
    state.counters["fls_peak_MiB"] = peakFls;
    // Below 1 means the scan beat fls; for example 2 s against 4 s gives 0.5.
    state.counters["time_ratio"] = best / bestFls;
}

BENCHMARK(BM_DeletedRecordsVersusFls)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace
