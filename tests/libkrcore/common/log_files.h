// Helpers for the tests of this folder: the logger is one per process, so each
// test points the levels it checks at fresh files of its own.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "libkrcore/common/logger.h"
#include "support/test_support.h"

namespace krtest {

inline std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Six fresh files, one per level, named after the level as the GUI names them.
class LevelFiles {
public:
    LevelFiles() {
        for (int i = 0; i < 6; ++i)
            logger::get_instance().add_log_file(path(1u << i), 1u << i, logger::Truncate, true);
    }
    std::string path(unsigned level) const {
        switch (level) {
        case log_level_trace: return mDir.file("trace.log");
        case log_level_debug: return mDir.file("debug.log");
        case log_level_info: return mDir.file("info.log");
        case log_level_warning: return mDir.file("warning.log");
        case log_level_error: return mDir.file("error.log");
        default: return mDir.file("fatal.log");
        }
    }
    std::string text(unsigned level) const { return ReadText(path(level)); }
    // Every file's text, trace first: one string per level.
    std::string all() const {
        std::string joined;
        for (int i = 0; i < 6; ++i)
            joined += "[" + text(1u << i) + "]";
        return joined;
    }

private:
    TempDir mDir;
};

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
