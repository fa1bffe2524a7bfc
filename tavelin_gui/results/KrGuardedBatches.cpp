/*
 * Runs step over the indices 0 to n-1 inside KrGuarded in batches, calling turn before a batch
 * whenever turnDue reports one due. A batch ends at a due turn, a false step or the end; it
 * returns false only when the guard reports a failure.
 */
#include "KrGuardedBatches.h"

#include <cstdint>

#include "platform/seh_guard.h"

bool KrRunGuardedBatches(int n, const std::function<bool(int)>& step, const std::function<bool()>& turnDue,
                         const std::function<void(int)>& turn) {
    int next = 0;
    bool due = n > 0 && turnDue();
    while (next < n) {
        if (due)
            turn(next);
        const int first = next;
        // Written inside the guard and read after a jump out of it.
        volatile int reached = first;
        volatile bool dueAgain = false;
        volatile bool ended = false;
        const bool finished = KrGuarded(
            [&] {
                for (int i = first; i < n; ++i) {
                    // The first index of a batch is never checked, so each batch takes at least
                    // one step and the loop always moves on.
                    if (i > first && turnDue()) {
                        dueAgain = true;
                        return;
                    }
                    if (!step(i)) {
                        ended = true;
                        return;
                    }
                    reached = i + 1;
                }
            },
            [](uint32_t, uint32_t) {});
        if (!finished)
            return false;
        if (ended)
            return true;
        // Resumes at the first index not yet stepped: turnDue true at i = 5 leaves reached 5, and
        // the next batch begins with turn(5).
        next = reached;
        due = dueAgain;
    }
    return true;
}
