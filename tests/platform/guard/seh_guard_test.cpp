// The fault guard: real faults on real threads, caught and reported with the
// Windows-style codes, and everything else left to crash as before.
#include "platform/seh_guard.h"
#include "platform/guarded_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The faults. The operands live in volatile objects so the optimiser cannot
// see a constant null or zero: it would replace the access with a trap, or
// drop a call it has proven never returns.

// A null read is still the thing under test in sanitized builds: the sanitizer's
// own null check would report it first, so it is switched off here only.
__attribute__((noinline, no_sanitize("null"))) void ReadNull()
{
    volatile int* volatile p = nullptr;
    volatile int v = *p;
    (void)v;
}

__attribute__((noinline, no_sanitize("null"))) void WriteNull()
{
    volatile int* volatile p = nullptr;
    *p = 1;
}

__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void DivideByZero()
{
    volatile int one = 1;
    volatile int zero = 0;
    volatile int r = one / zero;
    (void)r;
}

__attribute__((noinline)) void IllegalInstruction()
{
    __builtin_trap();
}

// A read past the end of a file mapping: SIGBUS with BUS_ADRERR.
void ReadPastMappedFile()
{
    static void* page = [] {
        long size = sysconf(_SC_PAGESIZE);
        int fd = memfd_create("kr_guard_bus", 0);
        void* p = fd >= 0 ? mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (fd >= 0)
            close(fd);
        return p;
    }();
    ASSERT_NE(page, MAP_FAILED);
    volatile const char* c = static_cast<const char*>(page);
    volatile char v = *c;
    (void)v;
}

// Floating-point division with the divide-by-zero trap on: a SIGFPE that is
// not an integer division.
void FloatTrap()
{
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_DIVBYZERO);
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero;
    (void)r;
    fedisableexcept(FE_ALL_EXCEPT);
}

bool Sanitized()
{
#ifdef KR_SANITIZED
    return true;
#else
    return false;
#endif
}

struct Outcome {
    bool ok = false;
    int failures = 0;
    uint32_t code = 0;
    uint32_t flags = 0xFFFFFFFFu;
};

Outcome RunGuarded(void (*work)())
{
    Outcome out;
    out.ok = KrGuarded([&] { work(); },
                       [&](uint32_t code, uint32_t flags) {
                           ++out.failures;
                           out.code = code;
                           out.flags = flags;
                       });
    return out;
}

bool SignalBlocked(int sig)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

struct FaultRow {
    const char* name;
    void (*fault)();
    uint32_t code;
    int signal;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

const FaultRow kFaultRows[] = {
    {"NullRead", ReadNull, KR_EXCEPTION_ACCESS_VIOLATION, SIGSEGV},
    {"NullWrite", WriteNull, KR_EXCEPTION_ACCESS_VIOLATION, SIGSEGV},
    {"IntDivideByZero", DivideByZero, KR_EXCEPTION_INT_DIVIDE_BY_ZERO, SIGFPE},
    {"IllegalInstruction", IllegalInstruction, KR_EXCEPTION_ILLEGAL_INSTRUCTION, SIGILL},
    {"BusError", ReadPastMappedFile, KR_EXCEPTION_IN_PAGE_ERROR, SIGBUS},
    {"FloatTrap", FloatTrap, KR_EXCEPTION_FLT_INVALID, SIGFPE},
};

class GuardFault : public ::testing::TestWithParam<FaultRow> {};

// Each fault is caught three times in a row on one thread: the signal must be
// unblocked again after every jump, and the thread carries on.
TEST_P(GuardFault, CaughtRepeatedlyWithItsCode)
{
    const FaultRow& row = GetParam();
    __SEH_HANDLER* before = __SEH_HANDLER::Active();
    for (int i = 0; i < 3; ++i) {
        Outcome out = RunGuarded(row.fault);
        EXPECT_FALSE(out.ok) << "round " << i;
        EXPECT_EQ(out.failures, 1) << "round " << i;
        EXPECT_EQ(out.code, row.code) << std::hex << out.code << " round " << i;
        EXPECT_EQ(out.flags, 0u);
        EXPECT_FALSE(SignalBlocked(row.signal)) << "round " << i;
        EXPECT_EQ(__SEH_HANDLER::Active(), before);
    }
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
}

// Two threads fault over and over at the same time; each catches its own.
TEST_P(GuardFault, CaughtOnTwoThreadsAtOnce)
{
    const FaultRow& row = GetParam();
    constexpr int kRounds = 50;
    std::atomic<int> ready{0};
    std::vector<Outcome> results(2 * kRounds);
    auto worker = [&](int t) {
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kRounds; ++i)
            results[size_t(t * kRounds + i)] = RunGuarded(row.fault);
        fedisableexcept(FE_ALL_EXCEPT);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_FALSE(results[i].ok) << i;
        EXPECT_EQ(results[i].failures, 1) << i;
        EXPECT_EQ(results[i].code, row.code) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GuardFault, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(Guard, NormalWorkRunsNoFailureBranchAndRestoresTheStack)
{
    __SEH_HANDLER* before = __SEH_HANDLER::Active();
    __SEH_HANDLER* inside = nullptr;
    int failures = 0;
    volatile int result = 0;
    bool ok = KrGuarded(
        [&] {
            inside = __SEH_HANDLER::Active();
            result = 42;
        },
        [&](uint32_t, uint32_t) { ++failures; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(result, 42);
    EXPECT_NE(inside, nullptr);
    EXPECT_NE(inside, before);
    EXPECT_EQ(__SEH_HANDLER::Active(), before);
}

// The inner guard catches; the outer one is active again afterwards and
// catches the next fault itself.
TEST(Guard, NestedGuards)
{
    __SEH_HANDLER* outer = nullptr;
    __SEH_HANDLER* afterInner = nullptr;
    __SEH_HANDLER* outerPrevious = __SEH_HANDLER::Active();
    int innerFailures = 0, outerFailures = 0;
    uint32_t innerCode = 0, outerCode = 0;
    volatile bool innerReported = false;
    bool outerOk = KrGuarded(
        [&] {
            outer = __SEH_HANDLER::Active();
            bool innerOk = KrGuarded([&] { ReadNull(); },
                                     [&](uint32_t code, uint32_t) {
                                         ++innerFailures;
                                         innerCode = code;
                                     });
            innerReported = !innerOk;
            afterInner = __SEH_HANDLER::Active();
            IllegalInstruction();
        },
        [&](uint32_t code, uint32_t) {
            ++outerFailures;
            outerCode = code;
        });
    EXPECT_FALSE(outerOk);
    EXPECT_TRUE(innerReported);
    EXPECT_EQ(innerFailures, 1);
    EXPECT_EQ(innerCode, KR_EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(afterInner, outer);
    EXPECT_EQ(outerFailures, 1);
    EXPECT_EQ(outerCode, KR_EXCEPTION_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(__SEH_HANDLER::Active(), outerPrevious);
}

// Whether another thread can take m now (try_lock by the owner is undefined).
bool FreeForOthers(std::mutex& m)
{
    return std::async(std::launch::async, [&m] {
               if (!m.try_lock())
                   return false;
               m.unlock();
               return true;
           }).get();
}

// A fault gives back the guarded locks taken inside the faulting work, newest
// first, and only those: a lock the thread held before the guard (or before
// an inner guard) stays held for the code that took it.
TEST(Guard, FaultGivesBackTheLocksTakenInsideTheWork)
{
    std::mutex before, outerWork, innerWork, deep;
    const size_t depth = KrGuardedLockDepth();
    {
        KrGuardedLock<std::mutex> held(before);
        volatile bool innerFailed = false;
        volatile bool outerWorkHeld = false;
        bool ok = KrGuarded(
            [&] {
                KrGuardedLock<std::mutex> a(outerWork);
                innerFailed = !KrGuarded(
                    [&] {
                        KrGuardedLock<std::mutex> b(innerWork);
                        KrGuardedLock<std::mutex> c(deep);
                        ReadNull();
                    },
                    [](uint32_t, uint32_t) {});
                outerWorkHeld = !FreeForOthers(outerWork);
                EXPECT_TRUE(FreeForOthers(innerWork));
                EXPECT_TRUE(FreeForOthers(deep));
                WriteNull();
            },
            [](uint32_t, uint32_t) {});
        EXPECT_FALSE(ok);
        EXPECT_TRUE(innerFailed);
        EXPECT_TRUE(outerWorkHeld);
        EXPECT_TRUE(FreeForOthers(outerWork));
        EXPECT_FALSE(FreeForOthers(before));
        EXPECT_EQ(KrGuardedLockDepth(), depth + 1);
    }
    EXPECT_TRUE(FreeForOthers(before));
    EXPECT_EQ(KrGuardedLockDepth(), depth);
    // Work that ends normally or by an exception unlocks by itself.
    EXPECT_TRUE(KrGuarded([&] { KrGuardedLock<std::mutex> a(outerWork); }, [](uint32_t, uint32_t) {}));
    EXPECT_FALSE(KrGuarded(
        [&] {
            KrGuardedLock<std::mutex> a(outerWork);
            throw std::runtime_error("x");
        },
        [](uint32_t, uint32_t) {}));
    EXPECT_TRUE(FreeForOthers(outerWork));
    EXPECT_EQ(KrGuardedLockDepth(), depth);
}

// A fault in a failure branch belongs to the enclosing guard: the inner one
// is already gone.
TEST(Guard, FaultInFailureBranchGoesToEnclosingGuard)
{
    int outerFailures = 0;
    uint32_t outerCode = 0;
    KrGuarded(
        [&] { KrGuarded([] { ReadNull(); }, [](uint32_t, uint32_t) { IllegalInstruction(); }); },
        [&](uint32_t code, uint32_t) {
            ++outerFailures;
            outerCode = code;
        });
    EXPECT_EQ(outerFailures, 1);
    EXPECT_EQ(outerCode, KR_EXCEPTION_ILLEGAL_INSTRUCTION);
}

TEST(Guard, EscapingCppExceptionEndsInFailureBranch)
{
    __SEH_HANDLER* before = __SEH_HANDLER::Active();
    struct Row {
        std::function<void()> work;
    };
    const Row rows[] = {
        {[] { throw std::runtime_error("boom"); }},
        {[] { throw 7; }},
        {[] {
             static std::string s_what("a pointer, as the engine throws its exceptions");
             throw &s_what;
         }},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        int failures = 0;
        uint32_t code = 0, flags = 1;
        bool ok = KrGuarded(rows[i].work, [&](uint32_t c, uint32_t f) {
            ++failures;
            code = c;
            flags = f;
        });
        EXPECT_FALSE(ok) << i;
        EXPECT_EQ(failures, 1) << i;
        EXPECT_EQ(code, KR_EXCEPTION_CPP) << i;
        EXPECT_EQ(flags, 0u) << i;
        EXPECT_EQ(__SEH_HANDLER::Active(), before) << i;
    }
}

// An exception thrown by the failure branch itself is the caller's again.
TEST(Guard, ExceptionFromFailureBranchPropagates)
{
    __SEH_HANDLER* before = __SEH_HANDLER::Active();
    EXPECT_THROW(KrGuarded([] { ReadNull(); },
                           [](uint32_t, uint32_t) { throw std::runtime_error("report"); }),
                 std::runtime_error);
    EXPECT_EQ(__SEH_HANDLER::Active(), before);
}

// The record keeps the faulting address and signal.
TEST(Guard, HandlerRecordsTheFault)
{
    __SEH_HANDLER guard;
    {
        __SEH_HANDLER::Scope scope(guard);
        if (sigsetjmp(guard.JumpBuffer(), 1) == 0)
            WriteNull();
    }
    ASSERT_TRUE(guard.Faulted());
    EXPECT_EQ(guard.Record().ExceptionCode, KR_EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(guard.Record().Signal, SIGSEGV);
    EXPECT_EQ(guard.Record().SignalCode, SEGV_MAPERR);
    EXPECT_EQ(guard.Record().ExceptionAddress, nullptr);
}

TEST(Guard, SignalToExceptionCodeTable)
{
    struct Row {
        int sig, code;
        uint32_t expected;
    };
    const Row rows[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGSEGV, SEGV_ACCERR, 0xC0000005u},
        {SIGBUS, BUS_ADRERR, 0xC0000006u},   {SIGBUS, BUS_ADRALN, 0xC0000006u},
        {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000090u},
        {SIGFPE, FPE_FLTDIV, 0xC0000090u},   {SIGILL, ILL_ILLOPN, 0xC000001Du},
        {SIGTERM, 0, 0u},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KrSignalToExceptionCode(r.sig, r.code), r.expected) << r.sig << "/" << r.code;
}

// The first guard of a thread leaves an alternate signal stack in place.
TEST(Guard, ThreadGetsAlternateStack)
{
    stack_t st;
    std::memset(&st, 0, sizeof(st));
    std::thread t([&] {
        KrGuarded([] {}, [](uint32_t, uint32_t) {});
        sigaltstack(nullptr, &st);
    });
    t.join();
    EXPECT_FALSE(st.ss_flags & SS_DISABLE);
    EXPECT_GE(st.ss_size, size_t(MINSIGSTKSZ));
}

// Deep recursion runs off the end of a small thread stack; the handler runs on
// the alternate stack and the thread is still usable afterwards.
volatile int g_recursionLimit = INT_MAX;

__attribute__((noinline)) int Recurse(int depth)
{
    if (depth >= g_recursionLimit)
        return 0;
    volatile char frame[512];
    frame[0] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

void* OverflowThread(void* arg)
{
    auto* out = static_cast<Outcome*>(arg);
    out[0] = RunGuarded([] { Recurse(0); });
    out[1] = RunGuarded([] { Recurse(0); });
    out[2] = RunGuarded([] {});
    return nullptr;
}

TEST(Guard, StackOverflowIsCaughtOnAlternateStack)
{
    Outcome out[3];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setguardsize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, OverflowThread, out), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(out[i].ok) << i;
        EXPECT_EQ(out[i].code, KR_EXCEPTION_ACCESS_VIOLATION) << i;
    }
    EXPECT_TRUE(out[2].ok);
    EXPECT_EQ(out[2].failures, 0);
}

class GuardDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With the handler installed, a fault outside any guard still ends the process.
TEST_F(GuardDeath, FaultOutsideGuardStillCrashes)
{
    EXPECT_DEATH(
        {
            KrGuarded([] { ReadNull(); }, [](uint32_t, uint32_t) {});
            ReadNull();
        },
        "");
}

TEST_F(GuardDeath, FaultOnUnguardedThreadStillCrashes)
{
    EXPECT_DEATH(
        {
            KrGuarded([] { ReadNull(); }, [](uint32_t, uint32_t) {});
            std::thread([] { IllegalInstruction(); }).join();
        },
        "");
}

void ExitFromHandler(int, siginfo_t* info, void*)
{
    // Only a real fault reaches here with a positive si_code.
    _exit(info->si_code > 0 ? 42 : 43);
}

// A fault outside any guard goes on to the handler that was there before ours.
TEST_F(GuardDeath, FaultOutsideGuardChainsToPreviousHandler)
{
    EXPECT_EXIT(
        {
            struct sigaction action;
            std::memset(&action, 0, sizeof(action));
            action.sa_sigaction = ExitFromHandler;
            action.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &action, nullptr);
            // The first guard of this (fresh) process installs ours on top.
            KrGuarded([] { ReadNull(); }, [](uint32_t, uint32_t) {});
            ReadNull();
        },
        ::testing::ExitedWithCode(42), "");
}

// A fault signal sent with raise/kill is no fault of the work: not caught.
TEST_F(GuardDeath, SentSignalInsideGuardIsNotCaught)
{
    auto sendInsideGuard = [] {
        KrGuarded([] { raise(SIGSEGV); }, [](uint32_t, uint32_t) { _exit(0); });
        _exit(0);
    };
    if (Sanitized()) {
        // The sanitizer's handler reports it and exits non-zero.
        EXPECT_DEATH(sendInsideGuard(), "");
    } else {
        EXPECT_EXIT(sendInsideGuard(), ::testing::KilledBySignal(SIGSEGV), "");
    }
}

}  // namespace
