/*
 * Tests KrTaskStatus: its defaults, the cut of done/total into a progress figure, and what
 * SetStatus and SetSubStatus change and log at debug level. It also covers how stop requests are
 * set, taken and counted, and that AddDone keeps every increment across threads. The last test
 * drives the C bridge functions, which act on the global g_TaskStatus.
 */
#include "libkrcore/common/KrTaskStatus.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "log_files.h"

using krtest::LevelFiles;

TEST(KrTaskStatus, StartsWithTotalOneHundredAndEverythingElseClear) {
    KrTaskStatus status;
    EXPECT_EQ(status.GetTotal(), 100u);
    EXPECT_EQ(status.GetStatus(), "");
    EXPECT_EQ(status.GetSubStatus(), "");
    EXPECT_EQ(status.GetStartTime(), 0u);
    EXPECT_FALSE(status.GetStopFlag());
    EXPECT_FALSE(status.IsInterruptible());
    EXPECT_DOUBLE_EQ(status.GetProgress(), 0.0);  // done 0 of 100
}

// Progress truncates rather than rounds: 1/3 is 0.333… and gives 0.33, and 1/101 is 0.0099 and
// gives 0.009. A zero total gives 1.0, done above total is not capped (150/100 is 1.5), and 1 of
// 2000000000 comes out as 0.
TEST(KrTaskStatus, ProgressIsCutToTwoDecimalsOrTheFirstSignificantDigit) {
    struct Row {
        uint64_t done, total;
        double expected;
    };
    const Row rows[] = {
        {1, 3, 0.33},       {45, 100, 0.45},   {7, 3000, 0.002},  {150, 100, 1.5},
        {0, 5, 0},          {0, 0, 1.0},       {12345, 0, 1.0},   {100, 100, 1.0},
        {1, 100, 0.01},     {1, 101, 0.009},   {1, 1000, 0.001},  {3, 100000, 0.00003},
        {1, 2000000000, 0}, {2, 1000000000, 0.000000002},
        {199, 20000, 0.009},   // 1/r is 100.5: three decimals, not two
        // Far more done than total: no int overflow on the way.
        {UINT64_MAX, 1, 18446744073709551616.0},
    };
    // One record serves every row, so SetDone and SetTotal are both called each time to overwrite
    // the previous row.
    KrTaskStatus status;
    for (const Row& row : rows) {
        status.SetDone(row.done);
        status.SetTotal(row.total);
        EXPECT_DOUBLE_EQ(status.GetProgress(), row.expected) << row.done << "/" << row.total;
    }
}

TEST(KrTaskStatus, NewStatusStampsTheTimeClearsInterruptibleAndIsLogged) {
    LevelFiles logs;
    KrTaskStatus status;
    status.SetInterruptible(true);
    status.SetStopFlag(true);
    // The stamp is in whole seconds, so it must fall between these two readings taken around the
    // call.
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    status.SetStatus("正在分解任务...");
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_GE(status.GetStartTime(), before);
    EXPECT_LE(status.GetStartTime(), after);
    EXPECT_FALSE(status.IsInterruptible());
    EXPECT_TRUE(status.GetStopFlag());  // only a loop that sees it clears it
    EXPECT_EQ(status.GetStatus(), "正在分解任务...");
    // SetStatus writes its text plus a newline to the debug log.
    EXPECT_EQ(logs.text(log_level_debug), "正在分解任务...\n");
}

TEST(KrTaskStatus, SubStatusChangesNeitherTheTimeNorTheFlags) {
    LevelFiles logs;
    KrTaskStatus status;
    status.SetStatus("step");
    status.SetInterruptible(true);
    status.SetStopFlag(true);
    const uint32_t stamp = status.GetStartTime();
    status.SetSubStatus("当前文件:a.txt");
    EXPECT_EQ(status.GetStartTime(), stamp);
    EXPECT_TRUE(status.IsInterruptible());
    EXPECT_TRUE(status.GetStopFlag());
    EXPECT_EQ(status.GetSubStatus(), "当前文件:a.txt");
    EXPECT_EQ(status.GetStatus(), "step");
    // The debug log holds both texts in call order, one per line.
    EXPECT_EQ(logs.text(log_level_debug), "step\n当前文件:a.txt\n");
}

TEST(KrTaskStatus, TakeStopRequestReadsAndClearsTheFlag) {
    KrTaskStatus status;
    EXPECT_FALSE(status.TakeStopRequest());
    status.SetStopFlag(true);
    EXPECT_TRUE(status.TakeStopRequest());
    EXPECT_FALSE(status.GetStopFlag());
    EXPECT_FALSE(status.TakeStopRequest());
}

// Only a stop request that a loop clears while it is set counts as taken.
TEST(KrTaskStatus, StopsTakenCountsOnlyRequestsClearedWhileSet) {
    // The record's flag is first set to setBefore, then clear runs, and taken is the StopsTaken
    // count expected afterwards.
    struct Case {
        const char* what;
        bool setBefore;
        void (*clear)(KrTaskStatus&);
        uint64_t taken;
    };
    // Setting the flag true again while it is already set takes nothing, so it counts 0.
    const Case cases[] = {
        {"cleared while set", true, [](KrTaskStatus& s) { s.SetStopFlag(false); }, 1},
        {"taken while set", true, [](KrTaskStatus& s) { s.TakeStopRequest(); }, 1},
        {"cleared while clear", false, [](KrTaskStatus& s) { s.SetStopFlag(false); }, 0},
        {"taken while clear", false, [](KrTaskStatus& s) { s.TakeStopRequest(); }, 0},
        {"set again", true, [](KrTaskStatus& s) { s.SetStopFlag(true); }, 0},
    };
    for (const Case& c : cases) {
        KrTaskStatus status;
        status.SetStopFlag(c.setBefore);
        c.clear(status);
        EXPECT_EQ(status.StopsTaken(), c.taken) << c.what;
    }
}

TEST(KrTaskStatus, AddDoneAccumulatesAndWraps) {
    KrTaskStatus status;
    status.SetDone(0);
    for (int i = 0; i < 3; ++i)
        status.AddDone(4096);
    status.SetTotal(12288);
    // Three adds of 4096 make 12288, equal to the total, so progress is 1.0.
    EXPECT_DOUBLE_EQ(status.GetProgress(), 1.0);
    status.SetDone(UINT64_MAX);
    // UINT64_MAX plus 2 wraps around to 1, and 1/100 gives 0.01.
    status.AddDone(2);
    status.SetTotal(100);
    EXPECT_DOUBLE_EQ(status.GetProgress(), 0.01);  // wrapped to 1
}

// Four threads add 1 twenty thousand times each while reading progress, so done must end at 80000.
TEST(KrTaskStatus, AddDoneFromManyThreadsLosesNothing) {
    KrTaskStatus status;
    status.SetDone(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&status] {
            for (int i = 0; i < 20000; ++i) {
                status.AddDone(1);
                (void)status.GetProgress();
            }
        });
    for (std::thread& th : threads)
        th.join();
    status.SetTotal(80000);
    EXPECT_DOUBLE_EQ(status.GetProgress(), 1.0);
    status.SetTotal(160000);
    // 0.5 against 160000 confirms done is exactly 80000, not only at least the total.
    EXPECT_DOUBLE_EQ(status.GetProgress(), 0.5);
}

TEST(TaskStatusBridge, WorksOnTheOneRecord) {
    LevelFiles logs;
    // The bridge and the accessor reach the same global record.
    EXPECT_EQ(&g_TaskStatus, &KrGetTaskStatus());

    // A null status clears the text but still stamps the start time and logs an empty line.
    task_status_set_status(nullptr);
    EXPECT_EQ(g_TaskStatus.GetStatus(), "");
    EXPECT_NE(g_TaskStatus.GetStartTime(), 0u);
    task_status_set_sub_status(nullptr);
    EXPECT_EQ(g_TaskStatus.GetSubStatus(), "");
    EXPECT_EQ(logs.text(log_level_debug), "\n\n");  // two empty lines

    task_status_set_status("scan");
    task_status_set_sub_status("sub");
    EXPECT_EQ(g_TaskStatus.GetStatus(), "scan");
    EXPECT_EQ(g_TaskStatus.GetSubStatus(), "sub");

    task_status_set_total(4);
    task_status_set_done(1);
    EXPECT_EQ(g_TaskStatus.GetTotal(), 4u);
    EXPECT_DOUBLE_EQ(g_TaskStatus.GetProgress(), 0.25);

    // Any nonzero value sets the flag, and task_status_get_stop reports it as 1.
    task_status_set_stop(5);
    EXPECT_TRUE(g_TaskStatus.GetStopFlag());
    EXPECT_EQ(task_status_get_stop(), 1);
    task_status_set_stop(0);
    EXPECT_EQ(task_status_get_stop(), 0);

    // Any nonzero value, even -1, makes the task interruptible.
    task_status_set_interruptible(-1);
    EXPECT_TRUE(g_TaskStatus.IsInterruptible());
    task_status_set_status("next");  // a new step clears it
    EXPECT_FALSE(g_TaskStatus.IsInterruptible());
    task_status_set_interruptible(1);
    task_status_set_interruptible(0);
    EXPECT_FALSE(g_TaskStatus.IsInterruptible());
}
