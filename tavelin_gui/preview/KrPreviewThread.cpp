/*
 * Runs one preview on a worker thread: BuildResult under the preview's own read lock and the
 * 1000-pixel fit, then the text or image is stored in the view, with the ready flag telling the
 * GUI when it may show it.
 */
#include "KrPreviewThread.h"

#include "KrPreviewRules.h"
#include "KrPreviewView.h"
#include "develop/middlelevel/KrPreview.h"
#include "platform/seh_guard.h"

KrPreviewThread::KrPreviewThread(QObject* parent)
    : QThread(parent), mpFile(nullptr), mpView(nullptr), mPreviewers(new KrPreview()), mRunning(false) {}

KrPreviewThread::~KrPreviewThread() {
    wait();
    delete mPreviewers;
}

void KrPreviewThread::run() {
    mRunning = true;
    MakePreview();
    mRunning = false;
}

void KrPreviewThread::MakePreview() {
    // Cleared first so the panel never takes the previous file's result during this run; a None
    // result returns with it still false.
    mpView->SetReady(false);
    typedef KrPreviewRules::Result Result;
    Result result;
    const bool finished = KrGuarded(
        [&] {
            result = KrPreviewRules::BuildResult(mPreviewers, mpFile, KrPreviewRules::PreviewReadLock(),
                                                 &KrPreviewRules::FitPreview);
        },
        [](uint32_t, uint32_t) {});
    if (!finished) {
        ShowFileTypeIcon();
        return;
    }
    switch (result.kind) {
    case Result::None:
        return;
    case Result::Text:
        mpView->StoreText(result.text);
        break;
    case Result::Picture:
    case Result::Icon:
        mpView->StoreImage(result.image);
        break;
    }
    mpView->SetReady(true);
}

void KrPreviewThread::ShowFileTypeIcon() {
    mpView->StoreImage(KrPreviewRules::FileTypeIcon(mpFile));
    mpView->SetReady(true);
}
