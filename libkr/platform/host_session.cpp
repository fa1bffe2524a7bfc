#include "platform/host_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/disk_map.h"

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

std::string instance_lock_path(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = (runtime != nullptr && runtime[0] == '/') ? runtime : "/tmp";
    // /tmp is shared: the user id keeps one user's lock from blocking another's.
    return dir + "/tavelin-" + std::to_string(::geteuid()) + "-" + name_hash(name) + ".lock";
}

bool acquire_instance_lock(const std::string& name) {
    const std::string path = instance_lock_path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    // A file planted by someone else in a shared folder must not decide for us.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Kept open on purpose: the lock lives as long as the process.
    return true;
}

}  // namespace krplat
