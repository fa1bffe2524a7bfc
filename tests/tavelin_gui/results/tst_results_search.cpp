// The search's fault guard: the candidates are matched in guarded batches and
// the event runs between them stay outside the guard; a fault in a batch
// ends the work there and leaves the guard usable.
#include <QLineEdit>
#include <QProgressDialog>
#include <QtTest>

#include "KrGuardedBatches.h"
#include "platform/seh_guard.h"
#include "gui_test_support.h"
#include "results_fixture.h"

using namespace resultstest;

namespace {

void Fault() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

struct Run {
    QList<int> steps;
    QList<int> turns;
    bool stepUnguarded = false;  // a step ran outside the guard
    bool turnGuarded = false;    // events ran inside the guard
};

// Steps 0..n-1, the events due before every k-th step; a fault at step
// faultAt, the work ended at step stopAt (-1: never).
bool RunBatches(Run* run, int n, int k, int faultAt, int stopAt) {
    int next = 0;
    return KrRunGuardedBatches(
        n,
        [&](int i) {
            run->steps << i;
            run->stepUnguarded |= __SEH_HANDLER::Active() == nullptr;
            next = i + 1;
            if (i == faultAt)
                Fault();
            return i != stopAt;
        },
        [&] { return next % k == 0; },
        [&](int i) {
            run->turns << i;
            run->turnGuarded |= __SEH_HANDLER::Active() != nullptr;
        });
}

QList<int> Range(int from, int to) {
    QList<int> out;
    for (int i = from; i < to; ++i)
        out << i;
    return out;
}

}  // namespace

class TestResultsSearch : public QObject {
    Q_OBJECT

private slots:
    void batchesRunOutsideTheEventRuns_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("faultAt");
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QList<int>>("turns");
        QTest::newRow("all steps") << 10 << 3 << -1 << -1 << true << Range(0, 10) << QList<int>({0, 3, 6, 9});
        QTest::newRow("events before every step") << 4 << 1 << -1 << -1 << true << Range(0, 4) << Range(0, 4);
        QTest::newRow("no steps") << 0 << 1 << -1 << -1 << true << QList<int>() << QList<int>();
        QTest::newRow("ended by a step") << 10 << 3 << -1 << 4 << true << Range(0, 5) << QList<int>({0, 3});
        QTest::newRow("fault in the second batch") << 10 << 3 << 5 << -1 << false << Range(0, 6)
                                                   << QList<int>({0, 3});
        QTest::newRow("fault at the first step") << 10 << 3 << 0 << -1 << false << Range(0, 1) << QList<int>({0});
    }
    void batchesRunOutsideTheEventRuns() {
        QFETCH(int, n);
        QFETCH(int, k);
        QFETCH(int, faultAt);
        QFETCH(int, stopAt);
        QFETCH(bool, finished);
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, turns);
        Run run;
        QCOMPARE(RunBatches(&run, n, k, faultAt, stopAt), finished);
        QCOMPARE(run.steps, steps);
        QCOMPARE(run.turns, turns);
        QVERIFY(!run.stepUnguarded);
        QVERIFY(!run.turnGuarded);
        QVERIFY(__SEH_HANDLER::Active() == nullptr);
        // After a fault the guard catches the next one too, and clean work
        // runs to its end.
        Run again;
        QVERIFY(!RunBatches(&again, 4, 2, 1, -1));
        Run clean;
        QVERIFY(RunBatches(&clean, 4, 2, -1, -1));
        QCOMPARE(clean.steps, Range(0, 4));
    }

    // With the progress dialog shown, the search lets events run; none of
    // them runs inside the fault guard, and the search still finds every row.
    void searchRunsEventsOutsideTheGuard() {
        constexpr int kFiles = 10001;  // above the dialog's threshold
        auto tree = boost::make_shared<KrDirTree>();
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            tree->AddFile(boost::make_shared<KrFileDescriptor>(100 + i, 0, false, name, 0, 1500000000, 1500000000,
                                                               1500000000, false, KrBlockList(), true));
        }
        tree->BuildDirTree();
        g_AppStatus.SetRecoveryType(0);
        g_AppStatus.dirTreeList = {tree};
        KrRecoveryPage page;
        page.resize(900, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, krguitest::kPatienceMs));
        QCOMPARE(page.pageEntered(), 0);
        QCOMPARE(page.fileItemCount(), kFiles);

        int ran = 0;
        bool guarded = false;
        QMetaObject::invokeMethod(
            &page,
            [&] {
                ++ran;
                guarded |= __SEH_HANDLER::Active() != nullptr;
            },
            Qt::QueuedConnection);
        page.nameEdit()->setText("F");
        page.search();
        QCOMPARE(ran, 1);
        QVERIFY(!guarded);
        QCOMPARE(page.resultsItem()->rowCount(), kFiles);
        QCOMPARE(page.tableView()->rootIndex(), page.resultsItem()->index());
        page.SyncClearAllDataAndGUI();
    }
};

QTEST_MAIN(TestResultsSearch)
#include "tst_results_search.moc"
