// The program's own scratch folder: work files (the Office preview's copy of
// a document) live in a private folder made for this run, never at a fixed
// name in a folder the user owns, where they could replace the user's files.
#pragma once

#include <string>

namespace krplat {

// The scratch folder's path, made on first use ("tavelin-" and six random
// characters, mode 0700) in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp: the
// first of them that is set to an absolute path, passes open_safe_folder (no
// link and no folder on the way that anyone but this user or root can change)
// and takes the folder. It is made and checked through the descriptor that
// check opened; as no one but this user or root can change the path after,
// callers may use the path itself. A folder that
// vanished while the program runs, or that is no longer the one made (another
// folder of that name, not this user's alone), is replaced by a new one.
// Empty, with errno set, when none can be made.
//
// Callable from any thread. The process that made the folder removes it, with
// whatever is inside, when it exits normally (exit or a return from main).
std::string scratch_dir();

}  // namespace krplat
