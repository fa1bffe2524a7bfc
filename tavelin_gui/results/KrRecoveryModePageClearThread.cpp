/*
 * Runs the page's ClearAllData on this worker thread, off the GUI thread.
 */
#include "KrRecoveryModePageClearThread.h"

#include "KrRecoveryPage.h"

KrRecoveryModePageClearThread::KrRecoveryModePageClearThread(QObject* parent) : QThread(parent) {}

void KrRecoveryModePageClearThread::run() {
    // With no page set, the run ends at once.
    if (mpPage != nullptr)
        mpPage->ClearAllData();
}
