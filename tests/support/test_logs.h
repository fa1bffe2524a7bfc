// The logger is one per process: a test points the levels it reads at fresh
// files of its own, which go with the object.
#pragma once

#include <initializer_list>
#include <string>

#include "libkrcore/common/logger.h"
#include "support/test_support.h"

namespace krtest {

// One fresh file per mask given (a level, or several OR-ed together).
class LogFiles {
public:
    explicit LogFiles(std::initializer_list<unsigned> masks) {
        for (unsigned mask : masks) logger::get_instance().add_log_file(path(mask), mask, logger::Truncate, true);
    }
    // Named after the level as the GUI names its files.
    std::string path(unsigned mask) const {
        switch (mask) {
        case log_level_trace: return mDir.file("trace.log");
        case log_level_debug: return mDir.file("debug.log");
        case log_level_info: return mDir.file("info.log");
        case log_level_warning: return mDir.file("warning.log");
        case log_level_error: return mDir.file("error.log");
        case log_level_fatal: return mDir.file("fatal.log");
        case log_level_all: return mDir.file("all.log");
        default: return mDir.file(std::to_string(mask) + ".log");
        }
    }
    std::string text(unsigned mask) const { return ReadText(path(mask)); }

private:
    TempDir mDir;
};

// Six files, one per level.
class LevelFiles : public LogFiles {
public:
    LevelFiles()
        : LogFiles({log_level_trace, log_level_debug, log_level_info, log_level_warning, log_level_error,
                    log_level_fatal}) {}
    // Every file's text, trace first: one "[...]" per level.
    std::string all() const {
        std::string joined;
        for (int i = 0; i < 6; ++i) joined += "[" + text(1u << i) + "]";
        return joined;
    }
};

// Every level into one file.
class LogCapture : public LogFiles {
public:
    LogCapture() : LogFiles({log_level_all}) {}
    std::string Text() const { return text(log_level_all); }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
};

}  // namespace krtest
