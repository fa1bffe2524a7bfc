#include "platform/host_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/device.h"
#include "platform/disk_map.h"
#include "platform/safe_folder.h"

namespace krplat {

namespace {

// FNV-1a, 64 bits: a file name per application name, not a secret.
std::string name_hash(const std::string& text) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// The effective user's home folder from the user database: $HOME is not
// asked, since sudo -E keeps the user's. Empty when there is none.
std::string home_folder() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::string();
    return found->pw_dir;
}

// The folder a lock goes in for base: base itself when it passes
// open_safe_folder and is this user's and closed to others; else, when it
// passes (a shared sticky folder such as /tmp), this user's private folder
// "tavelin-locks-<uid>" in it, made when missing. Not open when base does not
// pass or that name is taken by anything but a private folder of this user's,
// so nothing is made in another user's folder and no one else can plant a name
// where the lock lies.
FolderFd lock_folder(const std::string& base) {
    struct stat st;
    FolderFd dir = open_safe_folder(base, nullptr, &st);
    if (!dir.IsOpen() || (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0))
        return dir;
    const std::string name = "tavelin-locks-" + std::to_string(::geteuid());
    if (::mkdirat(dir.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return FolderFd();
    return open_private_folder(dir.Get(), name.c_str());
}

}  // namespace

bool can_read_mapped_disks() {
    if (::geteuid() == 0) return true;
    const DiskMap map = load_disk_map();
    for (size_t i = 0; i < map.disks.size() && i < kMaxPhysicalDrives; ++i) {
        const std::string name = "\\\\.\\PhysicalDrive" + std::to_string(i);
        kr_device* dev = device_open(name.c_str(), false);
        if (dev != nullptr) {
            device_close(dev);
            continue;
        }
        const int error = last_error();
        if (error == EACCES || error == EPERM) return false;
    }
    return true;
}

std::string instance_lock_name(const std::string& name) {
    // The user id keeps users apart should two ever share a folder.
    return "tavelin-" + std::to_string(::geteuid()) + "-" + name_hash(name) + ".lock";
}

bool acquire_instance_lock(const std::string& name) {
    const std::string file = instance_lock_name(name);
    std::vector<std::string> bases = own_folder_bases();
    const std::string home = home_folder();
    if (!home.empty())
        bases.push_back(home);
    for (const std::string& base : bases) {
        const FolderFd dir = lock_folder(base);
        if (!dir.IsOpen())
            continue;
        FolderFd fd(::openat(dir.Get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st;
        // A link, a folder or a file not ours under the name (only this user
        // or root could have put it there) is no lock of ours: the next place.
        if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            // Kept open on purpose: the lock lives as long as the process.
            fd.Release();
            return true;
        }
        if (errno == EWOULDBLOCK)
            return false;
    }
    // No place holds a lock: the start goes on, as a lock is no reason to stop.
    return true;
}

}  // namespace krplat
