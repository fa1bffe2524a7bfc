// The GUI's read-only view of the engine's progress record g_TaskStatus.
// Building one sets the record's first status text.
#pragma once

#include <QObject>
#include <QString>

class KrTaskStatus;

class KrQTaskStatus : public QObject {
    Q_OBJECT
public:
    explicit KrQTaskStatus(QObject* parent = nullptr);

    int GetElapsedSeconds() const;   // seconds since the current status text was set
    bool IsInterruptible() const;
    QString GetStatusText() const;   // status text + "(45%)"
    QString GetSubStatusText() const;
    double GetProgress() const;      // 0..1, cut as the engine cuts it

private:
    KrTaskStatus* mStatus;
};
