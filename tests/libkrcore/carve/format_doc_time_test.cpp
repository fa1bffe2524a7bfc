// The last-saved time of a compound document's summary goes onto the carved
// file's descriptor; nothing on the local disk is touched by the rename.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <set>

#include "carve_test_util.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/format_doc.h"

namespace {

// 2020-01-02 03:04:05 UTC (date -u -d "2020-01-02 03:04:05" +%s).
const uint32_t kSaved = 1577934245;
// FILETIME counts 100-nanosecond ticks since 1601, and 11644473600 seconds separate 1601 from
// 1970. So (kSaved + 11644473600) * 10^7 is the same instant as kSaved.
const uint64_t kSavedFileTime = (uint64_t(kSaved) + 11644473600ULL) * 10000000ULL;

// A version-3 file: FAT in sector 0, directory in sector 1, a 4096-byte
// summary stream in sectors 2-9 holding the last-saved time (id 13).
std::vector<uint8_t> DocWithSavedTime(uint64_t file_time) {
    // Eleven 512-byte blocks hold the header and sectors 0 to 9, with sector n at (n+1)*512.
    std::vector<uint8_t> f(512 * 11, 0);
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic, magic + 8, f.begin());
    krtest::PutLE(f, 26, 3, 2);
    krtest::PutLE(f, 28, 0xFFFE, 2);
    krtest::PutLE(f, 30, 9, 2);
    krtest::PutLE(f, 32, 6, 2);
    krtest::PutLE(f, 44, 1, 4);
    krtest::PutLE(f, 48, 1, 4);
    krtest::PutLE(f, 56, 4096, 4);
    krtest::PutLE(f, 60, 0xFFFFFFFE, 4);
    krtest::PutLE(f, 68, 0xFFFFFFFE, 4);
    for (int i = 0; i < 109; ++i) krtest::PutLE(f, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF, 4);
    // Byte offsets of sector 0 (FAT), sector 1 (directory) and sector 2 (the start of the summary
    // stream).
    const size_t fat = 512, dir = 1024, summary = 1536;
    // Sector 0 is marked as a FAT sector and sector 1 ends the directory chain. Sectors 2 to 8
    // each point to the next and 9 ends the chain, giving 8 sectors = 4096 bytes of summary. All
    // other sectors are free.
    for (int i = 0; i < 128; ++i) {
        uint32_t next = 0xFFFFFFFF;
        if (i == 0) next = 0xFFFFFFFD;
        if (i == 1 || i == 9) next = 0xFFFFFFFE;
        if (i >= 2 && i < 9) next = i + 1;
        krtest::PutLE(f, fat + 4 * i, next, 4);
    }
    // Besides name, length and type, each entry gets its start sector at +116 and its size at
    // +120. A size of 4096 is not below the cutoff at 56, so the stream lives in regular sectors,
    // not the mini stream.
    auto entry = [&f, dir](int index, const char* name, int type, uint32_t start, uint32_t size) {
        const size_t at = dir + 128 * index;
        size_t n = 0;
        for (; name[n]; ++n) f[at + 2 * n] = static_cast<uint8_t>(name[n]);
        krtest::PutLE(f, at + 64, 2 * (n + 1), 2);
        f[at + 66] = static_cast<uint8_t>(type);
        krtest::PutLE(f, at + 116, start, 4);
        krtest::PutLE(f, at + 120, size, 4);
    };
    entry(0, "Root Entry", 5, 0xFFFFFFFE, 0);
    entry(1, "\x05SummaryInformation", 2, 2, 4096);
    // The property set starts with byte order 0xFFFE, stored as FE FF. Offset 44 gives the section
    // offset 48. At 48 come the section size 32, one property, and its id 13 with value offset 16.
    // The value at 48+16 = 64 is type 64 (FILETIME), followed by the 8-byte time at 68.
    f[summary] = 0xFE;
    f[summary + 1] = 0xFF;
    krtest::PutLE(f, summary + 44, 48, 4);        // the one section
    krtest::PutLE(f, summary + 48, 32, 4);
    krtest::PutLE(f, summary + 52, 1, 4);         // one property
    krtest::PutLE(f, summary + 56, 13, 4);        // last saved
    krtest::PutLE(f, summary + 60, 16, 4);
    krtest::PutLE(f, summary + 64, 64, 4);        // FILETIME
    krtest::PutLE(f, summary + 68, file_time, 8);
    return f;
}

// Lists every entry name, "." and ".." included. The set is empty if the directory cannot be
// opened.
std::set<std::string> Listing(const std::string& path) {
    std::set<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Carves image as "f0000001.doc" and renames it with the working directory
// set to cwd; the carved descriptor comes back.
boost::shared_ptr<KrFileDescriptor> RenameIn(const std::vector<uint8_t>& image, const std::string& cwd) {
    krtest::TempDir dir;
    const std::string path = dir.file("doc.img");
    krtest::WriteFileBytes(path, image);
    carvetest::ImageDisk disk(path);
    if (!disk.disk) return nullptr;
    set_carve_disk(disk.disk.get());
    carve_file_record record;
    carve_file_record_reset(&record);
    std::snprintf(record.filename, kCarveNameSize, "f0000001.doc");
    virtual_file_append_block(0, image.size(), virtual_file_open(record.filename, "w+b"));
    // getcwd with a null buffer allocates the path, which std::free releases below. If it fails,
    // the old directory is not restored.
    char* here = getcwd(nullptr, 0);
    const bool moved = chdir(cwd.c_str()) == 0;
    file_rename_doc(&record);
    if (moved && here) {
        EXPECT_EQ(chdir(here), 0);
    }
    std::free(here);
    KrCarvedFiles files = collect_carved_files();
    set_carve_disk(nullptr);
    return files->size() == 1 ? files->front() : nullptr;
}

// A one-byte local file with the carved name and time 1000000000 sits in cwd. After the rename,
// the descriptor must carry kSaved as both modify and create time, while that file's times and
// size and the directory listing stay unchanged.
TEST(DocSavedTime, OnTheDescriptorNotOnALocalFile) {
    krtest::TempDir cwd;
    // A file of the carved name where the rename runs, with an old time.
    ASSERT_TRUE(krtest::WriteFileBytes(cwd.file("f0000001.doc"), {'x'}));
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(cwd.file("f0000001.doc").c_str(), &old), 0);
    const std::set<std::string> before = Listing(cwd.path());

    boost::shared_ptr<KrFileDescriptor> carved = RenameIn(DocWithSavedTime(kSavedFileTime), cwd.path());
    ASSERT_TRUE(carved);
    EXPECT_EQ(carved->GetName(), "f0000001.doc");
    EXPECT_EQ(carved->GetModifyTime(), kSaved);
    EXPECT_EQ(carved->GetCreateTime(), kSaved);

    struct stat st;
    ASSERT_EQ(stat(cwd.file("f0000001.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_size, 1);
    EXPECT_EQ(Listing(cwd.path()), before);
}

// A zero FILETIME and the FILETIME of 1970-01-01 itself (Unix time 0) both leave the modify time
// at 0. Since nothing is written into cwd, it still holds only "." and "..".
TEST(DocSavedTime, TimesBefore1970OrUnsetAreNotTaken) {
    krtest::TempDir cwd;
    for (uint64_t file_time : {uint64_t(0), uint64_t(11644473600ULL * 10000000ULL)}) {
        boost::shared_ptr<KrFileDescriptor> carved = RenameIn(DocWithSavedTime(file_time), cwd.path());
        ASSERT_TRUE(carved);
        EXPECT_EQ(carved->GetModifyTime(), 0u) << file_time;
    }
    EXPECT_EQ(Listing(cwd.path()).size(), 2u);   // "." and ".."
}

}  // namespace
