// The priority the GUI's workers start at. Qt puts a thread started at
// IdlePriority into the idle-only scheduling class on Linux, and later
// priority changes keep that class: such a worker could starve on a busy
// machine. Workers meant to run "at idle priority" start here instead.
#pragma once

#include <QThread>

constexpr QThread::Priority kKrWorkerStartPriority = QThread::LowestPriority;
