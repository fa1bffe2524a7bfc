// The wizard window's input across page changes: clicks given before a page
// showed (by the window system's clock, stood in for here) never act on it,
// nor does what the toolkit makes of them (a menu, a shortcut, a focus), a
// press whose release is dropped or that a page change ends leaves no drag,
// resize or pressed button, a window left for weeks still takes clicks, and
// a stop asked for is not asked again by any way to stop.
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShortcut>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <optional>

#include "KrAppStatus.h"
#include "KrCopyFilePage.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPathPage.h"
#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrWizardTitleBar.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

// The window system's clock and the workers, as a test sets them.
class ClockWizard : public KrDataRecoveryWizardFace {
public:
    // The skin draws no resize margin; a test gives the edges one.
    ClockWizard() { mResizeMargin = 4; }
    bool pressing() const { return mPressing; }

    std::optional<quint32> now;
    qint64 steady = 0;
    bool scan = false;
    bool copy = false;
    int stopRequests = 0;

protected:
    std::optional<quint32> windowSystemTime() const override { return now; }
    qint64 steadyTime() const override { return steady; }
    bool scanRunning() const override { return scan; }
    bool copyRunning() const override { return copy; }
    void requestCopyStop() override {
        ++stopRequests;
        copy = false;
    }
};

// A click as the window system hands it over: queued for the window at a
// place relative to it, carrying the time it was given at. The toolkit makes
// a double click of two such clicks close in time and place.
void QueueClick(QWindow* window, QPoint at, quint32 time) {
    const QPoint global = window->mapToGlobal(at);
    qt_handleMouseEvent(window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, int(time));
    qt_handleMouseEvent(window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, int(time + 1));
}

// A mouse event at a place of a widget; with a time, as the window system
// hands it over, through the window: only that input carries its clock.
void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, ulong time = 0,
          bool fromSystem = false) {
    if (fromSystem) {
        QWidget* window = widget->window();
        qt_handleMouseEvent(window->windowHandle(), widget->mapTo(window, at), widget->mapToGlobal(at), buttons,
                            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, type, Qt::NoModifier,
                            int(time));
        QApplication::processEvents();
        return;
    }
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(time);
    QApplication::sendEvent(widget, &event);
}

// A key as the window system hands it over, with its time: the shortcut
// override first, then the press unless a shortcut took the key. X11 hands
// the Menu key's menu over before it, with no time.
void QueueKey(QWindow* window, int key, quint32 time, QPoint pointer = QPoint()) {
    if (key == Qt::Key_Menu) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, pointer, window->mapToGlobal(pointer));
        QApplication::sendEvent(window, &menu);
    }
    if (!qt_sendShortcutOverrideEvent(window, time, key, Qt::NoModifier)) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        press.setTimestamp(time);
        QApplication::sendEvent(window, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    release.setTimestamp(time + 1);
    QApplication::sendEvent(window, &release);
}

// The menus open now; they are closed.
int CloseMenus() {
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu*>(top) != nullptr && top->isVisible()) {
            ++open;
            top->close();
        }
    }
    return open;
}

// Where a row presses: the title bar's middle, the window's right edge, or
// the middle of other.
std::pair<QWidget*, QPoint> PressPlace(KrDataRecoveryWizardFace& w, const QString& name, QWidget* other) {
    if (name == "title bar")
        return {w.titleBar(), w.titleBar()->rect().center()};
    if (name == "edge")
        return {&w, QPoint(w.width() - 2, w.height() / 2)};
    return {other, other->rect().center()};
}

// The results page shown at time 1000, restored: resizable and away from
// the screen's edges.
bool ShowRestoredResults(ClockWizard& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs))
        return false;
    w.now = 1000;
    w.switchToPage(w.recoveryPage(), false);
    w.slot_maxrestore();
    w.setGeometry(100, 50, 765, 597);
    return true;
}

}  // namespace

class TestWizardInput : public QObject {
    Q_OBJECT
private slots:
    void init();
    void clicksGivenBeforeThePageShowed_data();
    void clicksGivenBeforeThePageShowed();
    void droppedReleaseEndsThePress_data();
    void droppedReleaseEndsThePress();
    void dragGivenBeforeThePageShowedMovesNothing();
    void whatTheToolkitMakesOfInput_data();
    void whatTheToolkitMakesOfInput();
    void panGivenBeforeThePageShowed_data();
    void panGivenBeforeThePageShowed();
    void pressHeldAcrossPageChange_data();
    void pressHeldAcrossPageChange();
    void longStay_data();
    void longStay();
    void stopAskedOnce_data();
    void stopAskedOnce();
};

void TestWizardInput::init() {
    g_AppStatus.dirTreeList.clear();
    g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
}

void TestWizardInput::clicksGivenBeforeThePageShowed_data() {
    // Times are the clock's: the scanning page showed at 1000, the results
    // at 2000. "old close" is where Close was on the small scanning page; on
    // the full-screen results that is the title bar.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<bool>("leaves");  // Close on deep results: the mode page
    QTest::newRow("two clicks on the scanning page's Close, handed over late") << "old close" << QList<int>{1500, 1510}
                                                                                << false;
    QTest::newRow("a click on the results' Close") << "close" << QList<int>{2100} << true;
    QTest::newRow("a late click, then one on the results: no double click")
        << "old close" << QList<int>{1990, 2010} << false;
    QTest::newRow("a late click, then one on the results' Close: it acts once") << "close" << QList<int>{1990, 2010}
                                                                                 << true;
    QTest::newRow("the clock wrapped: a click after the page showed") << "close" << QList<int>{-2000} << true;
}

void TestWizardInput::clicksGivenBeforeThePageShowed() {
    QFETCH(QString, where);
    QFETCH(QList<int>, times);
    QFETCH(bool, leaves);
    ClockWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
    // The clock near its wrap for the last row.
    const quint32 base = times.value(0) < 0 ? 0xFFFFF000u : 0;
    w.now = base + 1000;
    w.switchToPage(w.scanningPage(), false);
    auto* bar = qobject_cast<KrWizardTitleBar*>(w.titleBar());
    QVERIFY(bar != nullptr);
    const QPoint oldClose = bar->closeButton()->mapTo(&w, bar->closeButton()->rect().center());

    w.now = base + 2000;
    w.switchToPage(w.recoveryPage(), false);
    QVERIFY(w.isMaximised());
    const QRect big = w.geometry();
    const QPoint at = where == "close" ? bar->closeButton()->mapTo(&w, bar->closeButton()->rect().center())
                                       : oldClose;
    QVERIFY(where == "close" || w.childAt(at) == bar);
    for (int time : times)
        QueueClick(w.windowHandle(), at, base + (time < 0 ? 2000 - time : time));
    QApplication::processEvents();
    QApplication::processEvents();

    QCOMPARE(w.contentWidget(), leaves ? static_cast<QWidget*>(w.modePage()) : w.recoveryPage());
    if (!leaves) {
        QVERIFY(w.isMaximised());
        QCOMPARE(w.geometry(), big);
    }
}

void TestWizardInput::droppedReleaseEndsThePress_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("byTime");  // else by a page change under way
    for (bool byTime : {false, true}) {
        const char* how = byTime ? ", release given before the results showed" : ", release during a page change";
        QTest::newRow(qPrintable(QStringLiteral("title bar drag") + how)) << "title bar" << byTime;
        QTest::newRow(qPrintable(QStringLiteral("edge resize") + how)) << "edge" << byTime;
        QTest::newRow(qPrintable(QStringLiteral("Back button") + how)) << "button" << byTime;
    }
}

void TestWizardInput::droppedReleaseEndsThePress() {
    // A press the window took, then its release dropped: afterwards a move
    // with no button held moves nothing, and nothing was clicked.
    QFETCH(QString, widget);
    QFETCH(bool, byTime);
    ClockWizard w;
    QVERIFY(ShowRestoredResults(w));
    const QRect before = w.geometry();
    KrPushButton* back = w.recoveryPage()->preButton();
    const auto [target, press] = PressPlace(w, widget, back);
    int clicks = 0;
    connect(back, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    // The edge is picked by a move before the press.
    Send(target, QEvent::MouseMove, press, Qt::NoButton, 1100, byTime);
    Send(target, QEvent::MouseButtonPress, press, Qt::LeftButton, 1100, byTime);
    if (widget == "button")
        QVERIFY(back->isDown());
    const QPoint released = press + QPoint(20, 10);
    if (byTime) {
        // The results show anew (as after a restore) before the release,
        // given earlier, is handed over.
        w.now = 2000;
        { KrDataRecoveryWizardFace::PageChange change(&w); }
        // Where it was pressed: the toolkit turns a release elsewhere into a
        // move with the button held first.
        Send(target, QEvent::MouseButtonRelease, press, Qt::NoButton, 1200, true);
    } else {
        KrDataRecoveryWizardFace::PageChange change(&w);
        Send(target, QEvent::MouseButtonRelease, released, Qt::NoButton, 1200);
    }
    QCOMPARE(w.geometry(), before);
    QVERIFY(!w.pressing());
    // A drag takes its first move to begin.
    for (const QPoint& later : {press + QPoint(40, 30), press + QPoint(80, 60)})
        Send(target, QEvent::MouseMove, later, Qt::NoButton, 2100, byTime);
    QCOMPARE(w.geometry(), before);
    QCOMPARE(clicks, 0);
    QVERIFY(!back->isDown());
    QVERIFY(back->state() != 2);  // not painted pressed
}

void TestWizardInput::dragGivenBeforeThePageShowedMovesNothing() {
    // A press on the title bar, then the results show anew (as after a
    // restore): the drag the user went on with before that moves nothing,
    // and a drag given afterwards still moves the window.
    ClockWizard w;
    QVERIFY(ShowRestoredResults(w));
    const QRect before = w.geometry();
    QWidget* bar = w.titleBar();
    const QPoint press = bar->rect().center();
    Send(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, 1100, true);
    w.now = 2000;
    { KrDataRecoveryWizardFace::PageChange change(&w); }
    for (int step = 1; step <= 3; ++step)
        Send(bar, QEvent::MouseMove, press + QPoint(20 * step, 10 * step), Qt::LeftButton, 1100 + step, true);
    QCOMPARE(w.geometry(), before);
    Send(bar, QEvent::MouseButtonRelease, press + QPoint(60, 30), Qt::NoButton, 1200, true);
    QCOMPARE(w.geometry(), before);
    // A drag of its own, after the page showed.
    Send(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, 2100, true);
    for (int step = 1; step <= 3; ++step)
        Send(bar, QEvent::MouseMove, press + QPoint(20 * step, 10 * step), Qt::LeftButton, 2100 + step, true);
    Send(bar, QEvent::MouseButtonRelease, press + QPoint(60, 30), Qt::NoButton, 2200, true);
    QVERIFY(w.geometry().topLeft() != before.topLeft());
}

void TestWizardInput::whatTheToolkitMakesOfInput_data() {
    // The scanning page showed at 1000, the next page at 2000: input given at
    // 1500 was meant for the scanning page, at 2100 for the next.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("late");
    for (bool late : {true, false}) {
        const QString when = late ? QStringLiteral(", given before the page showed") : QStringLiteral(", given after");
        QTest::newRow(qPrintable("right press on the path's field" + when)) << "right press" << late;
        QTest::newRow(qPrintable("Menu key in the path's field" + when)) << "menu key" << late;
        QTest::newRow(qPrintable("wheel on the results' type filter" + when)) << "wheel" << late;
        QTest::newRow(qPrintable("a shortcut of the path page" + when)) << "shortcut" << late;
    }
}

void TestWizardInput::whatTheToolkitMakesOfInput() {
    // A menu the toolkit opens for a press or the Menu key, the shortcut it
    // makes of a key, the focus it gives for a press: dropped with the input
    // they come of, kept with input that is taken.
    QFETCH(QString, input);
    QFETCH(bool, late);
    // The results show their filters but after a deep scan.
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    ClockWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w, krguitest::kPatienceMs));
    w.now = 1000;
    w.switchToPage(w.scanningPage(), false);
    w.now = 2000;
    w.switchToPage(input == "wheel" ? static_cast<KrWizardPage*>(w.recoveryPage()) : w.pathPage(), false);
    // The page is laid out.
    QApplication::processEvents();
    const quint32 time = late ? 1500 : 2100;
    QWindow* window = w.windowHandle();
    QLineEdit* field = w.pathPage()->pathEdit();
    const QPoint atField = field->mapTo(&w, field->rect().center());
    if (input != "wheel")
        QCOMPARE(w.childAt(atField), field);

    if (input == "right press") {
        w.pathPage()->nextButton()->setFocus();
        const QPoint global = window->mapToGlobal(atField);
        qt_handleMouseEvent(window, atField, global, Qt::RightButton, Qt::RightButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, int(time));
        qt_handleMouseEvent(window, atField, global, Qt::NoButton, Qt::RightButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, int(time + 1));
        QApplication::processEvents();
        QCOMPARE(CloseMenus(), late ? 0 : 1);
        // A button that took the focus would take Enter.
        if (late)
            QCOMPARE(w.focusWidget(), w.pathPage()->nextButton());
    } else if (input == "menu key") {
        field->setFocus();
        QueueKey(window, Qt::Key_Menu, time, atField);
        QApplication::processEvents();
        QCOMPARE(CloseMenus(), late ? 0 : 1);
    } else if (input == "wheel") {
        QComboBox* filter = w.recoveryPage()->typeCombo();
        QCOMPARE(filter->currentIndex(), 0);
        const QPoint at = filter->mapTo(&w, filter->rect().center());
        QCOMPARE(w.childAt(at), filter);
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(time);
        QApplication::sendEvent(window, &wheel);
        QCOMPARE(filter->currentIndex(), late ? 0 : 1);
    } else {
        int activated = 0;
        QShortcut shortcut(QKeySequence(Qt::Key_F5), w.pathPage());
        connect(&shortcut, &QShortcut::activated, this, [&activated] { ++activated; });
        QueueKey(window, Qt::Key_F5, time);
        QCOMPARE(activated, late ? 0 : 1);
    }
}

void TestWizardInput::panGivenBeforeThePageShowed_data() {
    QTest::addColumn<bool>("late");
    QTest::newRow("two fingers moved before the results showed") << true;
    QTest::newRow("two fingers moved after") << false;
}

void TestWizardInput::panGivenBeforeThePageShowed() {
    // The toolkit makes a pan gesture of two fingers on a list before the
    // touches reach the list, with no time of its own: it goes with them.
    QFETCH(bool, late);
    ClockWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
    // The touches carry the toolkit's own clock, which counts from the
    // program's start: a start far ahead makes them all late.
    w.now = late ? quint32(1) << 30 : 1;
    w.switchToPage(w.recoveryPage(), false);
    QListWidget list(w.recoveryPage());
    for (int row = 0; row < 200; ++row)
        list.addItem(QString::number(row));
    list.setGeometry(200, 200, 200, 200);
    list.show();
    QTouchDevice* screen = QTest::createTouchDevice();
    const QPoint at = list.viewport()->mapTo(&w, list.viewport()->rect().center());
    QWindow* window = w.windowHandle();
    QTest::touchEvent(window, screen).press(0, at - QPoint(20, 0), window).press(1, at + QPoint(20, 0), window);
    for (int step = 1; step <= 5; ++step)
        QTest::touchEvent(window, screen)
            .move(0, at - QPoint(20, 15 * step), window)
            .move(1, at + QPoint(20, -15 * step), window);
    QTest::touchEvent(window, screen)
        .release(0, at - QPoint(20, 75), window)
        .release(1, at + QPoint(20, -75), window);
    QApplication::processEvents();
    QCOMPARE(list.verticalScrollBar()->value() != 0, !late);
}

void TestWizardInput::pressHeldAcrossPageChange_data() {
    // The page left showed at 1000, the next (or the same anew) at 2000; the
    // press is taken at 1100 and the user goes on with it after the change.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("anew");  // else the scanning page, then the full-screen results
    QTest::newRow("title bar of the scanning page, moved on the full-screen results") << "title bar" << false;
    QTest::newRow("edge of the restored results, moved after they showed anew") << "edge" << true;
    QTest::newRow("Back button of the restored results, released after they showed anew") << "button" << true;
    QTest::newRow("a widget that follows held moves, moved after the results showed anew") << "follower" << true;
}

void TestWizardInput::pressHeldAcrossPageChange() {
    // A page change ends the press in progress: its moves and its release do
    // nothing, and a press given afterwards drags as ever.
    QFETCH(QString, widget);
    QFETCH(bool, anew);
    ClockWizard w;
    if (anew) {
        QVERIFY(ShowRestoredResults(w));
    } else {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
        w.now = 1000;
        w.switchToPage(w.scanningPage(), false);
    }
    KrPushButton* back = w.recoveryPage()->preButton();
    // Counts the moves with a button held that reach it: some widgets act on
    // them whether they had the press or not.
    struct Follower : QWidget {
        using QWidget::QWidget;
        int held = 0;
        void mouseMoveEvent(QMouseEvent* event) override { held += event->buttons() != Qt::NoButton; }
    } follower(w.recoveryPage());
    follower.setGeometry(200, 200, 200, 100);
    follower.show();
    QWidget* other = widget == "follower" ? static_cast<QWidget*>(&follower) : back;
    const auto [target, press] = PressPlace(w, widget, other);
    int clicks = 0;
    connect(back, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    Send(target, QEvent::MouseMove, press, Qt::NoButton, 1100, true);
    Send(target, QEvent::MouseButtonPress, press, Qt::LeftButton, 1100, true);
    w.now = 2000;
    if (anew) {
        KrDataRecoveryWizardFace::PageChange change(&w);
    } else {
        w.switchToPage(w.recoveryPage(), false);
    }
    const QRect shown = w.geometry();
    QVERIFY(!w.pressing());
    QVERIFY(!back->isDown());
    for (int i = 1; i <= 3; ++i)
        Send(target, QEvent::MouseMove, press + QPoint(20 * i, 10 * i), Qt::LeftButton, 2100 + i, true);
    QCOMPARE(w.geometry(), shown);
    QCOMPARE(follower.held, 0);
    Send(target, QEvent::MouseButtonRelease, widget == "button" ? press : press + QPoint(60, 30), Qt::NoButton, 2200,
         true);
    QCOMPARE(w.geometry(), shown);
    QCOMPARE(clicks, 0);
    QCOMPARE(w.contentWidget(), w.recoveryPage());

    // A drag of its own, after the release: its first move restores the
    // window (which notes a start of its own), the next ones move it.
    QWidget* bar = w.titleBar();
    const QPoint grab = bar->rect().center();
    Send(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton, 2300, true);
    Send(bar, QEvent::MouseMove, grab + QPoint(20, 10), Qt::LeftButton, 2301, true);
    const QRect restored = w.geometry();
    QCOMPARE(restored.size(), w.minimumSize());
    for (int i = 2; i <= 3; ++i)
        Send(bar, QEvent::MouseMove, grab + QPoint(20 * i, 10 * i), Qt::LeftButton, 2300 + i, true);
    Send(bar, QEvent::MouseButtonRelease, grab + QPoint(60, 30), Qt::NoButton, 2400, true);
    QVERIFY(w.geometry().topLeft() != restored.topLeft());
}

void TestWizardInput::longStay_data() {
    // Times after the results showed at 1000, in ms; 2^31 ms is 24.9 days.
    constexpr qint64 kLong = (qint64(1) << 31) + 5000;
    QTest::addColumn<QList<qint64>>("barClicks");  // on the title bar, where a click does nothing
    QTest::addColumn<qint64>("closeAt");
    QTest::addColumn<qint64>("steadyPassed");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("Close weeks after a click that was taken") << QList<qint64>{100} << kLong << qint64(0) << true;
    QTest::newRow("Close weeks after the page showed, no input meanwhile")
        << QList<qint64>{} << kLong << kLong << true;
    QTest::newRow("Close given just before the page showed") << QList<qint64>{} << qint64(-10) << qint64(0) << false;
}

void TestWizardInput::longStay() {
    QFETCH(QList<qint64>, barClicks);
    QFETCH(qint64, closeAt);
    QFETCH(qint64, steadyPassed);
    QFETCH(bool, leaves);
    ClockWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
    w.now = 1000;
    w.switchToPage(w.recoveryPage(), false);
    auto* bar = qobject_cast<KrWizardTitleBar*>(w.titleBar());
    QVERIFY(bar != nullptr);
    const QPoint onBar = bar->mapTo(&w, bar->rect().center());
    for (qint64 at : barClicks)
        QueueClick(w.windowHandle(), onBar, quint32(1000 + at));
    QApplication::processEvents();
    QCOMPARE(w.contentWidget(), w.recoveryPage());
    w.steady += steadyPassed;
    w.now = quint32(1000 + closeAt);
    QueueClick(w.windowHandle(), bar->closeButton()->mapTo(&w, bar->closeButton()->rect().center()),
               quint32(1000 + closeAt));
    QApplication::processEvents();
    QCOMPARE(w.contentWidget(), leaves ? static_cast<QWidget*>(w.modePage()) : w.recoveryPage());
}

void TestWizardInput::stopAskedOnce_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::newRow("scan: Close, Yes, then Stop") << "close" << "stop";
    QTest::newRow("scan: Stop, Yes, then Close") << "stop" << "close";
    QTest::newRow("copy: stopping, then Back") << "copy" << "back";
    QTest::newRow("copy: stopping, then Close") << "copy" << "close";
}

void TestWizardInput::stopAskedOnce() {
    QFETCH(QString, first);
    QFETCH(QString, then);
    ClockWizard w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, krguitest::kPatienceMs));
    krguitest::BoxDriver boxes(QMessageBox::Yes);
    KrScanningPage* scanning = w.scanningPage();
    KrCopyFilePage* copying = w.copyPage();
    if (first == "copy") {
        // As stopRecoveryAndWait marks the copy page while the copy winds
        // down: Back shows that the stop is under way.
        w.copy = true;
        w.switchToPage(copying, false);
        copying->noteStopAsked();
        QVERIFY(!copying->preButton()->isEnabled());
    } else {
        w.scan = true;
        g_TaskStatus.SetInterruptible(true);
        w.switchToPage(scanning, false);
        scanning->stopButton()->setEnabled(true);
        if (first == "close")
            w.done(0);
        else
            QTest::mouseClick(scanning->stopButton(), Qt::LeftButton);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(scanning->stopAsked());
        QVERIFY(!scanning->stopButton()->isEnabled());
        // The page's refresh keeps it so while the step can be stopped.
        scanning->updateInfo();
        QVERIFY(!scanning->stopButton()->isEnabled());
        boxes.reset();
    }
    if (then == "stop")
        emit scanning->stopButton()->clicked();
    else if (then == "back")
        emit copying->preButton()->clicked();
    else
        w.done(0);
    QTest::qWait(50);
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(w.stopRequests, 0);
    QCOMPARE(w.contentWidget(), first == "copy" ? static_cast<QWidget*>(copying) : scanning);
    g_TaskStatus.SetStopFlag(false);
    g_TaskStatus.SetInterruptible(false);
}

KR_GUI_TEST_MAIN(TestWizardInput)

#include "tst_wizard_input.moc"
