#include "KrDataRecoveryWizardFace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QX11Info>
#include <utility>

#include "KrAppStatus.h"
#include "KrCopyFilePage.h"
#include "KrNoFilePage.h"
#include "KrPathPage.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrWizardTitleBar.h"

namespace {
constexpr int kMinWidth = 665;
constexpr int kMinHeight = 497;
// Pause between two looks at a copy that was asked to stop.
constexpr int kStopPollMs = 20;

bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Gesture:
    case QEvent::GestureOverride:
        return true;
    default:
        return false;
    }
}

// A move with a button held drags, resizes or selects: it acts as the press
// did. A move alone only points.
bool IsUserInput(const QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
    return IsUserInput(event->type());
}

// The events that are QInputEvents and so carry a time. A shortcut or a
// gesture is not one.
bool CarriesTime(QEvent::Type type) {
    switch (type) {
    case QEvent::Shortcut:
    case QEvent::Gesture:
    case QEvent::GestureOverride:
        return false;
    case QEvent::MouseMove:
        return true;
    default:
        return IsUserInput(type);
    }
}

// What the toolkit makes of the window system's input as it hands it on, with
// no time of its own: the menu of a right press (sent to the pressed widget
// right after the press), the shortcut of a key (instead of the key press)
// and the gesture of touches (before the touch reaches the widget).
bool MadeOfLastInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::ContextMenu:
        return static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse;
    case QEvent::Shortcut:
    case QEvent::Gesture:
    case QEvent::GestureOverride:
        return true;
    default:
        return false;
    }
}

// The Menu key's menu comes from X11 with no time, just before the key.
bool IsMenuKey(const QEvent* event) {
    return (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
           static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Menu;
}

// The widget an event to a non-widget acts on: a shortcut goes to its
// QShortcut, whose parent is the widget it belongs to.
QWidget* OwnerWidget(QObject* object) {
    for (; object != nullptr; object = object->parent()) {
        if (object->isWidgetType())
            return static_cast<QWidget*>(object);
    }
    return nullptr;
}

// The window system's clock is a 32-bit count of milliseconds: the signed
// difference to the start holds while less than 2^31 ms have passed since.
// Judged only half as long by a steady clock, whatever the two drift apart;
// input given before a page showed is handed over long before that.
constexpr qint64 kJudgedForMs = qint64(1) << 30;

}  // namespace

// Drops the user's input to one window, its title bar and pages, while it
// changes pages and when it was given before the window's input start (see
// the header). Other windows (a question asked as a page is entered, a
// progress dialog) get theirs.
class KrDataRecoveryWizardFace::InputDropper : public QObject {
public:
    explicit InputDropper(KrDataRecoveryWizardFace* window) : QObject(window), mWindow(window) {}

    void setStart(std::optional<quint32> start, qint64 steadyNow) {
        mStart = start;
        mStartedAt = steadyNow;
    }

    // Ends every press the window took, as a dropped release does; its moves
    // and its release are dropped.
    void endPresses() {
        Qt::MouseButtons held = mTaken;
        for (quint32 bit = Qt::LeftButton; bit <= Qt::MaxMouseButton && held != Qt::NoButton; bit <<= 1) {
            const auto button = static_cast<Qt::MouseButton>(bit);
            if ((held & button) == 0)
                continue;
            held &= ~button;
            endPress(button, held, QGuiApplication::keyboardModifiers(), 0);
        }
        mDropped |= mTaken;
        mTaken = Qt::NoButton;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (mSending || !IsUserInput(event))
            return false;
        if (!watched->isWidgetType()) {
            // The window system's input reaches the window's own surface
            // first, which hands it on to a widget at once.
            if (watched == mWindow->windowHandle())
                return noteFromSystem(event);
            if (event->type() != QEvent::Shortcut || (watched = OwnerWidget(watched)) == nullptr)
                return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != mWindow)
            return false;
        const bool fromSystem = CarriesTime(event->type()) && fromWindowSystem(static_cast<QInputEvent*>(event));
        bool late = mWindow->changingPage();
        if (MadeOfLastInput(event))
            late = late || (mFromSystem.type != QEvent::None && givenBeforeStart(mFromSystem.time));
        else if (fromSystem)
            late = late || givenBeforeStart(static_cast<QInputEvent*>(event)->timestamp());
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (!late) {
                notePress(widget, static_cast<QMouseEvent*>(event)->button());
                return false;
            }
            noteDroppedPress(static_cast<QMouseEvent*>(event)->button());
            break;
        case QEvent::MouseButtonDblClick: {
            // Qt sends it in place of the second press of a pair.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (late) {
                noteDroppedPress(mouse->button());
                break;
            }
            notePress(widget, mouse->button());
            if (mLastClickWhole)
                return false;
            // The first click was dropped: this one is a press of its own.
            QMouseEvent press(QEvent::MouseButtonPress, mouse->localPos(), mouse->windowPos(), mouse->screenPos(),
                              mouse->button(), mouse->buttons(), mouse->modifiers());
            press.setTimestamp(mouse->timestamp());
            send(widget, &press);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const Qt::MouseButton button = mouse->button();
            const bool pressTaken = (mTaken & button) != 0;
            const bool pressDropped = (mDropped & button) != 0;
            mTaken &= ~button;
            mDropped &= ~button;
            mLastClickWhole = !late && !pressDropped;
            if (mLastClickWhole)
                return false;
            if (pressTaken)
                endPress(button, mouse->buttons(), mouse->modifiers(), mouse->timestamp());
            break;
        }
        case QEvent::MouseMove:
            // It goes on with its press: one that was dropped or ended moves
            // nothing.
            if (!late && (static_cast<QMouseEvent*>(event)->buttons() & mDropped) == 0)
                return false;
            break;
        default:
            if (!late)
                return false;
            break;
        }
        // A button held down by a key must not stay down either.
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isDown())
            button->setDown(false);
        // The toolkit gave the focus for a press or a wheel before it handed
        // the event on: a button with the focus would take Enter.
        if (fromSystem)
            restoreFocus();
        return true;
    }

private:
    // The window system's input as it reaches the window's surface. True when
    // it stops there.
    bool noteFromSystem(QEvent* event) {
        if (event == mMenuLetGo || !CarriesTime(event->type()))
            return false;
        if (event->type() == QEvent::ContextMenu && judgingByTime() &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            // No time: it waits for its key, which has one.
            auto* menu = static_cast<QContextMenuEvent*>(event);
            mHeldMenu = HeldMenu{menu->pos(), menu->globalPos(), menu->modifiers()};
            return true;
        }
        const ulong time = static_cast<QInputEvent*>(event)->timestamp();
        mFromSystem = {event->type(), time, nullptr};
        mFocusBefore = mWindow->focusWidget();
        const bool late = mWindow->changingPage() || givenBeforeStart(time);
        // The window system hands its input over in order: after this nothing
        // given before the start can come.
        if (!late && time != 0)
            mStart.reset();
        const std::optional<HeldMenu> menu = std::exchange(mHeldMenu, std::nullopt);
        if (menu && !late && IsMenuKey(event))
            letGo(*menu);
        return false;
    }

    // Only the window system's input carries its clock: an event sent to a
    // widget directly (a test's click) has a time of another clock.
    bool fromWindowSystem(const QInputEvent* event) {
        if (event->type() != mFromSystem.type || event->timestamp() != mFromSystem.time)
            return false;
        // The first widget takes it; a parent it goes on to sees the same event.
        if (mFromSystem.handedTo == nullptr)
            mFromSystem.handedTo = event;
        return mFromSystem.handedTo == event;
    }

    bool judgingByTime() const { return mStart && mWindow->steadyTime() - mStartedAt < kJudgedForMs; }

    bool givenBeforeStart(ulong time) const {
        // No time: nothing to judge by. The clock wraps after 49 days.
        return judgingByTime() && time != 0 && static_cast<qint32>(static_cast<quint32>(time) - *mStart) < 0;
    }

    void notePress(QWidget* widget, Qt::MouseButton button) {
        // The release goes where the first press went (the widget under the
        // pointer) and on to its parents, as the toolkit sends it.
        if (mTaken == Qt::NoButton)
            mPressed = widget;
        mTaken |= button;
        mDropped &= ~button;
    }

    void noteDroppedPress(Qt::MouseButton button) {
        mDropped |= button;
        mTaken &= ~button;
    }

    // Ends a press that was taken, with its release moved off the window:
    // every widget ends its drag, resize or pressed look, and none clicks.
    void endPress(Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, ulong time) {
        QWidget* pressed = mPressed;
        if (pressed == nullptr || pressed->window() != mWindow)
            return;
        const QPoint off = -pressed->mapTo(mWindow, QPoint(0, 0)) - QPoint(1, 1);
        QMouseEvent moved(QEvent::MouseButtonRelease, off, pressed->mapToGlobal(off), button, buttons, modifiers);
        moved.setTimestamp(time);
        send(pressed, &moved);
    }

    // Puts the focus back where it was before the window system's event came.
    void restoreFocus() {
        QWidget* now = mWindow->focusWidget();
        QWidget* before = mFocusBefore;
        if (now == before)
            return;
        if (before != nullptr && before->window() == mWindow && before->isVisible())
            before->setFocus(Qt::OtherFocusReason);
        else if (now != nullptr)
            now->clearFocus();
    }

    struct HeldMenu {
        QPoint pos;
        QPoint globalPos;
        Qt::KeyboardModifiers modifiers;
    };

    // Hands a held menu to the window, as the window system would have.
    void letGo(const HeldMenu& held) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, held.pos, held.globalPos, held.modifiers);
        mMenuLetGo = &menu;
        QCoreApplication::sendEvent(mWindow->windowHandle(), &menu);
        mMenuLetGo = nullptr;
    }

    void send(QWidget* widget, QEvent* event) {
        mSending = true;
        QCoreApplication::sendEvent(widget, event);
        mSending = false;
    }

    KrDataRecoveryWizardFace* mWindow;
    // The window system's time the input start was noted at, and the steady
    // clock's then. None once input given after it came.
    std::optional<quint32> mStart;
    qint64 mStartedAt = 0;
    // Mouse buttons whose press the window took, and whose press it dropped
    // or ended.
    Qt::MouseButtons mTaken;
    Qt::MouseButtons mDropped;
    QPointer<QWidget> mPressed;
    // The window system's last input event, as it reached the window.
    struct {
        QEvent::Type type = QEvent::None;
        ulong time = 0;
        const QEvent* handedTo = nullptr;
    } mFromSystem;
    // The window's focus widget when that event came.
    QPointer<QWidget> mFocusBefore;
    std::optional<HeldMenu> mHeldMenu;
    const QEvent* mMenuLetGo = nullptr;
    bool mLastClickWhole = true;
    bool mSending = false;
};

KrDataRecoveryWizardFace::PageChange::PageChange(KrDataRecoveryWizardFace* wizard) : mWizard(wizard) {
    if (mWizard != nullptr)
        ++mWizard->mSwitching;
}

KrDataRecoveryWizardFace::PageChange::~PageChange() {
    // The page shows now: what was given before is not meant for it, nor is
    // a press made on the page that went.
    if (mWizard != nullptr && --mWizard->mSwitching == 0) {
        mWizard->mInputDropper->endPresses();
        mWizard->noteInputStart();
    }
}

KrDataRecoveryWizardFace::KrDataRecoveryWizardFace(QWidget* parent) : KrDialog(parent) {
    setTitleBar(new KrWizardTitleBar);
    setMinimumSize(kMinWidth, kMinHeight);
    setResizable(false);
    mCurrentPage = nullptr;
    mInputDropper = new InputDropper(this);
    qApp->installEventFilter(mInputDropper);

    mModePage = new KrRecoveryModePage(this);
    switchToPage(mModePage, true);

    mDevicePage = new KrSelectDevicePage(this);
    mDevicePage->hide();
    mScanningPage = new KrScanningPage(this);
    mScanningPage->hide();
    mRecoveryPage = new KrRecoveryPage(this);
    mRecoveryPage->hide();
    mPathPage = new KrPathPage(this);
    mPathPage->hide();
    mCopyPage = new KrCopyFilePage(this);
    mCopyPage->hide();
    mNoFilePage = new KrNoFilePage(this);
    mNoFilePage->hide();
}

KrDataRecoveryWizardFace::~KrDataRecoveryWizardFace() = default;

void KrDataRecoveryWizardFace::switchToPage(KrWizardPage* page, bool entered) {
    // Until the new page shows, the window is between two pages: the events
    // that the steps below let run carry no user input to it, and a close
    // that comes meanwhile is dropped (done).
    PageChange change(this);
    KrWizardPage* old = mCurrentPage;
    auto* shown = qobject_cast<KrWizardPage*>(contentWidget());
    mCurrentPage = page;
    bool recentre = false;

    if (old && old == mRecoveryPage && page != mRecoveryPage) {
        // The results hold pointers into trees and disks that the next scan
        // or the device page frees: they go whenever the results page is left
        // for any page but the path page, whatever the window's size.
        if (page != mPathPage)
            clearResults();
        if (height() != minimumHeight() && width() != minimumWidth())
            recentre = true;
    }

    if (entered && page->pageEntered() < 0)
        return;
    // Told only now: a refused switch leaves the shown page as it was. A
    // page the entered one went on to from its hook was told by that switch.
    if (shown && shown != page && shown == contentWidget())
        shown->pageLeft();

    setContentWidget(page);

    if (page == mRecoveryPage) {
        setResizable(true);
        showFullScreen();
    } else {
        resize(minimumSize());
        if (recentre) {
            QScreen* screen = QGuiApplication::screens().value(0);
            const QRect desktop = screen ? screen->virtualGeometry() : QRect();
            move(desktop.width() / 2 - minimumWidth() / 2, desktop.height() / 2 - minimumHeight() / 2);
        }
        setResizable(false);
    }
    repaint();
}

void KrDataRecoveryWizardFace::goToPage(PageId id, bool entered) { switchToPage(page(id), entered); }

KrWizardPage* KrDataRecoveryWizardFace::page(PageId id) const {
    switch (id) {
    case ModePage: return mModePage;
    case DevicePage: return mDevicePage;
    case ScanningPage: return mScanningPage;
    case ResultsPage: return mRecoveryPage;
    case PathPage: return mPathPage;
    case CopyPage: return mCopyPage;
    case NoFilePage: return mNoFilePage;
    }
    return nullptr;
}

void KrDataRecoveryWizardFace::restoreOnDrag(int x) {
    const int x0 = this->x();
    const int y0 = this->y();
    const int w0 = width();
    resize(minimumSize());
    const int w1 = width();
    // Shrinks about the press point: the part of the window left of the
    // pointer keeps its share of the width.
    const double share = w0 > 0 ? 1.0 - static_cast<double>(w1) / w0 : 0.0;
    move(x0 + static_cast<int>(share * (x - x0)), y0);
    mMaximised = false;
    noteInputStart();
}

void KrDataRecoveryWizardFace::slot_maxrestore() {
    const QRect before = geometry();
    KrDialog::slot_maxrestore();
    if (geometry() != before)
        noteInputStart();
}

std::optional<quint32> KrDataRecoveryWizardFace::windowSystemTime() const {
    if (!QX11Info::isPlatformX11())
        return std::nullopt;
    // A round trip to the server: it has carried out every request made so far.
    const unsigned long now = QX11Info::getTimestamp();
    if (now == 0)
        return std::nullopt;
    return static_cast<quint32>(now);
}

qint64 KrDataRecoveryWizardFace::steadyTime() const {
    // Monotonic: setting the wall clock does not move it.
    return QDeadlineTimer::current().deadline();
}

void KrDataRecoveryWizardFace::noteInputStart() {
    // A hidden window takes no input; the clock is asked only once it shows.
    mInputDropper->setStart(isVisible() ? windowSystemTime() : std::nullopt, steadyTime());
}

void KrDataRecoveryWizardFace::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

bool KrDataRecoveryWizardFace::scanRunning() const {
    return g_AppStatus.IsScanning() && !g_AppStatus.IsScanFinished();
}

bool KrDataRecoveryWizardFace::copyRunning() const {
    return g_AppStatus.IsRecovering() && !g_AppStatus.IsRecoverFinished();
}

void KrDataRecoveryWizardFace::requestCopyStop() { g_AppStatus.RequestStop(); }

void KrDataRecoveryWizardFace::stopRecoveryAndWait() {
    if (copyRunning()) {
        requestCopyStop();
        mCopyPage->noteStopAsked();
        // The copy stops between files or blocks and removes the file it was
        // writing. Meanwhile the pages' timers run, so the copy page may see
        // the end and show its own message box: the window is not disabled,
        // which would disable that box too.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        while (copyRunning()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kStopPollMs);
            QThread::msleep(kStopPollMs);
        }
        QApplication::restoreOverrideCursor();
    }
    // Reported now, not at a later tick that would find the window elsewhere.
    mCopyPage->handleCopyEnd();
}

bool KrDataRecoveryWizardFace::askCopyStop(QWidget* parent, const QString& title, const QString& text) {
    // One question at a time: the open one answers for both. After Yes the
    // copy is stopping: no way asks again.
    if (mCopyQuestion || mCopyPage->stopAsked())
        return false;
    const bool running = copyRunning();
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    QTimer watch;
    connect(&watch, &QTimer::timeout, &box, [this] {
        if (!copyRunning())
            closeCopyQuestion();
    });
    if (running)
        watch.start(kStopPollMs);
    mCopyQuestion = &box;
    const int answer = box.exec();
    mCopyQuestion = nullptr;
    return answer == QMessageBox::Yes && copyRunning() == running;
}

void KrDataRecoveryWizardFace::closeCopyQuestion() {
    if (mCopyQuestion)
        mCopyQuestion->done(QMessageBox::No);
}

bool KrDataRecoveryWizardFace::confirmCopyInterrupt() {
    return askCopyStop(this, tr("警告"), tr("恢复尚未完成，确定要中断恢复？"));
}

void KrDataRecoveryWizardFace::clearResults() {
    mRecoveryPage->SyncClearAllDataAndGUI();
    g_AppStatus.dirTreeList.clear();
}

void KrDataRecoveryWizardFace::done(int val) {
    // A close from an event pass of a page switch finds the window between
    // two pages, the old one still shown: it is dropped. The page being
    // entered shows what there is, and the next close acts on it.
    if (mSwitching > 0)
        return;
    QWidget* shown = contentWidget();
    const int type = g_AppStatus.GetRecoveryType();

    if (shown == mDevicePage) {
        switchToPage(mModePage, true);
        return;
    }
    // On the scanning and copy pages a close is judged by what the page has
    // yet to show, not by the worker: one that has just ended leaves found
    // files or a copy's report that the page's next tick would have shown.
    if (shown == mScanningPage && g_AppStatus.IsScanning() && !scanRunning()) {
        mScanningPage->handleScanEnd();
        return;
    }
    if (shown == mCopyPage && g_AppStatus.IsRecovering() && !copyRunning()) {
        mCopyPage->handleCopyEnd();
        return;
    }
    if (scanRunning()) {
        // Asks nothing once a stop was confirmed.
        mScanningPage->stopScanning();
        return;
    }
    // A scanning page with no scan at all has only the last results to show.
    if (shown == mScanningPage && !g_AppStatus.IsScanning()) {
        mScanningPage->showWhatWasFound();
        return;
    }
    if (shown == mRecoveryPage) {
        if (type == KrAppStatus::RecbinRecovery) {
            // Leaving the results page clears them before the list goes.
            switchToPage(mModePage, true);
            g_AppStatus.dirTreeList.clear();
        } else if (type == KrAppStatus::DeepRecovery) {
            switchToPage(mModePage, true);
        } else {
            // The question is this page's way out, as Back's is.
            PageChange change(this);
            // One dialog at a time: a kept one would go on polling the pointer.
            auto* quit = new KrQuitDialog(this);
            quit->exec();
            const bool deep = quit->deepRecoveryChosen();
            delete quit;
            if (deep) {
                g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
                switchToPage(mScanningPage, true);
            } else {
                switchToPage(mModePage, true);
                g_AppStatus.dirTreeList.clear();
            }
        }
        return;
    }
    if (type == KrAppStatus::RecbinRecovery && shown != mModePage) {
        // A copy still writing into the target is stopped first, as on every
        // other recovery.
        if (copyRunning() && !confirmCopyInterrupt())
            return;
        PageChange change(this);
        stopRecoveryAndWait();
        clearResults();
        switchToPage(mModePage, true);
        return;
    }
    if (shown == mPathPage) {
        switchToPage(mRecoveryPage, false);
        return;
    }
    if (shown == mNoFilePage) {
        switchToPage(mDevicePage, true);
        return;
    }
    if (copyRunning()) {
        // A copy that ended while the question was open completed; the copy
        // page reports it as such.
        if (confirmCopyInterrupt()) {
            PageChange change(this);
            stopRecoveryAndWait();
            switchToPage(mPathPage, true);
        }
        return;
    }
    // Only the first page ends the program. A close on any other page that
    // none of the cases above expects leaves the window as it is: it never
    // throws away what a page still holds.
    if (shown == mModePage)
        QCoreApplication::exit(0);
    Q_UNUSED(val);
}

KrDataRecoveryWizardFace* KrWizardOf(QWidget* page) {
    for (QWidget* widget = page; widget; widget = widget->parentWidget()) {
        if (auto* wizard = qobject_cast<KrDataRecoveryWizardFace*>(widget))
            return wizard;
    }
    return nullptr;
}
