/*
 * Tests the logger singleton and its per-level files. add_log_file binds a file to each level bit
 * in its mask, and a level already bound moves to the newest file added for it. Each log call
 * writes one line: the message alone, or "file|function:line", a tab and the message. A failed add
 * throws mr_exception by pointer, and add_and_catch takes ownership of it; the existing bindings
 * stay as they were. log_sink used directly, threads writing at once, and the state before any
 * sink exists are also covered, the last in a fresh child process.
 */
#include "libkrcore/common/logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "libkrcore/common/mr_exception.h"
#include "log_files.h"

using marel::common::mr_exception;
using krtest::LevelFiles;
using krtest::ReadText;
using krtest::TempDir;

namespace {

// Runs add_log_file and hands back the thrown exception (owned), or null.
std::unique_ptr<mr_exception> add_and_catch(const std::string& path, unsigned mask,
                                            logger::log_mode mode) {
    // The last argument true turns autoflush on. A throw leaves the exception to the returned
    // unique_ptr, which deletes it when the test ends.
    try {
        logger::get_instance().add_log_file(path, mask, mode, true);
    } catch (mr_exception* e) {
        return std::unique_ptr<mr_exception>(e);
    }
    return nullptr;
}

}  // namespace

TEST(Logger, MessageAndLocatedLineForms) {
    TempDir dir;
    // The located form joins file, function and line as "file|function:line" before a tab. An
    // empty message still gives a line, and a negative line number is printed as is.
    logger::get_instance().add_log_file(dir.file("e.log"), log_level_error, logger::Truncate, true);
    log_error("plain message");
    log_error("a.cpp", "run", 7, "x");
    log_error("");
    log_error("f.cpp", "g", -3, "neg");
    EXPECT_EQ(ReadText(dir.file("e.log")), "plain message\na.cpp|run:7\tx\n\nf.cpp|g:-3\tneg\n");
}

TEST(Logger, EachLevelFunctionReachesItsOwnFile) {
    // LevelFiles binds one file to each level; all() joins them from trace to fatal, each in
    // brackets.
    LevelFiles files;
    log_trace("t");
    log_debug("d");
    log_info("i");
    log_warning("w");
    log_error("e");
    log_fatal("f");
    log_trace("a.cpp", "fn", 1, "T");
    log_debug("a.cpp", "fn", 2, "D");
    log_info("a.cpp", "fn", 3, "I");
    log_warning("a.cpp", "fn", 4, "W");
    log_error("a.cpp", "fn", 5, "E");
    log_fatal("a.cpp", "fn", 6, "F");
    EXPECT_EQ(files.all(),
              "[t\na.cpp|fn:1\tT\n][d\na.cpp|fn:2\tD\n][i\na.cpp|fn:3\tI\n]"
              "[w\na.cpp|fn:4\tW\n][e\na.cpp|fn:5\tE\n][f\na.cpp|fn:6\tF\n]");
}

TEST(Logger, MaskSixServesDebugAndInfoThenDebugMovesToANewFile) {
    TempDir dir;
    logger& log = logger::get_instance();
    // Mask 6 covers the debug and info levels, as the reads of a.log show.
    log.add_log_file(dir.file("a.log"), 6, logger::Truncate, true);
    log_debug("d1");
    log_info("i1");
    EXPECT_EQ(ReadText(dir.file("a.log")), "d1\ni1\n");

    // Adding b.log for debug rebinds debug alone; info keeps writing to a.log.
    log.add_log_file(dir.file("b.log"), log_level_debug, logger::Truncate, true);
    log_debug("d2");
    log_info("i2");
    EXPECT_EQ(ReadText(dir.file("a.log")), "d1\ni1\ni2\n");
    EXPECT_EQ(ReadText(dir.file("b.log")), "d2\n");
}

TEST(Logger, BitsOutsideTheSixLevelsAreIgnoredInTheMask) {
    TempDir dir;
    // The bits 0xFFFFFFC0 above the six level bits are set, yet the add succeeds and the file
    // still serves warning.
    logger::get_instance().add_log_file(dir.file("w.log"), 0xFFFFFFC0u | log_level_warning,
                                        logger::Truncate, true);
    log_warning("kept");
    EXPECT_EQ(ReadText(dir.file("w.log")), "kept\n");
}

TEST(Logger, LevelValuesThatAreNotOneLevelAreDropped) {
    LevelFiles files;
    // 0 has no level bit, 3, 6 and 63 mix several, 64 and 128 lie above the six, and negatives set
    // high bits. Both write forms drop every one of them.
    const int dropped[] = {0, 3, 6, 63, 64, 128, -1, -16};
    for (int level : dropped) {
        logger::get_instance().write(level, "msg");
        logger::get_instance().write(level, "a.cpp", "f", 1, "msg");
    }
    // Six empty brackets: no level's file received anything.
    EXPECT_EQ(files.all(), "[][][][][][]");
}

TEST(Logger, AddingAnExistingFileEmptiesIt) {
    TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("old.log"), {'o', 'l', 'd', '\n'}));
    // Overwrite empties the existing file at add time, before anything is logged.
    logger::get_instance().add_log_file(dir.file("old.log"), log_level_fatal, logger::Overwrite,
                                        true);
    EXPECT_EQ(ReadText(dir.file("old.log")), "");
    log_fatal("new");
    EXPECT_EQ(ReadText(dir.file("old.log")), "new\n");
}

TEST(Logger, AppendKeepsWhatTheFileHolds) {
    TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("old.log"), {'o', 'l', 'd', '\n'}));
    logger::get_instance().add_log_file(dir.file("old.log"), log_level_fatal, logger::Append, true);
    EXPECT_EQ(ReadText(dir.file("old.log")), "old\n");
    log_fatal("new");
    EXPECT_EQ(ReadText(dir.file("old.log")), "old\nnew\n");
}

TEST(Logger, LinesReachTheFileAtOnceEvenWithoutAutoflush) {
    TempDir dir;
    // With autoflush false, the line can still be read right after log_trace returns.
    logger::get_instance().add_log_file(dir.file("n.log"), log_level_trace, logger::Truncate,
                                        false);
    log_trace("at once");
    EXPECT_EQ(ReadText(dir.file("n.log")), "at once\n");
}

TEST(Logger, BackupModeThrowsAndLeavesTheLevelsAlone) {
    TempDir dir;
    logger::get_instance().add_log_file(dir.file("keep.log"), log_level_info, logger::Truncate,
                                        true);
    std::unique_ptr<mr_exception> e =
        add_and_catch(dir.file("backup.log"), log_level_info, logger::Backup);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), -1);
    EXPECT_STREQ(e->what(), "logger::log_mode::Backup has NOT support");
    EXPECT_TRUE(std::regex_match(
        e->ToString(),
        std::regex("mr_exception\\[code:-1, message:logger::log_mode::Backup has NOT support, "
                   "file:.*logger\\.cpp, function:open, line:[1-9][0-9]*\\]")))
        << e->ToString();
    log_info("still here");
    EXPECT_EQ(ReadText(dir.file("keep.log")), "still here\n");
    // Refused before anything is opened.
    EXPECT_TRUE(krtest::ReadFileBytes(dir.file("backup.log")).empty());
    // access failing shows backup.log was never created, not merely left empty.
    EXPECT_NE(access(dir.file("backup.log").c_str(), F_OK), 0);
}

TEST(Logger, UnopenablePathThrowsAndLeavesTheLevelsAlone) {
    TempDir dir;
    logger::get_instance().add_log_file(dir.file("keep.log"), log_level_warning,
                                        logger::Truncate, true);
    // The folder does not exist, so the open fails.
    const std::string bad = dir.file("missing-folder/x.log");
    std::unique_ptr<mr_exception> e = add_and_catch(bad, log_level_warning, logger::Truncate);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "open log file[" + bad + "] fail!");
    EXPECT_TRUE(std::regex_match(
        e->ToString(), std::regex("mr_exception\\[code:-1, message:open log file\\[.*\\] fail!, "
                                  "file:.*logger\\.cpp, function:open, line:[1-9][0-9]*\\]")))
        << e->ToString();
    log_warning("still here");
    EXPECT_EQ(ReadText(dir.file("keep.log")), "still here\n");
}

// A symlink and a FIFO at the log path are both refused with the open-failure message. Because
// victim keeps its bytes, the truncating open never followed the link.
TEST(Logger, LinksAndPipesAreNotOpened) {
    TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("victim"), {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link.log").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.log").c_str(), 0600), 0);
    for (const char* name : {"link.log", "pipe.log"}) {
        std::unique_ptr<mr_exception> e = add_and_catch(dir.file(name), log_level_error, logger::Truncate);
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->GetMessage(), "open log file[" + dir.file(name) + "] fail!");
    }
    // The link's target is neither emptied nor written.
    log_error("not here");
    EXPECT_EQ(ReadText(dir.file("victim")), "keep");
}

TEST(Logger, ThreadsNeverInterleaveInsideALine) {
    TempDir dir;
    logger::get_instance().add_log_file(dir.file("t.log"), log_level_debug | log_level_info,
                                        logger::Truncate, true);
    // Six threads write 300 lines each, every line being 100 copies of one letter. Odd threads log
    // at debug and even threads at info, and both levels are bound to t.log.
    const int kThreads = 6, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string line(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                if (t % 2)
                    log_debug(line);
                else
                    log_info(line);
        });
    }
    for (std::thread& th : threads)
        th.join();
    std::string text = ReadText(dir.file("t.log"));
    size_t lines = 0;
    // Each line must be exactly 101 bytes: 100 identical letters and a newline. A split or mixed
    // line shifts every later offset and fails here. With 1800 lines the file is 181800 bytes.
    for (size_t pos = 0; pos < text.size(); pos += 101, ++lines) {
        ASSERT_LE(pos + 101, text.size());
        ASSERT_EQ(text[pos + 100], '\n');
        ASSERT_EQ(text.substr(pos, 100), std::string(100, text[pos])) << "line " << lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

TEST(Logger, RawAndFourPartWritesOfASink) {
    TempDir dir;
    // Used directly, outside the logger, so it has no stream until open.
    log_sink sink;
    sink.write("dropped before open");  // no stream yet: nothing happens
    sink.open(dir.file("s.log"), logger::Truncate, false);
    // write_raw adds no newline or separator, so "raw" and "+" join.
    sink.write_raw("raw");
    sink.write_raw("+");
    sink.flush();
    EXPECT_EQ(ReadText(dir.file("s.log")), "raw+");
    // The four-part form puts spaces after the first two parts and a tab before the last, then a
    // newline, giving "a b c", a tab and "d".
    sink.write("a", "b", "c", "d");
    sink.close();
    // Writes after close are dropped, and close may be called a second time.
    sink.write("after close");
    sink.close();
    EXPECT_EQ(ReadText(dir.file("s.log")), "raw+a b c\td\n");
}

// A fresh process: nothing has added a sink yet.
TEST(LoggerFreshProcess, MessagesBeforeTheFirstSinkAreDroppedAndCloseAllSilencesSinks) {
    // The threadsafe style gives a child process in which no sink has been added yet.
    krtest::DeathTestStyle style("threadsafe");
    TempDir dir;
    const std::string path = dir.file("late.log");
    // Messages at all six level bits go nowhere before the first add. After close_all, later lines
    // are dropped and flush_all does nothing, so the file holds only "late".
    EXPECT_EXIT(
        {
            for (int i = 0; i < 6; ++i)
                logger::get_instance().write(1 << i, "early");
            logger::get_instance().add_log_file(path, log_level_all, logger::Truncate, true);
            log_info("late");
            logger::get_instance().close_all();
            log_info("after close");
            logger::get_instance().flush_all();
            std::exit(ReadText(path) == "late\n" ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
