// Listing every entry of a FAT32 volume, deleted ones included: the engine's
// directory walk against `fls -r` of The Sleuth Kit on the same image. The
// volume (made with mkfs.fat, 4 KiB clusters) gets 100 folders of 1000 files
// with long names written straight into its directories and FAT by a small
// generator here (mtools needs minutes for this many); every tenth file is
// deleted as a deletion leaves it (0xE5 marks, chain freed). Reports both
// times (best of the rounds) and the entry counts.
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/FATUtils.h"

namespace {

namespace fs = boost::filesystem;

// 100 × 1000 gives 100,000 files; every tenth is deleted, which leaves 10,000 deleted and 90,000
// live.
const int kFolders = 100;
const int kFilesPerFolder = 1000;
// Rounds inside the single benchmark iteration; the best time of these is reported.
const int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads n bytes at at as little-endian: bytes 00 02 at offset 11 give 512.
uint32_t LE(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
// Writes the low n bytes of v little-endian, the inverse of LE.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes folders and files into an empty FAT32 volume image held in memory.
class Writer {
public:
    // Reads the FAT32 boot sector: bytes per sector (offset 11), sectors per cluster (13),
    // reserved sectors (14), FAT count (16) and sectors per FAT (36). The data area begins after
    // the reserved sectors and all FAT copies.
    explicit Writer(std::vector<uint8_t>& img) : mImg(img) {
        mBps = LE(img, 11, 2);
        mSpc = img[13];
        mReserved = LE(img, 14, 2);
        mFats = img[16];
        mSpf = LE(img, 36, 4);
        mCluster = mBps * mSpc;
        mDataStart = static_cast<uint64_t>(mReserved + mFats * mSpf) * mBps;
        // Allocation only moves forward from here; nothing checks that the clusters it hands out
        // fit the volume.
        mNext = 3;   // 2 is the root
    }
    // Cluster 2 is the first of the data area, so cluster 3 lies one cluster (4096 bytes with -s
    // 8) past mDataStart.
    uint64_t Offset(uint32_t c) const { return mDataStart + static_cast<uint64_t>(c - 2) * mCluster; }
    // Writes entry c (4 bytes at c × 4) in every FAT copy, so all copies stay the same.
    void SetFat(uint32_t c, uint32_t v) {
        for (uint32_t f = 0; f < mFats; ++f)
            Put(mImg, static_cast<uint64_t>(mReserved + f * mSpf) * mBps + c * 4, v, 4);
    }
    // A contiguous chain of n clusters.
    uint32_t Allocate(uint32_t n) {
        uint32_t first = mNext;
        // Each cluster points at the next and the last gets 0x0FFFFFFF: n = 3 from 10 gives 10→11,
        // 11→12, 12→end. With n = 0 it writes nothing and returns mNext.
        for (uint32_t i = 0; i < n; ++i) SetFat(first + i, i + 1 < n ? first + i + 1 : 0x0FFFFFFF);
        mNext += n;
        return first;
    }
    uint32_t ClusterBytes() const { return mCluster; }

private:
    std::vector<uint8_t>& mImg;
    uint32_t mBps, mSpc, mReserved, mFats, mSpf, mCluster;
    uint64_t mDataStart;
    uint32_t mNext;
};

uint8_t Checksum(const uint8_t* name11) {
    uint8_t sum = 0;
    // The long-name checksum: rotate the sum right one bit, then add the next short-name byte,
    // over all 11 bytes.
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// Appends the long entries and the short entry of name to dir.
void AddEntry(std::vector<uint8_t>& dir, const std::string& name, const char* short11, uint8_t attr,
              uint32_t cluster, uint32_t size, bool deleted) {
    // 13 characters per long entry, plus one for the terminating NUL: 25 characters need 2
    // entries, but 26 need 3 because the NUL spills over.
    const size_t pieces = (name.size() + 1 + 12) / 13;
    uint8_t shortName[11];
    std::memcpy(shortName, short11, 11);
    const uint8_t sum = Checksum(shortName);
    // Byte offsets of the 13 two-byte characters in a long entry: five at 1, six at 14, two at 28.
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Written from the last piece down, so the highest ordinal, marked 0x40, comes first and the
    // short entry follows. A deleted name gets 0xE5 in place of each ordinal.
    for (size_t p = pieces; p-- > 0;) {
        std::vector<uint8_t> e(32, 0);
        e[0] = deleted ? 0xE5 : static_cast<uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (int i = 0; i < 13; ++i) {
            const size_t k = p * 13 + i;
            // Each byte is widened to one UTF-16 unit, so only single-byte names come out right;
            // after the name come one NUL and then 0xFFFF padding.
            const uint16_t u = k < name.size() ? static_cast<uint8_t>(name[k]) : (k == name.size() ? 0 : 0xFFFF);
            Put(e, at[i], u, 2);
        }
        dir.insert(dir.end(), e.begin(), e.end());
    }
    std::vector<uint8_t> s(32, 0);
    std::memcpy(s.data(), shortName, 11);
    if (deleted) s[0] = 0xE5;
    s[11] = attr;
    // Packed DOS fields: the date is years since 1980 shifted by 9, month by 5, day low; the time
    // is hours shifted by 11, minutes by 5.
    const uint16_t date = (40 << 9) | (6 << 5) | 15, time = (10 << 11) | (30 << 5);
    // Creation time and date, access date, write time and date, the first cluster split into high
    // (20) and low (26) halves, and the size at 28.
    Put(s, 14, time, 2); Put(s, 16, date, 2); Put(s, 18, date, 2);
    Put(s, 22, time, 2); Put(s, 24, date, 2);
    Put(s, 20, cluster >> 16, 2); Put(s, 26, cluster & 0xFFFF, 2);
    Put(s, 28, size, 4);
    dir.insert(dir.end(), s.begin(), s.end());
}

// Writes the bytes straight from the first cluster onward without following the FAT, so it holds
// only for chains from Allocate.
void WriteDir(std::vector<uint8_t>& img, Writer& w, uint32_t first, const std::vector<uint8_t>& dir) {
    // Directories are allocated contiguously.
    std::copy(dir.begin(), dir.end(), img.begin() + w.Offset(first));
}

bool MakeImage(const std::string& path) {
    // A 600000 KiB file image (-C) of FAT32 with 8 sectors per cluster; --invariant makes its
    // fixed fields reproducible.
    if (std::system(("mkfs.fat -C -F 32 -s 8 --invariant '" + path + "' 600000 >/dev/null").c_str()) != 0)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // The whole volume, about 586 MiB, is edited in memory and written back once at the end.
    std::vector<uint8_t> img(static_cast<size_t>(fs::file_size(path)));
    const bool read = std::fread(img.data(), 1, img.size(), f) == img.size();
    std::fclose(f);
    if (!read) return false;
    Writer w(img);
    std::vector<uint8_t> root;
    for (int d = 0; d < kFolders; ++d) {
        std::vector<uint8_t> dir;
        // Up to three long entries plus one short entry per file, plus . and ..: (4000 + 2) × 32 =
        // 128,064 bytes, which is 32 clusters of 4096.
        const uint32_t dirBytes = (kFilesPerFolder * 4 + 2) * 32;
        const uint32_t dirClusters = (dirBytes + w.ClusterBytes() - 1) / w.ClusterBytes();
        const uint32_t dirFirst = w.Allocate(dirClusters);
        char sn[12];
        // 'D', seven digits and three spaces fill the 11-byte short name; sn has room for the NUL
        // as well.
        std::snprintf(sn, sizeof sn, "D%07d   ", d);
        AddEntry(root, "Folder number " + std::to_string(d), sn, 0x10, dirFirst, 0, false);
        // The dot entries have space-padded names and the directory attribute. '.' points at this
        // folder, and '..' gets cluster 0 because the parent is the root.
        std::vector<uint8_t> dot(32, ' ');
        std::memset(dot.data() + 11, 0, 21);
        dot[0] = '.';
        dot[11] = 0x10;
        Put(dot, 26, dirFirst & 0xFFFF, 2); Put(dot, 20, dirFirst >> 16, 2);
        Put(dot, 16, (40 << 9) | (6 << 5) | 15, 2); Put(dot, 24, (40 << 9) | (6 << 5) | 15, 2);
        dir.insert(dir.end(), dot.begin(), dot.end());
        dot[1] = '.';
        Put(dot, 26, 0, 2); Put(dot, 20, 0, 2);
        dir.insert(dir.end(), dot.begin(), dot.end());
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::string text = "file " + std::to_string(i) + " of folder " + std::to_string(d) + "\n";
            // One cluster per file. A deleted file has its FAT entry set to 0 (free), but its data
            // and entries stay in place.
            const uint32_t c = w.Allocate(1);
            std::copy(text.begin(), text.end(), img.begin() + w.Offset(c));
            const bool deleted = i % 10 == 0;
            if (deleted) w.SetFat(c, 0);
            std::snprintf(sn, sizeof sn, "F%07dTXT", i);
            AddEntry(dir, "file number " + std::to_string(i) + " in folder " + std::to_string(d) + ".txt", sn, 0x20,
                     c, static_cast<uint32_t>(text.size()), deleted);
        }
        WriteDir(img, w, dirFirst, dir);
    }
    // The root grows past its one cluster.
    const uint32_t rootClusters = (static_cast<uint32_t>(root.size()) + w.ClusterBytes() - 1) / w.ClusterBytes();
    const uint32_t more = w.Allocate(rootClusters - 1);
    w.SetFat(2, rootClusters > 1 ? more : 0x0FFFFFFF);
    // The first cluster's worth goes to cluster 2 and the rest to the contiguous chain at more.
    std::vector<uint8_t> first(root.begin(), root.begin() + std::min<size_t>(root.size(), w.ClusterBytes()));
    WriteDir(img, w, 2, first);
    if (root.size() > w.ClusterBytes())
        WriteDir(img, w, more, std::vector<uint8_t>(root.begin() + w.ClusterBytes(), root.end()));
    // Opened with r+b so the write replaces the file's bytes in place.
    f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    const bool written = std::fwrite(img.data(), 1, img.size(), f) == img.size();
    return std::fclose(f) == 0 && written;
}

void BM_FatWalkVersusFls(benchmark::State& state) {
    const char* base = std::getenv("TMPDIR");
    const fs::path work = fs::path(base && *base ? base : "/var/tmp") / fs::unique_path("kr-fatwalk-%%%%%%");
    fs::create_directories(work);
    const std::string image = (work / "fat32.img").string();
    if (!MakeImage(image)) {
        state.SkipWithError("cannot make the FAT32 image");
        fs::remove_all(work);
        return;
    }
    setenv("KR_DISKS", image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    double ours = 1e9, theirs = 1e9;
    size_t ourEntries = 0, ourDeleted = 0, flsLines = 0;
    for (auto _ : state) {
        // The timed span covers enumerating the disk and Init as well as the walk.
        for (int r = 0; r < kRounds; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
            // The record starts zeroed from calloc; only size, type and status are filled in
            // before the partition is built on it.
            partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
            rec->part_size = disks.front()->GetSize();
            rec->upart_type = UP_FAT32;
            rec->status = STATUS_PRIM;
            KrFATPartition part(rec, disks.front().get());
            part.Init();
            FATUtils::FileListPtr list;
            FATUtils::FindFAT32DeletedFiles(&part, list);
            ours = std::min(ours, Seconds(t0));
            ourEntries = list->size();
            ourDeleted = 0;
            for (auto& e : *list) ourDeleted += e->IsDeleted() ? 1 : 0;

            t0 = std::chrono::steady_clock::now();
            // fls -r -p lists recursively with full paths; its output lines are counted as
            // entries, and a failed popen leaves the count at 0.
            std::FILE* p = popen(("fls -r -p '" + image + "'").c_str(), "r");
            size_t lines = 0;
            char buf[4096];
            while (p && std::fgets(buf, sizeof buf, p)) ++lines;
            if (p) pclose(p);
            theirs = std::min(theirs, Seconds(t0));
            flsLines = lines;
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["fls_s"] = theirs;
    state.counters["ours_entries"] = static_cast<double>(ourEntries);
    state.counters["ours_deleted"] = static_cast<double>(ourDeleted);
    state.counters["fls_lines"] = static_cast<double>(flsLines);
    // Engine time over fls time, so a value below 1 means the engine walked faster.
    state.counters["ratio"] = ours / theirs;
    fs::remove_all(work);
}
BENCHMARK(BM_FatWalkVersusFls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
