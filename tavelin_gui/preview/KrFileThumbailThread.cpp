/*
 * Makes one tile's thumbnail on the worker thread. run takes the label and file the pacer bound,
 * has KrPreviewRules build the result under the thumbnails' own read lock and 150-pixel fit, and
 * stores text or image in the label for the GUI thread to apply. A fault during the build is
 * logged, and the type's icon is stored in place of the result.
 */
#include "KrFileThumbailThread.h"

#include "KrFileThumbailLabel.h"
#include "KrPreviewRules.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "libkrcore/common/logger.h"
#include "platform/seh_guard.h"
#include "platform/thread_id.h"

KrFileThumbailThread::KrFileThumbailThread(QObject* parent)
    : QThread(parent), mLabel(nullptr), mFile(nullptr), mPreviewers(new KrPreview()) {}

KrFileThumbailThread::~KrFileThumbailThread() {
    // run uses mPreviewers, so the thread must have ended before the previewers are deleted.
    wait();
    delete mPreviewers;
}

QMutex& KrFileThumbailThread::ReadLock() {
    // A function-local static, so every instance shares one mutex, created on first use.
    static QMutex lock;
    return lock;
}

// Height is fitted first, then width, for example 300x200 becomes 225x150 and then 150x100.
QSize KrFileThumbailThread::FitThumbnail(const QSize& size) {
    const int edge = KrFileThumbailLabel::kEdge;
    QSize fit = size;
    // The other edge rounded, as scaledToHeight/scaledToWidth give it.
    if (fit.height() > edge)
        fit = QSize(qMax(1, qRound(fit.width() * (double(edge) / fit.height()))), edge);
    if (fit.width() > edge)
        fit = QSize(edge, qMax(1, qRound(fit.height() * (double(edge) / fit.width()))));
    return fit;
}

void KrFileThumbailThread::LogFault(uint32_t code, uint32_t flags) {
    const std::string message = "Exception Caught, Thread ID:" + std::to_string(KrThreadId()) +
                                "Code:" + std::to_string(code) + " Flag:" + std::to_string(flags);
    log_trace("..\\tavelin_gui\\krfilewidget", "CatchSehException", 61, message);
    log_fatal("..\\tavelin_gui\\krfilewidget", "CatchSehException", 62, message);
}

void KrFileThumbailThread::run() {
    setPriority(QThread::LowPriority);
    // The bound pointers are copied once, so the whole run works on the same tile and file.
    KrFileThumbailLabel* label = mLabel;
    KrFileDescriptor* file = mFile;
    if (label == nullptr || file == nullptr)
        return;
    KrPreviewRules::Result result;
    const bool finished = KrGuarded(
        [&] { result = KrPreviewRules::BuildResult(mPreviewers, file, ReadLock(), &FitThumbnail); },
        [](uint32_t code, uint32_t flags) { LogFault(code, flags); });
    // After a fault the half-made result is left alone; the icon stands in.
    if (!finished)
        result.kind = KrPreviewRules::Result::Icon;
    switch (result.kind) {
    case KrPreviewRules::Result::None:
        break;
    case KrPreviewRules::Result::Text:
        label->StoreText(result.text, file);
        break;
    case KrPreviewRules::Result::Picture:
        label->StoreImage(result.image, file);
        break;
    case KrPreviewRules::Result::Icon:
        ShowFileTypeIcon();
        break;
    }
    // This is reached for every outcome, None and faults included, so ApplyResult on the GUI side
    // can tell that the run for this file has ended.
    label->MarkMade(file);
}

void KrFileThumbailThread::ShowFileTypeIcon() {
    if (mLabel != nullptr && mFile != nullptr)
        mLabel->StoreImage(KrPreviewRules::FileTypeIcon(mFile), mFile);
}
