#include "platform/guarded_lock.h"

namespace {

struct HeldLock {
    void* object;
    void (*unlock)(void*);
};

// Plain thread-locals: no dynamic initialisation, no destructor.
thread_local HeldLock t_held[kKrGuardedLockSlots];
// May exceed the slots; the excess is counted, not noted.
thread_local size_t t_depth = 0;

}  // namespace

void KrGuardedLockPush(void* object, void (*unlock)(void*))
{
    if (t_depth < kKrGuardedLockSlots)
        t_held[t_depth] = HeldLock{object, unlock};
    ++t_depth;
}

void KrGuardedLockPop()
{
    if (t_depth > 0)
        --t_depth;
}

size_t KrGuardedLockDepth()
{
    return t_depth;
}

void KrGuardedLocksReleaseAbove(size_t depth)
{
    while (t_depth > depth) {
        --t_depth;
        if (t_depth < kKrGuardedLockSlots && t_held[t_depth].unlock)
            t_held[t_depth].unlock(t_held[t_depth].object);
    }
}
