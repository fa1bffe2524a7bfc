// Long GUI-thread work under the fault guard, cut into batches so that the
// event loop runs between them and never inside the guard: a jump out of the
// guard across the event dispatcher would skip its bookkeeping.
#pragma once

#include <functional>

// Runs step(0) .. step(n - 1) in order, each batch under one guard. Before
// each step, turnDue() says whether the events are to run first; turn(i)
// then runs them, outside the guard, before step(i). step answers false to
// end the work there. Returns false when a fault ended a batch, true when
// every step ran or one ended the work.
bool KrRunGuardedBatches(int n, const std::function<bool(int)>& step, const std::function<bool()>& turnDue,
                         const std::function<void(int)>& turn);
