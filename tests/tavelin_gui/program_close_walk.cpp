// The real program (main.cpp, linked unchanged) walked through the X server
// the way a quick user goes, in one of two scenarios (KR_CLOSE_WALK):
//  stop:  deep scan, and once photos are found, Close, then Yes and Close
//         again in one chain of clicks; back to the mode page; and again.
//         From the second round on, the results page enters from thumbnail
//         mode, which lets events run. The stop question shows once a round.
//  burst: a deep scan to its results and back to the mode page; then rounds
//         of a second deep scan that ends by itself, with ten clicks on the
//         scanning page's Close, 20 ms apart, made as the results page is
//         put in place. They were given on the small scanning page and must
//         not act on the full-screen results.
// Every round must end on the results, full screen, with what was found; no
// round may end the program. Clicks go through xdotool, so they wait in the
// X queue while the program is busy, as a user's do. Verdicts are judged by
// state, never by time: a walk that waits too long is ended by the test's
// timeout, and says every minute what it waits for.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrWizardTitleBar.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

// Rounds of a walk; the burst's first is its first scan, without clicks.
constexpr int kRounds = 11;
constexpr int kTickMs = 50;
constexpr int kReportTicks = 60 * 1000 / kTickMs;
constexpr int kBurstClicks = 10;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "close walk: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

QStringList ClickAt(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
            QStringLiteral("1")};
}

// Hands the clicks to the X server and goes on: they reach the program
// whenever it next reads its events.
void Click(const QStringList& chain) {
    if (!QProcess::startDetached(QStringLiteral("xdotool"), chain))
        Fail("xdotool did not start");
}

QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

KrDataRecoveryWizardFace* Wizard() { return qobject_cast<KrDataRecoveryWizardFace*>(g_AppStatus.GetMainWindow()); }

// What the walk counts as the program goes: showings of a question with Yes
// (the stop question), and the mouse releases the X server handed to the
// wizard's window, whether the window took them or not.
class Counter : public QObject {
public:
    int questions = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched); box && box->button(QMessageBox::Yes))
                ++questions;
        } else if (event->type() == QEvent::MouseButtonRelease && watched->isWindowType()) {
            KrDataRecoveryWizardFace* wizard = Wizard();
            if (wizard != nullptr && watched == wizard->windowHandle())
                ++releases;
        }
        return false;
    }
};

// The burst: as the scan has ended by itself and the results page is being
// put in place (shown, the window not yet full screen), ten clicks on the
// scanning page's Close are made while the program waits for xdotool, as a
// program busy in the change would. They reach it after the change.
class BurstAtResults : public QObject {
public:
    bool armed = false;
    bool done = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        KrDataRecoveryWizardFace* wizard = Wizard();
        if (!armed || event->type() != QEvent::Show || wizard == nullptr)
            return false;
        armed = false;
        auto* bar = qobject_cast<KrWizardTitleBar*>(wizard->titleBar());
        const QPoint at = bar->closeButton()->mapToGlobal(bar->closeButton()->rect().center());
        const int code = QProcess::execute(
            QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                        QStringLiteral("click"), QStringLiteral("--repeat"),
                                        QString::number(kBurstClicks), QStringLiteral("--delay"),
                                        QStringLiteral("20"), QStringLiteral("1")});
        if (code != 0)
            Fail("xdotool failed");
        done = true;
        return false;
    }
};

enum Step { Mode, Device, Scanning, Question, Outcome, Leaving };
const char* const kStepNames[] = {"mode", "device", "scanning", "question", "outcome", "leaving"};

struct Walk {
    bool burst = false;
    Step step = Mode;
    int round = 0;  // the burst's round 0 is the first scan, without clicks
    int waited = 0;
    int carving = 0;
    int questionsBefore = 0;
    int releasesBefore = 0;
    Counter counter;
    BurstAtResults burstFilter;
};

// The results of a scan that found photos: the results page, full screen,
// with the found trees.
void CheckResults(KrDataRecoveryWizardFace* wizard) {
    if (wizard->contentWidget() != wizard->recoveryPage()) {
        std::fprintf(stderr, "close walk: shown %s\n",
                     wizard->contentWidget() ? wizard->contentWidget()->metaObject()->className() : "-");
        Fail("a scan that found photos did not end on the results");
    }
    QScreen* screen = QGuiApplication::screens().value(0);
    if (!wizard->isMaximised() || (screen != nullptr && wizard->geometry() != screen->availableGeometry()))
        Fail("the results are not full screen");
    if (!g_AppStatus.HasFoundFiles())
        Fail("the results are gone");
}

void Tick(Walk& walk, QTimer* timer) {
    KrDataRecoveryWizardFace* wizard = Wizard();
    if (wizard == nullptr || !wizard->isVisible())
        return;
    auto* bar = qobject_cast<KrWizardTitleBar*>(wizard->titleBar());
    if (bar == nullptr)
        Fail("the window has no wizard title bar");
    QWidget* shown = wizard->contentWidget();
    QMessageBox* box = ShownBox();
    const Step was = walk.step;
    // The state every step waits for, said once a minute; never a verdict.
    if (++walk.waited % kReportTicks == 0)
        std::fprintf(stderr, "close walk: round %d waits at %s: status '%s' / '%s', scanning %d, page %s\n",
                     walk.round + 1, kStepNames[walk.step], g_TaskStatus.GetStatus().c_str(),
                     g_TaskStatus.GetSubStatus().c_str(), int(g_AppStatus.IsScanning()),
                     shown ? shown->metaObject()->className() : "-");
    switch (walk.step) {
    case Mode:
        if (shown != wizard->modePage() || box != nullptr || wizard->changingPage())
            return;
        if (walk.round == kRounds) {
            std::fprintf(stderr, "close walk: done, closing the mode page\n");
            timer->stop();
            Click(ClickAt(bar->closeButton()));
            return;
        }
        Click(ClickAt(wizard->modePage()->deepButton()));
        walk.step = Device;
        break;
    case Device:
        if (shown != wizard->devicePage() || box != nullptr)
            return;
        Click(ClickAt(wizard->devicePage()->nextButton()));
        walk.step = Scanning;
        if (walk.burst && walk.round > 0) {
            walk.burstFilter.done = false;
            walk.burstFilter.armed = true;
            walk.releasesBefore = walk.counter.releases;
        }
        break;
    case Scanning:
        if (walk.burst) {
            // The first scan runs to its end once the device page is left;
            // later ones end under the burst.
            if (walk.round == 0 ? shown == wizard->devicePage() : !walk.burstFilter.done)
                return;
            walk.step = Outcome;
            break;
        }
        // Photos found: the carving loop runs (the photos lie in its
        // first megabytes) and has named one; the name left from the
        // last round does not count before that loop.
        if (shown != wizard->scanningPage() || !g_AppStatus.IsScanning() ||
            g_TaskStatus.GetStatus() != "按文件类型深度搜索文件" ||
            g_TaskStatus.GetSubStatus().find(".jpg") == std::string::npos) {
            walk.carving = 0;
            return;
        }
        if (++walk.carving < 3)
            return;
        walk.questionsBefore = walk.counter.questions;
        Click(ClickAt(bar->closeButton()));
        walk.step = Question;
        break;
    case Question: {
        if (box == nullptr)
            return;
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        if (yes == nullptr)
            Fail("the stop question has no Yes");
        // Yes, then Close at once, as one chain.
        Click(ClickAt(yes) + ClickAt(bar->closeButton()));
        walk.step = Outcome;
        break;
    }
    case Outcome:
        // Once Yes took, the scan winds down without a second question: a
        // showing after the first is one, however late the first closed.
        if (!walk.burst && walk.counter.questions > walk.questionsBefore + 1)
            Fail("the stop question came again");
        if (box != nullptr || g_AppStatus.IsScanning() || wizard->changingPage() || shown == wizard->scanningPage())
            return;
        // Every click of the burst has reached the window.
        if (walk.burst && walk.round > 0 && walk.counter.releases < walk.releasesBefore + kBurstClicks)
            return;
        CheckResults(wizard);
        std::fprintf(stderr, "close walk: round %d ended on the results\n", walk.round + 1);
        Click(ClickAt(bar->closeButton()));
        walk.step = Leaving;
        break;
    case Leaving:
        if (shown != wizard->modePage())
            return;
        ++walk.round;
        walk.step = Mode;
        break;
    }
    if (walk.step != was)
        walk.waited = 0;
}

void StartDriver() {
    static Walk walk;
    walk.burst = qgetenv("KR_CLOSE_WALK") == "burst";
    qApp->installEventFilter(&walk.counter);
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        KrDataRecoveryWizardFace* wizard = Wizard();
        static bool hooked = false;
        if (walk.burst && !hooked && wizard != nullptr) {
            wizard->recoveryPage()->installEventFilter(&walk.burstFilter);
            hooked = true;
        }
        Tick(walk, timer);
    });
    timer->start(kTickMs);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
