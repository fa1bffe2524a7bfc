// The worker that copies the checked files of every tree into the target
// folder (one instance, owned by g_AppStatus). The copy page polls it.
#pragma once

#include <QThread>

class KrRecoverThread : public QThread {
    Q_OBJECT
public:
    explicit KrRecoverThread(QObject* parent = nullptr);

protected:
    void run() override;
};
