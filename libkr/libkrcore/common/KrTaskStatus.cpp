#include "libkrcore/common/KrTaskStatus.h"

#include <cmath>
#include <ctime>

#include "libkrcore/common/logger.h"

KrTaskStatus::KrTaskStatus() = default;

void KrTaskStatus::SetStatus(const std::string& text) {
    boost::mutex::scoped_lock lock(mStatusMutex);
    mStartTime.store(static_cast<uint32_t>(std::time(nullptr)));
    log_debug(text);
    mStatus = text;
    mInterruptible.store(false);
}

void KrTaskStatus::SetSubStatus(const std::string& text) {
    boost::mutex::scoped_lock lock(mSubStatusMutex);
    log_debug(text);
    mSubStatus = text;
}

std::string KrTaskStatus::GetStatus() {
    boost::mutex::scoped_lock lock(mStatusMutex);
    return mStatus;
}

std::string KrTaskStatus::GetSubStatus() {
    boost::mutex::scoped_lock lock(mSubStatusMutex);
    return mSubStatus;
}

void KrTaskStatus::SetTotal(uint64_t total) {
    boost::mutex::scoped_lock lock(mTotalMutex);
    mTotal = total;
}

uint64_t KrTaskStatus::GetTotal() {
    boost::mutex::scoped_lock lock(mTotalMutex);
    return mTotal;
}

void KrTaskStatus::SetDone(uint64_t done) {
    boost::mutex::scoped_lock lock(mDoneMutex);
    mDone = done;
}

void KrTaskStatus::AddDone(uint64_t amount) {
    boost::mutex::scoped_lock lock(mDoneMutex);
    mDone += amount;
}

double KrTaskStatus::GetProgress() {
    // Always done before total: the one place that holds two of these mutexes.
    boost::mutex::scoped_lock doneLock(mDoneMutex);
    boost::mutex::scoped_lock totalLock(mTotalMutex);
    if (mTotal == 0)
        return 1.0;
    double r = static_cast<double>(mDone) / static_cast<double>(mTotal);
    if (r < 1e-9)
        return 0;
    // r >= 1e-9 keeps 1/r below 1e9, inside an int.
    int k = static_cast<int>(1 / r);
    double scale = 100;
    if (k >= 100) {
        scale = 1;
        for (int rest = k; rest > 0; rest /= 10)
            scale *= 10;
    }
    // Cut, never round; trunc in double keeps huge ratios (done far above
    // total) out of int overflow.
    return std::trunc(r * scale) / scale;
}

uint32_t KrTaskStatus::GetStartTime() const { return mStartTime.load(); }

void KrTaskStatus::SetStopFlag(bool flag) {
    if (mStopFlag.exchange(flag) && !flag) ++mStopsTaken;
}

bool KrTaskStatus::GetStopFlag() const { return mStopFlag.load(); }

bool KrTaskStatus::TakeStopRequest() {
    const bool taken = mStopFlag.exchange(false);
    if (taken) ++mStopsTaken;
    return taken;
}

uint64_t KrTaskStatus::StopsTaken() const { return mStopsTaken.load(); }

void KrTaskStatus::SetInterruptible(bool flag) { mInterruptible.store(flag); }

bool KrTaskStatus::IsInterruptible() const { return mInterruptible.load(); }

KrTaskStatus& KrGetTaskStatus() {
    static KrTaskStatus instance;
    return instance;
}

namespace {
// Built during the engine's own static initialisation, before any user of it
// in the GUI needs it (and again safely on first use if that comes earlier).
KrTaskStatus& g_taskStatusAtStart = KrGetTaskStatus();
}

extern "C" {

void task_status_set_status(const char* text) { g_TaskStatus.SetStatus(text ? text : ""); }

void task_status_set_sub_status(const char* text) { g_TaskStatus.SetSubStatus(text ? text : ""); }

void task_status_set_total(uint64_t total) { g_TaskStatus.SetTotal(total); }

void task_status_set_done(uint64_t done) { g_TaskStatus.SetDone(done); }

int task_status_get_stop(void) { return g_TaskStatus.GetStopFlag() ? 1 : 0; }

void task_status_set_stop(int flag) { g_TaskStatus.SetStopFlag(flag != 0); }

void task_status_set_interruptible(int flag) { g_TaskStatus.SetInterruptible(flag != 0); }

}  // extern "C"
