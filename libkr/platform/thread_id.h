// Numeric id of the calling thread, as the log lines print it.
#pragma once

#include <cstdint>

// The kernel's id of the calling thread (gettid); the main thread's equals
// the process id. Unique among the live threads of the system.
uint32_t KrThreadId();
