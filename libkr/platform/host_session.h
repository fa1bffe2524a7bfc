// Who runs the program and how often: the administrator test and the
// one-instance-per-user lock of the GUI's start-up.
#pragma once

#include <string>

namespace krplat {

// True when the process may read every disk of the disk map: it runs as root,
// or each mapped disk opens read-only (a member of the disk group, or a map
// of image files the user can read), so recovering from an image needs no
// root. A disk that fails for a reason rights would not change (no medium, a
// missing image) does not count against the user.
bool can_read_mapped_disks();

// The lock file of name: "<dir>/tavelin-<uid>-<hash of name>.lock", dir being
// $XDG_RUNTIME_DIR, or /tmp when that is not set. The name is hashed because
// an edition title may hold any character, "/" too.
std::string instance_lock_path(const std::string& name);

// Takes the exclusive lock of name for the life of the process: true when no
// other process of this user holds it. The file is opened without following a
// link, created with mode 0600 and must be a regular file of this user; its
// descriptor stays open (closed on exec), so the lock ends with the process.
// False also when the file cannot be made or is not this user's.
bool acquire_instance_lock(const std::string& name);

}  // namespace krplat
