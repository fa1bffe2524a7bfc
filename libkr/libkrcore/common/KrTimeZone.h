// The display time zone of the engine's time texts: the machine's own local
// zone, so a file time reads as the clock on the wall read when it was written.
#pragma once

#include <cstdint>

class KrTimeZone {
public:
    KrTimeZone();
    // Seconds added to the UTC time utc before it is formatted: the local
    // zone's offset at that moment (daylight saving included), 28800 on a
    // machine set to China time; 0 when the time cannot be converted.
    int GetOffsetSeconds(int64_t utc) const;
};

// The one instance, built during static initialisation. It holds no data, so
// using it before its construction is harmless.
extern KrTimeZone g_TimeZone;
