#include "libkrcore/common/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "libkrcore/common/mr_exception.h"

using marel::common::mr_exception;

namespace {

// Slot of a level bit; -1 for anything that is not exactly one of the six bits,
// so a combination such as 3 never reaches a sink.
int slot_of(int level) {
    switch (level) {
    case log_level_trace: return 0;
    case log_level_debug: return 1;
    case log_level_info: return 2;
    case log_level_warning: return 3;
    case log_level_error: return 4;
    case log_level_fatal: return 5;
    default: return -1;
    }
}

void close_logger_at_exit() { logger::get_instance().close_all(); }

}  // namespace

// ---- log_sink ----

log_sink::log_sink() = default;

void log_sink::open(const std::string& path, logger::log_mode mode, bool autoflush) {
    boost::mutex::scoped_lock lock(mMutex);
    if (mode == logger::Backup)
        throw new mr_exception(-1, "logger::log_mode::Backup has NOT support", __FILE__, "open",
                               __LINE__);
    // A link or anything but a plain file is not opened (the program may run
    // as root in a folder others can write): the name is opened without
    // following a link and checked, then the stream opens that very file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st;
    const bool plain = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    mStream.reset(new std::ofstream());
    if (plain)
        mStream->open("/proc/self/fd/" + std::to_string(fd),
                      mode == logger::Append ? std::ios::app : std::ios::out | std::ios::trunc);
    if (fd >= 0)
        ::close(fd);
    // The failed stream stays: every later write on it does nothing.
    if (!mStream->is_open())
        throw new mr_exception(-1, "open log file[" + path + "] fail!", __FILE__, "open",
                               __LINE__);
    mAutoflush = autoflush;
}

void log_sink::end_line() {
    *mStream << std::endl;
    if (mAutoflush)
        mStream->flush();
}

void log_sink::write(const std::string& message) {
    boost::mutex::scoped_lock lock(mMutex);
    if (!mStream)
        return;
    *mStream << message;
    end_line();
}

void log_sink::write(const std::string& file, const std::string& function, int line,
                     const std::string& message) {
    boost::mutex::scoped_lock lock(mMutex);
    if (!mStream)
        return;
    *mStream << file << '|' << function << ':' << line << '\t' << message;
    end_line();
}

void log_sink::write_raw(const std::string& message) {
    boost::mutex::scoped_lock lock(mMutex);
    if (!mStream)
        return;
    *mStream << message;
}

void log_sink::write(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& d) {
    boost::mutex::scoped_lock lock(mMutex);
    if (!mStream)
        return;
    *mStream << a << ' ' << b << ' ' << c << '\t' << d;
    end_line();
}

void log_sink::flush() {
    boost::mutex::scoped_lock lock(mMutex);
    if (mStream)
        mStream->flush();
}

void log_sink::close() {
    boost::mutex::scoped_lock lock(mMutex);
    if (!mStream)
        return;
    mStream->close();
    mStream.reset();
}

// ---- logger ----

logger::logger() = default;

logger::~logger() {
    close_all();
    for (log_sink* sink : mSinks)
        delete sink;
}

logger& logger::get_instance() {
    // Never destroyed: static objects of the GUI may still log while the
    // process winds down. The sinks are closed at exit instead, and a line
    // sent to a closed sink is dropped.
    static logger* instance = [] {
        logger* created = new logger();
        std::atexit(close_logger_at_exit);
        return created;
    }();
    return *instance;
}

void logger::add_log_file(const std::string& path, unsigned level_mask, log_mode mode,
                          bool autoflush) {
    log_sink* sink = new log_sink();
    {
        boost::mutex::scoped_lock lock(mListMutex);
        mSinks.push_back(sink);
    }
    // A throw leaves the sink owned but serving no level.
    sink->open(path, mode, autoflush);
    for (int slot = 0; slot < 6; ++slot) {
        if (level_mask & (1u << slot))
            mLevelSinks[slot].store(sink);
    }
}

log_sink* logger::sink_for(int level) const {
    int slot = slot_of(level);
    return slot < 0 ? nullptr : mLevelSinks[slot].load();
}

void logger::write(int level, const std::string& message) {
    if (log_sink* sink = sink_for(level))
        sink->write(message);
}

void logger::write(int level, const std::string& file, const std::string& function, int line,
                   const std::string& message) {
    if (log_sink* sink = sink_for(level))
        sink->write(file, function, line, message);
}

void logger::flush_all() {
    boost::mutex::scoped_lock lock(mListMutex);
    for (log_sink* sink : mSinks)
        sink->flush();
}

void logger::close_all() {
    boost::mutex::scoped_lock lock(mListMutex);
    for (log_sink* sink : mSinks)
        sink->close();
}

// ---- level functions ----

void log_trace(const std::string& message) { logger::get_instance().write(log_level_trace, message); }
void log_debug(const std::string& message) { logger::get_instance().write(log_level_debug, message); }
void log_info(const std::string& message) { logger::get_instance().write(log_level_info, message); }
void log_warning(const std::string& message) { logger::get_instance().write(log_level_warning, message); }
void log_error(const std::string& message) { logger::get_instance().write(log_level_error, message); }
void log_fatal(const std::string& message) { logger::get_instance().write(log_level_fatal, message); }

void log_trace(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_trace, file, function, line, message);
}
void log_debug(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_debug, file, function, line, message);
}
void log_info(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_info, file, function, line, message);
}
void log_warning(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_warning, file, function, line, message);
}
void log_error(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_error, file, function, line, message);
}
void log_fatal(const std::string& file, const std::string& function, int line, const std::string& message) {
    logger::get_instance().write(log_level_fatal, file, function, line, message);
}

// The engine's own static initialisation builds the logger once.
namespace {
const logger& g_loggerAtStart = logger::get_instance();
}
