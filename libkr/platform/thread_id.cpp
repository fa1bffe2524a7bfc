#include "platform/thread_id.h"

#include <unistd.h>

uint32_t KrThreadId()
{
    // Kernel thread ids are positive and fit pid_t, so the cast keeps them.
    return static_cast<uint32_t>(gettid());
}
