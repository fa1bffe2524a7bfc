#include "libkrcore/common/KrTimeZone.h"

#include <ctime>

KrTimeZone g_TimeZone;

KrTimeZone::KrTimeZone() {}

int KrTimeZone::GetOffsetSeconds(int64_t utc) const {
    const time_t t = static_cast<time_t>(utc);
    struct tm local;
    // localtime_r may keep the zone it read first: a changed TZ is read again.
    tzset();
    if (static_cast<int64_t>(t) != utc || localtime_r(&t, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}
