// The worker on which one recovery scan runs (one instance, owned by
// g_AppStatus). It emits nothing: the scanning page polls it.
#pragma once

#include <QThread>

class KrScanThread : public QThread {
    Q_OBJECT
public:
    explicit KrScanThread(QObject* parent = nullptr);

    // Runs on the scan thread, under the fault guard, right before the mode's
    // entry point: a seam for tests (priority checks, forced faults, a long
    // scan). Null (the default) runs nothing.
    static void SetBeforeScanHook(void (*hook)());

protected:
    void run() override;

private:
    void Undelete();
    void Unformat();
    void PartRecovery();
    void DeepRecovery();
    void RecbinRecovery();
};
