#include "libkrcore/common/ntfs3g.h"

#include <mutex>

namespace {
std::once_flag g_quietOnce;
}

extern "C" void kr_ntfs_quiet_log(void) {
    // Once only: a later caller that wants the library's messages (the NTFS
    // used-space map sets its standard-error handler) must not be undone.
    std::call_once(g_quietOnce, [] { ntfs_log_set_handler(ntfs_log_handler_null); });
}

namespace {
// Quiet from the start whenever the NTFS code is linked in, so the first
// conversion cannot override a handler chosen in the meantime.
struct QuietAtStart {
    QuietAtStart() { kr_ntfs_quiet_log(); }
} g_quietAtStart;
}  // namespace
