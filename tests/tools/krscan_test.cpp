// krscan's exit status and messages, as a table of command lines run against
// the built tool: wrong command lines, images and output folders that cannot
// be used (refused before any scan), an image path with ":" in it, copies
// that fail, one line per reason, and a fragmented deleted file that comes
// back short: written as far as it goes, counted apart, never "copied"; an
// NTFS file with a run past its volume's end comes back as far as the runs
// before it; a lost volume is read to what its boot sector claims, whatever
// the table lists inside that; FAT bins and temp names whose 8.3 names tell
// what they are; and folders whose names clean to a dot entry's.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/ntfs_test_util.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

namespace fs = boost::filesystem;

struct Result {
    int status = -1;   // exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs krscan with args; a non-zero fileLimit caps the size of every file it
// writes (bytes), so its copies fail the way they fail on a full disk.
Result RunKrscan(const std::vector<std::string>& args, const std::string& scratch, rlim_t fileLimit = 0) {
    const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        if (fileLimit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KRSCAN_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KRSCAN_PATH, argv.data());
        ::_exit(127);
    }
    Result r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = krtest::ReadText(outPath);
    r.err = krtest::ReadText(errPath);
    return r;
}

// The regular files below root.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    if (fs::is_directory(root))
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
            if (fs::is_regular_file(it->symlink_status()))
                files.push_back(it->path().string());
    return files;
}

struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string says;   // in what krscan prints (standard error, then output)
    rlim_t fileLimit;
};

TEST(Krscan, ExitStatusAndMessages) {
    const std::string fixture = krtest::CachedFixture("fat_deleted.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/fat_deleted.sh failed: run tools/install-deps.sh";
    const std::string f16 = fixture + "/f16.img";
    const std::string frag = fixture + "/f16frag.img";
    const uint64_t digest = krtest::FileDigest(f16);
    const uint64_t fragDigest = krtest::FileDigest(frag);
    krtest::TempDir work;
    const std::string w = work.path();
    const bool root = ::geteuid() == 0;

    // An image under a path with ":" in it; the path also reads as a disk-map
    // list of two entries whose second is the real image.
    ASSERT_TRUE(fs::create_directories(w + "/im:ages"));
    fs::create_symlink(f16, w + "/im:ages/f16:copy.img");
    ASSERT_TRUE(fs::create_directories(w + "/folder.img"));
    ASSERT_TRUE(krtest::WriteFileBytes(w + "/tiny.img", std::vector<uint8_t>(100, 0)));
    ASSERT_TRUE(krtest::WriteFileBytes(w + "/locked.img", std::vector<uint8_t>(4096, 0)));
    ::chmod((w + "/locked.img").c_str(), 0);
    ASSERT_TRUE(krtest::WriteFileBytes(w + "/file", {1}));
    // A read-only folder: a read-only file system for root (who ignores
    // permissions), a folder without write permission for anyone else.
    const std::string ro = w + "/ro";
    ASSERT_TRUE(fs::create_directories(ro));
    const bool roMounted = root && ::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    if (!root)
        ::chmod(ro.c_str(), 0555);
    const bool haveReadOnly = roMounted || !root;

    const std::string out = w + "/out";
    std::vector<Row> rows = {
        {"no arguments", {}, 1, "missing arguments", 0},
        {"unknown mode", {"9", f16, "--out", out}, 1, "MODE must be 0 to 5", 0},
        {"index to lost partitions", {"2", f16, "1", "--out", out}, 1, "scans the whole disk: no PARTITION-INDEX", 0},
        {"index to removable device", {"4", f16, "1", "--out", out}, 1, "scans the whole disk: no PARTITION-INDEX", 0},
        {"undelete without index", {"0", f16, "--out", out}, 1, "undelete needs a PARTITION-INDEX", 0},
        {"index past the partitions", {"0", f16, "7", "--out", out}, 1, "the disk has 1 partitions", 0},
        {"missing image", {"0", w + "/missing.img", "1", "--out", out}, 2,
         "cannot open " + w + "/missing.img: No such file or directory", 0},
        {"drive-letter-like path", {"0", "x:" + f16, "1", "--out", out}, 2,
         "cannot open x:" + f16 + ": No such file or directory", 0},
        {"folder as image", {"0", w + "/folder.img", "1", "--out", out}, 2, "folder.img: it is a folder", 0},
        {"tiny image", {"0", w + "/tiny.img", "1", "--out", out}, 2, "smaller than one sector (100 bytes)", 0},
        {"--out is a file", {"0", f16, "1", "--out", w + "/file"}, 2, "--out " + w + "/file is not a folder", 0},
        {"--out below a file", {"0", f16, "1", "--out", w + "/file/sub"}, 2, "cannot create --out " + w + "/file/sub",
         0},
        // FRAG.BIN's clusters after the first two are in use: it comes back short.
        {"image path with ':'", {"0", w + "/im:ages/f16:copy.img", "1", "--out", w + "/colon"}, 3,
         "copied: 4\nincomplete: 1\nfailed: 0", 0},
        {"recycle bin of one partition", {"5", f16, "1", "--out", w + "/bin"}, 0, "failed: 0", 0},
        {"copies that do not fit", {"0", f16, "1", "--out", w + "/full"}, 3,
         "krscan: 2 files not copied: no space left in the target folder, or the file is too large for its "
         "file system",
         4096},
        {"a deleted file on clusters 3 and 5-7", {"0", frag, "1", "--out", w + "/frag"}, 3,
         "krscan: 1 file copied incomplete: shorter than the size found on the disk", 0},
    };
    if (!root)
        rows.push_back({"unreadable image", {"0", w + "/locked.img", "1", "--out", out}, 2, "Permission denied", 0});
    if (haveReadOnly) {
        rows.push_back({"--out in a read-only folder", {"0", f16, "1", "--out", ro + "/sub"}, 2,
                        "cannot create --out " + ro + "/sub", 0});
        rows.push_back({"--out read-only", {"0", f16, "1", "--out", ro}, 2, "--out " + ro + " cannot be written", 0});
    }
    for (const Row& row : rows) {
        Result r = RunKrscan(row.args, w, row.fileLimit);
        EXPECT_EQ(row.status, r.status) << row.what << "\n" << r.err;
        EXPECT_NE(std::string::npos, (r.err + r.out).find(row.says)) << row.what << ": " << r.err << r.out;
        // A refused command line or image scans nothing and makes no folder.
        if (row.status == 1 || row.status == 2) {
            EXPECT_EQ(std::string::npos, r.out.find("trees:")) << row.what;
        }
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(5u, FilesBelow(w + "/colon").size());
    // The files that fit are there (FRAG.BIN as short as it came back); the
    // others left nothing.
    EXPECT_EQ(3u, FilesBelow(w + "/full").size());
    // Of the 2,048-byte file, the bytes of its first cluster.
    const std::vector<std::string> short512 = FilesBelow(w + "/frag");
    ASSERT_EQ(1u, short512.size());
    std::vector<uint8_t> head = krtest::ReadFileBytes(fixture + "/src/dddd.bin");
    ASSERT_EQ(2048u, head.size());
    head.resize(512);
    EXPECT_EQ(head, krtest::ReadFileBytes(short512.front()));
    if (roMounted)
        ::umount(ro.c_str());
    ::chmod(ro.c_str(), 0755);
    EXPECT_EQ(digest, krtest::FileDigest(f16));
    EXPECT_EQ(fragDigest, krtest::FileDigest(frag));
}

// A 2 MiB volume of 4 KiB clusters with a deleted file of 16,384 bytes
// allocated (data's bytes) whose runs were set to what run makes of the LCN
// the file had (mapping pairs covering clusters VCN 0 to highestVcn); the
// volume's bytes, or empty when it cannot be made.
std::vector<uint8_t> VolumeWithRun(const std::string& w, const std::function<std::vector<uint8_t>(uint64_t)>& makeRun,
                                   uint64_t highestVcn, std::vector<uint8_t>& data) {
    const std::string vol = w + "/vol.img";
    std::mt19937 gen(8);
    data.assign(16384, 0);
    for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
    if (!ntfstest::MakeImage(vol, 2, 4096, "OLD")) return {};
    {
        ntfstest::Writer writer(vol);
        if (!writer.WriteFile("old.bin", data, false)) return {};
    }
    uint64_t inode = 0;
    for (const auto& entry : ntfstest::NtfsLs(vol))
        if (entry.second == "old.bin") inode = entry.first;
    {
        ntfstest::Writer writer(vol);
        if (inode == 0 || !writer.Delete("/", "old.bin")) return {};
    }
    std::vector<uint8_t> img = krtest::ReadFileBytes(vol);
    const size_t record = ntfstest::RecordOffset(img, inode);
    const size_t attr = ntfstest::FindAttribute(img, inode, 0x80);
    if (attr == 0 || img[attr + 8] != 1 || ntfstest::LE(img, attr + 40, 8) != 16384) return {};
    const size_t pairs = attr + ntfstest::LE(img, attr + 32, 2);
    // The file was written in one run: its header, then its length and LCN.
    const unsigned lengthBytes = img[pairs] & 0x0F, lcnBytes = img[pairs] >> 4;
    if (lengthBytes == 0 || lcnBytes == 0 || lcnBytes > 4) return {};
    const std::vector<uint8_t> run = makeRun(ntfstest::LE(img, pairs + 1 + lengthBytes, lcnBytes));
    const size_t attrLength = ntfstest::LE(img, attr + 4, 4);
    if (pairs + run.size() > attr + attrLength) {
        // The attribute grows by whole 8-byte steps, the record's end marker
        // moving behind it: only the last attribute can.
        const size_t grow = (pairs + run.size() - attr - attrLength + 7) / 8 * 8;
        const size_t used = ntfstest::LE(img, record + 0x18, 4);
        if (ntfstest::LE(img, attr + attrLength, 4) != 0xFFFFFFFF || used + grow > 510) return {};
        std::copy_backward(img.begin() + attr + attrLength, img.begin() + record + used,
                           img.begin() + record + used + grow);
        std::fill(img.begin() + attr + attrLength, img.begin() + attr + attrLength + grow, 0);
        ntfstest::PutLE(img, attr + 4, attrLength + grow, 4);
        ntfstest::PutLE(img, record + 0x18, used + grow, 4);
    }
    // The runs stay clear of the fix-up at the end of the first sector.
    if (pairs + run.size() > record + 510) return {};
    ntfstest::PutLE(img, attr + 24, highestVcn, 8);
    std::copy(run.begin(), run.end(), img.begin() + pairs);
    return img;
}

// Copies of a volume whose deleted file has a run past the volume's end: that
// run is damage and nothing of it or after it is read, the runs before it
// come back and the file counts incomplete, in the volume's own cluster size
// and in the one its record implies.
TEST(Krscan, NtfsRunPastTheVolumeEndIsNotRead) {
    ASSERT_TRUE(ntfstest::HaveNtfsTools() && krtest::HaveProgram("sfdisk"))
        << "mkntfs, ntfscp, ntfsls, ntfscat or sfdisk missing: run tools/install-deps.sh";
    struct Run {
        const char* what;
        std::function<std::vector<uint8_t>(uint64_t)> pairs;
        uint64_t highestVcn;
        size_t kept;  // bytes of the file's own that come back
    };
    // Past the volume's 2 MiB, inside twice that: the volume's bytes
    // 2,228,224 to 2,244,607.
    const Run runs[] = {
        {"two 8 KiB clusters at LCN 0x110", [](uint64_t) { return std::vector<uint8_t>{0x21, 0x02, 0x10, 0x01, 0x00}; },
         1, 0},
        {"four 4 KiB clusters at LCN 0x220", [](uint64_t) { return std::vector<uint8_t>{0x21, 0x04, 0x20, 0x02, 0x00}; },
         3, 0},
        {"two 4 KiB clusters where the file was, then two at LCN 0x220",
         [](uint64_t lcn) {
             const uint64_t delta = 0x220 - lcn;
             return std::vector<uint8_t>{0x21, 0x02, static_cast<uint8_t>(lcn), static_cast<uint8_t>(lcn >> 8),
                                         0x21, 0x02, static_cast<uint8_t>(delta), static_cast<uint8_t>(delta >> 8),
                                         0x00};
         },
         3, 8192},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        krtest::TempDir work;
        const std::string w = work.path();
        std::vector<uint8_t> data;
        const std::vector<uint8_t> volume = VolumeWithRun(w, run.pairs, run.highestVcn, data);
        ASSERT_FALSE(volume.empty());
        const std::vector<uint8_t> kept(data.begin(), data.begin() + run.kept);
        // The volume alone: the disk ends where it ends.
        const std::string bare = w + "/bare.img";
        ASSERT_TRUE(krtest::WriteFileBytes(bare, volume));
        // The volume with its boot sector claiming twice its size.
        std::vector<uint8_t> claiming = volume;
        ntfstest::PutLE(claiming, 0x28, ntfstest::LE(claiming, 0x28, 8) * 2 + 1, 8);
        const std::string claimingVolume = w + "/claiming.img";
        ASSERT_TRUE(krtest::WriteFileBytes(claimingVolume, claiming));
        // Either volume as partition 1 (sectors 2048..6143) of a disk whose
        // bytes behind the partition are bytes of their own: 4 MiB, and 6 MiB
        // for the claiming one, so all it claims lies on the disk.
        const auto partitionDisk = [&](const std::string& name, uint64_t size, const std::string& image) {
            const std::string disk = krtest::MakeRandomImage(work, name, size);
            const bool made =
                krtest::RunCommand("printf 'label: dos\\nunit: sectors\\nstart=2048, size=4096, type=7\\n' | "
                                   "sfdisk -q '" + disk + "' >/dev/null") == 0 &&
                krtest::RunCommand(krtest::FixturePath("ntfs_damage.sh") + " embed '" + disk + "' '" + image +
                                   "' 2048") == 0;
            return made ? disk : std::string();
        };
        const std::string disk = partitionDisk("disk.img", 4 << 20, bare);
        const std::string claimingDisk = partitionDisk("claiming-disk.img", 6 << 20, claimingVolume);
        ASSERT_FALSE(disk.empty() || claimingDisk.empty());

        struct Case {
            const char* what;
            std::string image;
            std::string out;
        };
        // The claiming volume alone: the run lies inside what it claims but
        // past the image's end, as on a cut image.
        for (const Case& c : {Case{"partition", disk, w + "/out-partition"}, Case{"bare volume", bare, w + "/out-bare"},
                              Case{"volume claiming more than the image", claimingVolume, w + "/out-cut"},
                              Case{"partition whose volume claims twice its size", claimingDisk,
                                   w + "/out-claiming"}}) {
            const uint64_t digest = krtest::FileDigest(c.image);
            const std::string& out = c.out;
            Result r = RunKrscan({"0", c.image, "1", "--out", out}, w);
            EXPECT_EQ(3, r.status) << c.what << "\n" << r.err;
            EXPECT_NE(std::string::npos, r.out.find("copied: 0\nincomplete: 1\nfailed: 0")) << c.what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.err.find("krscan: 1 file copied incomplete")) << c.what << ": " << r.err;
            // The runs before the damage, and not a byte of the disk behind the volume.
            const std::vector<std::string> files = FilesBelow(out);
            ASSERT_EQ(1u, files.size()) << c.what;
            EXPECT_EQ("old.bin", fs::path(files.front()).filename().string()) << c.what;
            EXPECT_TRUE(kept == krtest::ReadFileBytes(files.front())) << c.what;
            EXPECT_EQ(digest, krtest::FileDigest(c.image)) << c.what;
        }
    }
}

// Lost-partition mode on volumes that the table knows nothing of, though a
// partition it lists lies inside what their boot sectors claim: the table
// cannot tell whether that partition wrote over them, so each is read to its
// claim. A disk re-partitioned and quick-formatted gives back every file the
// new format left alone (its FATs overwrite f1.bin); a one-sector partition
// listed inside a lost FAT32 or NTFS volume hides none of its files.
TEST(Krscan, LostVolumeIsReadToItsClaim) {
    const std::string fixture = krtest::CachedFixture("lost_part_claims.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/lost_part_claims.sh failed: run tools/install-deps.sh";
    std::map<std::string, std::vector<uint8_t>> originals;
    for (const std::string& path : FilesBelow(fixture + "/src"))
        originals[fs::path(path).filename().string()] = krtest::ReadFileBytes(path);
    ASSERT_EQ(5u, originals.size());
    struct Case {
        const char* image;
        std::set<std::string> whole;  // the files that must come back byte-exact
        int status;                   // -1: f1.bin's bytes are the new FATs', copied as found
    };
    const Case cases[] = {
        {"repartitioned", {"f2.bin", "f3.bin", "f4.bin", "f5.bin"}, -1},
        {"inside-fat32", {"f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin"}, 0},
        {"inside-ntfs", {"f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin"}, 0},
    };
    krtest::TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = fixture + "/" + c.image + ".img";
        const uint64_t digest = krtest::FileDigest(image);
        const std::string out = work.file(c.image);
        Result r = RunKrscan({"2", image, "--out", out}, work.path());
        if (c.status >= 0) {
            EXPECT_EQ(c.status, r.status) << r.err;
        }
        EXPECT_NE(std::string::npos, r.out.find("files: 5\n")) << r.out;
        std::set<std::string> seen;
        for (const std::string& path : FilesBelow(out)) {
            std::string file = fs::path(path).filename().string();
            for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const auto original = originals.find(file);
            ASSERT_NE(originals.end(), original) << path;
            EXPECT_TRUE(seen.insert(file).second) << path;
            if (c.whole.count(file) != 0) {
                EXPECT_TRUE(original->second == krtest::ReadFileBytes(path)) << path;
            }
        }
        for (const std::string& file : c.whole)
            EXPECT_EQ(1u, seen.count(file)) << file;
        EXPECT_EQ(digest, krtest::FileDigest(image));
    }
}

// Undelete of a folder whose long name cleans to "..", "." or nothing
// ("..\u202E" and the like): the folder is read, its deleted file counted and
// copied byte for byte into a folder "_" inside the target.
TEST(Krscan, UndeleteReadsFoldersNamedLikeDotEntries) {
    const std::string fixture = krtest::CachedFixture("fat_bidi_folders.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/fat_bidi_folders.sh failed: run tools/install-deps.sh";
    const std::vector<uint8_t> original = krtest::ReadFileBytes(fixture + "/lost.bin");
    ASSERT_EQ(108894u, original.size());
    krtest::TempDir work;
    for (const char* image : {"1.img", "2.img", "3.img", "4.img"}) {
        SCOPED_TRACE(image);
        const std::string path = fixture + "/" + image;
        const uint64_t digest = krtest::FileDigest(path);
        const std::string out = work.file(image);
        Result r = RunKrscan({"0", path, "1", "--out", out}, work.path());
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("files: 1\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("copied: 1\n")) << r.out;
        const std::vector<std::string> files = FilesBelow(out);
        ASSERT_EQ(1u, files.size());
        EXPECT_EQ("_", fs::path(files.front()).parent_path().filename().string());
        EXPECT_EQ("lost file.bin", fs::path(files.front()).filename().string());
        EXPECT_EQ(original, krtest::ReadFileBytes(files.front()));
        EXPECT_EQ(digest, krtest::FileDigest(path));
    }
}

// An editor's deleted 8.3 temp file "~WRL0003.TMP" on the first cluster of
// the deleted "report.docx" it saved: undelete (0) and unformat (1, the volume
// formatted again, its folder found by its head) merge the two under the
// document's name alone, copied byte for byte.
TEST(Krscan, TempNamesLeaveTheMergedName) {
    const std::string fixture = krtest::CachedFixture("fat_temp_names.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/fat_temp_names.sh failed: run tools/install-deps.sh";
    const std::vector<uint8_t> original = krtest::ReadFileBytes(fixture + "/src/report.docx");
    ASSERT_EQ(5000u, original.size());
    krtest::TempDir work;
    const struct {
        const char* image;
        const char* mode;
        const char* folder;
    } cases[] = {{"live.img", "0", "docs"}, {"fmt.img", "1", "DIRHEAD_0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " in mode " + c.mode);
        const std::string image = fixture + "/" + c.image;
        const uint64_t digest = krtest::FileDigest(image);
        const std::string out = work.file(std::string("out-") + c.mode);
        Result r = RunKrscan({c.mode, image, "1", "--out", out}, work.path());
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> files = FilesBelow(out);
        ASSERT_EQ(1u, files.size()) << r.out;
        EXPECT_EQ(c.folder, fs::path(files.front()).parent_path().filename().string());
        EXPECT_EQ("report.docx", fs::path(files.front()).filename().string());
        EXPECT_EQ(original, krtest::ReadFileBytes(files.front()));
        EXPECT_EQ(digest, krtest::FileDigest(image));
    }
}

// A FAT bin whose pairs have 8.3 names only, in capitals as the system writes
// them: recycle-bin mode (5) names the live pair's file and the emptied
// pair's from their "$I" records, undelete (0) the emptied one; no record is
// copied out as if it were a user's file.
TEST(Krscan, FatBinPairsOf83NamesAreNamedFromTheirRecords) {
    const std::string fixture = krtest::CachedFixture("fat_recycle_83.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/fat_recycle_83.sh failed: run tools/install-deps.sh";
    const std::string image = fixture + "/bin.img";
    const uint64_t digest = krtest::FileDigest(image);
    krtest::TempDir work;
    const struct {
        const char* mode;
        std::set<std::string> files;  // below the tree's folder
    } cases[] = {{"5", {"回收站/notes.txt", "回收站/gone.txt"}}, {"0", {"回收站/gone.txt"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        const std::string out = work.file(std::string("out-") + c.mode);
        Result r = RunKrscan({c.mode, image, "1", "--out", out}, work.path());
        EXPECT_EQ(0, r.status) << r.err;
        std::set<std::string> seen;
        for (const std::string& path : FilesBelow(out)) {
            const fs::path rel = fs::path(path).lexically_relative(out);
            const std::string below = rel.lexically_relative(*rel.begin()).string();
            seen.insert(below);
            EXPECT_TRUE(krtest::ReadFileBytes(fixture + "/src/" + rel.filename().string()) == krtest::ReadFileBytes(path))
                << below;
        }
        EXPECT_EQ(c.files, seen);
    }
    EXPECT_EQ(digest, krtest::FileDigest(image));
}

// Names that mean one thing as stored and another once cleaned, in
// recycle-bin mode (5) and undelete (0): a user's folder "$RECYCLE.BIN<U+202E>"
// made before or after the real bin, look-alikes of "$I" records, folders
// whose long names are stored exactly "." and "..". Each found file is
// copied byte for byte to the folder its stored names give it, under its
// cleaned name ("_." and "_.." for dot names, as the copy writes them).
TEST(Krscan, NamesMeanWhatTheyAreStored) {
    const std::string fixture = krtest::CachedFixture("fat_stored_names.sh");
    ASSERT_FALSE(fixture.empty()) << "tests/fixtures/fat_stored_names.sh failed: run tools/install-deps.sh";
    // Recycle-bin mode lists what lies below the bin, not the bin itself: its
    // SID folder goes into a placeholder folder, restored files into a new
    // "回收站".
    const std::string sid = "S-1-5-21-1111-2222-3333-1001/", binSid = "回收站/" + sid, lostSid = "DIR_0/" + sid;
    struct Case {
        const char* image;
        const char* mode;
        // "folder/name|original in src/" of every file copied, below the tree's folder.
        std::multiset<std::string> files;
    };
    const std::multiset<std::string> bin5 = {"回收站/notes.txt|notes.txt"};
    const std::multiset<std::string> bin0 = {"回收站/notes.txt|notes.txt", "$RECYCLE.BIN/mine file.txt|mine file.txt"};
    const Case cases[] = {
        {"user_first.img", "5", bin5},
        {"user_first.img", "0", bin0},
        {"bin_first.img", "5", bin5},
        {"bin_first.img", "0", bin0},
        {"records.img", "5", {lostSid + "$Inotes.txt|rec3.txt", lostSid + "$Inotes.txt|rec4.txt"}},
        {"records.img", "0",
         {"docs/$Inotes.txt|rec1.txt", "docs/$Inotes.txt|rec2.txt", binSid + "$Inotes.txt|rec3.txt",
          binSid + "$Inotes.txt|rec4.txt"}},
        {"dots.img", "5", {lostSid + "_../four file.bin|four file.bin"}},
        {"dots.img", "0",
         {"_./one file.bin|one file.bin", "_../two file.bin|two file.bin", "outer/_../three file.bin|three file.bin",
          binSid + "_../four file.bin|four file.bin"}},
    };
    std::map<std::string, std::string> originals;   // bytes -> name in src/
    for (const std::string& path : FilesBelow(fixture + "/src")) {
        const std::vector<uint8_t> bytes = krtest::ReadFileBytes(path);
        originals[std::string(bytes.begin(), bytes.end())] = fs::path(path).filename().string();
    }
    krtest::TempDir work;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " in mode " + c.mode);
        const std::string image = fixture + "/" + c.image;
        const uint64_t digest = krtest::FileDigest(image);
        const std::string out = work.file("out" + std::to_string(++n));
        Result r = RunKrscan({c.mode, image, "1", "--out", out}, work.path());
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("files: " + std::to_string(c.files.size()) + "\n")) << r.out;
        std::multiset<std::string> files;
        for (const std::string& path : FilesBelow(out)) {
            // Below the tree's own folder; a second copy of a name is numbered.
            std::string rel = path.substr(out.size() + 1);
            rel = rel.substr(rel.find('/') + 1);
            const size_t numbered = rel.find(" (1)");
            if (numbered != std::string::npos)
                rel.erase(numbered, 4);
            const std::vector<uint8_t> bytes = krtest::ReadFileBytes(path);
            const auto original = originals.find(std::string(bytes.begin(), bytes.end()));
            files.insert(rel + "|" + (original != originals.end() ? original->second : "(no original)"));
        }
        EXPECT_EQ(c.files, files);
        EXPECT_EQ(digest, krtest::FileDigest(image));
    }
}

}  // namespace
