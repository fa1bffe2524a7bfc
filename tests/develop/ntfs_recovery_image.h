// NTFS images of the recovery tests: a volume made by mkntfs, filled and then
// emptied through libntfs-3g's own write and delete calls (Debian's ntfs-3g
// tools cannot delete without a mount). A delete there does what the file
// system does: the record's in-use flag and its $MFT bitmap bit are cleared,
// its clusters freed in $Bitmap and its index entry removed. The expected
// contents and times are the ones written, never what the engine reads.
#pragma once

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/lowlevel/ntfs_test_util.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_none.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace ntfsrecovery {

// Bytes that a misplaced cluster cannot imitate.
inline std::vector<uint8_t> Content(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One file as the test wrote it: its path in the found-file tree (folders
// separated by "/"), its bytes and its times (seconds since 1970).
struct Written {
    std::string path;
    std::vector<uint8_t> data;
    int64_t created;
    int64_t modified;
};

const char kLongName[] =
    "Ünïcødé 文件 – a rather long file name that runs well past the eight-dot-three names of old.txt";

// What MakeDeletedFilesImage writes and then deletes: the files the undelete
// must give back.
inline std::vector<Written> DeletedFiles() {
    return {
        {"a/b/deep.bin", Content(100000, 1), 1500000000, 1500000500},
        {std::string("a/") + kLongName, Content(5000, 2), 1510000000, 1510000500},
        {"tiny.txt", Content(300, 3), 1520000000, 1520000500},
        {"frag.bin", Concat(Content(40000, 4), Content(60000, 5)), 1530000000, 1530000500},
        {"gone/inner.dat", Content(9000, 6), 1540000000, 1540000500},
    };
}

// A 32 MiB volume (4 KiB clusters): folders a/b, a file in each, a resident
// file, a fragmented file (written, then a spacer, then appended to), a
// deleted folder with a file, and one live file; then every file of
// DeletedFiles deleted (the folders a and b stay).
inline bool MakeDeletedFilesImage(const std::string& image) {
    if (!ntfstest::MakeImage(image, 32, 4096, "RECOVER")) return false;
    const std::vector<Written> files = DeletedFiles();
    ntfstest::Writer w(image);
    if (!w.ok()) return false;
    bool ok = w.MakeFolder("a") && w.MakeFolder("b", static_cast<FILE_ATTR_FLAGS>(0), "/a") && w.MakeFolder("gone") &&
              w.WriteFile("deep.bin", files[0].data, false, "/a/b") &&
              w.WriteFile(kLongName, files[1].data, false, "/a") && w.WriteFile("tiny.txt", files[2].data, false) &&
              w.WriteFile("frag.bin", Content(40000, 4), false) && w.WriteFile("spacer.bin", Content(20000, 7), false) &&
              w.Append("/frag.bin", Content(60000, 5)) && w.WriteFile("inner.dat", files[4].data, false, "/gone") &&
              w.WriteFile("keep.txt", Content(3000, 8), false);
    for (const Written& f : files) ok = ok && w.SetTimes("/" + f.path, f.created, f.modified);
    return ok && w.Delete("/a/b", "deep.bin") && w.Delete("/a", kLongName) && w.Delete("/", "tiny.txt") &&
           w.Delete("/", "frag.bin") && w.Delete("/gone", "inner.dat") && w.Delete("/", "gone");
}

// The image of MakeDeletedFilesImage, made once per build tree (the tests run
// in the build tree's tests folder) and only read afterwards. Bump the
// version in the name whenever the image's content changes.
inline std::string CachedDeletedFilesImage() {
    const std::string dir = "fixture_cache";
    const std::string image = dir + "/ntfs_deleted_files_v1.img";
    struct stat st;
    if (::stat(image.c_str(), &st) == 0) return image;
    ::mkdir(dir.c_str(), 0755);
    // Made under a name of this process and linked in place, so parallel tests
    // never see half an image, and an image another test already uses is never
    // replaced by a different one (mkntfs makes each one unlike the last).
    const std::string partial = image + "." + std::to_string(::getpid());
    const bool made = MakeDeletedFilesImage(partial);
    const bool linked = made && (::link(partial.c_str(), image.c_str()) == 0 || errno == EEXIST);
    std::remove(partial.c_str());
    return linked ? image : "";
}

// A disk over the image as the disk list opens one: read-only, cached.
class ImageDisk {
public:
    explicit ImageDisk(const std::string& image) : mEnv(image.c_str(), "") {
        disk_record* device =
            file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none, DISK_MODE_READAHEAD_32K);
        if (device) mDisk.reset(new KrDisk(disk_cache_new(device, DISK_MODE_READAHEAD_32K)));
    }
    KrDisk* get() const { return mDisk.get(); }

private:
    krtest::DiskMapEnv mEnv;
    std::unique_ptr<KrDisk> mDisk;
};

// A partition record of the image's whole span, allocated as KrPartition owns it.
inline partition_record* WholeImagePartition(uint64_t size) {
    partition_record* rec = static_cast<partition_record*>(std::calloc(1, sizeof(partition_record)));
    rec->part_offset = 0;
    rec->part_size = size;
    rec->upart_type = 29;
    return rec;
}

inline uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace ntfsrecovery

namespace ntfsrecovery {

inline void PutUnits(std::vector<uint8_t>& b, size_t at, const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) krtest::PutLE(b, at + 2 * i, text[i], 2);
}

// A recycle-bin "$I" record of the newer layout: version 2, size, time, unit
// count (its zero included), path.
inline std::vector<uint8_t> InfoV2(const std::u16string& path, uint64_t size) {
    std::vector<uint8_t> b(28 + 2 * (path.size() + 1), 0);
    krtest::PutLE(b, 0, 2, 8);
    krtest::PutLE(b, 8, size, 8);
    krtest::PutLE(b, 16, 132000000000000000ull, 8);
    krtest::PutLE(b, 24, path.size() + 1, 4);
    PutUnits(b, 28, path);
    return b;
}

// The older layout: version 1, size, time, a path of 260 units.
inline std::vector<uint8_t> InfoV1(const std::u16string& path, uint64_t size) {
    std::vector<uint8_t> b(24 + 520, 0);
    krtest::PutLE(b, 0, 1, 8);
    krtest::PutLE(b, 8, size, 8);
    krtest::PutLE(b, 16, 131000000000000000ull, 8);
    PutUnits(b, 24, path);
    return b;
}

// A volume whose recycle bin held two files, one "$I" record of each layout,
// and was then emptied: the "$I"/"$R" pairs are deleted, the bin and the
// user's folder stay. restored receives the files under their former names,
// as the tree shows them ("回收站/<name>").
inline bool MakeRecycleBinImage(const std::string& image, std::vector<Written>* restored) {
    if (!ntfstest::MakeImage(image, 32, 4096, "BIN")) return false;
    const std::vector<uint8_t> report = Content(50000, 21);
    const std::vector<uint8_t> letter = Content(200, 22);
    const std::string sid = "/$RECYCLE.BIN/S-1-5-21-1000";
    {
        ntfstest::Writer w(image);
        bool ok = w.ok() && w.MakeFolder("$RECYCLE.BIN") &&
                  w.MakeFolder("S-1-5-21-1000", static_cast<FILE_ATTR_FLAGS>(0), "/$RECYCLE.BIN") &&
                  w.MakeFolder("docs") &&
                  w.WriteFile("$IA1B2C3.txt", InfoV2(u"C:\\Users\\me\\report.txt", report.size()), false, sid) &&
                  w.WriteFile("$RA1B2C3.txt", report, false, sid) &&
                  w.WriteFile("$IX9Y8Z7.doc", InfoV1(u"C:\\old\\letter.doc", letter.size()), false, sid) &&
                  w.WriteFile("$RX9Y8Z7.doc", letter, false, sid) &&
                  w.WriteFile("outside.txt", Content(700, 23), false, "/docs") &&
                  w.SetTimes(sid + "/$RA1B2C3.txt", 1600000000, 1600000500) &&
                  w.SetTimes(sid + "/$RX9Y8Z7.doc", 1610000000, 1610000500);
        for (const char* name : {"$IA1B2C3.txt", "$RA1B2C3.txt", "$IX9Y8Z7.doc", "$RX9Y8Z7.doc"})
            ok = ok && w.Delete(sid, name);
        // A file deleted outside the bin is not the bin's.
        ok = ok && w.Delete("/docs", "outside.txt");
        if (!ok) return false;
    }
    *restored = {{"回收站/report.txt", report, 1600000000, 1600000500},
                 {"回收站/letter.doc", letter, 1610000000, 1610000500}};
    return true;
}

}  // namespace ntfsrecovery

namespace ntfsrecovery {

// The NTFS object over a whole image, on a disk opened as the disk list opens it.
class ImagePartition {
public:
    explicit ImagePartition(const std::string& image)
        : mDisk(image), mPart(WholeImagePartition(FileSize(image)), mDisk.get()) {}
    KrNTFSPartition& part() { return mPart; }
    KrNTFSPartition* operator->() { return &mPart; }
    KrDisk* disk() const { return mDisk.get(); }

private:
    ImageDisk mDisk;
    KrNTFSPartition mPart;
};

}  // namespace ntfsrecovery
