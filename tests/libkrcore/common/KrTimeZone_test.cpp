#include "libkrcore/common/KrTimeZone.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

// The offset date(1) gives for utc with TZ unset (the machine's zone file),
// in seconds; false when date cannot tell.
bool MachineOffset(int64_t utc, int* offset) {
    const std::string command = "env -u TZ date -d @" + std::to_string(utc) + " +%z";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char text[16] = {0};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    ::pclose(pipe);
    int hhmm = 0;
    if (!read || std::sscanf(text + 1, "%4d", &hhmm) != 1 || (text[0] != '+' && text[0] != '-'))
        return false;
    *offset = (text[0] == '-' ? -1 : 1) * (hhmm / 100 * 3600 + hhmm % 100 * 60);
    return true;
}

}  // namespace

TEST(KrTimeZone, DisplayZoneIsTheLocalZoneAtThatTime) {
    const int64_t winter = 1578000000;  // 2020-01-02 21:20 UTC
    const int64_t summer = 1593600000;  // 2020-07-01 10:40 UTC
    int machine = 0;
    ASSERT_TRUE(MachineOffset(summer, &machine));
    struct {
        const char* zone;  // null: TZ unset
        int64_t utc;
        int offset;
    } rows[] = {
        {"UTC0", summer, 0},
        {"CST-8", winter, 28800},
        {"CST-8", summer, 28800},
        {"EST5EDT,M3.2.0,M11.1.0", winter, -18000},
        {"EST5EDT,M3.2.0,M11.1.0", summer, -14400},
        {"IST-5:30", 0, 19800},
        // Each change is seen, back to the machine's own zone too.
        {nullptr, summer, machine},
        {"IST-5:30", 0, 19800},
        {nullptr, summer, machine},
    };
    for (const auto& row : rows) {
        krtest::ScopedEnv zone("TZ", row.zone);
        const char* shown = row.zone ? row.zone : "(unset)";
        EXPECT_EQ(row.offset, g_TimeZone.GetOffsetSeconds(row.utc)) << shown << " " << row.utc;
        EXPECT_EQ(row.offset, KrTimeZone().GetOffsetSeconds(row.utc)) << shown;
        // Asked again with nothing changed: the same answer.
        EXPECT_EQ(row.offset, g_TimeZone.GetOffsetSeconds(row.utc)) << shown;
    }
}
