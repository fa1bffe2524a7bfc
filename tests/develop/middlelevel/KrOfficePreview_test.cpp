// Office preview: the temporary copy (exact bytes, owner-only, in the private
// scratch folder and never in the working directory, never through a planted
// link, removed on every path), the converter's callback contract, the fault
// guard around the converter, one conversion at a time, and the built-in
// converter on real documents.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "develop/middlelevel/KrPreview.h"
#include "develop/model_test_util.h"
#include "platform/scratch_dir.h"
#include "support/test_env.h"
#include "support/test_samples.h"

namespace {

using krmodel::LogCapture;
using krmodel::ResidentFile;

// Each test runs in a working directory of its own, which the previews must
// leave alone; every conversion leaves the scratch folder empty again.
class OfficePreview : public ::testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        ASSERT_NE(nullptr, getcwd(here, sizeof here));
        mOld = here;
        ASSERT_EQ(0, chdir(mDir.path().c_str()));
    }
    void TearDown() override {
        EXPECT_EQ(std::vector<std::string>(), krtest::FolderNames(krplat::scratch_dir()));
        EXPECT_EQ(0, chdir(mOld.c_str()));
    }
    std::string Path(const std::string& name) const { return mDir.file(name); }
    static std::string Scratch(const std::string& name) { return krplat::scratch_dir() + "/" + name; }

    krtest::TempDir mDir;
    std::string mOld;
};

// What the fake converters saw.
struct Seen {
    std::string path;
    std::vector<uint8_t> bytes;
    mode_t mode = 0;
    bool regular = false;
};
Seen gSeen;

void Look(const char* path) {
    gSeen.path = path;
    gSeen.bytes = krtest::ReadFileBytes(path);
    struct stat st;
    if (lstat(path, &st) == 0) {
        gSeen.mode = st.st_mode & 07777;
        gSeen.regular = S_ISREG(st.st_mode);
    }
}

int EchoConverter(char* path, KrOfficeTextCallback callback, int, int) {
    Look(path);
    const std::string text = "text of " + std::string(gSeen.bytes.begin(), gSeen.bytes.end());
    callback(text.data(), static_cast<int>(text.size()));
    return 0;
}
int SilentConverter(char* path, KrOfficeTextCallback, int, int) {
    Look(path);
    return 0;
}
int FailingConverter(char* path, KrOfficeTextCallback callback, int, int) {
    Look(path);
    callback("junk", 4);
    return -1;
}
int TwiceConverter(char*, KrOfficeTextCallback callback, int, int) {
    callback("first", 5);
    callback("second", 6);
    return 0;
}
int ZeroInTextConverter(char*, KrOfficeTextCallback callback, int, int) {
    callback("ab\0cd", 5);
    return 0;
}
__attribute__((noinline, no_sanitize("null"))) int CrashingConverter(char* path, KrOfficeTextCallback callback,
                                                                     int, int) {
    Look(path);
    callback("partial", 7);
    volatile int* volatile p = nullptr;
    *p = 1;
    return 0;
}

int Convert(KrOfficeConverter converter, const std::string& name, const std::vector<uint8_t>& bytes, std::string& out) {
    MSOfficeFilePreview preview(converter);
    std::unique_ptr<KrFileDescriptor> file = ResidentFile(name, bytes);
    return preview.GeneratePreview(file.get(), 1024, out);
}

const std::vector<uint8_t> kDoc = {'D', 'O', 'C', 0, 1, 2, 0xFF};

TEST_F(OfficePreview, TemporaryCopyIsExactPrivateAndRemoved) {
    std::string out = "before:";
    ASSERT_EQ(0, Convert(EchoConverter, "Report.Doc", kDoc, out));
    EXPECT_EQ(Scratch("temp.Doc"), gSeen.path);  // the extension's case is kept
    EXPECT_EQ(kDoc, gSeen.bytes);
    EXPECT_TRUE(gSeen.regular);
    EXPECT_EQ(0600u, gSeen.mode);
    // Appended up to the converter text's first zero byte.
    EXPECT_EQ(std::string("before:text of DOC"), out);
    struct stat st;
    EXPECT_NE(0, lstat(Scratch("temp.Doc").c_str(), &st));

    // A stale copy of that name (left by a crash) is replaced, then removed.
    ASSERT_TRUE(krtest::WriteFileBytes(Scratch("temp.Doc"), std::vector<uint8_t>(5000, 'x')));
    gSeen = Seen();
    ASSERT_EQ(0, Convert(EchoConverter, "Report.Doc", kDoc, out));
    EXPECT_EQ(kDoc, gSeen.bytes);
    EXPECT_NE(0, lstat(Scratch("temp.Doc").c_str(), &st));
}

// The working directory is often the user's home: their own temp.<ext> files
// there (and a link of that name) are untouched by previews of every Office
// type, and nothing is left beside them.
TEST_F(OfficePreview, UserFilesInTheWorkingDirectoryStay) {
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    const std::vector<std::string> own = {"temp.doc", "temp.docx", "temp.xlsx", "victim.txt"};
    for (const std::string& name : own)
        ASSERT_TRUE(krtest::WriteFileBytes(Path(name), mine));
    ASSERT_EQ(0, symlink(Path("victim.txt").c_str(), Path("temp.pptx").c_str()));
    const char* const samples[][2] = {
        {"sample.docx", "Report.docx"}, {"sample.doc", "Report.doc"},   {"sample.xlsx", "stock.xlsx"},
        {"sample.xls", "stock.xls"},    {"sample.pptx", "talk.pptx"},   {"sample.ppt.gz", "talk.ppt"},
    };
    KrPreview preview;
    for (const auto& sample : samples) {
        std::unique_ptr<KrFileDescriptor> file = ResidentFile(sample[1], krtest::SampleBytes(sample[0]));
        std::string out;
        EXPECT_EQ(0, preview.GeneratePreviewString(file.get(), 1024, out)) << sample[1];
    }
    for (const std::string& name : own)
        EXPECT_EQ(mine, krtest::ReadFileBytes(Path(name))) << name;
    std::vector<std::string> names = own;
    names.push_back("temp.pptx");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, krtest::FolderNames(mDir.path()));
}

// Nothing in the scratch folder is followed either.
TEST_F(OfficePreview, PlantedLinkIsNotFollowed) {
    const std::string victim = Path("victim.txt");
    ASSERT_TRUE(krtest::WriteFileBytes(victim, {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(0, symlink(victim.c_str(), Scratch("temp.docx").c_str()));
    gSeen = Seen();
    std::string out;
    ASSERT_EQ(0, Convert(EchoConverter, "a.docx", kDoc, out));
    EXPECT_TRUE(gSeen.regular);  // a new file, not the link
    EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), krtest::ReadFileBytes(victim));
    struct stat st;
    EXPECT_NE(0, lstat(Scratch("temp.docx").c_str(), &st));

    // A folder in the way: no conversion, and the folder stays.
    ASSERT_EQ(0, mkdir(Scratch("temp.xls").c_str(), 0700));
    ASSERT_TRUE(krtest::WriteFileBytes(Scratch("temp.xls/inside"), {'1'}));
    gSeen = Seen();
    EXPECT_EQ(-1, Convert(EchoConverter, "a.xls", kDoc, out));
    EXPECT_TRUE(gSeen.path.empty());
    EXPECT_EQ(std::vector<uint8_t>{'1'}, krtest::ReadFileBytes(Scratch("temp.xls/inside")));
    EXPECT_EQ(0, unlink(Scratch("temp.xls/inside").c_str()));
    EXPECT_EQ(0, rmdir(Scratch("temp.xls").c_str()));
}

// Run as root with the user's environment, the runtime folder is the user's:
// the copy goes elsewhere and nothing is made there.
TEST_F(OfficePreview, RuntimeFolderOthersControlIsPassedOver) {
    krtest::TempDir runtime, tmp;
    // Only root can give a folder away; anyone can open one to all.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(runtime.path().c_str(), 65534, 65534));
    } else {
        ASSERT_EQ(0, chmod(runtime.path().c_str(), 0777));
    }
    krtest::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    krtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
    boost::filesystem::remove_all(krplat::scratch_dir());
    gSeen = Seen();
    std::string out;
    ASSERT_EQ(0, Convert(EchoConverter, "a.docx", kDoc, out));
    EXPECT_EQ("text of DOC", out);
    EXPECT_EQ(0u, gSeen.path.rfind(tmp.path() + "/tavelin-", 0)) << gSeen.path;
    EXPECT_EQ(std::vector<std::string>(), krtest::FolderNames(runtime.path()));
    boost::filesystem::remove_all(krplat::scratch_dir());
}

TEST_F(OfficePreview, ConverterOutcomes) {
    struct Row {
        const char* what;
        KrOfficeConverter converter;
        int result;
        std::string out;
    } rows[] = {
        {"no callback", SilentConverter, -1, ""},
        {"callback, then failure", FailingConverter, -1, ""},
        {"last callback wins", TwiceConverter, 0, "second"},
        {"cut at a zero byte", ZeroInTextConverter, 0, "ab"},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(row.result, Convert(row.converter, "a.ppt", kDoc, out)) << row.what;
        EXPECT_EQ(row.out, out) << row.what;
        struct stat st;
        EXPECT_NE(0, lstat(Scratch("temp.ppt").c_str(), &st)) << row.what;
    }
    // The failed conversion's text was dropped: a converter that stays silent
    // next does not pick it up.
    std::string out;
    EXPECT_EQ(-1, Convert(FailingConverter, "a.ppt", kDoc, out));
    EXPECT_EQ(-1, Convert(SilentConverter, "a.ppt", kDoc, out));
    EXPECT_EQ("", out);
}

TEST_F(OfficePreview, CrashInsideTheConverter) {
    LogCapture log;
    std::string out;
    EXPECT_EQ(-1, Convert(CrashingConverter, "a.xlsx", kDoc, out));
    EXPECT_EQ("", out);
    EXPECT_TRUE(log.Has("生成office预览失败！\n"));
    struct stat st;
    EXPECT_NE(0, lstat(Scratch("temp.xlsx").c_str(), &st));
    // The lock was released and the crash's text dropped: the next preview
    // on this thread works.
    EXPECT_EQ(0, Convert(EchoConverter, "a.xlsx", kDoc, out));
    EXPECT_EQ("text of DOC", out);
}

std::atomic<int> gInside(0);
std::atomic<int> gOverlaps(0);
int SlowEcho(char* path, KrOfficeTextCallback callback, int, int) {
    if (gInside.fetch_add(1) != 0)
        ++gOverlaps;
    const std::vector<uint8_t> bytes = krtest::ReadFileBytes(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    callback(bytes.data(), static_cast<int>(bytes.size()));
    --gInside;
    return 0;
}

TEST_F(OfficePreview, ConversionsRunOneAtATime) {
    std::vector<std::string> outs(4);
    std::vector<int> results(4, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            const std::string content = "document number " + std::to_string(i);
            for (int round = 0; round < 3; ++round) {
                outs[i].clear();
                results[i] = Convert(SlowEcho, "a.doc", std::vector<uint8_t>(content.begin(), content.end()), outs[i]);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, gOverlaps.load());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, results[i]);
        EXPECT_EQ("document number " + std::to_string(i), outs[i]);
    }
}

TEST_F(OfficePreview, SizeLimitsAndReadFailure) {
    LogCapture log;
    std::string out;
    EXPECT_EQ(-1, Convert(EchoConverter, "a.doc", {}, out));
    std::unique_ptr<KrDisk> failing = krmodel::FailingDisk(8192);
    KrFileDescriptor file;
    file.SetName("a.doc");
    file.AddDataBlock(0, 4096, failing.get());
    MSOfficeFilePreview preview(EchoConverter);
    EXPECT_EQ(-1, preview.GeneratePreview(&file, 1024, out));
    EXPECT_TRUE(log.Has(">>> PDFPreview: read data error!\n"));
    KrFileDescriptor huge;
    huge.SetName("a.xls");
    huge.AddDataBlock(0, 300000000, failing.get());
    EXPECT_EQ(-2, preview.GeneratePreview(&huge, 1024, out));
}

// The built-in converter behind the framework, on documents made by an
// office suite, and on damaged copies (the copy is still removed).
TEST_F(OfficePreview, BuiltInConverterOnRealDocuments) {
    struct Row {
        const char* sample;
        const char* name;
        const char* piece;
    } rows[] = {
        {"sample.docx", "Report.docx", "The ledger balances at 4711 crowns & 12"},
        {"sample.doc", "Report.DOC", "Quarterly report for the harbour office"},
        {"sample.xlsx", "stock.xlsx", "Rope coil\t7.5"},
        {"sample.xls", "stock.xls", "Lantern\t42"},
        {"sample.pptx", "talk.pptx", "Second slide about anchors"},
        {"sample.ppt.gz", "talk.ppt", "First slide about tides"},
    };
    KrPreview preview;
    for (const Row& row : rows) {
        const std::vector<uint8_t> bytes = krtest::SampleBytes(row.sample);
        ASSERT_FALSE(bytes.empty()) << row.sample;
        std::unique_ptr<KrFileDescriptor> file = ResidentFile(row.name, bytes);
        std::string out;
        EXPECT_EQ(0, preview.GeneratePreviewString(file.get(), 1024, out)) << row.name;
        EXPECT_NE(std::string::npos, out.find(row.piece)) << row.name << ": " << out;

        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 3);
        file = ResidentFile(row.name, cut);
        const int result = preview.GeneratePreviewString(file.get(), 1024, out);
        EXPECT_TRUE(result == 0 || result == 5) << row.name;
        const std::string name(row.name);
        struct stat st;
        EXPECT_NE(0, lstat(Scratch("temp" + name.substr(name.rfind('.'))).c_str(), &st)) << row.name;
    }
}

}  // namespace
