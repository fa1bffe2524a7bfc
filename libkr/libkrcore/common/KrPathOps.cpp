/*
 * Wraps three Boost.Filesystem calls, catching their filesystem_error and reporting it with the
 * path as an error to both console and log. Each call then returns a boolean instead of throwing;
 * exceptions of other types still reach the caller.
 */
#include "libkrcore/common/KrPathOps.h"

#include <boost/filesystem.hpp>

#include "libkrcore/common/KrError.h"

namespace fs = boost::filesystem;

namespace {

void report(const fs::filesystem_error& e, const std::string& path) {
    KrError::ReportError(std::string(e.what()) + "  名称:" + path, true, true, 0);
}

}  // namespace

bool CreateDirectories(const std::string& path) { return CreateDirectories(path, nullptr); }

bool CreateDirectories(const std::string& path, std::string* reason) {
    try {
        fs::create_directories(fs::path(path));
        return true;
    } catch (const fs::filesystem_error& e) {
        report(e, path);
        if (reason)
            *reason = e.code().message();
        // A failure that still leaves the path in place counts as success, even though the error
        // has already been reported. Here *reason is set but stays unread by the caller.
        return PathExists(path);
    }
}

bool PathExists(const std::string& path) {
    try {
        return fs::exists(fs::path(path));
    } catch (const fs::filesystem_error& e) {
        report(e, path);
        return false;
    }
}

bool RemovePath(const std::string& path) {
    try {
        fs::remove_all(fs::path(path));
        return true;
    } catch (const fs::filesystem_error& e) {
        report(e, path);
        return false;
    }
}
