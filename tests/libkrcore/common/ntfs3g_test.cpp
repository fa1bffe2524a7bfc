#include "libkrcore/common/ntfs3g.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The wrapper drops the library's min/max macros: std::min/std::max compile.
static_assert(sizeof(ntfschar) == 2, "UTF-16 code unit");

TEST(Ntfs3gLog, LibraryMessagesGoNowhereUntilAPartAsksForThem) {
    EXPECT_EQ(std::min(2, 3) + std::max(2, 3), 5);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ntfs_log_error("quiet %d\n", 1);
    ntfs_log_critical("quiet %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A handler chosen on purpose later is not undone by another quiet call.
    ntfs_log_set_handler(ntfs_log_handler_stderr);
    kr_ntfs_quiet_log();
    testing::internal::CaptureStderr();
    ntfs_log_error("loud\n");
    std::string loud = testing::internal::GetCapturedStderr();
    ntfs_log_set_handler(ntfs_log_handler_null);
    EXPECT_NE(loud.find("loud"), std::string::npos) << loud;
}
