// The wizard window: construction, the page switch (geometry, clearing the
// results, a refusing hook), restore on a title-bar drag and the close table.
// The workers are stood in for; message boxes and the quit dialog are
// answered by a driver that watches for the active modal window.
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <boost/make_shared.hpp>

#include "KrAppStatus.h"
#include "KrCopyFilePage.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrNoFilePage.h"
#include "KrPathPage.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrQuitWidget.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrText.h"
#include "KrTitleBar.h"
#include "KrWizardTitleBar.h"
#include "develop/middlelevel/KrDirTree.h"

namespace {

// Worker states a test sets; a stop request ends the stood-in copy unless
// told otherwise.
class TestWizard : public KrDataRecoveryWizardFace {
public:
    bool scan = false;
    bool copy = false;
    bool stopEndsCopy = true;
    int stopRequests = 0;

protected:
    bool scanRunning() const override { return scan; }
    bool copyRunning() const override { return copy; }
    void requestCopyStop() override {
        ++stopRequests;
        if (stopEndsCopy)
            copy = false;
    }
};

class RefusingPage : public KrWizardPage {
public:
    using KrWizardPage::KrWizardPage;
    int pageEntered() override { return -1; }
};

// Answers the modal windows that open: message boxes with the given button,
// the quit dialog with its deep-recovery button or its close button.
class ModalDriver : public QObject {
public:
    QMessageBox::StandardButton boxAnswer = QMessageBox::No;
    bool hold = false;  // message boxes are noted once and left open
    bool quitDeep = false;
    std::function<void()> beforeAnswer;
    QStringList texts;
    QStringList titles;
    int quitDialogs = 0;

    ModalDriver() {
        connect(&mTimer, &QTimer::timeout, this, &ModalDriver::poll);
        mTimer.start(5);
    }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (hold) {
                if (!mHeld.contains(box)) {
                    texts << box->text();
                    mHeld << box;
                }
                return;
            }
            texts << box->text();
            titles << box->windowTitle();
            if (beforeAnswer)
                beforeAnswer();
            QAbstractButton* button = box->button(boxAnswer);
            if (!button)
                button = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                              : box->buttons().value(0);
            button->click();
        } else if (auto* quit = qobject_cast<KrQuitDialog*>(modal)) {
            ++quitDialogs;
            if (quitDeep)
                quit->quitWidget()->deepRecoveryButton()->click();
            else
                static_cast<KrTitleBar*>(quit->titleBar())->closeButton()->click();
        }
    }
    QTimer mTimer;
    QList<QPointer<QMessageBox>> mHeld;
};

QRect workArea() { return QGuiApplication::screens().value(0)->availableGeometry(); }

void putOneTree() {
    g_AppStatus.dirTreeList.clear();
    g_AppStatus.dirTreeList.push_back(boost::make_shared<KrDirTree>());
}

KrWizardPage* pageNamed(KrDataRecoveryWizardFace& w, const QString& name) {
    if (name == QLatin1String("mode"))
        return w.modePage();
    if (name == QLatin1String("device"))
        return w.devicePage();
    if (name == QLatin1String("scanning"))
        return w.scanningPage();
    if (name == QLatin1String("results"))
        return w.recoveryPage();
    if (name == QLatin1String("path"))
        return w.pathPage();
    if (name == QLatin1String("copy"))
        return w.copyPage();
    if (name == QLatin1String("nofile"))
        return w.noFilePage();
    return nullptr;
}

void waitForScanEnd() {
    QTRY_VERIFY_WITH_TIMEOUT(!g_AppStatus.IsScanning() || g_AppStatus.IsScanFinished(), 60000);
    g_AppStatus.StartScan(false);
}

}  // namespace

class TestWizard_ : public QObject {
    Q_OBJECT
private slots:
    void init();
    void construction();
    void resultsPageGeometry();
    void leavingResultsClears();
    void restoredResultsStillCleared();
    void refusingHookKeepsOldPage();
    void goToPageById_data();
    void goToPageById();
    void restoreOnDragAndTitleBarDrag();
    void closeTable_data();
    void closeTable();
    void closeCopyThatEndsDuringQuestion();
    void stopQuestionClosesWhenCopyEnds_data();
    void stopQuestionClosesWhenCopyEnds();
    void closeOnModePageEndsProgram();
    void closeOnScanningPageWithoutAScanShowsWhatWasFound();
    void quitDialogDeepStartsScan();
};

void TestWizard_::init() {
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    g_AppStatus.dirTreeList.clear();
}

void TestWizard_::construction() {
    TestWizard w;
    QCOMPARE(w.minimumSize(), QSize(665, 497));
    QCOMPARE(w.size(), QSize(665, 497));
    QCOMPARE(w.currentPage(), static_cast<KrWizardPage*>(w.modePage()));
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.modePage()));
    QVERIFY(!w.isResizable());
    QVERIFY(qobject_cast<KrWizardTitleBar*>(w.titleBar()));
    QCOMPARE(w.titleBar()->height(), 115);
    for (const char* name : {"device", "scanning", "results", "path", "copy", "nofile"}) {
        KrWizardPage* page = pageNamed(w, QLatin1String(name));
        QVERIFY2(page->isHidden(), name);
        QCOMPARE(KrWizardOf(page), static_cast<KrDataRecoveryWizardFace*>(&w));
    }
    QCOMPARE(KrWizardOf(nullptr), nullptr);
    auto* bar = static_cast<KrWizardTitleBar*>(w.titleBar());
    QVERIFY(bar->maxButton()->isHidden());
    QVERIFY(!bar->closeButton()->isHidden());
}

void TestWizard_::resultsPageGeometry() {
    TestWizard w;
    w.show();
    w.switchToPage(w.recoveryPage(), false);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.recoveryPage()));
    QVERIFY(w.isResizable());
    QVERIFY(w.isMaximised());
    QCOMPARE(w.geometry(), workArea());
    QVERIFY(!static_cast<KrWizardTitleBar*>(w.titleBar())->maxButton()->isHidden());

    // Results kept for the path page, window back at its minimum size and
    // centred on the desktop.
    putOneTree();
    w.switchToPage(w.pathPage(), false);
    QCOMPARE(g_AppStatus.dirTreeList.size(), size_t(1));
    QCOMPARE(w.size(), QSize(665, 497));
    QVERIFY(!w.isResizable());
    const QRect desk = QGuiApplication::screens().value(0)->virtualGeometry();
    QCOMPARE(w.pos(), QPoint(desk.width() / 2 - 665 / 2, desk.height() / 2 - 497 / 2));
    QVERIFY(w.recoveryPage()->isHidden());

    // A window moved elsewhere comes back to the centre after the results.
    w.switchToPage(w.recoveryPage(), false);
    w.move(5, 5);
    w.resize(700, 550);
    w.switchToPage(w.pathPage(), false);
    QCOMPARE(w.pos(), QPoint(desk.width() / 2 - 665 / 2, desk.height() / 2 - 497 / 2));
}

void TestWizard_::leavingResultsClears() {
    // Every page but the path page frees the results.
    for (const char* name : {"mode", "device", "scanning", "copy", "nofile"}) {
        TestWizard w;
        w.switchToPage(w.recoveryPage(), false);
        putOneTree();
        w.switchToPage(pageNamed(w, QLatin1String(name)), false);
        QVERIFY2(g_AppStatus.dirTreeList.empty(), name);
    }
    // Pages that never showed the results clear nothing.
    TestWizard w;
    putOneTree();
    w.switchToPage(w.pathPage(), false);
    w.switchToPage(w.copyPage(), false);
    w.switchToPage(w.modePage(), false);
    QCOMPARE(g_AppStatus.dirTreeList.size(), size_t(1));
}

void TestWizard_::restoredResultsStillCleared() {
    // A results window shrunk back to its minimum size (a title-bar drag)
    // still frees the results when left; it is not re-centred.
    TestWizard w;
    w.show();
    w.switchToPage(w.recoveryPage(), false);
    w.restoreOnDrag(400);
    QCOMPARE(w.size(), QSize(665, 497));
    w.move(20, 30);
    putOneTree();
    w.switchToPage(w.modePage(), false);
    QVERIFY(g_AppStatus.dirTreeList.empty());
    QCOMPARE(w.pos(), QPoint(20, 30));
}

void TestWizard_::refusingHookKeepsOldPage() {
    TestWizard w;
    auto* refusing = new RefusingPage(&w);
    refusing->hide();
    w.switchToPage(w.pathPage(), false);
    w.switchToPage(refusing, true);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.pathPage()));
    QCOMPARE(w.currentPage(), static_cast<KrWizardPage*>(refusing));
    QVERIFY(refusing->isHidden());
    // Not entered, the hook is not asked.
    w.switchToPage(refusing, false);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(refusing));
    // A page that stays shown is not told it was left: its timer runs on.
    w.switchToPage(w.scanningPage(), false);
    w.scanningPage()->timer()->start();
    w.switchToPage(refusing, true);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.scanningPage()));
    QVERIFY(w.scanningPage()->timer()->isActive());
    w.switchToPage(refusing, false);
    QVERIFY(!w.scanningPage()->timer()->isActive());
}

void TestWizard_::goToPageById_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("mode") << int(KrDataRecoveryWizardFace::ModePage) << "mode";
    QTest::newRow("device") << int(KrDataRecoveryWizardFace::DevicePage) << "device";
    QTest::newRow("scanning") << int(KrDataRecoveryWizardFace::ScanningPage) << "scanning";
    QTest::newRow("results") << int(KrDataRecoveryWizardFace::ResultsPage) << "results";
    QTest::newRow("path") << int(KrDataRecoveryWizardFace::PathPage) << "path";
    QTest::newRow("copy") << int(KrDataRecoveryWizardFace::CopyPage) << "copy";
    QTest::newRow("nofile") << int(KrDataRecoveryWizardFace::NoFilePage) << "nofile";
}

void TestWizard_::goToPageById() {
    // Each id names its own page, and going there is the page switch.
    QFETCH(int, id);
    QFETCH(QString, name);
    TestWizard w;
    const auto pageId = static_cast<KrDataRecoveryWizardFace::PageId>(id);
    KrWizardPage* page = pageNamed(w, name);
    QCOMPARE(w.page(pageId), page);
    w.goToPage(pageId, false);
    QCOMPARE(w.currentPage(), page);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(page));
    w.goToPage(KrDataRecoveryWizardFace::ModePage, false);
}

void TestWizard_::restoreOnDragAndTitleBarDrag() {
    TestWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 60000));
    w.switchToPage(w.recoveryPage(), false);
    const QRect big = w.geometry();
    QVERIFY(big.width() > 665);

    // A drag on the title bar: the first move shrinks the window about the
    // press point, the next moves it.
    QWidget* bar = w.titleBar();
    const QPoint press = bar->mapToGlobal(QPoint(400, 50));
    QMouseEvent down(QEvent::MouseButtonPress, bar->mapFromGlobal(press), press, Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    const QPoint first = press + QPoint(3, 0);
    QMouseEvent move1(QEvent::MouseMove, bar->mapFromGlobal(first), first, Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move1);
    QCOMPARE(w.size(), QSize(665, 497));
    QVERIFY(!w.isMaximised());
    const int left = big.left() + int((1.0 - 665.0 / big.width()) * (press.x() - big.left()));
    QCOMPARE(w.pos(), QPoint(left, big.top()));
    // The press point keeps its share of the width.
    QVERIFY(press.x() >= w.x() && press.x() < w.x() + w.width());

    const QPoint second = press + QPoint(13, 7);
    QMouseEvent move2(QEvent::MouseMove, bar->mapFromGlobal(second), second, Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move2);
    QCOMPARE(w.pos(), QPoint(left + 13, big.top() + 7));
    QMouseEvent up(QEvent::MouseButtonRelease, bar->mapFromGlobal(second), second, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &up);

    // Away from the screen's corner the press point keeps its place too.
    w.setGeometry(100, 50, 765, 597);
    w.restoreOnDrag(500);
    QCOMPARE(w.geometry(), QRect(100 + int((1.0 - 665.0 / 765) * 400), 50, 665, 497));

    // Still resizable: a double click maximises again.
    QVERIFY(w.isResizable());
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, 50));
    QVERIFY(w.isMaximised());
    QCOMPARE(w.geometry(), workArea());
}

void TestWizard_::closeTable_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("scan");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<int>("answer");   // message box button
    QTest::addColumn<bool>("quitDeep");
    QTest::addColumn<QString>("expectShown");
    QTest::addColumn<bool>("expectCleared");
    QTest::addColumn<int>("expectStops");
    QTest::addColumn<int>("expectQuitDialogs");
    QTest::addColumn<QString>("expectBox");  // start of the first box's text

    const int no = QMessageBox::No;
    const int yes = QMessageBox::Yes;
    const QString copyQuestion = QStringLiteral("恢复尚未完成，确定要中断恢复？");
    QTest::newRow("device page back") << "device" << 0 << false << false << no << false << "mode" << false << 0 << 0
                                      << "";
    QTest::newRow("running scan asks") << "scanning" << 0 << true << false << no << false << "scanning" << false
                                       << 0 << 0 << "现在中断扫描";
    QTest::newRow("results undelete, declined")
        << "results" << 0 << false << false << no << false << "mode" << true << 0 << 1 << "";
    QTest::newRow("results unformat, declined")
        << "results" << 1 << false << false << no << false << "mode" << true << 0 << 1 << "";
    QTest::newRow("results removable, declined")
        << "results" << 4 << false << false << no << false << "mode" << true << 0 << 1 << "";
    QTest::newRow("results deep") << "results" << 3 << false << false << no << false << "mode" << true << 0 << 0
                                  << "";
    QTest::newRow("results recycle bin") << "results" << 5 << false << false << no << false << "mode" << true << 0
                                         << 0 << "";
    QTest::newRow("path page") << "path" << 0 << false << false << no << false << "results" << false << 0 << 0
                               << "";
    QTest::newRow("path page recycle bin") << "path" << 5 << false << false << no << false << "mode" << true << 0
                                           << 0 << "";
    // Back to the device page, entered: with no device its hook warns and
    // returns to the mode page.
    QTest::newRow("no-file page") << "nofile" << 0 << false << false << no << false << "mode" << false << 0 << 0
                                  << "没有检测到设备";
    QTest::newRow("no-file recycle bin") << "nofile" << 5 << false << false << no << false << "mode" << true << 0
                                         << 0 << "";
    QTest::newRow("copy, No") << "copy" << 0 << false << true << no << false << "copy" << false << 0 << 0
                              << copyQuestion;
    QTest::newRow("copy, Yes") << "copy" << 0 << false << true << yes << false << "path" << false << 1 << 0
                               << copyQuestion;
    // A recycle-bin copy is asked about and stopped like any other.
    QTest::newRow("copy recycle bin, No") << "copy" << 5 << false << true << no << false << "copy" << false << 0
                                          << 0 << copyQuestion;
    QTest::newRow("copy recycle bin, Yes") << "copy" << 5 << false << true << yes << false << "mode" << true << 1
                                           << 0 << copyQuestion;
}

void TestWizard_::closeTable() {
    QFETCH(QString, shown);
    QFETCH(int, type);
    QFETCH(bool, scan);
    QFETCH(bool, copy);
    QFETCH(int, answer);
    QFETCH(bool, quitDeep);
    QFETCH(QString, expectShown);
    QFETCH(bool, expectCleared);
    QFETCH(int, expectStops);
    QFETCH(int, expectQuitDialogs);
    QFETCH(QString, expectBox);

    TestWizard w;
    w.show();
    w.switchToPage(pageNamed(w, shown), false);
    g_AppStatus.SetRecoveryType(type);
    putOneTree();
    w.scan = scan;
    w.copy = copy;
    ModalDriver driver;
    driver.boxAnswer = QMessageBox::StandardButton(answer);
    driver.quitDeep = quitDeep;

    w.done(0);

    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(pageNamed(w, expectShown)));
    QCOMPARE(g_AppStatus.dirTreeList.empty(), expectCleared);
    QCOMPARE(w.stopRequests, expectStops);
    QCOMPARE(driver.quitDialogs, expectQuitDialogs);
    // The quit dialog is not kept polling once answered.
    QCOMPARE(w.findChildren<KrQuitDialog*>().size(), 0);
    if (expectBox.isEmpty()) {
        QCOMPARE(driver.texts.size(), 0);
    } else {
        QVERIFY(!driver.texts.isEmpty());
        QVERIFY2(driver.texts.at(0).startsWith(expectBox), qPrintable(driver.texts.at(0)));
        // The stop questions are titled as every confirmation.
        if (scan || copy)
            QCOMPARE(driver.titles.at(0), QStringLiteral("警告"));
    }
    QVERIFY(w.isVisible());
}

void TestWizard_::closeCopyThatEndsDuringQuestion() {
    // The copy ends while the question is open: nothing to stop, and the
    // wizard leaves the finished copy to the copy page.
    TestWizard w;
    w.show();
    w.switchToPage(w.copyPage(), false);
    w.copy = true;
    ModalDriver driver;
    driver.boxAnswer = QMessageBox::Yes;
    driver.beforeAnswer = [&w] { w.copy = false; };
    w.done(0);
    QCOMPARE(driver.texts.size(), 1);
    QCOMPARE(w.stopRequests, 0);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.copyPage()));

    // A copy that needs more than the request to end: the wizard waits for it
    // before it moves on.
    w.copy = true;
    w.stopEndsCopy = false;
    driver.beforeAnswer = nullptr;
    // The copy page notes the end in a box of its own while the wizard
    // waits: that box must still take its answer.
    QTimer::singleShot(50, &w, [&w] {
        QMessageBox::information(w.copyPage(), QString(), QStringLiteral("stopped"));
        w.copy = false;
    });
    w.done(0);
    QCOMPARE(w.stopRequests, 1);
    QVERIFY(!w.copy);
    QCOMPARE(driver.texts.last(), QStringLiteral("stopped"));
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.pathPage()));
    QVERIFY(!QApplication::overrideCursor());
}

void TestWizard_::stopQuestionClosesWhenCopyEnds_data() {
    QTest::addColumn<bool>("back");  // the copy page's back, else the close request
    QTest::newRow("close") << false;
    QTest::newRow("back") << true;
}

void TestWizard_::stopQuestionClosesWhenCopyEnds() {
    // Nobody answers; the copy ends meanwhile and the question goes with it.
    QFETCH(bool, back);
    TestWizard w;
    w.show();
    w.switchToPage(w.copyPage(), false);
    w.copy = true;
    ModalDriver driver;
    driver.hold = true;
    QTimer::singleShot(100, &w, [&w] { w.copy = false; });
    // A question left open would hang the test: closed after a while, and
    // noted as the failure it is.
    bool forced = false;
    QTimer::singleShot(60000, &w, [&forced] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            forced = true;
            box->button(QMessageBox::No)->click();
        }
    });
    if (back)
        w.copyPage()->pre();
    else
        w.done(0);
    QVERIFY(!forced);
    QCOMPARE(driver.texts.size(), 1);
    QCOMPARE(w.stopRequests, 0);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.copyPage()));
}

void TestWizard_::closeOnModePageEndsProgram() {
    TestWizard w;
    w.show();
    QTimer::singleShot(0, &w, [&w] { w.done(0); });
    // Ends the event loop with 0; the window itself is left to main.
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.modePage()));
}

void TestWizard_::closeOnScanningPageWithoutAScanShowsWhatWasFound() {
    // A scanning page still shown with no scan: a close shows what the last
    // scan found, or that it found nothing; the program goes on.
    TestWizard w;
    w.show();
    w.switchToPage(w.scanningPage(), false);
    w.done(0);
    QVERIFY(w.isVisible());
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.noFilePage()));
    auto tree = boost::make_shared<KrDirTree>();
    tree->AddFile(boost::make_shared<KrFileDescriptor>(7, 0, false, "a.jpg", 3, 0, 0, 0, false, KrBlockList(), true));
    tree->BuildDirTree();
    g_AppStatus.dirTreeList = {tree};
    w.switchToPage(w.scanningPage(), false);
    w.done(0);
    QVERIFY(w.isVisible());
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.recoveryPage()));
}

void TestWizard_::quitDialogDeepStartsScan() {
    // Choosing deep recovery in the quit dialog sets the deep type and enters
    // the scanning page at once (no device page); the results are freed.
    TestWizard w;
    w.show();
    w.switchToPage(w.recoveryPage(), false);
    putOneTree();
    ModalDriver driver;
    driver.quitDeep = true;
    w.done(0);
    QCOMPARE(driver.quitDialogs, 1);
    QCOMPARE(g_AppStatus.GetRecoveryType(), int(KrAppStatus::DeepRecovery));
    QCOMPARE(w.contentWidget(), static_cast<QWidget*>(w.scanningPage()));
    QCOMPARE(w.size(), QSize(665, 497));
    waitForScanEnd();
}

int main(int argc, char** argv) {
    krUseUtf8Codec();
    // No disk of this machine is listed; the device page finds none.
    qputenv("KR_DISKS", "");
    qputenv("KR_VOLUMES", "");
    qputenv("KR_REMOVABLE", "");
    QApplication app(argc, argv);
    TestWizard_ test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizard.moc"
