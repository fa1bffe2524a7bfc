// The worker that copies the checked files of every tree into the target
// folder (one instance, owned by g_AppStatus). The copy page polls it.
#pragma once

#include <QThread>

#include "develop/middlelevel/KrCopyOut.h"

class KrRecoverThread : public QThread {
    Q_OBJECT
public:
    explicit KrRecoverThread(QObject* parent = nullptr);

    // Runs on the copy thread right before the copy: a seam for tests. Null
    // (the default) runs nothing.
    static void SetBeforeCopyHook(void (*hook)());

    // What the last copy did; read after the thread has finished.
    KrCopyCounts GetCounts() const { return mCounts; }

protected:
    void run() override;

private:
    KrCopyCounts mCounts;
};
