#include "libkrcore/common/KrTimeZone.h"

KrTimeZone g_TimeZone;

KrTimeZone::KrTimeZone() {}

int KrTimeZone::GetOffsetSeconds() const { return 8 * 60 * 60; }
