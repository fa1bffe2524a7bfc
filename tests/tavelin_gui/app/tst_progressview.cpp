// The progress view over the engine's progress record.
#include "KrQTaskStatus.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"

// Each view reads the global g_TaskStatus, so each test sets the record only after building its
// view.
class TestProgressView : public QObject {
    Q_OBJECT
private slots:
    void ratioAndStatusLine_data() {
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("tail");
        // A total of zero counts as finished: ratio 1.0 and "(100%)".
        QTest::newRow("nothing counted") << quint64(0) << quint64(0) << 1.0 << QStringLiteral("(100%)");
        QTest::newRow("a third") << quint64(1) << quint64(3) << 0.33 << QStringLiteral("(33%)");
        QTest::newRow("one in 1000") << quint64(1) << quint64(1000) << 0.001 << QStringLiteral("(0.1%)");
        QTest::newRow("below 1e-9") << quint64(1) << quint64(2000000000) << 0.0 << QStringLiteral("(0%)");
        // 4567 of 10000 must give 0.45 and 45%, not 46%, so the digits are cut and not rounded. 1
        // of 2,000,000,000 is 5e-10, which is under 1e-9 and shows as 0%.
        QTest::newRow("cut, not rounded") << quint64(4567) << quint64(10000) << 0.45 << QStringLiteral("(45%)");
        QTest::newRow("first digit") << quint64(567) << quint64(10000) << 0.05 << QStringLiteral("(5%)");
        QTest::newRow("done") << quint64(7) << quint64(7) << 1.0 << QStringLiteral("(100%)");
    }
    void ratioAndStatusLine() {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(double, ratio);
        QFETCH(QString, tail);
        // Built before SetStatus, because building a view replaces the status line, as
        // constructionOverwritesTheStatus shows.
        KrQTaskStatus view;
        // The engine stores local 8-bit text, and the view is expected to turn it back into the
        // same Chinese string.
        g_TaskStatus.SetStatus(krToLocal8(QStringLiteral("正在努力搜索文件！")));
        g_TaskStatus.SetDone(done);
        g_TaskStatus.SetTotal(total);
        QCOMPARE(view.GetProgress(), ratio);
        QCOMPARE(view.GetStatusText(), QStringLiteral("正在努力搜索文件！") + tail);
    }

    void subStatusAndFlags() {
        KrQTaskStatus view;
        g_TaskStatus.SetSubStatus(std::string());
        // An empty sub-status gives an empty text, with no separator or placeholder.
        QVERIFY(view.GetSubStatusText().isEmpty());
        g_TaskStatus.SetSubStatus(krToLocal8(QStringLiteral("当前文件 照片.jpg")));
        QCOMPARE(view.GetSubStatusText(), QStringLiteral("当前文件 照片.jpg"));
        g_TaskStatus.SetInterruptible(true);
        QVERIFY(view.IsInterruptible());
        // Only the sign of the elapsed time is checked, since it depends on when the view was
        // built.
        QVERIFY(view.GetElapsedSeconds() >= 0);
    }

    // Building a view states the first step again, over whatever ran, and
    // makes the step not interruptible.
    void constructionOverwritesTheStatus() {
        g_TaskStatus.SetStatus(krToLocal8(QStringLiteral("正在努力搜索文件！")));
        g_TaskStatus.SetInterruptible(true);
        // Built after the record is set, so the checks below see only what the constructor wrote.
        KrQTaskStatus view;
        QCOMPARE(krFromLocal8(g_TaskStatus.GetStatus()), QStringLiteral("正在分解任务..."));
        QVERIFY(!view.IsInterruptible());
    }
};

KR_GUI_TEST_MAIN(TestProgressView)
#include "tst_progressview.moc"
