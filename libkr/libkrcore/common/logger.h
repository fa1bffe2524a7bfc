// The engine's log manager: six levels, each routed to at most one sink (file).
// Lines are written whole under the sink's mutex and flushed at once.
#pragma once

#include <atomic>
#include <memory>
#include <boost/thread/mutex.hpp>
#include <string>
#include <vector>
#include <fstream>

enum log_level : unsigned {
    log_level_trace = 1,
    log_level_debug = 2,
    log_level_info = 4,
    log_level_warning = 8,
    log_level_error = 16,
    log_level_fatal = 32,
    log_level_all = 63,
};

class log_sink;

class logger {
public:
    // Backup is refused; Append keeps what the file holds (a second start
    // must not wipe the logs of the one that runs); the others truncate it.
    enum log_mode { Truncate = 0, Overwrite = 1, Backup = 2, Append = 3 };

    // The one logger of the process, built on first use (safe from static init).
    static logger& get_instance();

    // Opens a new sink on path and makes it the sink of every level bit in mask.
    // Throws marel::common::mr_exception* (caller deletes) when the open fails or
    // mode is Backup; then no level changes.
    void add_log_file(const std::string& path, unsigned level_mask, log_mode mode, bool autoflush);

    void write(int level, const std::string& message);
    void write(int level, const std::string& file, const std::string& function, int line,
               const std::string& message);

    void flush_all();
    void close_all();

    ~logger();

private:
    logger();
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;
    log_sink* sink_for(int level) const;

    std::vector<log_sink*> mSinks;     // owned, creation order
    boost::mutex mListMutex;           // guards mSinks
    // trace .. fatal; atomic so a sink added while another thread logs is seen whole
    std::atomic<log_sink*> mLevelSinks[6] = {};
};

class log_sink {
public:
    log_sink();
    void open(const std::string& path, logger::log_mode mode, bool autoflush);
    void write(const std::string& message);
    void write(const std::string& file, const std::string& function, int line,
               const std::string& message);
    // The message alone: no line end, no flush.
    void write_raw(const std::string& message);
    // a, blank, b, blank, c, tab, d and the line end.
    void write(const std::string& a, const std::string& b, const std::string& c,
               const std::string& d);
    void flush();
    void close();

private:
    void end_line();

    boost::mutex mMutex;
    std::unique_ptr<std::ofstream> mStream;
    bool mAutoflush = true;
};

void log_trace(const std::string& message);
void log_debug(const std::string& message);
void log_info(const std::string& message);
void log_warning(const std::string& message);
void log_error(const std::string& message);
void log_fatal(const std::string& message);
void log_trace(const std::string& file, const std::string& function, int line, const std::string& message);
void log_debug(const std::string& file, const std::string& function, int line, const std::string& message);
void log_info(const std::string& file, const std::string& function, int line, const std::string& message);
void log_warning(const std::string& file, const std::string& function, int line, const std::string& message);
void log_error(const std::string& file, const std::string& function, int line, const std::string& message);
void log_fatal(const std::string& file, const std::string& function, int line, const std::string& message);
