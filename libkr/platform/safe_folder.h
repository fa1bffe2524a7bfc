// Folders no other user controls. The program may run as root with a user's
// environment (sudo -E): a folder named there can lie in, or be reached
// through, something that user may rename or re-point. The program's own
// folders and files (the scratch folder, the instance lock) are only made in
// a base checked here, and reached through the descriptor the check opened.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace krplat {

// An open descriptor, closed with the object.
class FolderFd {
public:
    explicit FolderFd(int fd = -1) : mFd(fd) {}
    ~FolderFd();
    FolderFd(FolderFd&& other) noexcept : mFd(other.Release()) {}
    FolderFd& operator=(FolderFd&& other) noexcept;
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int Get() const { return mFd; }
    bool IsOpen() const { return mFd >= 0; }
    int Release();

private:
    int mFd;
};

// Opens the folder at the absolute path base (O_PATH, closed on exec) when no
// one but the effective user and root can change what the path leads to:
// every folder on the way, "/" and base included, is a real folder (a link
// anywhere is refused), owned by the effective user or root, that others may
// not write to unless it is sticky. "." and empty names are skipped, ".." is
// refused. canonical, when given, receives the path as walked ("/tmp/x" for
// "/tmp//x/"); st the base's own status. Not open, with errno set, otherwise:
// EPERM for a folder others control, EINVAL for a relative path or "..".
FolderFd open_safe_folder(const std::string& base, std::string* canonical = nullptr, struct stat* st = nullptr);

// Opens the entry name of the folder dir (O_RDONLY | O_DIRECTORY, closed on
// exec, never through a link) when it is a folder of the effective user's
// that nobody else may enter (no group or other permission bits). st, when
// given, receives its status. Not open, with errno set (EPERM when it is not
// this user's alone), otherwise.
FolderFd open_private_folder(int dir, const char* name, struct stat* st = nullptr);

// The bases the program may keep its own folders in, in order of preference:
// $XDG_RUNTIME_DIR, $TMPDIR, /tmp, the variables only when set to an absolute
// path. Each still has to pass open_safe_folder.
std::vector<std::string> own_folder_bases();

}  // namespace krplat
