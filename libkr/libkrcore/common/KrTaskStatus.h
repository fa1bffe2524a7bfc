// The engine's single progress-and-stop record. Engine loops write it, the GUI
// polls it. Texts and counters each have their own mutex; the start time and
// the two flags are lock-free atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <boost/thread/mutex.hpp>
#include <string>

#include "libkrcore/common/task_status_bridge.h"

class KrTaskStatus {
public:
    KrTaskStatus();

    void SetStatus(const std::string& text);     // stamps the time, clears interruptible
    void SetSubStatus(const std::string& text);
    std::string GetStatus();
    std::string GetSubStatus();
    void SetTotal(uint64_t total);
    uint64_t GetTotal();
    void SetDone(uint64_t done);
    void AddDone(uint64_t amount);               // wraps at 2^64
    double GetProgress();                        // done/total cut to 2 decimals or 1 digit
    uint32_t GetStartTime() const;
    void SetStopFlag(bool flag);
    bool GetStopFlag() const;
    // Reads and clears the stop flag in one step, as a loop that polls it
    // does: true when a stop was requested.
    bool TakeStopRequest();
    // How many stop requests loops have taken (cleared while set): a mode
    // compares it across a phase to leave its further searches out.
    uint64_t StopsTaken() const;
    void SetInterruptible(bool flag);
    bool IsInterruptible() const;

private:
    uint64_t mDone = 0;
    uint64_t mTotal = 100;
    std::string mStatus;
    std::string mSubStatus;
    boost::mutex mDoneMutex;
    boost::mutex mTotalMutex;
    boost::mutex mSubStatusMutex;
    boost::mutex mStatusMutex;
    std::atomic<uint32_t> mStartTime{0};
    std::atomic<bool> mStopFlag{false};
    std::atomic<uint64_t> mStopsTaken{0};
    std::atomic<bool> mInterruptible{false};
};

// The one record of the process, built on first use so that static objects of
// the GUI may use it before main.
KrTaskStatus& KrGetTaskStatus();
#define g_TaskStatus (KrGetTaskStatus())
