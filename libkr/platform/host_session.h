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

// The lock file's name for name: "tavelin-<uid>-<hash of name>.lock". The name
// is hashed because an edition title may hold any character, "/" too.
std::string instance_lock_name(const std::string& name);

// Takes the exclusive lock of name for the life of the process: false only
// when it is held already (another instance of this user's runs).
//
// The lock lies in a folder no other user can write to, so nothing planted
// there can refuse a start, and nothing is ever made in another user's folder
// (the file stays after exit, as removing a lock file would race a new start).
// The places, in order: $XDG_RUNTIME_DIR, $TMPDIR, /tmp, the home folder of
// the user database's entry for the effective user (never $HOME, which sudo -E
// keeps). A place must pass open_safe_folder (no link and no folder on the way
// that anyone but this user or root can change). One of this user's, closed to
// others, holds the lock file itself; any other (a sticky folder such as /tmp)
// holds it in this user's private folder "tavelin-locks-<uid>", made 0700 when
// missing. A place is passed over when it fails that, when the private
// folder's name is taken by anything else (what another user planted), when
// the lock file's name holds anything but a regular file of this user's, or
// when the file takes no lock; the file is opened without following a link
// and created with mode 0600. Its descriptor stays open (closed on exec),
// so the lock ends with the process. True when no place can hold a lock: a
// start is not refused for want of one.
bool acquire_instance_lock(const std::string& name);

}  // namespace krplat
