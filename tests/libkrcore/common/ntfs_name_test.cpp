/*
 * Tests NTFSUcsToMbs, which turns UTF-16 units into UTF-8. Given a null pointer and size 0 it
 * allocates the result; otherwise it fills the caller's buffer. It returns the byte count, or a
 * negative value on failure. The result must be UTF-8 even under the C locale, lone surrogates
 * become U+FFFD, and conversion stops at the first zero unit. The global locale and the thread's
 * locale must be left as they were. Failures log a warning with the library's reason and print it
 * to stdout.
 */
#include "libkrcore/common/ntfs_name.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <thread>

#include "log_files.h"

using krtest::LevelFiles;

namespace {

const uint16_t kWenJian[] = {0x6587, 0x4EF6};  // "文件"
const std::string kWenJianUtf8 = "\xE6\x96\x87\xE4\xBB\xB6";

// The process-wide and the calling thread's locale, to show neither changes.
struct LocaleState {
    // setlocale with a null name only queries, and uselocale with 0 only returns the thread's
    // current locale, so taking this snapshot changes nothing.
    std::string global = setlocale(LC_ALL, nullptr);
    locale_t thread = uselocale((locale_t)0);
    bool operator==(const LocaleState& o) const { return global == o.global && thread == o.thread; }
};

const char kWarningHead[] =
    "Report an warning:Warning:无法完成转码，恢复出的文件名可能出现乱码! ntfs_ucstombs 报错：";

}  // namespace

TEST(NTFSUcsToMbs, ConvertsToUtf8UnderTheCLocale) {
    // CI runs with LANG unset: the process locale is "C", yet names must be UTF-8.
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    LevelFiles logs;
    LocaleState before;

    char* allocated = nullptr;
    // Two UTF-16 units give six UTF-8 bytes, three per character. The count excludes the
    // terminator.
    EXPECT_EQ(NTFSUcsToMbs(kWenJian, 2, &allocated, 0), 6);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated), kWenJianUtf8);
    free(allocated);

    // Seven bytes: six for the text plus the terminator. The failure row that offers six reports
    // the buffer as too small.
    char buffer[7];
    char* out = buffer;
    EXPECT_EQ(NTFSUcsToMbs(kWenJian, 2, &out, sizeof buffer), 6);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(std::string(buffer), kWenJianUtf8);

    EXPECT_TRUE(LocaleState() == before);
    EXPECT_EQ(logs.text(log_level_warning), "");
}

TEST(NTFSUcsToMbs, ResultIsAlwaysUtf8EvenForUnpairedSurrogates) {
    struct Row {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const Row rows[] = {
        {"pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
        {"lone high", {u'A', char16_t(0xD800), u'B'}, "A\xEF\xBF\xBD" "B"},
        {"lone low", {u'A', char16_t(0xDFFF)}, "A\xEF\xBF\xBD"},
        {"two lone highs", {char16_t(0xDBFF), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"reversed pair", {char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"up to the first zero", {u'x', 0, u'y'}, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char* out = nullptr;
        // The length passed counts every unit, but conversion stops at the first zero, so x, 0, y
        // gives "x".
        int n = NTFSUcsToMbs(reinterpret_cast<const uint16_t*>(row.text.data()),
                             static_cast<int>(row.text.size()), &out, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(n, static_cast<int>(row.expected.size()));
        EXPECT_EQ(std::string(out), row.expected);
        free(out);
    }
}

TEST(NTFSUcsToMbs, FailuresWarnWithTheReasonAndRestoreTheLocale) {
    struct Row {
        const char* name;
        const uint16_t* text;
        int length;
        int bufferSize;
        const char* reason;
    };
    const Row rows[] = {
        {"buffer too small", kWenJian, 2, 6, "Destination buffer is too small for input string."},
        {"buffer of 0 bytes", kWenJian, 2, 0, "Destination buffer is too small for input string."},
        {"no input", nullptr, 2, 16, "Invalid arguments (e.g. @ins or @outs is NULL)."},
    };
    // The test installs a thread locale of its own, so it can check that the function returns to
    // exactly this one rather than to the global locale.
    locale_t custom = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    ASSERT_NE(custom, (locale_t)0);
    locale_t original = uselocale(custom);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LevelFiles logs;
        LocaleState before;
        char buffer[16] = {};
        char* out = buffer;
        testing::internal::CaptureStdout();
        EXPECT_LT(NTFSUcsToMbs(row.text, row.length, &out, row.bufferSize), 0);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(LocaleState() == before);
        EXPECT_EQ(uselocale((locale_t)0), custom);
        const std::string line = std::string(kWarningHead) + row.reason + "\n";
        EXPECT_EQ(logs.text(log_level_warning), line);
        // stdout gets the same line as the log file, without the prefix the log file carries.
        EXPECT_EQ(console, line.substr(std::string("Report an warning:").size()));
    }
    uselocale(original);
    freelocale(custom);
}

TEST(NTFSUcsToMbs, ConversionsOnManyThreadsAgree) {
    std::thread threads[4];
    int failures[4] = {};
    for (int t = 0; t < 4; ++t) {
        // Each thread counts only its own failures in its own slot, so no counter is shared while
        // the threads run.
        threads[t] = std::thread([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                char* out = nullptr;
                int n = NTFSUcsToMbs(kWenJian, 2, &out, 0);
                if (n != 6 || out == nullptr || kWenJianUtf8 != out)
                    ++failures[t];
                free(out);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
