// The copy-out of checked files: a FAT image's files copied byte for byte and
// time for time, hostile names kept inside the target, name collisions within
// one copy, nothing written through a link or over a file already there, every
// kind of failure counted by its reason with no partial file left, files
// shorter than their found size kept and counted apart, and a stop request
// during a large file.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSMFTRecord.h"
#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/mft_record_builder.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/model_test_util.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

namespace fs = boost::filesystem;
using krmodel::LogCapture;
using krmodel::Pattern;
typedef boost::shared_ptr<KrFileDescriptor> Entry;
typedef std::list<boost::shared_ptr<KrDirTree>> TreeList;

Entry Folder(uint64_t id, uint64_t parent, const std::string& name, bool checked = false) {
    Entry e = KrDirTree::CreateFolder(id, parent, name);
    e->SetChecked(checked);
    return e;
}

Entry File(uint64_t id, uint64_t parent, const std::string& name, const std::vector<uint8_t>& bytes,
           uint32_t mtime = 1600000000, uint32_t ctime = 1500000000) {
    boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
    block->SetData(bytes.data(), bytes.size());
    KrBlockList blocks(1, block);
    return boost::make_shared<KrFileDescriptor>(id, parent, false, name, bytes.size(), mtime, ctime, 0, true, blocks,
                                                false);
}

boost::shared_ptr<KrDirTree> Tree(const std::string& name, const std::vector<Entry>& entries) {
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    tree->SetName(name);
    for (const Entry& e : entries)
        tree->AddFile(e);
    EXPECT_EQ(0, tree->BuildDirTree());
    return tree;
}

// Every regular file below root, by path relative to it.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!fs::exists(root))
        return files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (fs::is_regular_file(it->symlink_status()))
            files[it->path().lexically_relative(root).string()] = krtest::ReadFileBytes(it->path().string());
    return files;
}

// A tmpfs mounted for the test (root only; else ok() is false), unmounted
// with the object.
class Tmpfs {
public:
    Tmpfs(const std::string& path, const std::string& options) : mPath(path) {
        fs::create_directories(path);
        mOk = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mOk)
            ::umount(mPath.c_str());
    }
    bool ok() const { return mOk; }

private:
    std::string mPath;
    bool mOk;
};

// Where the test may not mount: a file-size limit on the process makes every
// write past it fail (EFBIG) the way a full file system does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = mOld;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &mOld);
        ::signal(SIGXFSZ, mOldHandler);
    }

private:
    struct rlimit mOld;
    sighandler_t mOldHandler;
};

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.push_back("");
    return parts;
}

TEST(KrCopyOutTest, FatImageFilesComeOutByteForByteAndTimeForTime) {
    ASSERT_TRUE(krtest::HaveProgram("mkfs.fat") && krtest::HaveProgram("mcopy")) << "dosfstools / mtools missing: run tools/install-deps.sh";
    krtest::TempDir work;
    const std::string fixture = work.file("fx");
    ASSERT_EQ(0, krtest::RunCommand(krtest::FixturePath("model_fat_copy.sh") + " " + fixture));
    const std::string imagePath = fixture + "/fat.img";
    const uint64_t digest = krtest::FileDigest(imagePath);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(krtest::ReadFileBytes(imagePath));

    // Folders by path; each manifest line is one file in them.
    std::vector<Entry> entries;
    std::map<std::string, uint64_t> folders = {{"", 0}};
    uint64_t nextId = 2;
    std::vector<std::vector<std::string>> lines;
    std::ifstream manifest(fixture + "/manifest");
    for (std::string line; std::getline(manifest, line);)
        lines.push_back(Split(line, '|'));
    ASSERT_EQ(6u, lines.size());
    for (const auto& f : lines) {
        ASSERT_EQ(4u, f.size());
        std::vector<std::string> parts = Split(f[0], '/');
        std::string path;
        uint64_t parent = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            path += parts[i] + "/";
            if (!folders.count(path)) {
                folders[path] = nextId;
                entries.push_back(Folder(nextId++, parent, parts[i]));
            }
            parent = folders[path];
        }
        uint32_t mtime = static_cast<uint32_t>(std::stoul(f[2]));
        Entry file = boost::make_shared<KrFileDescriptor>(nextId++, parent, false, parts.back(), 0, mtime,
                                                          mtime - 86400, 0, true, KrBlockList(), true);
        for (const std::string& run : Split(f[3], ',')) {
            if (run.empty())
                continue;
            std::vector<std::string> ol = Split(run, '+');
            file->AddDataBlock(std::stoull(ol[0]), std::stoull(ol[1]), disk.get());
        }
        EXPECT_EQ(std::stoull(f[1]), file->GetFileSize());
        entries.push_back(file);
    }
    // An unchecked file and a checked empty folder write nothing.
    Entry unchecked = boost::make_shared<KrFileDescriptor>(*entries.back());
    unchecked->SetID(nextId++);
    unchecked->SetName("unchecked.txt");
    unchecked->SetChecked(false);
    entries.push_back(unchecked);
    entries.push_back(Folder(nextId++, 0, "emptydir", true));
    TreeList trees(1, Tree("MODELFAT", entries));

    const std::string target = work.file("out");
    KrCopyCounts counts;
    EXPECT_EQ(entries.size() + 1, RecoverDirTrees(trees, target, counts));
    EXPECT_EQ(6u, counts.copied);
    EXPECT_EQ(0u, counts.failed);

    // Times first: reading the files moves their access times.
    for (const auto& f : lines) {
        const std::string out = target + "/MODELFAT/" + f[0];
        struct stat st;
        ASSERT_EQ(0, ::stat(out.c_str(), &st)) << out;
        EXPECT_EQ(static_cast<time_t>(std::stoul(f[2])), st.st_mtime) << f[0];
        EXPECT_EQ(static_cast<time_t>(std::stoul(f[2]) - 86400), st.st_atime) << f[0];
    }
    std::map<std::string, std::vector<uint8_t>> written = FilesBelow(target);
    ASSERT_EQ(6u, written.size());
    for (const auto& f : lines)
        EXPECT_EQ(krtest::ReadFileBytes(fixture + "/src/" + f[0]), written["MODELFAT/" + f[0]]) << f[0];
    EXPECT_FALSE(fs::exists(target + "/MODELFAT/emptydir"));
    EXPECT_EQ(digest, krtest::FileDigest(imagePath));
    EXPECT_DOUBLE_EQ(1.0, g_TaskStatus.GetProgress());
}

TEST(KrCopyOutTest, HostileNamesLandInsideTheTarget) {
    const std::string hostile[] = {"../x", "a/b", "", ".", "..", std::string(400, 'n') + ".txt",
                                   [] {
                                       std::string s;
                                       for (int i = 0; i < 200; ++i)
                                           s += "\xC3\xA9";
                                       return s + ".doc";
                                   }(),
                                   std::string("a\0b", 3), "../../../../../../../../tmp/h7-escape",
                                   "line\nbreak\x1b[31m\x7f.txt", "\xE2\x80\xAEtxt.exe"};
    const size_t n = sizeof hostile / sizeof hostile[0];
    std::vector<Entry> entries;
    uint64_t id = 10;
    for (size_t i = 0; i < n; ++i) {
        // The name as a file at the top, and as a folder holding a file.
        entries.push_back(File(id++, 0, hostile[i], Pattern(100 + i, static_cast<uint8_t>(i))));
        uint64_t folder = id++;
        entries.push_back(Folder(folder, 0, hostile[i] + "_dir" + std::to_string(i)));
        entries.push_back(File(id++, folder, hostile[i], Pattern(300 + i, static_cast<uint8_t>(i))));
    }
    krtest::TempDir work;
    const std::string target = work.file("target");
    TreeList trees;
    trees.push_back(Tree("../../T", entries));
    trees.push_back(Tree("..", {File(5, 0, "..", Pattern(7))}));
    KrCopyCounts counts;
    RecoverDirTrees(trees, target, counts);
    EXPECT_EQ(2 * n + 1, counts.copied);
    EXPECT_EQ(0u, counts.failed);

    // Nothing beside the target, nothing escaped to /tmp.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()));
    EXPECT_FALSE(fs::exists("/tmp/h7-escape"));
    std::map<std::string, std::vector<uint8_t>> written = FilesBelow(target);
    EXPECT_EQ(2 * n + 1, written.size());
    for (const auto& item : written)
        for (const std::string& part : Split(item.first, '/')) {
            EXPECT_LE(part.size(), 255u) << item.first;
            EXPECT_NE("..", part);
            EXPECT_NE(".", part);
            EXPECT_FALSE(part.empty()) << item.first;
        }
    EXPECT_TRUE(written.count(".._.._T/.._x"));
    EXPECT_TRUE(written.count(".._.._T/_"));
    EXPECT_TRUE(written.count(".._.._T/_."));
    EXPECT_TRUE(written.count(".._.._T/_.."));
    EXPECT_EQ(Pattern(101, 1), written[".._.._T/a_b"]);
    EXPECT_EQ(Pattern(107, 7), written[".._.._T/ab"]);   // control bytes go
    EXPECT_EQ(Pattern(109, 9), written[".._.._T/linebreak[31m.txt"]);
    EXPECT_EQ(Pattern(110, 10), written[".._.._T/txt.exe"]);   // and bidirectional controls
    EXPECT_TRUE(written.count("_../_.."));
}

TEST(KrCopyOutTest, CollisionsWithinOneCopyKeepBothAndNothingIsOverwritten) {
    krtest::TempDir work;
    const std::string target = work.file("t");
    ASSERT_TRUE(fs::create_directories(target + "/T"));
    ASSERT_TRUE(krtest::WriteFileBytes(target + "/T/old.txt", std::vector<uint8_t>(5000, 'j')));
    TreeList trees;
    trees.push_back(Tree("T", {File(3, 0, "name.ext", Pattern(10, 1)), File(4, 0, "name.ext", Pattern(20, 2)),
                               File(5, 0, "name (1).ext", Pattern(30, 3)), File(6, 0, "old.txt", Pattern(40, 4)),
                               Folder(7, 0, "d"), File(8, 7, "x", Pattern(50, 5)), File(9, 0, "d", Pattern(60, 6))}));
    // A second tree of the same name writes into the same folder.
    trees.push_back(Tree("T", {File(3, 0, "name.ext", Pattern(70, 7))}));
    std::map<std::string, std::vector<uint8_t>> first;
    for (int run = 0; run < 2; ++run) {
        KrCopyCounts counts;
        RecoverDirTrees(trees, target, counts);
        EXPECT_EQ(7u, counts.copied);
        EXPECT_EQ(0u, counts.failed);
        std::map<std::string, std::vector<uint8_t>> written = FilesBelow(target);
        if (run == 0) {
            EXPECT_EQ(8u, written.size());
            EXPECT_EQ(Pattern(10, 1), written["T/name.ext"]);
            EXPECT_EQ(Pattern(20, 2), written["T/name (1).ext"]);
            EXPECT_EQ(Pattern(30, 3), written["T/name (1) (1).ext"]);
            EXPECT_EQ(Pattern(70, 7), written["T/name (2).ext"]);
            EXPECT_EQ(Pattern(40, 4), written["T/old (1).txt"]);   // the file already there stays
            EXPECT_EQ(Pattern(50, 5), written["T/d/x"]);
            EXPECT_EQ(Pattern(60, 6), written["T/d (1)"]);   // a file may not take the folder's name
            first = written;
        } else {
            // A second copy into the same folder adds numbered files and
            // changes none of the first.
            EXPECT_EQ(15u, written.size());
            for (const auto& item : first)
                EXPECT_EQ(item.second, written[item.first]) << item.first;
            EXPECT_EQ(Pattern(50, 5), written["T/d/x (1)"]);
        }
        EXPECT_EQ(std::vector<uint8_t>(5000, 'j'), written["T/old.txt"]);
    }
}

// A deleted file beside a live folder of the same name (or two folders of
// one name): the entry met first keeps the name, the folder met later is
// numbered like a file, and no file of any folder is lost.
TEST(KrCopyOutTest, AFileAndAFolderOfOneNameKeepBoth) {
    krtest::TempDir work;
    const std::string target = work.file("t");
    TreeList trees;
    trees.push_back(Tree("T", {File(3, 0, "docs", Pattern(10, 1)), Folder(4, 0, "docs"), File(5, 4, "a", Pattern(20, 2)),
                               Folder(6, 4, "sub"), File(7, 6, "c", Pattern(30, 3)), Folder(8, 0, "docs"),
                               File(9, 8, "a", Pattern(40, 4)), Folder(10, 0, "x"), File(11, 10, "x", Pattern(50, 5)),
                               File(12, 0, "x", Pattern(60, 6))}));
    LogCapture log;
    KrCopyCounts counts;
    RecoverDirTrees(trees, target, counts);
    EXPECT_EQ(6u, counts.copied);
    EXPECT_EQ(0u, counts.failed);
    std::map<std::string, std::vector<uint8_t>> written = FilesBelow(target);
    EXPECT_EQ(6u, written.size());
    EXPECT_EQ(Pattern(10, 1), written["T/docs"]);
    EXPECT_EQ(Pattern(20, 2), written["T/docs (1)/a"]);
    EXPECT_EQ(Pattern(30, 3), written["T/docs (1)/sub/c"]);
    EXPECT_EQ(Pattern(40, 4), written["T/docs (2)/a"]);
    EXPECT_EQ(Pattern(50, 5), written["T/x/x"]);   // the folder met first keeps the name
    EXPECT_EQ(Pattern(60, 6), written["T/x (1)"]);
}

// Links, hard links and files planted in the target folder, at the tree's
// folder and deeper: nothing is written through them or over them, and every
// recovered file lands under the target with the next free numbered name.
TEST(KrCopyOutTest, NothingPlantedInTheTargetIsFollowedOrOverwritten) {
    krtest::TempDir work;
    const std::string target = work.file("t");
    const std::string outside = work.file("outside");
    ASSERT_TRUE(fs::create_directories(outside));
    ASSERT_TRUE(fs::create_directories(target + "/T/deep"));
    ASSERT_TRUE(krtest::WriteFileBytes(work.file("victim"), {9}));
    // First level: the tree's folder is a link to a folder outside.
    fs::create_directory_symlink(outside, target + "/FAT_丢失的文件");
    // A regular file where another tree's folder must go.
    ASSERT_TRUE(krtest::WriteFileBytes(target + "/F", {1, 2, 3}));
    // Deeper: a folder of the tree is a link outside, one level further
    // down another; file names taken by a hard link, a link, a dangling link
    // and a pipe.
    fs::create_directory_symlink(outside, target + "/T/sub");
    fs::create_directory_symlink(outside, target + "/T/deep/in");
    ASSERT_EQ(0, ::link(work.file("victim").c_str(), (target + "/T/hard.txt").c_str()));
    fs::create_symlink(work.file("victim"), target + "/T/soft.txt");
    fs::create_symlink(work.file("missing"), target + "/T/dangling.txt");
    ASSERT_EQ(0, ::mkfifo((target + "/T/pipe.txt").c_str(), 0666));

    TreeList trees;
    trees.push_back(Tree("FAT_丢失的文件", {File(3, 0, "a.txt", Pattern(10, 1)), Folder(4, 0, "x"),
                                      File(5, 4, "b.txt", Pattern(20, 2))}));
    trees.push_back(Tree("F", {Folder(3, 0, "sub"), File(4, 3, "a.txt", Pattern(30, 3))}));
    trees.push_back(Tree("T", {Folder(3, 0, "sub"), File(4, 3, "c.txt", Pattern(40, 4)), Folder(5, 0, "deep"),
                               Folder(6, 5, "in"), File(7, 6, "d.txt", Pattern(50, 5)),
                               File(8, 0, "hard.txt", Pattern(60, 6)), File(9, 0, "soft.txt", Pattern(70, 7)),
                               File(10, 0, "dangling.txt", Pattern(80, 8)), File(11, 0, "pipe.txt", Pattern(90, 9))}));
    KrCopyCounts counts;
    RecoverDirTrees(trees, target, counts);
    EXPECT_EQ(9u, counts.copied);
    EXPECT_EQ(0u, counts.failed);

    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(std::vector<uint8_t>({9}), krtest::ReadFileBytes(work.file("victim")));
    EXPECT_FALSE(fs::exists(work.file("missing")));
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), krtest::ReadFileBytes(target + "/F"));
    std::map<std::string, std::vector<uint8_t>> written = FilesBelow(target);
    EXPECT_EQ(Pattern(10, 1), written["FAT_丢失的文件 (1)/a.txt"]);
    EXPECT_EQ(Pattern(20, 2), written["FAT_丢失的文件 (1)/x/b.txt"]);
    EXPECT_EQ(Pattern(30, 3), written["F (1)/sub/a.txt"]);
    EXPECT_EQ(Pattern(40, 4), written["T/sub (1)/c.txt"]);
    EXPECT_EQ(Pattern(50, 5), written["T/deep/in (1)/d.txt"]);
    EXPECT_EQ(Pattern(60, 6), written["T/hard (1).txt"]);
    EXPECT_EQ(Pattern(70, 7), written["T/soft (1).txt"]);
    EXPECT_EQ(Pattern(80, 8), written["T/dangling (1).txt"]);
    EXPECT_EQ(Pattern(90, 9), written["T/pipe (1).txt"]);
    // The regular files found are the victim (through its hard link) and the
    // planted file, besides the nine copies.
    EXPECT_EQ(11u, written.size());

    // The single-file form never writes through a link either.
    Entry lone = File(9, 0, "c.txt", Pattern(10));
    fs::create_directories(target + "/U");
    fs::create_symlink(work.file("victim"), target + "/U/c.txt");
    EXPECT_EQ(0, lone->CopyFileTo(target + "/U"));
    EXPECT_EQ(std::vector<uint8_t>({9}), krtest::ReadFileBytes(work.file("victim")));
    EXPECT_EQ(Pattern(10), krtest::ReadFileBytes(target + "/U/c (1).txt"));
    // A folder given to it that is a file is a failure.
    EXPECT_EQ(-1, lone->CopyFileTo(target + "/F"));
}

TEST(KrCopyOutTest, OutputThatCannotBeCreatedIsAFailureWithItsReason) {
    krtest::TempDir work;
    const std::string target = work.file("ro");
    // Read-only: a read-only file system for root, a folder without write
    // permission for anyone else.
    Tmpfs readOnly(target, "ro,size=64k");
    if (!readOnly.ok()) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "tmpfs mount refused and root ignores permissions";
        fs::create_directories(target);
        fs::permissions(target, fs::owner_read | fs::owner_exe);
    }
    TreeList trees(1, Tree("T", {Folder(3, 0, "sub"), File(4, 3, "a.txt", Pattern(10)), File(5, 0, "b.txt", Pattern(10))}));
    LogCapture log;
    KrCopyCounts counts;
    EXPECT_EQ(4u, RecoverDirTrees(trees, target, counts));
    EXPECT_EQ(0u, counts.copied);
    EXPECT_EQ(2u, counts.failed);
    EXPECT_EQ(2u, counts.byKind[kCopyNoPermission]);
    EXPECT_TRUE(log.Has("复制文件:a.txt失败！"));
    EXPECT_TRUE(log.Has("复制文件:b.txt失败！"));
    if (!readOnly.ok())
        fs::permissions(target, fs::owner_all);
}

TEST(KrCopyOutTest, FullFileSystemLeavesNoPartialFileAndTheCopyGoesOn) {
    krtest::TempDir work;
    const std::string target = work.file("small");
    Tmpfs small(target, "size=64k");
    TreeList trees(1, Tree("T", {File(3, 0, "small.bin", Pattern(1000)), File(4, 0, "big.bin", Pattern(200 * 1024)),
                                 File(5, 0, "after.bin", Pattern(3000, 5))}));
    LogCapture log;
    KrCopyCounts counts;
    {
        std::unique_ptr<FileSizeLimit> limit(small.ok() ? nullptr : new FileSizeLimit(64 * 1024));
        RecoverDirTrees(trees, target, counts);
    }
    EXPECT_EQ(1u, counts.failed);
    EXPECT_EQ(1u, counts.byKind[kCopyNoSpace]);
    EXPECT_EQ(2u, counts.copied);
    EXPECT_TRUE(log.Has("复制文件:big.bin失败！"));
    EXPECT_EQ(Pattern(1000), krtest::ReadFileBytes(target + "/T/small.bin"));
    // No half-written file under the good name; the room it took is free
    // again for the file after it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/T/big.bin")));
    EXPECT_EQ(Pattern(3000, 5), krtest::ReadFileBytes(target + "/T/after.bin"));
    EXPECT_EQ(2u, FilesBelow(target).size());
}

TEST(KrCopyOutTest, UnreadableDataIsAFailureAndLeavesNoFile) {
    std::vector<uint8_t> image = Pattern(8192, 3);
    std::unique_ptr<KrDisk> good = krmodel::MemoryDisk(image);
    std::unique_ptr<KrDisk> bad = krmodel::FailingDisk(8192);
    Entry first = File(3, 0, "first.bin", Pattern(4096, 9));
    Entry failing = File(4, 0, "failing.bin", {});
    failing->ClearDataBlocks();
    failing->AddDataBlock(0, 5000, bad.get());
    // Runs past the end of the disk: the second piece cannot be read.
    Entry pastEnd = File(5, 0, "pastend.bin", {});
    pastEnd->ClearDataBlocks();
    pastEnd->AddDataBlock(2000, 9000, good.get());
    Entry last = File(6, 0, "last.bin", Pattern(10));
    krtest::TempDir work;
    TreeList trees(1, Tree("T", {first, failing, pastEnd, last}));
    LogCapture log;
    KrCopyCounts counts;
    RecoverDirTrees(trees, work.path(), counts);
    EXPECT_EQ(2u, counts.copied);
    EXPECT_EQ(2u, counts.failed);
    EXPECT_EQ(2u, counts.byKind[kCopyReadError]);
    EXPECT_TRUE(log.Has("CopyFileTo失败!无法复制文件failing.bin"));
    EXPECT_TRUE(log.Has("复制文件:failing.bin失败！"));
    EXPECT_TRUE(log.Has("复制文件:pastend.bin失败！"));
    EXPECT_FALSE(fs::exists(work.path() + "/T/failing.bin"));
    EXPECT_FALSE(fs::exists(work.path() + "/T/pastend.bin"));
    EXPECT_EQ(Pattern(4096, 9), krtest::ReadFileBytes(work.path() + "/T/first.bin"));
    EXPECT_EQ(Pattern(10), krtest::ReadFileBytes(work.path() + "/T/last.bin"));
}

// A found file whose data is shorter than its found size: a deleted FAT file
// cut at the first cluster in use, an NTFS record whose extents were dropped
// or whose runs end before its data. It is written as far as its data goes, with its times, and counted
// incomplete, not copied; the single-file form writes it too. A carved file,
// whose data was cut where it ends inside the whole blocks it records, is
// whole.
TEST(KrCopyOutTest, AFileShorterThanItsFoundSizeIsKeptAndCountedIncomplete) {
    // Room for every run below: an extent past the disk's end is dropped.
    const std::vector<uint8_t> image = Pattern(3 << 20, 4);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    // 2,048 bytes on the disk, 512 of them left in one run.
    Entry fat = boost::make_shared<KrFileDescriptor>(
        3, 0, false, "DDDD.BIN", 2048, 1600000000, 1500000000, 0, true,
        KrBlockList(1, boost::make_shared<KrCommonDataBlock>(4096, 512, disk.get())), true);

    // 200 clusters of data in runs of 401: too much slack to trust them.
    mfttest::NonResident runs;
    runs.pairs = mfttest::Runs({{199, 10}, {202, 500}});
    runs.highestVcn = 400;
    runs.allocated = 401 * 4096;
    runs.dataSize = runs.initialized = 200 * 4096;
    const std::vector<uint8_t> bytes = mfttest::RecordBuilder(60)
                                           .StandardInfo(1500000000, 1600000100)
                                           .FileName(u"slack.doc", 1, 5)
                                           .NonResidentAttr(0x80, runs)
                                           .Build();
    ntfs_volume vol;
    std::memset(&vol, 0, sizeof vol);
    vol.cluster_size = 4096;
    vol.cluster_size_bits = 12;
    vol.mft_record_size = 1024;
    vol.mft_record_size_bits = 10;
    auto record = boost::make_shared<KrNTFSMFTRecord>();
    ASSERT_EQ(0, record->Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, disk.get(), &vol));
    Entry ntfs = boost::make_shared<KrFileDescriptor>(record, 0, nullptr);
    ASSERT_EQ(200u * 4096, ntfs->GetFileSize());
    ASSERT_EQ(0u, ntfs->GetDataSize());
    ntfs->SetChecked(true);

    // 6,000 bytes whose runs end after the first cluster: the record's size
    // drops to the 4,096 bytes they hold, which are not the file.
    runs.pairs = mfttest::Runs({{1, 2}, {500, 200}});
    runs.highestVcn = 500;
    runs.allocated = 501 * 4096;
    runs.dataSize = runs.initialized = 6000;
    const std::vector<uint8_t> cutBytes = mfttest::RecordBuilder(61)
                                              .StandardInfo(1500000000, 1600000200)
                                              .FileName(u"cut.doc", 1, 5)
                                              .NonResidentAttr(0x80, runs)
                                              .Build();
    auto cutRecord = boost::make_shared<KrNTFSMFTRecord>();
    ASSERT_EQ(0, cutRecord->Parse(cutBytes.data(), static_cast<uint32_t>(cutBytes.size()), 0, disk.get(), &vol));
    Entry cut = boost::make_shared<KrFileDescriptor>(cutRecord, 0, nullptr);
    ASSERT_EQ(4096u, cut->GetFileSize());
    ASSERT_EQ(4096u, cut->GetDataSize());
    cut->SetChecked(true);

    Entry carved = boost::make_shared<KrFileDescriptor>(7, 0, false, "f0000016.jpg", 0, 0, 0, 0, true,
                                                        KrBlockList(), false);
    carved->AddDataBlock(8192, 8192, disk.get());
    ASSERT_EQ(0, carved->TruncateTo(5000));
    ASSERT_EQ(8192u, carved->GetFileSize());

    krtest::TempDir work;
    TreeList trees(1, Tree("T", {fat, ntfs, cut, File(4, 0, "whole.bin", Pattern(700, 5)), carved}));
    KrCopyCounts counts;
    RecoverDirTrees(trees, work.path(), counts);
    EXPECT_EQ(2u, counts.copied);
    EXPECT_EQ(3u, counts.incomplete);
    EXPECT_EQ(0u, counts.failed);
    // Times first: reading the files moves their access times.
    struct stat st;
    ASSERT_EQ(0, ::stat((work.path() + "/T/DDDD.BIN").c_str(), &st));
    EXPECT_EQ(1600000000, st.st_mtime);
    EXPECT_EQ(1500000000, st.st_atime);
    ASSERT_EQ(0, ::stat((work.path() + "/T/slack.doc").c_str(), &st));
    EXPECT_EQ(1600000100, st.st_mtime);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4096, image.begin() + 4608),
              krtest::ReadFileBytes(work.path() + "/T/DDDD.BIN"));
    EXPECT_TRUE(fs::is_regular_file(work.path() + "/T/slack.doc"));
    EXPECT_EQ(0u, fs::file_size(work.path() + "/T/slack.doc"));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8192, image.begin() + 12288),
              krtest::ReadFileBytes(work.path() + "/T/cut.doc"));
    EXPECT_EQ(Pattern(700, 5), krtest::ReadFileBytes(work.path() + "/T/whole.bin"));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8192, image.begin() + 13192),
              krtest::ReadFileBytes(work.path() + "/T/f0000016.jpg"));

    EXPECT_EQ(0, fat->CopyFileTo(work.file("lone")));
    EXPECT_EQ(512u, fs::file_size(work.file("lone") + "/DDDD.BIN"));
}

// A name is given back when its file fails, so the next file of that name
// takes it instead of a number; the numbers of one name go on from the last.
TEST(KrCopyOutTest, AFailedFileGivesItsNameToTheNextOfThatName) {
    std::unique_ptr<KrDisk> bad = krmodel::FailingDisk(8192);
    Entry failing = File(4, 0, "dup.bin", {});
    failing->ClearDataBlocks();
    failing->AddDataBlock(0, 5000, bad.get());
    std::vector<Entry> entries = {File(3, 0, "dup.bin", Pattern(10, 1)), failing};
    for (uint64_t i = 0; i < 300; ++i)
        entries.push_back(File(5 + i, 0, "dup.bin", Pattern(20, static_cast<uint8_t>(i))));
    krtest::TempDir work;
    TreeList trees(1, Tree("T", entries));
    KrCopyCounts counts;
    RecoverDirTrees(trees, work.path(), counts);
    EXPECT_EQ(301u, counts.copied);
    EXPECT_EQ(Pattern(10, 1), krtest::ReadFileBytes(work.path() + "/T/dup.bin"));
    EXPECT_EQ(Pattern(20, 0), krtest::ReadFileBytes(work.path() + "/T/dup (1).bin"));
    EXPECT_EQ(Pattern(20, 1), krtest::ReadFileBytes(work.path() + "/T/dup (2).bin"));
    EXPECT_EQ(Pattern(20, 43), krtest::ReadFileBytes(work.path() + "/T/dup (300).bin"));
    EXPECT_FALSE(fs::exists(work.path() + "/T/dup (301).bin"));
}

// A large file's data, made up as it is read. The stop flag is set during
// the read of chunk stopAt (counting from 1), the way the GUI sets it while a
// copy runs; 0 never sets it.
class StoppingBlock : public KrFileDataBlock {
public:
    StoppingBlock(uint64_t size, int stopAt) : mSize(size), mStopAt(stopAt) {}
    void SetSize(uint64_t size) override { mSize = size; }
    uint64_t GetSize() const override { return mSize; }
    int Read(void* buffer, uint64_t offset, int size) override {
        if (++mReads == mStopAt)
            g_TaskStatus.SetStopFlag(true);
        mInterruptible = mInterruptible && g_TaskStatus.IsInterruptible();
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>((offset + i) % 251);
        return size;
    }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 16; }
    std::string ToString() override { return "stopping block"; }
    bool IsNonResident() override { return false; }

    int mReads = 0;
    bool mInterruptible = true;

private:
    uint64_t mSize;
    int mStopAt;
};

Entry LargeFile(uint64_t id, const std::string& name, const boost::shared_ptr<StoppingBlock>& block) {
    return boost::make_shared<KrFileDescriptor>(id, 0, false, name, block->GetSize(), 0, 0, 0, true,
                                                KrBlockList(1, block), false);
}

TEST(KrCopyOutTest, StopDuringALargeFileRemovesItAndEndsTheCopy) {
    const uint64_t kLarge = 16 * 1024 * 1024;
    krtest::TempDir work;
    boost::shared_ptr<StoppingBlock> large = boost::make_shared<StoppingBlock>(kLarge, 3);
    TreeList trees;
    trees.push_back(Tree("T", {File(3, 0, "before.bin", Pattern(5000)), LargeFile(4, "large.bin", large),
                               File(5, 0, "after.bin", Pattern(10))}));
    trees.push_back(Tree("U", {File(3, 0, "next.bin", Pattern(10))}));
    // A stop left over from before belongs to no copy.
    g_TaskStatus.SetStopFlag(true);
    KrCopyCounts counts;
    // Root and the two entries up to the large file.
    EXPECT_EQ(3u, RecoverDirTrees(trees, work.path(), counts));
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(1u, counts.copied);
    EXPECT_EQ(1u, counts.failed);
    EXPECT_EQ(1u, counts.byKind[kCopyStopped]);
    EXPECT_EQ(3, large->mReads);   // the chunk after the stop request is not read
    EXPECT_TRUE(large->mInterruptible);
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());   // the copy took the request
    std::map<std::string, std::vector<uint8_t>> written = FilesBelow(work.path());
    EXPECT_EQ(1u, written.size());
    EXPECT_EQ(Pattern(5000), written["T/before.bin"]);

    // A stop during the last chunk of a file keeps that file and ends the
    // copy before the next one.
    krtest::TempDir again;
    boost::shared_ptr<StoppingBlock> whole = boost::make_shared<StoppingBlock>(300 * 1024, 2);
    TreeList second(1, Tree("T", {LargeFile(3, "whole.bin", whole), File(4, 0, "after.bin", Pattern(10))}));
    counts = KrCopyCounts();
    RecoverDirTrees(second, again.path(), counts);
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(1u, counts.copied);
    EXPECT_EQ(0u, counts.failed);
    written = FilesBelow(again.path());
    EXPECT_EQ(1u, written.size());
    EXPECT_EQ(300u * 1024, written["T/whole.bin"].size());
    EXPECT_FALSE(g_TaskStatus.GetStopFlag());
}

TEST(KrCopyOutTest, ProgressCountsPiecesThenFileSizes) {
    std::vector<uint8_t> image = Pattern(16384);
    std::unique_ptr<KrDisk> disk = krmodel::MemoryDisk(image);
    KrFileDescriptor file(3, 0, false, "two.bin", 0, 0, 0, 0, true, KrBlockList(), false);
    file.AddDataBlock(0, 5000, disk.get());
    file.AddDataBlock(8000, 3000, disk.get());
    krtest::TempDir work;
    g_TaskStatus.SetTotal(16384);
    g_TaskStatus.SetDone(0);
    EXPECT_EQ(0, file.CopyFileTo(work.path()));   // no trailing "/": added
    EXPECT_DOUBLE_EQ(0.75, g_TaskStatus.GetProgress());   // three pieces of 4096
    std::vector<uint8_t> expected(image.begin(), image.begin() + 5000);
    expected.insert(expected.end(), image.begin() + 8000, image.begin() + 11000);
    EXPECT_EQ(expected, krtest::ReadFileBytes(work.file("two.bin")));

    // A fill run (a hole) between extents: its bytes are the fill byte, never
    // the disk bytes at its nominal offset nor what the buffer held.
    KrFileDescriptor holed(4, 0, false, "holed.bin", 0, 0, 0, 0, true, KrBlockList(), false);
    holed.AddDataBlock(0, 5000, disk.get());
    KrCommonDataBlock hole(5000, 6000, disk.get());
    hole.SetFill(6000, 0);
    holed.AddDataBlock(hole);
    holed.AddDataBlock(11000, 2000, disk.get());
    EXPECT_EQ(0, holed.CopyFileTo(work.path()));
    expected.assign(image.begin(), image.begin() + 5000);
    expected.insert(expected.end(), 6000, 0);
    expected.insert(expected.end(), image.begin() + 11000, image.begin() + 13000);
    EXPECT_EQ(expected, krtest::ReadFileBytes(work.file("holed.bin")));
}

TEST(KrCopyOutTest, WhatIsAndIsNotWritten) {
    krtest::TempDir work;
    const std::string target = work.file("t") + "/";   // a trailing "/" is accepted
    Entry corrupted = File(5, 3, "bad.txt", Pattern(10));
    corrupted->SetCorrupted(true);
    boost::shared_ptr<KrDirTree> tree =
        Tree("T", {Folder(3, 0, "unchecked"), File(4, 3, "deep.txt", Pattern(10)), corrupted,
                   File(6, 3, "next.txt", Pattern(11)), File(7, 3, "bad.txt", Pattern(12))});
    {
        tree->SetAllChecked(false);
        EXPECT_EQ(6u, tree->Recover(target));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_DOUBLE_EQ(1.0, g_TaskStatus.GetProgress());
    }
    tree->SetAllChecked(true);
    tree->mFileMap[3]->SetChecked(false);
    tree->mRoot->SetChecked(false);
    LogCapture log;
    KrCopyCounts counts;
    EXPECT_EQ(6u, tree->Recover(target, counts));
    EXPECT_EQ(3u, counts.copied);
    EXPECT_EQ(1u, counts.failed);
    EXPECT_EQ(1u, counts.byKind[kCopyDamaged]);
    EXPECT_TRUE(log.Has("KrFileDesriptor::copy:bad.txt is corrupted."));
    EXPECT_TRUE(log.Has("复制文件:bad.txt失败！"));
    EXPECT_EQ(Pattern(10), krtest::ReadFileBytes(target + "T/unchecked/deep.txt"));
    EXPECT_EQ(Pattern(11), krtest::ReadFileBytes(target + "T/unchecked/next.txt"));
    // The corrupted entry wrote nothing, so the later file of its name needs no number.
    EXPECT_EQ(Pattern(12), krtest::ReadFileBytes(target + "T/unchecked/bad.txt"));
    EXPECT_FALSE(fs::exists(target + "T/unchecked/bad (1).txt"));

    // A folder entry copied on its own is created.
    Entry folder = Folder(9, 0, "made");
    EXPECT_EQ(0, folder->CopyFileTo(work.path()));
    EXPECT_TRUE(fs::is_directory(work.file("made")));
}

TEST(KrCopyOutTest, SetFileTimes) {
    krtest::TempDir work;
    ASSERT_TRUE(krtest::WriteFileBytes(work.file("f"), {1}));
    EXPECT_EQ(1, set_file_times(work.file("f").c_str(), 1000000000u, 0xF0000000u));
    struct stat st;
    ASSERT_EQ(0, ::stat(work.file("f").c_str(), &st));
    EXPECT_EQ(1000000000, st.st_atime);
    EXPECT_EQ(static_cast<time_t>(0xF0000000u), st.st_mtime);   // past 2038 stays positive
    EXPECT_EQ(0, set_file_times(nullptr, 1, 1));
    EXPECT_EQ(0, set_file_times(work.file("missing").c_str(), 1, 1));
}

}  // namespace
