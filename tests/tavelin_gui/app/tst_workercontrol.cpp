// Worker control: the started flags, the stop request, the scheduling class
// the workers run in, and quitting while a scan runs.
#include <atomic>
#include <sched.h>

#include "KrAppStatus.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

std::atomic<int> g_scanPolicy{-1};
std::atomic<int> g_copyPolicy{-1};
std::atomic<int> g_scanRuns{0};
std::atomic<bool> g_inLongScan{false};

void RecordScanPolicy() {
    g_scanPolicy = sched_getscheduler(0);
    ++g_scanRuns;
}
void RecordCopyPolicy() { g_copyPolicy = sched_getscheduler(0); }

// A scan of two steps, each ending when asked to stop and clearing the
// request as the engine's loops do.
void TwoStepScan() {
    g_inLongScan = true;
    for (int step = 0; step < 2; ++step) {
        while (!g_TaskStatus.GetStopFlag())
            QThread::msleep(5);
        g_TaskStatus.SetStopFlag(false);
    }
}

}  // namespace

class TestWorkerControl : public QObject {
    Q_OBJECT
private:
    // No disk at all: the modes find nothing to scan and return at once.
    krguitest::DiskMap mMap{"", ""};

private slots:
    void init() {
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
        g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    }
    void cleanup() {
        KrScanThread::SetBeforeScanHook(nullptr);
        KrRecoverThread::SetBeforeCopyHook(nullptr);
    }

    void stopRequestNeedsAStartedWorker() {
        g_TaskStatus.SetStopFlag(false);
        QVERIFY(!g_AppStatus.IsScanning() && !g_AppStatus.IsRecovering());
        g_AppStatus.RequestStop();
        QVERIFY(!g_TaskStatus.GetStopFlag());
    }

    void finishedFlagFollowsTheCycle() {
        KrScanThread::SetBeforeScanHook(RecordScanPolicy);
        QVERIFY(!g_AppStatus.IsScanFinished());  // before the first scan
        const int runs = g_scanRuns;
        g_AppStatus.StartScan(true);
        QVERIFY(g_AppStatus.IsScanning());
        QTRY_VERIFY_WITH_TIMEOUT(g_AppStatus.IsScanFinished(), 60000);
        g_AppStatus.StartScan(false);
        QVERIFY(!g_AppStatus.IsScanFinished());  // the thread has finished, the flag is clear
        // The same thread object runs again.
        g_AppStatus.StartScan(true);
        QTRY_VERIFY_WITH_TIMEOUT(g_AppStatus.IsScanFinished(), 60000);
        g_AppStatus.StartScan(false);
        QCOMPARE(g_scanRuns.load(), runs + 2);
    }

    // A stop left over from before must not end the next scan at its first poll.
    void startClearsALeftoverStop() {
        g_TaskStatus.SetStopFlag(true);
        g_AppStatus.StartScan(true);
        QVERIFY(!g_TaskStatus.GetStopFlag());
        QTRY_VERIFY_WITH_TIMEOUT(g_AppStatus.IsScanFinished(), 60000);
        g_AppStatus.StartScan(false);
    }

    // Qt's IdlePriority is the kernel's idle-only class, where a worker on a
    // busy machine could starve: the workers must run in the normal class.
    void workersNeverRunIdle() {
        KrScanThread::SetBeforeScanHook(RecordScanPolicy);
        KrRecoverThread::SetBeforeCopyHook(RecordCopyPolicy);
        g_scanPolicy = -1;
        g_copyPolicy = -1;
        g_AppStatus.StartScan(true);
        QTRY_VERIFY_WITH_TIMEOUT(g_AppStatus.IsScanFinished(), 60000);
        g_AppStatus.StartScan(false);
        QCOMPARE(g_scanPolicy.load(), int(SCHED_OTHER));

        g_AppStatus.dirTreeList.clear();
        g_AppStatus.StartRecover(true);
        QTRY_VERIFY_WITH_TIMEOUT(g_AppStatus.IsRecoverFinished(), 60000);
        g_AppStatus.StartRecover(false);
        QCOMPARE(g_copyPolicy.load(), int(SCHED_OTHER));
        // Nothing to copy: the first step's text stays.
        QCOMPARE(krFromLocal8(g_TaskStatus.GetStatus()), QStringLiteral("正在初始化恢复过程..."));
    }

    void requestStopDuringAScan() {
        KrScanThread::SetBeforeScanHook(TwoStepScan);
        g_inLongScan = false;
        g_AppStatus.StartScan(true);
        QTRY_VERIFY_WITH_TIMEOUT(g_inLongScan.load(), 60000);
        g_AppStatus.RequestStop();
        QVERIFY(g_TaskStatus.GetStopFlag() || !g_AppStatus.IsScanFinished());
        // Quitting now stops the scan through both of its steps and waits.
        g_AppStatus.StopWorkers();
        QVERIFY(g_AppStatus.IsScanFinished());
        QVERIFY(!g_TaskStatus.GetStopFlag());
        g_AppStatus.StartScan(false);
    }
};

KR_GUI_TEST_MAIN(TestWorkerControl)
#include "tst_workercontrol.moc"
