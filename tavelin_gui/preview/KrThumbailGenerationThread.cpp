#include "KrThumbailGenerationThread.h"

#include <QMutexLocker>

#include "KrFileThumbailThread.h"
#include "KrFileWidget.h"
#include "KrThumbailWidget.h"

KrThumbailGenerationThread::KrThumbailGenerationThread(QObject* parent)
    : QThread(parent), mGrid(nullptr), mStop(false), mWorker(new KrFileThumbailThread(this)), mPollMs(50),
      mPauseMs(200) {}

KrThumbailGenerationThread::~KrThumbailGenerationThread() {
    {
        QMutexLocker lock(&mMutex);
        mStop = true;
    }
    wait();
    mWorker->wait();
}

void KrThumbailGenerationThread::Stop() {
    {
        QMutexLocker lock(&mMutex);
        mStop = true;
        // A stop for a pacer that is not running is dropped, so it cannot
        // end the next run after its first tile.
        if (!isRunning())
            mStop = false;
    }
    msleep(100);
}

bool KrThumbailGenerationThread::StopRequested() {
    QMutexLocker lock(&mMutex);
    return mStop;
}

void KrThumbailGenerationThread::Enqueue(KrFileWidget* tile) {
    QMutexLocker lock(&mQueueMutex);
    mQueue.append(tile);
}

void KrThumbailGenerationThread::ClearQueue() {
    QMutexLocker lock(&mQueueMutex);
    mQueue.clear();
}

QVector<KrFileWidget*> KrThumbailGenerationThread::Queue() {
    QMutexLocker lock(&mQueueMutex);
    return mQueue;
}

void KrThumbailGenerationThread::StartIfIdle(QThread::Priority priority) {
    {
        QMutexLocker lock(&mQueueMutex);
        if (mTaking)
            return;
        mTaking = true;
    }
    // A run that found the queue empty may not have ended yet: start() would
    // do nothing then, and what was just queued would wait for the next one.
    wait();
    start(priority);
}

void KrThumbailGenerationThread::SetPacing(int pollMs, int pauseMs) {
    mPollMs = pollMs;
    mPauseMs = pauseMs;
}

void KrThumbailGenerationThread::run() {
    for (;;) {
        KrFileWidget* tile;
        {
            QMutexLocker lock(&mQueueMutex);
            if (mQueue.isEmpty()) {
                mTaking = false;
                return;
            }
            tile = mQueue.takeLast();
        }
        if (!tile->IsDone()) {
            tile->SetThread(mWorker);
            tile->StartThread();
            // Watched through the pacer's own pointer: the GUI thread may
            // unbind the tile meanwhile (a tile queued twice is still on the
            // finished list from its first run). Waited for to its very end,
            // not until isRunning() turns false: that comes before finished()
            // has told the tile, and binding the next tile then would take
            // that word from it.
            while (!mWorker->wait(mPollMs)) {
                if (StopRequested()) {
                    mWorker->wait();
                    break;
                }
            }
            mGrid->AppendFinished(tile);
            msleep(mPauseMs);
        }
        if (StopRequested())
            break;
    }
    {
        QMutexLocker lock(&mQueueMutex);
        mTaking = false;
    }
    QMutexLocker lock(&mMutex);
    mStop = false;
}
