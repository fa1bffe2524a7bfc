// The scanning page: elapsed time, English step words, the progress bar, the
// stop button that follows the interruptible flag, the stop question, where
// the wizard goes when the scan has ended, a stop and a close at the start of
// a scan (both lead to what was found), closes while the ended scan moves on
// to its results, and step rows that keep their whole text.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include "KrCopyFilePage.h"
#include "KrDeviceList.h"
#include "KrQTaskStatus.h"
#include "KrScanThread.h"
#include "KrNoFilePage.h"
#include "KrPathPage.h"
#include "KrProgressRows.h"
#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrText.h"
#include "KrWizardTitleBar.h"
#include "pages_test_util.h"

class TestScanningPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void elapsedText_data();
    void elapsedText();
    void replaceStepText_data();
    void replaceStepText();
    void loadStepTextsSplitsCrlfLines();
    void progressBar_data();
    void progressBar();
    void stopFollowsInterruptible();
    void englishStepWords();
    void stopQuestion();
    void pageAfterTheScan_data();
    void pageAfterTheScan();
    void stopAtTheStartOfAScan();
    void closeDuringAScanShowsWhatWasFound_data();
    void closeDuringAScanShowsWhatWasFound();
    void closeAsTheResultsAreEntered_data();
    void closeAsTheResultsAreEntered();
    void refreshRunsPendingEvents_data();
    void refreshRunsPendingEvents();
    void stepRowsKeepTheirText_data();
    void stepRowsKeepTheirText();

private:
    // A scan (deep by default) of a raw disk image held at its start by hook
    // (by default until a stop is asked for).
    void startHeldScan(const krtest::TempDir& dir, void (*hook)() = nullptr,
                       int type = KrAppStatus::DeepRecovery);

    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
};

void TestScanningPage::initTestCase() {
    pagestest::OpenWizard(mBoxes, mWizard);
}

void TestScanningPage::cleanupTestCase() {
    pagestest::CloseWizard(mBoxes, mWizard);
}

void TestScanningPage::elapsedText_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "t 0:0:0";
    QTest::newRow("59") << 59 << "t 0:0:59";
    QTest::newRow("3600") << 3600 << "t 1:0:0";
    QTest::newRow("3725") << 3725 << "t 1:2:5";
    QTest::newRow("a day") << 90061 << "t 25:1:1";
}

void TestScanningPage::elapsedText() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(KrProgressRows::ElapsedText(QStringLiteral("t %1:%2:%3"), seconds), text);
}

void TestScanningPage::replaceStepText_data() {
    QTest::addColumn<QStringList>("ch");
    QTest::addColumn<QStringList>("en");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QStringList ch{QStringLiteral("正在努力搜索文件！"), QStringLiteral("正在仔细整理搜索到的文件!"),
                         QStringLiteral("正在整理文件目录结构!")};
    const QStringList en{QStringLiteral("Searching files！"), QStringLiteral("Organizing the files that can be found！"),
                         QStringLiteral("Organizing the file directory structure!")};
    QTest::newRow("third line, percentage kept")
        << ch << en << QStringLiteral("正在整理文件目录结构!(45%)")
        << QStringLiteral("Organizing the file directory structure!(45%)");
    QTest::newRow("no line occurs") << ch << en << QStringLiteral("其他(3%)") << QStringLiteral("其他(3%)");
    QTest::newRow("first match only")
        << ch << en << QStringLiteral("正在努力搜索文件！正在整理文件目录结构!")
        << QStringLiteral("Searching files！正在整理文件目录结构!");
    QTest::newRow("English list too short")
        << ch << QStringList(en.mid(0, 2)) << QStringLiteral("正在整理文件目录结构!(1%)") << QStringLiteral("正在整理文件目录结构!(1%)");
    QTest::newRow("empty line passed over")
        << (QStringList{QString()} + ch) << (QStringList{QStringLiteral("X")} + en)
        << QStringLiteral("正在努力搜索文件！(0%)") << QStringLiteral("Searching files！(0%)");
}

void TestScanningPage::replaceStepText() {
    QFETCH(QStringList, ch);
    QFETCH(QStringList, en);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(KrProgressRows::ReplaceStepText(text, ch, en), expected);
}

void TestScanningPage::loadStepTextsSplitsCrlfLines() {
    krtest::TempDir dir;
    const std::string path = dir.file("lines.txt");
    const QByteArray bytes = QStringLiteral("扫描到文件:\r\n当前文件\r\n搜索到一个分区. 大小为 ").toUtf8();
    QVERIFY(krtest::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    QStringList list;
    KrProgressRows::LoadStepTexts(list, QString::fromStdString(path));
    QCOMPARE(list, (QStringList{QStringLiteral("扫描到文件:"), QStringLiteral("当前文件"),
                                QStringLiteral("搜索到一个分区. 大小为 ")}));
    // A list is read once.
    QStringList kept{QStringLiteral("kept")};
    KrProgressRows::LoadStepTexts(kept, QString::fromStdString(path));
    QCOMPARE(kept, QStringList{QStringLiteral("kept")});
    QStringList missing;
    KrProgressRows::LoadStepTexts(missing, QStringLiteral("/nonexistent/lines.txt"));
    QVERIFY(missing.isEmpty());
}

void TestScanningPage::progressBar_data() {
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("nothing done: busy") << 0ull << 100ull << 0 << -1;
    QTest::newRow("half") << 50ull << 100ull << 10000 << 5000;
    QTest::newRow("all done: busy") << 100ull << 100ull << 0 << -1;
    QTest::newRow("nothing counted: busy") << 0ull << 0ull << 0 << -1;
}

void TestScanningPage::progressBar() {
    QFETCH(qulonglong, done);
    QFETCH(qulonglong, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    KrScanningPage* page = mWizard->scanningPage();
    g_TaskStatus.SetTotal(total);
    g_TaskStatus.SetDone(done);
    page->updateInfo();
    QCOMPARE(page->progressBar()->maximum(), maximum);
    if (value >= 0)
        QCOMPARE(page->progressBar()->value(), value);
}

void TestScanningPage::stopFollowsInterruptible() {
    KrScanningPage* page = mWizard->scanningPage();
    g_TaskStatus.SetStatus("step");
    g_TaskStatus.SetInterruptible(false);
    page->updateInfo();
    QVERIFY(!page->stopButton()->isEnabled());
    QCOMPARE(page->stopButton()->state(), 3);
    QCOMPARE(page->stopButton()->toolTip(), QStringLiteral("当前进程无法中断，请耐心等候!"));
    g_TaskStatus.SetInterruptible(true);
    page->updateInfo();
    QVERIFY(page->stopButton()->isEnabled());
    QCOMPARE(page->stopButton()->toolTip(), QStringLiteral("当前进程无法中断，请耐心等候!"));
}

void TestScanningPage::englishStepWords() {
    KrScanningPage* page = mWizard->scanningPage();
    // The page's lists as the vocabulary files give them (lines 0 to 2 and 0, 3).
    KrStepTexts& texts = KrScanningPage::StepTexts();
    texts.titleCh = QStringList{QStringLiteral("正在努力搜索文件！"), QStringLiteral("正在仔细整理搜索到的文件!"),
                                QStringLiteral("正在整理文件目录结构!")};
    texts.titleEn = QStringList{QStringLiteral("Searching files！"), QStringLiteral("Organizing the files that can be found！"),
                                QStringLiteral("Organizing the file directory structure!")};
    texts.infoCh = QStringList{QStringLiteral("扫描到文件:"), QStringLiteral("搜索到一个NTFS分区. 大小为")};
    texts.infoEn = QStringList{QStringLiteral("The file get scanned:"), QStringLiteral("Find out a NTFS partition. Its size is")};
    g_TaskStatus.SetTotal(4);
    g_TaskStatus.SetDone(1);
    g_TaskStatus.SetStatus(krToLocal8(QStringLiteral("正在整理文件目录结构!")));
    g_TaskStatus.SetSubStatus(krToLocal8(QStringLiteral("扫描到文件:a.txt")));
    for (int language : {0, 1}) {
        g_AppStatus.SetLanguage(language);
        page->updateInfo();
        const QString step = page->stepLabel()->text();
        const QString file = page->fileLabel()->text();
        if (language == 0) {
            QVERIFY2(step.startsWith(QStringLiteral("正在整理文件目录结构!(25%)\t\t\t")), qPrintable(step));
            QCOMPARE(file, QStringLiteral("扫描到文件:a.txt"));
        } else {
            QVERIFY2(step.startsWith(QStringLiteral("Organizing the file directory structure!(25%)\t\t\t")),
                     qPrintable(step));
            QCOMPARE(file, QStringLiteral("The file get scanned:a.txt"));
        }
    }
    g_AppStatus.SetLanguage(0);
    // A name read from the disk that looks like markup stays text.
    g_TaskStatus.SetSubStatus(krToLocal8(QStringLiteral("扫描到文件:<img src=\"/etc/x.png\"><b>b</b>")));
    page->updateInfo();
    QCOMPARE(page->fileLabel()->textFormat(), Qt::PlainText);
}

void TestScanningPage::stopQuestion() {
    // A scan of nothing: the thread ends at once, the scan flag stays set
    // until the page takes note, so a stop is still asked for.
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    g_AppStatus.StartScan(true);
    QVERIFY(QTest::qWaitFor([] { return g_AppStatus.IsScanFinished(); }, 60000));
    mBoxes->reset();
    mBoxes->answers << QMessageBox::No << QMessageBox::Yes;
    mWizard->scanningPage()->stopScanning();
    QVERIFY(!g_TaskStatus.GetStopFlag());
    mWizard->scanningPage()->stopScanning();
    QVERIFY(g_TaskStatus.GetStopFlag());
    QCOMPARE(mBoxes->seen.size(), 2);
    QCOMPARE(mBoxes->seen.at(0).icon, QMessageBox::Question);
    QCOMPARE(mBoxes->seen.at(0).title, QStringLiteral("警告"));
    g_AppStatus.StartScan(false);
    g_TaskStatus.SetStopFlag(false);
}

void TestScanningPage::pageAfterTheScan_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("fat32");  // else no device: nothing found
    QTest::addColumn<bool>("results");
    QTest::newRow("undelete, nothing found") << 0 << false << false;
    QTest::newRow("lost partition, nothing found") << 2 << false << false;
    QTest::newRow("deep, nothing found") << 3 << false << false;
    QTest::newRow("removable device, nothing found") << 4 << false << false;
    QTest::newRow("undelete of the demo FAT32") << 0 << true << true;
}

void TestScanningPage::pageAfterTheScan() {
    QFETCH(int, type);
    QFETCH(bool, fat32);
    QFETCH(bool, results);
    KrDeviceList devices;
    g_AppStatus.SetRecoveryType(type);
    uint64_t digest = 0;
    std::string image;
    if (fat32) {
        if (pagestest::DemoDiskDir().empty())
            QSKIP("the demo disk's tools are missing");
        image = pagestest::DemoDiskDir() + "/disk.img";
        digest = krtest::FileDigest(image);
        pagestest::UseDisks(image);
        devices.Select(pagestest::RowOfPartition(devices.GetList(), krguitest::kFat32Offset));
        QVERIFY(g_AppStatus.GetCurPart());
    } else {
        pagestest::UseDisks("");
        g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
        g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    }
    mWizard->switchToPage(mWizard->scanningPage(), true);
    QVERIFY(mWizard->scanningPage()->timer()->isActive());
    QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
    QVERIFY(!g_AppStatus.IsScanning());
    QVERIFY(!mWizard->scanningPage()->timer()->isActive());
    QWidget* expected = results ? static_cast<QWidget*>(mWizard->recoveryPage())
                                : static_cast<QWidget*>(mWizard->noFilePage());
    QCOMPARE(mWizard->contentWidget(), expected);
    if (fat32)
        QCOMPARE(krtest::FileDigest(image), digest);
    mWizard->switchToPage(mWizard->modePage(), true);
}

namespace {

void HoldUntilStop() {
    for (int i = 0; i < 6000 && !g_TaskStatus.GetStopFlag(); ++i)
        QThread::msleep(10);
}

// As a scan that finds a file, at once or before the stop came.
void AddAFind() {
    auto tree = boost::make_shared<KrDirTree>();
    tree->AddFile(boost::make_shared<KrFileDescriptor>(7, 0, false, "found.jpg", 3, 1500000000u, 1500000000u,
                                                       1500000000u, false, KrBlockList(), true));
    tree->BuildDirTree();
    g_AppStatus.dirTreeList.push_back(tree);
}

void HoldUntilStopWithAFind() {
    HoldUntilStop();
    AddAFind();
}

// As a scan whose last step, after the stop, cannot be stopped.
void HoldUntilStopThenWindDown() {
    HoldUntilStop();
    g_TaskStatus.SetInterruptible(false);
    QThread::msleep(400);
    AddAFind();
}

// A click as the window system hands it over: queued, not yet delivered.
void PostClick(QWidget* widget) {
    const QPoint at = widget->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(widget, new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                                                            type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                             : Qt::NoButton,
                                                            Qt::NoModifier));
}

// As a scan that ends at once.
void EndAtOnce() {}

}  // namespace

void TestScanningPage::startHeldScan(const krtest::TempDir& dir, void (*hook)(), int type) {
    const std::string image = dir.file("raw.img");
    std::vector<uint8_t> bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    QVERIFY(krtest::WriteFileBytes(image, bytes));
    pagestest::UseDisks(image);
    // The recycle bin is searched on every volume: no device is picked.
    g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
    KrDeviceList devices;
    int disk = -1;
    for (int i = 0; i < devices.GetList().size(); ++i)
        if (devices.GetList().at(i)->kind == 0)
            disk = i;
    QVERIFY(disk >= 0);
    devices.Select(disk);
    QVERIFY(g_AppStatus.GetCurDisk());
    QVERIFY(!g_AppStatus.GetCurPart());
    g_AppStatus.SetRecoveryType(type);
    g_TaskStatus.SetStopFlag(false);
    KrScanThread::SetBeforeScanHook(hook != nullptr ? hook : HoldUntilStop);
    mBoxes->reset();
    mBoxes->answers << QMessageBox::Yes;
    mWizard->switchToPage(mWizard->scanningPage(), true);
}

void TestScanningPage::stopAtTheStartOfAScan() {
    // Stop may be pressed from the scan's start; the scan's first phase takes
    // the request and the scan ends.
    krtest::TempDir dir;
    startHeldScan(dir);
    if (QTest::currentTestFailed())
        return;
    KrScanningPage* page = mWizard->scanningPage();
    // A refresh that shows the scan's first step has enabled Stop.
    QTRY_VERIFY(page->stepLabel()->text().startsWith(QStringLiteral("正在初始化扫描过程...")) &&
                page->stopButton()->isEnabled());
    QTest::mouseClick(page->stopButton(), Qt::LeftButton);
    QVERIFY(pagestest::Leaves(mWizard, page));
    KrScanThread::SetBeforeScanHook(nullptr);
    QCOMPARE(mBoxes->seen.size(), 1);
    // Stopped before it found anything: the no-file page says so.
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->noFilePage()));
    QVERIFY(!g_TaskStatus.GetStopFlag());
    mWizard->switchToPage(mWizard->modePage(), true);
}

void TestScanningPage::closeDuringAScanShowsWhatWasFound_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("running");  // else the scan has ended, but the page has not shown it yet
    QTest::addColumn<bool>("found");
    const int deep = KrAppStatus::DeepRecovery;
    const int bin = KrAppStatus::RecbinRecovery;
    QTest::newRow("deep, running, nothing found yet") << deep << true << false;
    QTest::newRow("deep, running, a file found") << deep << true << true;
    QTest::newRow("deep, ended, nothing found") << deep << false << false;
    QTest::newRow("deep, ended, a file found") << deep << false << true;
    QTest::newRow("recycle bin, running, nothing found yet") << bin << true << false;
    QTest::newRow("recycle bin, running, a file found") << bin << true << true;
    QTest::newRow("recycle bin, ended, nothing found") << bin << false << false;
    QTest::newRow("recycle bin, ended, a file found") << bin << false << true;
}

void TestScanningPage::closeDuringAScanShowsWhatWasFound() {
    // A close on the scanning page never ends the program: a running scan is
    // asked about (Yes) and stopped, one that has just ended is shown at once;
    // either way the window shows what was found, stays open, and the page
    // left moves it no further. A second close acts as on that page.
    QFETCH(int, type);
    QFETCH(bool, running);
    QFETCH(bool, found);
    krtest::TempDir dir;
    void (*hook)() = running ? (found ? HoldUntilStopWithAFind : HoldUntilStop)
                             : (found ? AddAFind : EndAtOnce);
    startHeldScan(dir, hook, type);
    if (QTest::currentTestFailed())
        return;
    KrScanningPage* page = mWizard->scanningPage();
    if (running) {
        QTRY_VERIFY(page->stopButton()->isEnabled());
    } else {
        // Ended without a tick of the page: no event runs meanwhile.
        for (int i = 0; i < 6000 && !g_AppStatus.IsScanFinished(); ++i)
            QThread::msleep(10);
        QVERIFY(g_AppStatus.IsScanFinished());
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(page));
    }
    mWizard->done(0);
    QTRY_VERIFY_WITH_TIMEOUT(mWizard->contentWidget() != page || !mWizard->isVisible(), 60000);
    KrScanThread::SetBeforeScanHook(nullptr);
    QCOMPARE(mBoxes->seen.size(), running ? 1 : 0);
    QVERIFY(mWizard->isVisible());
    QVERIFY(!g_AppStatus.IsScanning());
    QVERIFY(!g_TaskStatus.GetStopFlag());
    QVERIFY(!page->timer()->isActive());
    KrWizardPage* shown = found ? static_cast<KrWizardPage*>(mWizard->recoveryPage())
                                : static_cast<KrWizardPage*>(mWizard->noFilePage());
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(shown));
    QTest::qWait(200);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(shown));
    // Results of a deep scan or the recycle bin close to the mode page; the
    // no-file page's close goes back to the device page (the recycle bin has
    // none: the mode page).
    mWizard->done(0);
    KrWizardPage* next = found || type == KrAppStatus::RecbinRecovery
                             ? static_cast<KrWizardPage*>(mWizard->modePage())
                             : static_cast<KrWizardPage*>(mWizard->devicePage());
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(next));
    QVERIFY(mWizard->isVisible());
    mWizard->switchToPage(mWizard->modePage(), true);
    g_AppStatus.dirTreeList.clear();
}

void TestScanningPage::closeAsTheResultsAreEntered_data() {
    QTest::addColumn<QString>("close");
    QTest::newRow("a close queued as the ended scan moves on") << "queued";
    QTest::newRow("a click on Close queued as the ended scan moves on") << "click";
    QTest::newRow("a click on Stop queued as the ended scan moves on") << "stop";
    QTest::newRow("Close, Yes, then Close again and again until the results show") << "repeated";
    QTest::newRow("a close queued as Next leaves the results") << "next";
}

void TestScanningPage::closeAsTheResultsAreEntered() {
    // Entering results that an earlier deep scan left in thumbnail mode lets
    // events run (the thumbnail work ends). No close and no click that comes
    // meanwhile, or while a stopped scan winds down, ends the program, asks
    // again or drops what was found: the results show, and stay.
    QFETCH(QString, close);
    // Each row from the first page of a shown window, whatever the last left.
    mWizard->show();
    mWizard->switchToPage(mWizard->modePage(), true);
    krtest::TempDir first;
    startHeldScan(first, AddAFind);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QVERIFY(mWizard->recoveryPage()->isThumbnailMode());
    mWizard->done(0);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));

    krtest::TempDir second;
    KrScanningPage* page = mWizard->scanningPage();
    auto* bar = qobject_cast<KrWizardTitleBar*>(mWizard->titleBar());
    QVERIFY(bar != nullptr);
    QTimer closes;
    if (close == "repeated") {
        startHeldScan(second, HoldUntilStopThenWindDown);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(page->stopButton()->isEnabled());
        mWizard->done(0);
        QTRY_VERIFY(g_TaskStatus.GetStopFlag() || !g_AppStatus.IsScanning());
        // Every 5 ms while the scanning page shows: in the wind-down, as the
        // scan is noted as ended and inside the results page's entry.
        connect(&closes, &QTimer::timeout, this, [this, page] {
            if (mWizard->contentWidget() == page)
                mWizard->done(0);
        });
        closes.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(mWizard->contentWidget() != page || !mWizard->isVisible(), 60000);
        closes.stop();
    } else {
        startHeldScan(second, AddAFind);
        if (QTest::currentTestFailed())
            return;
        // Ended without a tick of the page: no event runs meanwhile.
        for (int i = 0; i < 6000 && !g_AppStatus.IsScanFinished(); ++i)
            QThread::msleep(10);
        QVERIFY(g_AppStatus.IsScanFinished());
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(page));
        if (close == "queued" || close == "next") {
            QMetaObject::invokeMethod(mWizard, "done", Qt::QueuedConnection, Q_ARG(int, 0));
        } else if (close == "click") {
            PostClick(bar->closeButton());
        } else {
            page->stopButton()->setEnabled(true);
            PostClick(page->stopButton());
        }
        // As the page's tick does once its own pass of events is over.
        QVERIFY(page->handleScanEnd());
    }
    KrScanThread::SetBeforeScanHook(nullptr);
    QVERIFY(mWizard->isVisible());
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QCOMPARE(mBoxes->seen.size(), close == "repeated" ? 1 : 0);
    QTest::qWait(200);
    QVERIFY(mWizard->isVisible());
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QVERIFY(!g_AppStatus.dirTreeList.empty());
    QCOMPARE(mBoxes->seen.size(), close == "repeated" ? 1 : 0);
    if (close == "next") {
        // Leaving for the path page lets the thumbnail work end too; the
        // results stay for the path page and the way back.
        QMetaObject::invokeMethod(mWizard, "done", Qt::QueuedConnection, Q_ARG(int, 0));
        QTest::mouseClick(mWizard->recoveryPage()->nextButton(), Qt::LeftButton);
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->pathPage()));
        QVERIFY(!g_AppStatus.dirTreeList.empty());
        QTest::qWait(100);
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->pathPage()));
        mWizard->done(0);
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
        QVERIFY(!g_AppStatus.dirTreeList.empty());
    }
    // The window takes clicks again: Close on the deep scan's results goes
    // back to the mode page.
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));
    QVERIFY(mWizard->isVisible());
}

void TestScanningPage::refreshRunsPendingEvents_data() {
    QTest::addColumn<bool>("copyPage");
    QTest::newRow("scanning page") << false;
    QTest::newRow("copy page") << true;
}

void TestScanningPage::refreshRunsPendingEvents() {
    // A refresh lets the GUI thread's waiting events run inside the timer slot.
    QFETCH(bool, copyPage);
    bool ran = false;
    QMetaObject::invokeMethod(mWizard, [&ran] { ran = true; }, Qt::QueuedConnection);
    if (copyPage)
        mWizard->copyPage()->updateInfo();
    else
        mWizard->scanningPage()->updateInfo();
    QVERIFY(ran);
}

void TestScanningPage::stepRowsKeepTheirText_data() {
    QTest::addColumn<bool>("copyPage");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("elapsed");
    const QString longStep = QStringLiteral("Reading files from the fragmentation of the FAT32 directories");
    QTest::newRow("scanning page, English") << false << longStep << QStringLiteral("Time consuming: %1:%2:%3");
    QTest::newRow("scanning page, Chinese") << false << QStringLiteral("从FAT32目录头中读取文件")
                                            << QStringLiteral("当前任务已耗时： %1:%2:%3");
    QTest::newRow("copy page, English") << true << longStep << QStringLiteral("Time Consuming: %1:%2:%3");
}

void TestScanningPage::stepRowsKeepTheirText() {
    // However long the step line, the label shows all of it, the elapsed time
    // at its end included.
    QFETCH(bool, copyPage);
    QFETCH(QString, step);
    QFETCH(QString, elapsed);
    KrWizardPage* page = copyPage ? static_cast<KrWizardPage*>(mWizard->copyPage())
                                  : static_cast<KrWizardPage*>(mWizard->scanningPage());
    QLabel* stepLabel = copyPage ? mWizard->copyPage()->stepLabel() : mWizard->scanningPage()->stepLabel();
    QLabel* fileLabel = copyPage ? mWizard->copyPage()->fileLabel() : mWizard->scanningPage()->fileLabel();
    mWizard->switchToPage(page, false);
    KrQTaskStatus view;
    g_TaskStatus.SetStatus(krToLocal8(step));
    g_TaskStatus.SetTotal(0);
    KrStepTexts texts;
    KrProgressRows::RefreshStepLabels(texts, &view, elapsed, stepLabel, fileLabel);
    QVERIFY(stepLabel->text().startsWith(step));
    // The elapsed time's blanks do not break: it wraps as one piece.
    QVERIFY(stepLabel->text().contains(QStringLiteral("\t\t\t") +
                                       elapsed.section(QLatin1Char('%'), 0, 0).replace(QLatin1Char(' '), QChar(0x00A0))));
    QTRY_VERIFY(stepLabel->isVisible());
    QApplication::processEvents();
    QVERIFY2(stepLabel->minimumSizeHint().width() <= stepLabel->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(stepLabel->minimumSizeHint().width()).arg(stepLabel->width())));
    QVERIFY2(stepLabel->heightForWidth(stepLabel->width()) <= stepLabel->height(),
             qPrintable(QStringLiteral("%1 > %2").arg(stepLabel->heightForWidth(stepLabel->width())).arg(stepLabel->height())));
    mWizard->switchToPage(mWizard->modePage(), true);
}

KR_GUI_TEST_MAIN(TestScanningPage)

#include "tst_pages_scanning.moc"
