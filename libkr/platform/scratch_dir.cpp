#include "platform/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krplat {

namespace {

// Only our own files lie in the folder; a deeper tree is not ours to walk.
const int kMaxRemoveDepth = 8;

struct Scratch {
    std::mutex lock;
    std::string path;  // empty until made
    dev_t device = 0;
    ino_t inode = 0;
    pid_t maker = 0;
    bool exitHook = false;
};

Scratch& state() {
    static Scratch scratch;
    return scratch;
}

// The folder made is still there: the same folder, this user's, closed to
// everyone else. A name taken over by another folder does not count.
bool still_ours(const Scratch& s, const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_dev == s.device && st.st_ino == s.inode && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool still_ours(const Scratch& s) {
    struct stat st;
    return !s.path.empty() && ::lstat(s.path.c_str(), &st) == 0 && still_ours(s, st);
}

// Empties the open folder fd (taken over); links are removed, never followed.
bool empty_folder(int fd, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    // Names first: removing while reading may skip entries.
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    bool ok = true;
    for (const std::string& name : names) {
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR || depth == 0) {
            ok = false;
            continue;
        }
        const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 || !empty_folder(sub, depth - 1) || ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ok;
}

void remove_at_exit() {
    Scratch& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A forked child that exits leaves its parent's folder alone.
    if (s.path.empty() || s.maker != ::getpid())
        return;
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return;
    if (::fstat(fd, &st) != 0 || !still_ours(s, st)) {
        ::close(fd);
        return;
    }
    if (empty_folder(fd, kMaxRemoveDepth))
        ::rmdir(s.path.c_str());
    s.path.clear();
}

// A base in which nobody else can move our folder away and put a link in its
// place: its owner is us or root, and others may not write to it unless it is
// sticky. A user's runtime folder is not that for root run with sudo -E.
bool safe_base(const std::string& base) {
    struct stat st;
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Makes a new folder in the first place that takes it; false with errno set.
bool make_folder(Scratch& s) {
    const char* const places[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
    int error = ENOENT;
    for (const char* place : places) {
        if (place == nullptr || place[0] != '/')
            continue;
        std::string base(place);
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        if (!safe_base(base)) {
            error = EPERM;
            continue;
        }
        std::string path = (base == "/" ? std::string() : base) + "/tavelin-XXXXXX";
        struct stat st;
        if (::mkdtemp(&path[0]) == nullptr || ::lstat(path.c_str(), &st) != 0) {
            error = errno;
            continue;
        }
        s.path = path;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.maker = ::getpid();
        return true;
    }
    errno = error;
    return false;
}

}  // namespace

std::string scratch_dir() {
    Scratch& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (still_ours(s))
        return s.path;
    // Gone (a cleaner of old temporary files, say): a new one. What another
    // process may have put under the old name is not ours to remove.
    s.path.clear();
    if (!make_folder(s))
        return std::string();
    // Registered after the state was built, so it runs before the state goes.
    if (!s.exitHook && std::atexit(remove_at_exit) == 0)
        s.exitHook = true;
    return s.path;
}

}  // namespace krplat
