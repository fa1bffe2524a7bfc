// The thumbnail pacer: hands the one shared thumbnail worker to one tile
// after another, taking tiles from the end of its work queue, and pauses
// between tiles so browsing stays responsive.
#pragma once

#include <QMutex>
#include <QThread>
#include <QVector>

class KrFileThumbailThread;
class KrFileWidget;
class KrThumbailWidget;

class KrThumbailGenerationThread : public QThread {
    Q_OBJECT

public:
    explicit KrThumbailGenerationThread(QObject* parent = nullptr);
    ~KrThumbailGenerationThread() override;

    void SetGrid(KrThumbailWidget* grid) { mGrid = grid; }
    KrFileThumbailThread* Worker() const { return mWorker; }

    // Asks the pacer to end after the current tile; pauses 100 ms.
    void Stop();

    // The work queue, filled by the GUI thread (the pacer takes from the end).
    void Enqueue(KrFileWidget* tile);
    void ClearQueue();
    QVector<KrFileWidget*> Queue();
    // Starts a run unless one is under way that will still take what is
    // queued now (a run that has found the queue empty counts as ended).
    void StartIfIdle(QThread::Priority priority);

    // Milliseconds between polls of the running worker and after each tile.
    void SetPacing(int pollMs, int pauseMs);

protected:
    void run() override;

private:
    bool StopRequested();

    QVector<KrFileWidget*> mQueue;
    KrThumbailWidget* mGrid;
    bool mStop;
    QMutex mMutex;  // guards mStop
    KrFileThumbailThread* mWorker;
    QMutex mQueueMutex;  // guards mQueue and mTaking: the GUI thread fills it, the pacer empties it
    // A run is under way and will look at the queue again.
    bool mTaking = false;
    int mPollMs;
    int mPauseMs;
};
