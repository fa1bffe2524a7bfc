// The program's own scratch folder: work files (the Office preview's copy of
// a document) live in a private folder made for this run, never at a fixed
// name in a folder the user owns, where they could replace the user's files.
#pragma once

#include <string>

namespace krplat {

// The scratch folder's path, made on first use with mkdtemp ("tavelin-XXXXXX",
// mode 0700) in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp: the first of them
// that is set to an absolute path, is a folder owned by this user or root that
// others cannot write to unless it is sticky, and takes the folder. A folder
// that vanished while the program runs, or that is no longer the one made
// (another folder of that name, not this user's alone), is replaced by a new
// one. Empty, with errno set, when none can be made.
//
// Callable from any thread. The process that made the folder removes it, with
// whatever is inside, when it exits normally (exit or a return from main).
std::string scratch_dir();

}  // namespace krplat
