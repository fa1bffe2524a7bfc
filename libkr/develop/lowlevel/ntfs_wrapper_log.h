// The two log channels of the NTFS wrapper: the engine's log (debug and error
// level, messages written as their literal texts) and the NTFS library's own
// log, under the wrapper routine's name (null handler unless someone sets one).
#pragma once

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "libkrcore/common/logger.h"

#define KRNTFS_LIB_LOG(function, level, ...) \
    ntfs_log_redirect(function, __FILE__, __LINE__, level, nullptr, __VA_ARGS__)

namespace krntfs {

inline void EngineDebug(const char* text) { log_debug(text); }
inline void EngineError(const char* text) { log_error(text); }

// Keeps errno across clean-up calls.
class ErrnoKeeper {
public:
    ErrnoKeeper() : mErr(errno) {}
    ~ErrnoKeeper() { errno = mErr; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int mErr;
};

// A library object released at scope end (null allowed).
template <typename T, void (*Release)(T*)>
class NtfsHandle {
public:
    explicit NtfsHandle(T* object) : mObject(object) {}
    ~NtfsHandle() {
        if (mObject) Release(mObject);
    }
    NtfsHandle(const NtfsHandle&) = delete;
    NtfsHandle& operator=(const NtfsHandle&) = delete;
    T* get() const { return mObject; }

private:
    T* mObject;
};
typedef NtfsHandle<ntfs_attr, ntfs_attr_close> AttrHandle;
typedef NtfsHandle<ntfs_attr_search_ctx, ntfs_attr_put_search_ctx> SearchCtxHandle;

}  // namespace krntfs
