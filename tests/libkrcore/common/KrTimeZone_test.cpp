#include "libkrcore/common/KrTimeZone.h"

#include <gtest/gtest.h>

TEST(KrTimeZone, DisplayZoneIsEightHoursAheadOfUtc) {
    EXPECT_EQ(g_TimeZone.GetOffsetSeconds(), 28800);
    EXPECT_EQ(KrTimeZone().GetOffsetSeconds(), 28800);
}
