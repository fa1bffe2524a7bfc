/*
 * Checks the C core log. A message is written when its level shares a bit with the mask. Output
 * goes to whatever stream is set, or to a file the log opens. Hex dumps print rows of bytes with a
 * text column. checked_malloc either returns zeroed memory or logs and exits with code 1. The
 * log's stream and mask are process-wide, so the fixture swaps in a tmpfile and puts back the mask
 * it found. Tests that need the start state or that end the process run as death tests in a child.
 */
#include "libkrcore/common/core_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "log_files.h"

using krtest::ReadText;
using krtest::TempDir;

namespace {

// Points the core log at a scratch stream for one test and takes the mask and
// the stream back afterwards, so tests stay independent within one program.
class CoreLogTest : public testing::Test {
protected:
    void SetUp() override {
        mStream = tmpfile();
        ASSERT_NE(mStream, nullptr);
        clog_set_stream(mStream);
        // 0x3FE sets bits 1 to 9, so levels 2 through 512 pass and levels 1 and 1024 do not, as
        // the first mask rows show. The previous mask is kept for TearDown.
        mSavedMask = clog_set_level_mask(0x3FE);
    }
    void TearDown() override {
        // The stream is detached before fclose, so no later log call in another test writes to a
        // closed FILE.
        clog_set_stream(nullptr);
        fclose(mStream);
        clog_set_level_mask(mSavedMask);
    }
    // Returns everything the stream holds. It flushes buffered log output, reads from the start,
    // then seeks back to the end so later log writes append instead of overwriting what was read.
    std::string Written() {
        fflush(mStream);
        long size = ftell(mStream);
        std::string text(static_cast<size_t>(size), '\0');
        rewind(mStream);
        size_t got = fread(&text[0], 1, text.size(), mStream);
        text.resize(got);
        fseek(mStream, 0, SEEK_END);
        return text;
    }

    FILE* mStream = nullptr;
    int mSavedMask = 0;
};

}  // namespace

TEST_F(CoreLogTest, LevelIsTestedAgainstTheMaskByBitwiseAnd) {
    struct Row {
        int mask;
        int level;
        bool written;
    };
    // Worked cases: mask 0x010 with level 0x30 is written because 0x30 & 0x10 is nonzero, while
    // level 8 shares no bit with it. Level 0 and mask 0 never match anything. Level 3 passes 0x3FE
    // through its bit 2 alone.
    const Row rows[] = {
        {0x3FE, 1, false}, {0x3FE, 2, true},    {0x3FE, 512, true}, {0x3FE, 1024, false},
        {0x3FE, 3, true},  {0x010, 0x30, true}, {0x010, 8, false},  {0, 2, false},
        {0x3FE, 0, false},
    };
    for (const Row& row : rows) {
        clog_set_level_mask(row.mask);
        std::string before = Written();
        int result = clog_print(row.level, "L%d;", row.level);
        // Only the text this call added is compared, since earlier rows leave their output in the
        // same stream.
        std::string added = Written().substr(before.size());
        std::string expected = row.written ? "L" + std::to_string(row.level) + ";" : "";
        EXPECT_EQ(added, expected) << "mask " << row.mask << " level " << row.level;
        // clog_print returns the number of characters written, and 0 when the level is filtered
        // out.
        EXPECT_EQ(result, static_cast<int>(expected.size()));
    }
}

TEST_F(CoreLogTest, SetLevelMaskReturnsThePreviousMask) {
    // SetUp installed 0x3FE, so that is the first previous value returned.
    EXPECT_EQ(clog_set_level_mask(0), 0x3FE);
    EXPECT_EQ(clog_set_level_mask(0x42), 0);
    EXPECT_EQ(clog_set_level_mask(0x3FE), 0x42);
}

TEST_F(CoreLogTest, HexDumpOfTwentyBytes) {
    const unsigned char bytes[20] = {0x00, 0x01, 0x02, 0x03, 'A', 'B', 'C', 'D', 0x7e, 0x7f,
                                     0x20, 0x1f, 'x',  'y',  'z', '!', 0xff, '0', '1', '2'};
    clog_hex_dump(bytes, sizeof bytes);
    // Sixteen bytes per row, in four groups of eight hex digits. In the text column, 0x20 shows as
    // a space, and bytes below it or from 0x7f up show as dots. The short last row is padded with
    // 30 spaces where three hex groups and the gap would be, and with 24 blanks after its four
    // characters.
    const std::string blanks12x2(24, ' ');
    const std::string expected =
        "0000 00010203 41424344 7e7f201f 78797a21   ....ABCD~. .xyz!\n"
        "0010 ff303132" + std::string(30, ' ') + ".012" + blanks12x2 + "\n";
    EXPECT_EQ(Written(), expected);
}

// A zero length writes nothing. Clearing bit 8 filters the dump as well, so dumps are logged at
// level 8.
TEST_F(CoreLogTest, HexDumpWritesNothingForNoBytesOrWhenLevelEightIsOff) {
    const unsigned char bytes[4] = {1, 2, 3, 4};
    clog_hex_dump(bytes, 0);
    clog_set_level_mask(0x3FE & ~8);
    clog_hex_dump(bytes, sizeof bytes);
    EXPECT_EQ(Written(), "");
}

TEST_F(CoreLogTest, HexDumpPairSideBySide) {
    const unsigned char a[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x00};
    const unsigned char b[10] = {0x10, 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
    // Eight bytes per side, the hex of a beside that of b, each followed by its text column. The
    // result 2 matches the two rows printed for ten bytes, and the second row is padded on both
    // sides.
    EXPECT_EQ(clog_hex_dump_pair(a, b, sizeof a), 2);
    const std::string expected =
        "0000 61626364 65666768   abcdefgh  10424344 45464748   .BCDEFGH\n"
        "0008 6900" + std::string(16, ' ') + "i." + std::string(8, ' ') + "494a" +
        std::string(16, ' ') + "IJ      \n";
    EXPECT_EQ(Written(), expected);
}

// With no stream, print and flush return 0 and the dump writes nothing. Reattaching the stream is
// only so Written can read it back.
TEST_F(CoreLogTest, ClosedLogWritesNothingAndReturnsZero) {
    clog_set_stream(nullptr);
    EXPECT_EQ(clog_print(2, "x"), 0);
    EXPECT_EQ(clog_flush(), 0);
    const unsigned char bytes[2] = {1, 2};
    clog_hex_dump(bytes, 2);
    clog_set_stream(mStream);
    EXPECT_EQ(Written(), "");
}

// Mode 0 appends, writing a newline first because "old" did not end in one. Mode 1 truncates. A
// failed open leaves the log closed, so the next print returns 0.
TEST(CoreLogFile, OpenFileTruncatesOrAppendsAfterALineEnd) {
    TempDir dir;
    const std::string path = dir.file("core.log");
    // No fixture here, so the mask is saved and restored by hand.
    const int mask = clog_set_level_mask(0x3FE);

    ASSERT_TRUE(krtest::WriteFileBytes(path, {'o', 'l', 'd'}));
    ASSERT_NE(clog_open_file(path.c_str(), 0), nullptr);
    clog_print(2, "appended");
    clog_close();
    EXPECT_EQ(ReadText(path), "old\nappended");

    ASSERT_NE(clog_open_file(path.c_str(), 1), nullptr);
    clog_print(2, "fresh");
    clog_close();
    EXPECT_EQ(ReadText(path), "fresh");

    EXPECT_EQ(clog_open_file(dir.file("no/such/dir.log").c_str(), 1), nullptr);
    EXPECT_EQ(clog_print(2, "lost"), 0);
    clog_set_level_mask(mask);
}

// USERPROFILE is pointed at a temp folder so the profile log lands there. It is restored or unset
// at the end so later tests see the original environment.
TEST(CoreLogFile, OpenInProfileUsesTheProfileFolderOnceOnly) {
    TempDir dir;
    const char* saved = getenv("USERPROFILE");
    std::string savedValue = saved ? saved : "";
    setenv("USERPROFILE", dir.path().c_str(), 1);

    FILE* first = clog_open_in_profile("prof.log", 1);
    ASSERT_NE(first, nullptr);
    // Already open: the same stream, and no second file.
    EXPECT_EQ(clog_open_in_profile("other.log", 1), first);
    clog_print(2, "p");
    clog_close();
    EXPECT_EQ(ReadText(dir.file("prof.log")), "p");
    EXPECT_EQ(access(dir.file("other.log").c_str(), F_OK), -1);

    if (saved)
        setenv("USERPROFILE", savedValue.c_str(), 1);
    else
        unsetenv("USERPROFILE");
}

// Every byte of the block is checked, not just the start, since the zero fill must cover it all.
TEST(CheckedMalloc, GivesZeroFilledMemory) {
    const size_t size = 4096;
    unsigned char* block = static_cast<unsigned char*>(checked_malloc(size));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(block[i], 0) << i;
    free(block);
}

// The fast style forks, so the child's log file is in the parent's temp folder and ReadText can
// read it after the exit. The first call exits with no log open, and the second shows the message
// written before exit.
TEST(CheckedMalloc, ZeroBytesEndsTheProcessAfterLogging) {
    krtest::DeathTestStyle style("fast");  // the child writes into our temp folder
    TempDir dir;
    const std::string path = dir.file("zero.log");
    EXPECT_EXIT(checked_malloc(0), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            clog_open_file(path.c_str(), 1);
            checked_malloc(0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadText(path), "Try to allocate 0 byte of memory\n");
}

#ifndef KR_SANITIZED  // the sanitizers' allocator aborts on such a request instead
// size_t(-1) can never be allocated. The logged size is 2^64 - 1 printed in decimal, preceded by
// an empty line.
TEST(CheckedMalloc, ExhaustedHeapEndsTheProcessAfterLogging) {
    krtest::DeathTestStyle style("fast");  // the child writes into our temp folder
    TempDir dir;
    const std::string path = dir.file("huge.log");
    EXPECT_EXIT(
        {
            clog_open_file(path.c_str(), 1);
            checked_malloc(static_cast<size_t>(-1));
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadText(path), "\nCan't allocate 18446744073709551615 bytes of memory.\n");
}
#endif

// A fresh process: the start state and the sticky error flag.
TEST(CoreLogFreshProcess, StartMaskAndErrorFlag) {
    // The threadsafe style re-runs the binary, so the child starts with mask 0x3FE and no stream.
    // It gathers every check into ok and exits 0 only if all of them held.
    krtest::DeathTestStyle style("threadsafe");
    EXPECT_EXIT(
        {
            int ok = clog_set_level_mask(0) == 0x3FE;
            ok = ok && clog_print(512, "x") == 0;  // closed at start
            ok = ok && clog_close() == 0;
            // A stream that refuses writes sets the flag, which only clog_close reports.
            FILE* readOnly = fopen("/dev/null", "r");
            clog_set_stream(readOnly);
            clog_set_level_mask(0x3FE);
            ok = ok && clog_print(2, "cannot write") < 0;
            ok = ok && clog_close() == 1;
            std::exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
