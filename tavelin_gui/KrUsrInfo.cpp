// Placeholder until the statistics poster lands: records nothing.
#include "KrUsrInfo.h"

KrUsrInfo g_UsrInfo;

KrUsrInfo::KrUsrInfo() = default;
KrUsrInfo::~KrUsrInfo() = default;
void KrUsrInfo::PostInfo(const QString&) {}
void KrUsrInfo::DataPostCompleted() {}
