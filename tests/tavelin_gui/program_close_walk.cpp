// The real program (main.cpp, linked unchanged) walked through the X server
// the way a quick user goes: deep scan, and once photos are found, Close,
// then Yes and Close again in one chain of clicks; back to the mode page; and
// again. From the second round on, the results page enters from thumbnail
// mode, which lets events run. No round may end the program or ask the stop
// question twice; each ends on the results (or on the mode page, when the
// last click came after they showed). Clicks go through xdotool, so they wait
// in the X queue while the program is busy, as a user's do.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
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

constexpr int kRounds = 11;
constexpr int kTickMs = 50;
// A minute without the state a step waits for.
constexpr int kPatienceTicks = 60 * 1000 / kTickMs;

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

enum Step { Mode, Device, Scanning, Question, Outcome, Leaving };

void StartDriver() {
    static Step step = Mode;
    static int round = 0;
    static int ticks = 0;
    static int quiet = 0;
    static int carving = 0;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (++ticks > kPatienceTicks) {
            auto* w = qobject_cast<KrDataRecoveryWizardFace*>(g_AppStatus.GetMainWindow());
            std::fprintf(stderr, "close walk: round %d, step %d, status '%s' / '%s', scanning %d, page %s\n",
                         round + 1, int(step), g_TaskStatus.GetStatus().c_str(), g_TaskStatus.GetSubStatus().c_str(),
                         int(g_AppStatus.IsScanning()),
                         w && w->contentWidget() ? w->contentWidget()->metaObject()->className() : "-");
            Fail("a step did not come about");
        }
        auto* wizard = qobject_cast<KrDataRecoveryWizardFace*>(g_AppStatus.GetMainWindow());
        if (wizard == nullptr || !wizard->isVisible())
            return;
        auto* bar = qobject_cast<KrWizardTitleBar*>(wizard->titleBar());
        if (bar == nullptr)
            Fail("the window has no wizard title bar");
        QWidget* shown = wizard->contentWidget();
        QMessageBox* box = ShownBox();
        const Step was = step;
        switch (step) {
        case Mode:
            if (shown != wizard->modePage() || box != nullptr || wizard->changingPage())
                return;
            if (round == kRounds) {
                std::fprintf(stderr, "close walk: done, closing the mode page\n");
                timer->stop();
                Click(ClickAt(bar->closeButton()));
                return;
            }
            Click(ClickAt(wizard->modePage()->deepButton()));
            step = Device;
            break;
        case Device:
            if (shown != wizard->devicePage() || box != nullptr)
                return;
            Click(ClickAt(wizard->devicePage()->nextButton()));
            step = Scanning;
            break;
        case Scanning:
            // Photos found: the carving loop runs (the photos lie in its
            // first megabytes) and has named one; the name left from the
            // last round does not count before that loop.
            if (shown != wizard->scanningPage() || !g_AppStatus.IsScanning() ||
                g_TaskStatus.GetStatus() != "按文件类型深度搜索文件" ||
                g_TaskStatus.GetSubStatus().find(".jpg") == std::string::npos) {
                carving = 0;
                return;
            }
            if (++carving < 3)
                return;
            Click(ClickAt(bar->closeButton()));
            step = Question;
            break;
        case Question: {
            if (box == nullptr)
                return;
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            if (yes == nullptr)
                Fail("the stop question has no Yes");
            // Yes, then Close at once, as one chain.
            Click(ClickAt(yes) + ClickAt(bar->closeButton()));
            step = Outcome;
            quiet = 0;
            break;
        }
        case Outcome:
            // Once Yes took, the scan winds down without a second question.
            if (box != nullptr && box->button(QMessageBox::Yes) == nullptr)
                return;
            if (box != nullptr && ++quiet > 20)
                Fail("the stop question came again");
            if (box != nullptr || g_AppStatus.IsScanning() || wizard->changingPage() ||
                shown == wizard->scanningPage())
                return;
            if (shown == wizard->recoveryPage()) {
                std::fprintf(stderr, "close walk: round %d ended on the results\n", round + 1);
                Click(ClickAt(bar->closeButton()));
            } else if (shown == wizard->modePage()) {
                std::fprintf(stderr, "close walk: round %d ended on the mode page\n", round + 1);
            } else {
                std::fprintf(stderr, "close walk: shown %s\n", shown ? shown->metaObject()->className() : "-");
                Fail("the scan ended on neither the results nor the mode page");
            }
            step = Leaving;
            break;
        case Leaving:
            if (shown != wizard->modePage())
                return;
            ++round;
            step = Mode;
            break;
        }
        if (step != was)
            ticks = 0;
    });
    timer->start(kTickMs);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
