/*
 * Runs one recovery scan on its own thread. run resets the shared progress record, empties
 * g_AppStatus.dirTreeList, calls the optional test hook and then the entry point chosen by the
 * recovery type, all inside KrGuarded with CatchException as its fault handler. Each entry point
 * fills a local tree list from the current partition, the current disk or the recycle-bin
 * partitions and splices it onto dirTreeList through AppendTrees, which logs the count at trace
 * level. A mode whose partition or disk is missing still appends its empty list.
 */
#include "KrScanThread.h"

#include <atomic>
#include <string>

#include "KrAppStatus.h"
#include "KrDeviceList.h"
#include "KrText.h"
#include "KrUsrInfo.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "develop/toplevel/KrUnformat.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"
#include "platform/seh_guard.h"
#include "platform/thread_id.h"

namespace {

const char kLogFile[] = "..\\tavelin_gui\\krscanthread";

// Atomic, so a test can store the hook while a scan thread loads it.
std::atomic<void (*)()> g_beforeScanHook{nullptr};

// One trace-level line in the scan thread's log file, tagged with the caller's function name and
// line.
void Trace(const char* function, int line, const std::string& message) {
    logger::get_instance().write(log_level_trace, kLogFile, function, line, message);
}

// The count is logged first because splice moves every node into dirTreeList without copying and
// leaves trees empty; for example, 3 is logged, dirTreeList grows by 3 and trees ends with 0.
void AppendTrees(const char* function, int line, KrDirTreeList& trees) {
    Trace(function, line, "dirTreeList.size: " + std::to_string(trees.size()));
    g_AppStatus.dirTreeList.splice(g_AppStatus.dirTreeList.end(), trees);
}

// Fault handler passed to KrGuarded: the thread id, fault code and flags go out as one error-level
// entry.
void CatchException(uint32_t code, uint32_t flags) {
    const std::string text = "Exception Caught, Thread ID:" + std::to_string(KrThreadId()) +
                             "\n Exception Code:" + std::to_string(code) + "\n" +
                             "\n Exception Flag:" + std::to_string(flags) + "\n";
    logger::get_instance().write(log_level_error, kLogFile, "CatchException", __LINE__, text);
}

}  // namespace

KrScanThread::KrScanThread(QObject* parent) : QThread(parent) {}

void KrScanThread::SetBeforeScanHook(void (*hook)()) { g_beforeScanHook.store(hook); }

void KrScanThread::run() {
    // Low priority until the guarded body starts; it is raised to TimeCriticalPriority once the
    // progress record is reset.
    setPriority(QThread::LowPriority);
    // A fault deep in the engine abandons the scan; what it built is dropped.
    KrGuarded([this] {
        logger::get_instance().write(log_level_debug,
                                     "Current Thread(Scan Thread): " + std::to_string(KrThreadId()) + "\n");
        g_UsrInfo.PostInfo(tr("扫描开始"));
        // Clears the sub-status and both counts, so the status page shows nothing left from an
        // earlier task.
        g_TaskStatus.SetSubStatus(std::string());
        g_TaskStatus.SetStatus(krToLocal8(QStringLiteral("正在初始化扫描过程...")));
        g_TaskStatus.SetDone(0);
        g_TaskStatus.SetTotal(0);
        // A stop asked for now is taken by the scan's first phase.
        g_TaskStatus.SetInterruptible(true);
        setPriority(QThread::TimeCriticalPriority);
        // Cleared before the scan so trees from an earlier scan never mix with this one's; every
        // mode only appends.
        g_AppStatus.dirTreeList.clear();
        if (void (*hook)() = g_beforeScanHook.load())
            hook();
        switch (g_AppStatus.GetRecoveryType()) {
        case KrAppStatus::Undelete:
            Trace("run", __LINE__, "Before: Undelete();");
            Undelete();
            Trace("run", __LINE__, "After: Undelete();");
            break;
        case KrAppStatus::Unformat:
            Trace("run", __LINE__, "Before: Unformat();");
            Unformat();
            Trace("run", __LINE__, "After: Unformat();");
            break;
        case KrAppStatus::PartRecovery:
            Trace("run", __LINE__, "Before: PartRecovery();");
            PartRecovery();
            Trace("run", __LINE__, "After: PartRecovery();");
            break;
        case KrAppStatus::RecbinRecovery:
            Trace("run", __LINE__, "Before: RecbinRecovery();");
            RecbinRecovery();
            Trace("run", __LINE__, "After: RecbinRecovery();");
            break;
        // USBRecovery and any type not listed above land here; DeepRecovery tells USBRecovery
        // apart itself.
        default:
            Trace("run", __LINE__, "Before: DeepRecovery();");
            DeepRecovery();
            Trace("run", __LINE__, "After: DeepRecovery();");
            break;
        }
        g_UsrInfo.PostInfo(QStringLiteral("扫描结束"));
    }, CatchException);
}

// A mode whose device is missing (a deep scan offered after a recycle-bin
// search before any device was chosen) scans nothing and adds no tree.

void KrScanThread::Undelete() {
    boost::shared_ptr<KrPartition> part = g_AppStatus.GetCurPart();
    KrDirTreeList trees;
    // Needs both a partition and its disk; otherwise trees stays empty.
    if (part && part->GetDisk())
        UndeleteScan(trees, part.get(), part->GetDisk());
    AppendTrees("Undelete", __LINE__, trees);
}

void KrScanThread::Unformat() {
    boost::shared_ptr<KrPartition> part = g_AppStatus.GetCurPart();
    KrDirTreeList trees;
    if (part && part->GetDisk())
        UnformatScan(trees, part.get(), part->GetDisk());
    AppendTrees("Unformat", __LINE__, trees);
}

void KrScanThread::PartRecovery() {
    boost::shared_ptr<KrDisk> disk = g_AppStatus.GetCurDisk();
    KrDirTreeList trees;
    // Scans the whole current disk; no partition is used.
    if (disk)
        PartRecoveryScan(trees, disk.get());
    AppendTrees("PartRecovery", __LINE__, trees);
}

void KrScanThread::DeepRecovery() {
    boost::shared_ptr<KrPartition> part = g_AppStatus.GetCurPart();
    boost::shared_ptr<KrDisk> disk = g_AppStatus.GetCurDisk();
    KrDirTreeList trees;
    // Stands in for a partition when a whole disk is scanned; it lives on this stack frame for the
    // length of the scan.
    KrPartition placeholder(nullptr, nullptr);
    // USBRecovery scans the disk of the current partition with the placeholder and a final 1; a
    // chosen partition is scanned itself with 0; with neither, the current disk is scanned with
    // the placeholder and 1.
    if (g_AppStatus.GetRecoveryType() == KrAppStatus::USBRecovery) {
        const char* text = "DeepRecovery::DeepRecovery() in if(g_AppStatus.GetRecoveryType() == KrAppStatus::USBRecovery)";
        Trace("DeepRecovery", __LINE__, std::string("Before: ") + text);
        if (part && part->GetDisk())
            DeepRecoveryScan(trees, &placeholder, part->GetDisk(), 1);
        Trace("DeepRecovery", __LINE__, std::string("After: ") + text);
    } else if (part.get() != nullptr) {
        const char* text = "DeepRecovery::DeepRecovery() in else if(g_AppStatus.GetCurPart().get() != NULL)";
        Trace("DeepRecovery", __LINE__, std::string("Before: ") + text);
        if (part->GetDisk())
            DeepRecoveryScan(trees, part.get(), part->GetDisk(), 0);
        Trace("DeepRecovery", __LINE__, std::string("After: ") + text);
    } else {
        const char* text = "DeepRecovery::DeepRecovery() in else";
        Trace("DeepRecovery", __LINE__, std::string("Before: ") + text);
        if (disk)
            DeepRecoveryScan(trees, &placeholder, disk.get(), 1);
        Trace("DeepRecovery", __LINE__, std::string("After: ") + text);
    }
    AppendTrees("DeepRecovery", __LINE__, trees);
}

void KrScanThread::RecbinRecovery() {
    // g_PartitionList is rebuilt before each recycle-bin scan, and the scan covers every partition
    // in it rather than the current choice.
    BuildRecbinPartitionList();
    KrDirTreeList trees;
    RecbinRecoveryScan(trees, g_PartitionList);
    AppendTrees("RecbinRecovery", __LINE__, trees);
}
