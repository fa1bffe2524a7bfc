#include "libkrcore/common/KrTimeZone.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

TEST(KrTimeZone, DisplayZoneIsTheLocalZoneAtThatTime) {
    const int64_t winter = 1578000000;  // 2020-01-02 21:20 UTC
    const int64_t summer = 1593600000;  // 2020-07-01 10:40 UTC
    struct {
        const char* zone;
        int64_t utc;
        int offset;
    } rows[] = {
        {"UTC0", summer, 0},
        {"CST-8", winter, 28800},
        {"CST-8", summer, 28800},
        {"EST5EDT,M3.2.0,M11.1.0", winter, -18000},
        {"EST5EDT,M3.2.0,M11.1.0", summer, -14400},
        {"IST-5:30", 0, 19800},
    };
    for (const auto& row : rows) {
        krtest::ScopedEnv zone("TZ", row.zone);
        EXPECT_EQ(row.offset, g_TimeZone.GetOffsetSeconds(row.utc)) << row.zone << " " << row.utc;
        EXPECT_EQ(row.offset, KrTimeZone().GetOffsetSeconds(row.utc)) << row.zone;
    }
}
