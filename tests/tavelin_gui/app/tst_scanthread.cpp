// The scan thread on the demo disk: every recovery type runs its entry point
// on the chosen device, appends the trees, writes its log lines; a fault
// inside a scan leaves no trees and one error line; the image never changes.
#include "develop/middlelevel/KrDirTree.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "support/test_logs.h"

using namespace krguitest;

namespace {

void Fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// The number of times text occurs in log.
int Count(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

}  // namespace

class TestScanThread : public QObject {
    Q_OBJECT
private:
    std::string mDisk;
    uint64_t mDigest = 0;
    std::unique_ptr<DiskMap> mMap;
    std::unique_ptr<krtest::LevelFiles> mLogs;

    // init leaves a tree named "old": every scan must start without it.
    bool OldTreeGone() const {
        return g_AppStatus.dirTreeList.empty() || g_AppStatus.dirTreeList.front()->GetName() != "old";
    }

private slots:
    void initTestCase() {
        const std::string dir = DemoDiskDir();
        if (dir.empty())
            QSKIP("fixture tools missing");
        mDisk = dir + "/disk.img";
        mDigest = krtest::FileDigest(mDisk);
        // C: the FAT32 partition, fixed; the rest get letters of their own.
        mMap.reset(new DiskMap(mDisk, Volume('C', 0, kFat32Offset, kFat32Size)));
    }
    void init() {
        mLogs.reset(new krtest::LevelFiles);
        KrScanThread::SetBeforeScanHook(nullptr);
        g_AppStatus.dirTreeList.clear();
        g_AppStatus.dirTreeList.push_back(boost::shared_ptr<KrDirTree>(new KrDirTree));
        g_AppStatus.dirTreeList.front()->SetName("old");
    }
    void cleanupTestCase() {
        KrScanThread::SetBeforeScanHook(nullptr);
        ReleaseDevices();
        if (!mDisk.empty())
            QCOMPARE(krtest::FileDigest(mDisk), mDigest);
    }

    void undeleteFindsTheDeletedFiles() {
        QVERIFY(Choose(KrAppStatus::Undelete, QStringLiteral("C:/")));
        QVERIFY(RunScan());
        QVERIFY(OldTreeGone());
        QCOMPARE(int(g_AppStatus.dirTreeList.size()), 1);
        QVERIFY(g_AppStatus.dirTreeList.front()->GetFileCount() > 1);

        const std::string trace = mLogs->text(log_level_trace);
        QCOMPARE(Count(trace, "krscanthread|run:"), 2);
        QCOMPARE(Count(trace, "Before: Undelete();"), 1);
        QCOMPARE(Count(trace, "After: Undelete();"), 1);
        QCOMPARE(Count(trace, "krscanthread|Undelete:"), 1);
        QCOMPARE(Count(trace, "dirTreeList.size: 1"), 1);
        const std::string debug = mLogs->text(log_level_debug);
        QCOMPARE(Count(debug, "Current Thread(Scan Thread): "), 1);
        QVERIFY(Count(debug, "正在初始化扫描过程...") >= 1);
    }

    // Every type runs its own entry point on the chosen device; the trace
    // lines name which form of the deep scan ran.
    void everyTypeRunsItsEntry_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("line");
        QTest::newRow("unformat") << int(KrAppStatus::Unformat) << QStringLiteral("D:/")
                                  << QStringLiteral("After: Unformat();");
        QTest::newRow("lost partitions") << int(KrAppStatus::PartRecovery)
                                         << QStringLiteral("\\\\.\\PhysicalDrive0")
                                         << QStringLiteral("After: PartRecovery();");
        QTest::newRow("deep, partition") << int(KrAppStatus::DeepRecovery) << QStringLiteral("D:/")
                                         << QStringLiteral("After: DeepRecovery::DeepRecovery() in else if(g_AppStatus.GetCurPart().get() != NULL)");
        QTest::newRow("deep, disk") << int(KrAppStatus::DeepRecovery) << QStringLiteral("\\\\.\\PhysicalDrive0")
                                    << QStringLiteral("After: DeepRecovery::DeepRecovery() in else");
        QTest::newRow("removable: the whole disk")
            << int(KrAppStatus::USBRecovery) << QString()
            << QStringLiteral("After: DeepRecovery::DeepRecovery() in if(g_AppStatus.GetRecoveryType() == KrAppStatus::USBRecovery)");
        QTest::newRow("type 9 is deep") << 9 << QStringLiteral("D:/") << QStringLiteral("After: DeepRecovery();");
    }
    void everyTypeRunsItsEntry() {
        QFETCH(int, type);
        QFETCH(QString, device);
        QFETCH(QString, line);
        if (type == KrAppStatus::USBRecovery) {
            // The device page offers the partitions of a removable disk only.
            DiskMap removable(mDisk, Volume('C', 0, kFat32Offset, kFat32Size), mDisk);
            QVERIFY(Choose(type, QStringLiteral("C:/")));
            QVERIFY(RunScan());
        } else {
            // Type 9 is no row set of the device page: the choice is made as for a deep scan.
            QVERIFY(Choose(type == 9 ? int(KrAppStatus::DeepRecovery) : type, device));
            g_AppStatus.SetRecoveryType(type);
            QVERIFY(RunScan());
        }
        QVERIFY(OldTreeGone());
        const std::string trace = mLogs->text(log_level_trace);
        QVERIFY2(Count(trace, krToLocal8(line)) == 1, trace.c_str());
        QCOMPARE(Count(trace, "dirTreeList.size: " + std::to_string(g_AppStatus.dirTreeList.size())), 1);
        if (type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery || type == 9)
            QVERIFY(!g_AppStatus.dirTreeList.empty());  // the demo files carve
    }

    // The recycle bins of the fixed lettered partitions, found on the scan
    // thread's own rebuild of the lists; the earlier choice does not survive it.
    void recycleBinRebuildsTheLists() {
        QVERIFY(Choose(KrAppStatus::Undelete, QStringLiteral("C:/")));
        QVERIFY(g_AppStatus.GetCurPart());
        g_AppStatus.SetRecoveryType(KrAppStatus::RecbinRecovery);
        QVERIFY(RunScan());
        QVERIFY(!g_AppStatus.GetCurPart() && !g_AppStatus.GetCurDisk());
        QVERIFY(OldTreeGone());
        QVERIFY(!g_AppStatus.dirTreeList.empty());
        QCOMPARE(Count(mLogs->text(log_level_trace), "After: RecbinRecovery();"), 1);
        QVERIFY(Count(mLogs->text(log_level_debug), "\\\\.\\PhysicalDrive0") >= 1);
    }

    // A mode whose device was never chosen scans nothing and adds nothing.
    void missingDeviceScansNothing() {
        g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
        g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
        g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
        QVERIFY(RunScan());
        QVERIFY(g_AppStatus.dirTreeList.empty());
    }

    void faultEndsTheScanQuietly() {
        QVERIFY(Choose(KrAppStatus::Undelete, QStringLiteral("C:/")));
        KrScanThread::SetBeforeScanHook(Fault);
        QVERIFY(RunScan());
        QVERIFY(g_AppStatus.dirTreeList.empty());
        const std::string error = mLogs->text(log_level_error);
        QCOMPARE(Count(error, "Exception Caught, Thread ID:"), 1);
        QCOMPARE(Count(error, "krscanthread|CatchException:"), 1);
        QCOMPARE(Count(error, "\n Exception Code:3221225477\n"), 1);
        QCOMPARE(Count(mLogs->text(log_level_trace), "Before: Undelete();"), 0);
        // The program goes on: the next scan works.
        KrScanThread::SetBeforeScanHook(nullptr);
        QVERIFY(RunScan());
        QCOMPARE(int(g_AppStatus.dirTreeList.size()), 1);
    }
};

KR_GUI_TEST_MAIN(TestScanThread)
#include "tst_scanthread.moc"
