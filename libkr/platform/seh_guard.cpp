// Signal side of the fault guard: the process-wide handler, the per-thread
// guard stack and the per-thread alternate signal stack.
#include "platform/seh_guard.h"

#include "platform/guarded_lock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

// Large enough for the handler plus a sanitizer's own work on it.
constexpr size_t kMinAltStackBytes = 64 * 1024;

// Innermost active guard of this thread. A plain pointer: the signal handler
// reads it, so it must need no dynamic TLS initialisation.
thread_local __SEH_HANDLER* t_top = nullptr;

// Actions our handler replaced, indexed like kGuardedSignals. Written once
// before the first guard runs, read only by the handler afterwards.
struct sigaction g_previous[kSignalCount];
std::once_flag g_installOnce;

int SignalIndex(int sig)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kGuardedSignals[i] == sig)
            return i;
    }
    return -1;
}

void InstallHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = &__SEH_HANDLER::ExceptionRouter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kGuardedSignals[i], &action, &g_previous[i]);
}

// The thread's alternate signal stack, made on its first guard. A stack that
// is already in place (a sanitizer's, the application's) is used as it is and
// never freed here: its owner releases it.
class AltStack {
public:
    ~AltStack()
    {
        if (!mBuffer)
            return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == mBuffer) {
            // Still ours; cannot be in use, the thread is ending.
            if (current.ss_flags & SS_ONSTACK)
                return;
            stack_t off;
            std::memset(&off, 0, sizeof(off));
            off.ss_flags = SS_DISABLE;
            if (sigaltstack(&off, nullptr) != 0)
                return;  // leak rather than free a live stack
        }
        std::free(mBuffer);
    }

    void Ensure()
    {
        if (mChecked)
            return;
        mChecked = true;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        long sysSize = sysconf(_SC_SIGSTKSZ);
        size_t size = std::max(kMinAltStackBytes, sysSize > 0 ? size_t(sysSize) : size_t(0));
        void* buffer = std::malloc(size);
        if (!buffer)
            return;  // no overflow protection; ordinary faults still caught
        stack_t ours;
        std::memset(&ours, 0, sizeof(ours));
        ours.ss_sp = buffer;
        ours.ss_size = size;
        ours.ss_flags = 0;
        if (sigaltstack(&ours, nullptr) != 0) {
            std::free(buffer);
            return;
        }
        mBuffer = buffer;
    }

private:
    void* mBuffer = nullptr;
    bool mChecked = false;
};

thread_local AltStack t_altStack;

// Hands the signal on as if our handler were not there.
void ChainToPrevious(int sig, siginfo_t* info, void* context)
{
    int index = SignalIndex(sig);
    const struct sigaction* previous = index >= 0 ? &g_previous[index] : nullptr;
    bool sent = info == nullptr || info->si_code <= 0;

    if (previous && (previous->sa_flags & SA_SIGINFO) && previous->sa_sigaction) {
        previous->sa_sigaction(sig, info, context);
        return;
    }
    if (previous && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
        previous->sa_handler(sig);
        return;
    }
    // An ignored signal sent by kill stays ignored; an ignored real fault
    // would only fault again, so it gets the default action like the kernel
    // gives it.
    if (previous && previous->sa_handler == SIG_IGN && sent)
        return;

    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A real fault repeats on return and now ends the process; a sent signal
    // must be raised again (it stays pending until the handler returns).
    if (sent)
        raise(sig);
}

}  // namespace

uint32_t KrSignalToExceptionCode(int sig, int siCode)
{
    switch (sig) {
    case SIGSEGV:
        return KR_EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return KR_EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
        return siCode == FPE_INTDIV ? KR_EXCEPTION_INT_DIVIDE_BY_ZERO : KR_EXCEPTION_FLT_INVALID;
    case SIGILL:
        return KR_EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
        return 0;
    }
}

__SEH_HANDLER::__SEH_HANDLER() : mLockDepth(0), mFaulted(false), mPrev(nullptr)
{
    std::memset(&mRecord, 0, sizeof(mRecord));
    std::memset(&mContext, 0, sizeof(mContext));
}

__SEH_HANDLER::~__SEH_HANDLER() = default;

__SEH_HANDLER* __SEH_HANDLER::Active()
{
    return t_top;
}

void __SEH_HANDLER::SetCppException()
{
    std::memset(&mRecord, 0, sizeof(mRecord));
    mRecord.ExceptionCode = KR_EXCEPTION_CPP;
    mFaulted = true;
}

void __SEH_HANDLER::ExceptionRouter(int sig, siginfo_t* info, void* context)
{
    __SEH_HANDLER* guard = t_top;
    // Only a fault of this thread's own code is ours; kill/raise sets
    // si_code <= 0 and must keep its usual meaning.
    if (guard && info && info->si_code > 0 && KrSignalToExceptionCode(sig, info->si_code) != 0)
        guard->Handler(sig, info, context);
    ChainToPrevious(sig, info, context);
}

void __SEH_HANDLER::Handler(int sig, siginfo_t* info, void* context)
{
    mRecord.ExceptionCode = KrSignalToExceptionCode(sig, info->si_code);
    mRecord.ExceptionFlags = 0;
    mRecord.Signal = sig;
    mRecord.SignalCode = info->si_code;
    mRecord.ExceptionAddress = info->si_addr;
    if (context) {
        // Only the register block: the kernel's frame is smaller than glibc's
        // ucontext_t, and the FP-state pointer would dangle after the jump.
        std::memcpy(&mContext, &static_cast<ucontext_t*>(context)->uc_mcontext, sizeof(mContext));
#if defined(__x86_64__) || defined(__i386__)
        mContext.fpregs = nullptr;
#endif
    }
    mFaulted = true;
    siglongjmp(mJumpBuffer, 1);
}

__SEH_HANDLER::Scope::Scope(__SEH_HANDLER& guard) : mGuard(guard)
{
    std::call_once(g_installOnce, InstallHandlers);
    t_altStack.Ensure();
    mGuard.mLockDepth = KrGuardedLockDepth();
    mGuard.mPrev = t_top;
    t_top = &mGuard;
}

__SEH_HANDLER::Scope::~Scope()
{
    t_top = mGuard.mPrev;
    // After a fault the work's scoped locks never ran their destructors; on
    // a normal end there is nothing above the depth to give back.
    KrGuardedLocksReleaseAbove(mGuard.mLockDepth);
}
