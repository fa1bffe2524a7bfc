#include "platform/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/safe_folder.h"

namespace krplat {

namespace {

// Only our own files lie in the folder; a deeper tree is not ours to walk.
const int kMaxRemoveDepth = 8;
// Names tried before giving up; a clash of six random characters is rare.
const int kNameTries = 100;

struct Scratch {
    std::mutex lock;
    std::string path;  // empty until made
    std::string base;  // the checked base it was made in, as walked
    std::string name;  // its name in base
    dev_t device = 0;
    ino_t inode = 0;
    pid_t maker = 0;
    bool exitHook = false;
};

Scratch& state() {
    static Scratch scratch;
    return scratch;
}

// The folder made, reached again through its base (opened anew with
// open_safe_folder): the same folder, this user's, closed to everyone else. A
// name taken over by another folder does not count. Not open when it is gone.
FolderFd open_ours(const Scratch& s, const FolderFd& base) {
    if (s.path.empty() || !base.IsOpen())
        return FolderFd();
    struct stat st;
    FolderFd fd = open_private_folder(base.Get(), s.name.c_str(), &st);
    if (fd.IsOpen() && (st.st_dev != s.device || st.st_ino != s.inode))
        return FolderFd();
    return fd;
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
    const FolderFd base = open_safe_folder(s.base);
    FolderFd fd = open_ours(s, base);
    if (fd.IsOpen() && empty_folder(fd.Release(), kMaxRemoveDepth))
        ::unlinkat(base.Get(), s.name.c_str(), AT_REMOVEDIR);
    s.path.clear();
}

// A new folder of a random name in base (at basePath), made and opened
// through the base's descriptor: there is no mkdtempat. False with errno set.
bool make_in(Scratch& s, const FolderFd& base, const std::string& basePath) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string name = "tavelin-";
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick(random)];
        if (::mkdirat(base.Get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st;
        if (!open_private_folder(base.Get(), name.c_str(), &st).IsOpen())
            return false;
        s.base = basePath;
        s.name = name;
        s.path = (basePath == "/" ? std::string() : basePath) + "/" + name;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.maker = ::getpid();
        return true;
    }
    errno = EEXIST;
    return false;
}

// Makes a new folder in the first base that passes open_safe_folder and takes
// it; false with errno set. A user's runtime folder does not pass for root
// run with sudo -E, nor one reached through their folder or link.
bool make_folder(Scratch& s) {
    int error = ENOENT;
    for (const std::string& place : own_folder_bases()) {
        std::string basePath;
        const FolderFd base = open_safe_folder(place, &basePath);
        if (base.IsOpen() && make_in(s, base, basePath))
            return true;
        error = errno;
    }
    errno = error;
    return false;
}

}  // namespace

std::string scratch_dir() {
    Scratch& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (open_ours(s, open_safe_folder(s.base)).IsOpen())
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
