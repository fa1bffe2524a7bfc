#include "platform/safe_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace krplat {

namespace {

// Only the owner and root can rename, remove or replace entries of such a
// folder, our own among them: others may not write to it, or it is sticky.
bool others_cannot_change(const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

FolderFd::~FolderFd() {
    if (mFd >= 0)
        ::close(mFd);
}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0)
            ::close(mFd);
        mFd = other.Release();
    }
    return *this;
}

int FolderFd::Release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
}

FolderFd open_safe_folder(const std::string& base, std::string* canonical, struct stat* st) {
    if (base.empty() || base[0] != '/') {
        errno = EINVAL;
        return FolderFd();
    }
    std::vector<std::string> names;
    for (size_t at = 1; at <= base.size();) {
        size_t end = base.find('/', at);
        if (end == std::string::npos)
            end = base.size();
        const std::string name = base.substr(at, end - at);
        at = end + 1;
        if (name == "..") {
            errno = EINVAL;
            return FolderFd();
        }
        if (!name.empty() && name != ".")
            names.push_back(name);
    }
    // Each folder name is opened below the folder just checked, never through a
    // link, so what was checked is what the next step and the caller use.
    FolderFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string walked;
    struct stat info;
    for (size_t i = 0;; ++i) {
        if (!dir.IsOpen() || ::fstat(dir.Get(), &info) != 0)
            return FolderFd();
        if (!others_cannot_change(info)) {
            errno = EPERM;
            return FolderFd();
        }
        if (i == names.size())
            break;
        // O_PATH with O_NOFOLLOW would open a link itself; O_DIRECTORY refuses it.
        dir = FolderFd(::openat(dir.Get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        walked += "/" + names[i];
    }
    if (canonical != nullptr)
        *canonical = walked.empty() ? "/" : walked;
    if (st != nullptr)
        *st = info;
    return dir;
}

FolderFd open_private_folder(int dir, const char* name, struct stat* st) {
    FolderFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0)
        return FolderFd();
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        errno = EPERM;
        return FolderFd();
    }
    if (st != nullptr)
        *st = info;
    return fd;
}

std::vector<std::string> own_folder_bases() {
    std::vector<std::string> bases;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/')
            bases.emplace_back(value);
    }
    bases.emplace_back("/tmp");
    return bases;
}

}  // namespace krplat
