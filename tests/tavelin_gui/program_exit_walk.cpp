// The real program (main.cpp, linked unchanged) walked by a driver that the
// application object starts: undelete on the first partition, which must be
// NTFS, the results, the deep-scan offer declined, the mode page closed. The
// process then ends through main's own return and the static destructors, so
// a run under valgrind sees every release of the exit path.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrSelectDevicePage.h"
#include "KrTitleBar.h"
#include "develop/lowlevel/KrPartition.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "exit walk: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

// One step per tick, each waiting for the state the last one led to. The
// patience is time, not ticks, and far beyond a slow run under valgrind; the
// test's own timeout is the outer bound.
void StartDriver() {
    static int step = 0;
    static QElapsedTimer sinceStep;
    sinceStep.start();
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (sinceStep.elapsed() > 8 * 60 * 1000)
            Fail("a step did not come about");
        auto* wizard = qobject_cast<KrDataRecoveryWizardFace*>(g_AppStatus.GetMainWindow());
        if (wizard == nullptr || !wizard->isVisible())
            return;
        QWidget* shown = wizard->contentWidget();
        switch (step) {
        case 0:
            if (shown != wizard->modePage())
                return;
            wizard->modePage()->undeleteButton()->click();
            break;
        case 1:
            if (shown != wizard->devicePage())
                return;
            if (!g_AppStatus.GetCurPart() || !g_AppStatus.GetCurPart()->IsNTFS())
                Fail("the chosen partition is not NTFS");
            wizard->devicePage()->nextButton()->click();
            break;
        case 2:
            if (shown != wizard->recoveryPage())
                return;
            // The close button: the deep-scan offer opens in a loop of its own.
            QTimer::singleShot(0, wizard, &QWidget::close);
            break;
        case 3: {
            auto* quit = qobject_cast<KrQuitDialog*>(QApplication::activeModalWidget());
            if (quit == nullptr)
                return;
            static_cast<KrTitleBar*>(quit->titleBar())->closeButton()->click();
            break;
        }
        case 4:
            if (shown != wizard->modePage() || QApplication::activeModalWidget() != wizard)
                return;
            std::fprintf(stderr, "exit walk: closing the mode page\n");
            timer->stop();
            QTimer::singleShot(0, wizard, &QWidget::close);
            break;
        }
        ++step;
        sinceStep.start();
    });
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
