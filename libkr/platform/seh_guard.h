// Hardware-fault guard: turns a fault inside a chosen region of work into a
// jump back to that region's failure branch, so the caller can log, give the
// work up and carry on.
//
// On Linux the guard is a per-thread stack of `__SEH_HANDLER` objects. The
// first guard of the process installs one handler for SIGSEGV, SIGBUS, SIGFPE
// and SIGILL (SA_SIGINFO | SA_ONSTACK), keeping the actions it replaces; the
// first guard of a thread gives the thread an alternate signal stack (unless
// it already has one), so a stack overflow inside the work is caught as well.
// The stack is released when the thread ends. A fault arriving while the
// thread has an active guard fills the guard's record with a Windows-style
// code (so log lines keep their meaning) and jumps back with siglongjmp; the
// jump buffer is saved with the signal mask, so the next fault on the same
// thread is caught too. A fault with no active guard, and any of these signals
// sent by kill/raise, go on to the previous handler or the default action.
//
// Use it through KrGuarded():
//
//     bool ok = KrGuarded([&] { BuildPreview(file); },
//                         [&](uint32_t code, uint32_t flags) { ShowIcon(code, flags); });
//
// LIMITS - it is a last resort and never replaces a bounds check:
// - No unwinding. Destructors of objects made inside the work do not run, so
//   their memory leaks. A lock taken inside the work through KrGuardedLock
//   (platform/guarded_lock.h) is given back when the guard recovers a fault;
//   any other lock taken inside the work and not yet released stays taken
//   (the next lock of it deadlocks).
// - Only synchronous faults of the calling thread are caught. abort(),
//   std::terminate(), faults on other threads and faults inside malloc/free
//   (a corrupt heap) are not recoverable.
// - Keep regions narrow: state the abandoned work changed (globals, caches)
//   may be half-updated after the jump.
// - A local changed inside the work and read in the failure branch or after
//   the region must be volatile.
// - A C++ exception leaving the work ends in the failure branch with
//   KR_EXCEPTION_CPP; the exception object is gone by then (a thrown pointer
//   leaks), so catch what you can inside the work.
// - Floating-point division does not trap unless the caller enables traps.
// - Signal dispositions are process-wide; a debugger or another library that
//   installs its own handlers later takes precedence.
// - In fuzzing builds (KR_FUZZING) the work runs unguarded, so faults reach
//   the sanitizers.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <ucontext.h>

#ifndef KR_FUZZING
#include <cxxabi.h>
#endif

// Windows-style codes recorded in the exception record.
constexpr uint32_t KR_EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;  // SIGSEGV
constexpr uint32_t KR_EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;     // SIGBUS
constexpr uint32_t KR_EXCEPTION_FLT_INVALID = 0xC0000090u;       // other SIGFPE
constexpr uint32_t KR_EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;  // SIGFPE, FPE_INTDIV
constexpr uint32_t KR_EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;  // SIGILL
constexpr uint32_t KR_EXCEPTION_CPP = 0xE06D7363u;  // a C++ exception left the work

// What ended the guarded work.
struct KrExceptionRecord {
    uint32_t ExceptionCode;   // one of the KR_EXCEPTION_ codes
    uint32_t ExceptionFlags;  // always 0 here
    int Signal;               // signal number; 0 for a C++ exception
    int SignalCode;           // siginfo si_code
    void* ExceptionAddress;   // faulting address (si_addr); null for a C++ exception
};

// Maps a fault signal and its si_code to the Windows-style code; 0 for a
// signal the guard does not handle.
uint32_t KrSignalToExceptionCode(int sig, int siCode);

// One guarded region. Lives on the stack of KrGuarded() while the work runs.
class __SEH_HANDLER {
public:
    __SEH_HANDLER();
    virtual ~__SEH_HANDLER();
    __SEH_HANDLER(const __SEH_HANDLER&) = delete;
    __SEH_HANDLER& operator=(const __SEH_HANDLER&) = delete;

    // The process-wide signal handler. Hands a fault to the thread's innermost
    // active guard; otherwise chains to the action it replaced.
    static void ExceptionRouter(int sig, siginfo_t* info, void* context);

    // Copies the fault into the guard and jumps back to the region. An
    // override that returns lets the fault go on to the previous action.
    virtual void Handler(int sig, siginfo_t* info, void* context);

    // The calling thread's innermost active guard, or null.
    static __SEH_HANDLER* Active();

    bool Faulted() const { return mFaulted; }
    const KrExceptionRecord& Record() const { return mRecord; }
    // Registers copied at the fault (valid only after a signal fault; the
    // floating-point state is not kept).
    const mcontext_t& Context() const { return mContext; }

    sigjmp_buf& JumpBuffer() { return mJumpBuffer; }
    void SetCppException();

    // Pushes the guard on the thread's stack for its lifetime. Used by
    // KrGuarded(); the jump buffer must be saved in the frame that runs the work.
    class Scope {
    public:
        explicit Scope(__SEH_HANDLER& guard);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        __SEH_HANDLER& mGuard;
    };

private:
    sigjmp_buf mJumpBuffer;
    size_t mLockDepth;  // guarded locks of the thread when the work began
    KrExceptionRecord mRecord;
    mcontext_t mContext;
    bool mFaulted;
    __SEH_HANDLER* mPrev;
};

namespace kr_detail {

#ifndef KR_FUZZING
// Runs the work below the frame that saved the jump buffer, turning an
// escaping C++ exception into a recorded failure.
template <class Work>
void KrRunGuardedWork(__SEH_HANDLER& guard, Work& work)
{
    try {
        work();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation must keep unwinding; Scope pops the guard.
        throw;
    } catch (...) {
        guard.SetCppException();
    }
}
#endif

}  // namespace kr_detail

// Runs work() under a guard. Returns true when it finished; otherwise calls
// fail(code, flags) after the guard is gone and returns false.
template <class Work, class Fail>
bool KrGuarded(Work&& work, Fail&& fail)
{
#ifdef KR_FUZZING
    (void)fail;
    work();
    return true;
#else
    __SEH_HANDLER guard;
    {
        __SEH_HANDLER::Scope scope(guard);
        // Saved here, in the frame that stays live while the work runs;
        // savemask 1 unblocks the signal again after a jump.
        if (sigsetjmp(guard.JumpBuffer(), 1) == 0)
            kr_detail::KrRunGuardedWork(guard, work);
    }
    if (!guard.Faulted())
        return true;
    fail(guard.Record().ExceptionCode, guard.Record().ExceptionFlags);
    return false;
#endif
}
