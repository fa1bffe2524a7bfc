// Helpers for the tests of this folder: the per-level log files
// (support/test_logs.h) and the death-test style.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/test_logs.h"
#include "support/test_support.h"

namespace krtest {

// Sets gtest's death-test style for one test and puts the old one back.
// "threadsafe" re-runs the test in a new process, so the child starts with the
// process state of a fresh program (no sinks, start masks); "fast" forks and the
// child shares the parent's temp folders.
class DeathTestStyle {
public:
    explicit DeathTestStyle(const char* style) : mSaved(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, style);
    }
    ~DeathTestStyle() { GTEST_FLAG_SET(death_test_style, mSaved); }

private:
    std::string mSaved;
};

}  // namespace krtest
