// The usage-statistics poster: the record's fields, the statistics address,
// and the posts of the GUI thread and two worker threads arriving in the order
// they were made, also when the server is slow to answer, never does, or
// never stops; the scan and copy threads' events in the user's language.
#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrRecoverThread.h"
#include "KrScanThread.h"
#include "KrText.h"
#include "KrUsrInfo.h"
#include "krtest_http_server.h"
#include "gui_test_support.h"

namespace {

// Stands in for the scan or copy thread: no event loop of its own.
class PostingThread : public QThread {
public:
    explicit PostingThread(QStringList events) : mEvents(std::move(events)) {}
    void run() override {
        for (const QString& event : mEvents)
            g_UsrInfo.PostInfo(event);
    }

private:
    QStringList mEvents;
};

// The record's fields in order, values decoded.
QList<QPair<QString, QString>> Fields(const QByteArray& body) {
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        fields << qMakePair(QString::fromUtf8(pair.left(eq)),
                            QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
    }
    return fields;
}

QString EventOf(const KrTestRequest& request) {
    for (const auto& field : Fields(request.body))
        if (field.first == QLatin1String("Mehod"))
            return field.second;
    return QString();
}

}  // namespace

class TestUsrInfo : public QObject {
    Q_OBJECT

private slots:
    void init() {
        mServer.reset(new KrTestHttpServer);
        QVERIFY(mServer->Listen());
        mServer->SetDefault(KrTestAnswer());
        krapp::SiteAddress() = mServer->Base();
        krapp::ApplicationName() = QStringLiteral("数据恢复 Pro");
        g_AppStatus.SetSkin(3);
        g_AppStatus.SetLanguage(1);
        g_UsrInfo.SetTransferTimeout(30000);
    }

    void recordFields() {
        // A folder name full of form syntax stays one value, and a "%6" in it
        // is not filled with the skin index.
        const QString event = QStringLiteral("目标文件夹(/home/a&b=%6 c+d%)");
        const QList<QPair<QString, QString>> fields = Fields(KrUsrInfo::BuildRecord(event));
        const QList<QPair<QString, QString>> expected = {
            {"softName", QStringLiteral("数据恢复 Pro")}, {"version", "4.7.0.0"}, {"encoding", "UTF-8"},
            {"Target", QStringLiteral("主程序")},        {"Mehod", event},        {"skin", "3"},
            {"language", "1"},
        };
        QCOMPARE(fields, expected);
        QVERIFY(KrUsrInfo::BuildRecord(QStringLiteral("Start Deleted Files Recovering"))
                    .contains("&Mehod=Start%20Deleted%20Files%20Recovering&skin=3&language=1"));
    }

    void statisticsAddress_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("expected");
        QTest::newRow("www label") << "http://www.example.com" << "http://statistical.example.com";
        QTest::newRow("no www") << "http://example.com" << "http://example.com";
        QTest::newRow("www inside a label") << "https://www.awww.example" << "https://statistical.awww.example";
        QTest::newRow("wwwx is no www label") << "http://wwwx.example.com" << "http://wwwx.example.com";
        QTest::newRow("with port") << "http://www.example.com:8080" << "http://statistical.example.com:8080";
    }
    void statisticsAddress() {
        QFETCH(QString, site);
        QFETCH(QString, expected);
        QCOMPARE(KrUsrInfo::StatisticsAddress(site), QUrl(expected));
    }

    void postGoesOut() {
        g_UsrInfo.PostInfo(QStringLiteral("启动删除恢复"));
        QTRY_COMPARE(mServer->requests.size(), 1);
        const KrTestRequest& request = mServer->requests.at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/"));
        QCOMPARE(request.contentType, QByteArray("text/html; charset=utf-8"));
        QCOMPARE(request.body, KrUsrInfo::BuildRecord(QStringLiteral("启动删除恢复")));
    }

    void orderAcrossThreads() {
        // The GUI thread waits for each worker without running events, as the
        // posts pile up before any goes out; they must leave in call order.
        QStringList expected;
        auto gui = [&](const QString& event) {
            g_UsrInfo.PostInfo(event);
            expected << event;
        };
        auto worker = [&](const QStringList& events) {
            PostingThread thread(events);
            thread.start();
            QVERIFY(thread.wait(30000));
            expected << events;
        };
        gui("gui-1");
        worker({"scan-1", "scan-2"});
        gui("gui-2");
        worker({"copy-1"});
        gui("gui-3");
        QTRY_COMPARE(mServer->requests.size(), expected.size());
        QStringList arrived;
        for (const KrTestRequest& request : mServer->requests)
            arrived << EventOf(request);
        QCOMPARE(arrived, expected);

        // Then all three at once: nothing lost, each thread's posts in order.
        mServer->requests.clear();
        QStringList scanEvents, copyEvents, guiEvents;
        for (int i = 0; i < 15; ++i) {
            scanEvents << QStringLiteral("scan-%1").arg(i);
            copyEvents << QStringLiteral("copy-%1").arg(i);
            guiEvents << QStringLiteral("gui-%1").arg(i);
        }
        PostingThread scan(scanEvents), copy(copyEvents);
        scan.start();
        copy.start();
        for (const QString& event : guiEvents)
            g_UsrInfo.PostInfo(event);
        QVERIFY(scan.wait(30000));
        QVERIFY(copy.wait(30000));
        QTRY_COMPARE(mServer->requests.size(), 45);
        QStringList fromScan, fromCopy, fromGui;
        for (const KrTestRequest& request : mServer->requests) {
            const QString event = EventOf(request);
            (event.startsWith("scan") ? fromScan : event.startsWith("copy") ? fromCopy : fromGui) << event;
        }
        QCOMPARE(fromScan, scanEvents);
        QCOMPARE(fromCopy, copyEvents);
        QCOMPARE(fromGui, guiEvents);
    }

    void silentServerTimesOut() {
        // The server takes each post and never answers: the next post still
        // goes out once the first is given up, and the caller never waits.
        mServer->SetDefault(KrTestAnswer{KrTestAnswer::Silent, 200, QByteArray()});
        g_UsrInfo.SetTransferTimeout(1500);
        g_UsrInfo.PostInfo(QStringLiteral("first"));
        g_UsrInfo.PostInfo(QStringLiteral("second"));
        QTRY_COMPARE(mServer->requests.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(mServer->requests.size(), 2, 60000);
        QCOMPARE(EventOf(mServer->requests.at(1)), QStringLiteral("second"));
    }

    void stuckAnswer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announce");
        QTest::addColumn<bool>("cutOff");
        QTest::newRow("endless") << int(KrTestAnswer::Endless) << QByteArray(65536, 'x') << qint64(-1) << true;
        QTest::newRow("endless zero bytes") << int(KrTestAnswer::Endless) << QByteArray(65536, '\0') << qint64(-1)
                                            << true;
        QTest::newRow("endless, 1 TiB announced") << int(KrTestAnswer::Endless) << QByteArray(65536, 'x')
                                                  << (qint64(1) << 40) << true;
        // Within the cap, only the next posts need to go on.
        QTest::newRow("slow") << int(KrTestAnswer::Slow) << QByteArray("ok") << qint64(-1) << false;
    }
    void stuckAnswer() {
        // The first post's answer never ends: it is read and cut off past a
        // few KiB, and the later posts go out all the same, in order.
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(qint64, announce);
        QFETCH(bool, cutOff);
        mServer->QueueAnswer(KrTestAnswer{KrTestAnswer::Kind(kind), 200, body, announce});
        const QStringList events = {"first", "second", "third"};
        for (const QString& event : events)
            g_UsrInfo.PostInfo(event);
        QTRY_COMPARE(mServer->requests.size(), events.size());
        QStringList arrived;
        for (const KrTestRequest& request : mServer->requests)
            arrived << EventOf(request);
        QCOMPARE(arrived, events);
        if (cutOff)
            QTRY_COMPARE(mServer->hungUp, 1);
    }

    void trickledAnswerEndsAtTheDeadline() {
        // A byte now and then never trips the transfer timeout; the whole
        // answer still has a deadline, twice that timeout.
        g_UsrInfo.SetTransferTimeout(1000);
        mServer->QueueAnswer(KrTestAnswer{KrTestAnswer::Slow, 200, QByteArray("ok"), -1});
        g_UsrInfo.PostInfo(QStringLiteral("first"));
        QTRY_COMPARE_WITH_TIMEOUT(mServer->hungUp, 1, 60000);
        g_UsrInfo.SetTransferTimeout(30000);
    }

    void workerEventsTranslated_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Chinese") << false
                                 << QStringList{QStringLiteral("扫描开始"), QStringLiteral("扫描结束"),
                                                QStringLiteral("恢复开始"), QStringLiteral("恢复完成")};
        // The end events are sent the same in both languages.
        QTest::newRow("English") << true
                                 << QStringList{QStringLiteral("Starting"), QStringLiteral("扫描结束"),
                                                QStringLiteral("Start recovering"), QStringLiteral("恢复完成")};
    }
    void workerEventsTranslated() {
        // A scan with no device scans nothing and a copy of no tree copies
        // nothing: only their start and end events go out.
        QFETCH(bool, english);
        QFETCH(QStringList, events);
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load(QStringLiteral(":/tavelin.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        QTemporaryDir target;
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        g_AppStatus.SetCurPart(nullptr);
        g_AppStatus.SetTargetPath(target.path());
        KrScanThread scan;
        scan.start();
        QVERIFY(scan.wait(30000));
        KrRecoverThread copy;
        copy.start();
        QVERIFY(copy.wait(30000));
        QCoreApplication::removeTranslator(&translator);
        QTRY_COMPARE(mServer->requests.size(), events.size());
        QStringList arrived;
        for (const KrTestRequest& request : mServer->requests)
            arrived << EventOf(request);
        QCOMPARE(arrived, events);
    }

private:
    std::unique_ptr<KrTestHttpServer> mServer;
};

KR_GUI_TEST_MAIN(TestUsrInfo)

#include "tst_usrinfo.moc"
