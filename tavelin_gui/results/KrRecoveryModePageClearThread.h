// Frees the results page's containers and the found trees off the GUI thread:
// a scan can leave millions of found files, and freeing them takes a while.
#pragma once

#include <QThread>

class KrRecoveryPage;

class KrRecoveryModePageClearThread : public QThread {
    Q_OBJECT
public:
    explicit KrRecoveryModePageClearThread(QObject* parent = nullptr);

    KrRecoveryPage* mpPage = nullptr;  // not owned

protected:
    void run() override;
};
