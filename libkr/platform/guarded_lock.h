// Locks that the fault guard gives back. The guard jumps out of faulting work
// without unwinding, so a scoped lock's destructor never runs and its mutex
// would stay taken for good (every later user of it hangs). A lock taken
// through KrGuardedLock is noted on a small per-thread list instead; when the
// guard recovers a fault it releases, newest first, every lock its thread took
// inside the guarded work (KrGuardedLocksReleaseAbove).
//
// Only the thread's own list is touched, and only outside the signal handler
// (after the jump), so the mutex is unlocked by its owner in normal context.
// Locks past kKrGuardedLockSlots nested on one thread are still taken and
// released normally but cannot be given back after a fault.
#pragma once

#include <cstddef>

constexpr size_t kKrGuardedLockSlots = 32;

// Notes a lock just taken by this thread; unlock(object) gives it back.
void KrGuardedLockPush(void* object, void (*unlock)(void*));
// Forgets the newest lock of this thread, just before its owner unlocks it.
void KrGuardedLockPop();
// Locks of this thread noted now (the guard keeps it on entry).
size_t KrGuardedLockDepth();
// Releases, newest first, the locks noted after depth was taken.
void KrGuardedLocksReleaseAbove(size_t depth);

// A scoped lock of any mutex with lock()/unlock() that the guard can give back.
template <class Mutex>
class KrGuardedLock {
public:
    explicit KrGuardedLock(Mutex& mutex) : mMutex(mutex)
    {
        mMutex.lock();
        KrGuardedLockPush(&mMutex, &Unlock);
    }
    ~KrGuardedLock()
    {
        KrGuardedLockPop();
        mMutex.unlock();
    }
    KrGuardedLock(const KrGuardedLock&) = delete;
    KrGuardedLock& operator=(const KrGuardedLock&) = delete;

private:
    static void Unlock(void* mutex) { static_cast<Mutex*>(mutex)->unlock(); }

    Mutex& mMutex;
};
