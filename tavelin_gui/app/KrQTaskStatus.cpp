#include "KrQTaskStatus.h"

#include <ctime>
#include <locale>
#include <sstream>

#include "KrText.h"
#include "libkrcore/common/KrTaskStatus.h"

KrQTaskStatus::KrQTaskStatus(QObject* parent) : QObject(parent), mStatus(&g_TaskStatus) {
    mStatus->SetStatus(krToLocal8(QStringLiteral("正在分解任务...")));
}

int KrQTaskStatus::GetElapsedSeconds() const {
    return static_cast<int>(static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(mStatus->GetStartTime()));
}

bool KrQTaskStatus::IsInterruptible() const { return mStatus->IsInterruptible(); }

QString KrQTaskStatus::GetStatusText() const {
    // The text and the ratio are read one after the other; each under its own
    // lock, in the record's order (status text, then the counts).
    std::ostringstream line;
    // "0.1", never "0,1", whatever locale a library made global.
    line.imbue(std::locale::classic());
    line << mStatus->GetStatus() << "(" << mStatus->GetProgress() * 100 << "%)";
    return krFromLocal8(line.str());
}

QString KrQTaskStatus::GetSubStatusText() const { return krFromLocal8(mStatus->GetSubStatus()); }

double KrQTaskStatus::GetProgress() const { return mStatus->GetProgress(); }
