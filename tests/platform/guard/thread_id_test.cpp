// Thread ids as the kernel numbers them.
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(ThreadId, KernelIdsPerThread)
{
    // The main thread's id is the process id; a second thread has its own.
    EXPECT_EQ(KrThreadId(), uint32_t(getpid()));
    EXPECT_EQ(KrThreadId(), KrThreadId());
    uint32_t other = 0;
    long kernel = 0;
    std::thread t([&] {
        other = KrThreadId();
        kernel = syscall(SYS_gettid);
    });
    t.join();
    EXPECT_EQ(other, uint32_t(kernel));
    EXPECT_NE(other, KrThreadId());
}

}  // namespace
