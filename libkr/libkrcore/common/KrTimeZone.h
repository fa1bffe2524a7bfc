// The display time zone of the engine's time texts: times are shown 8 hours
// after UTC whatever the machine's own zone is.
#pragma once

class KrTimeZone {
public:
    KrTimeZone();
    // Seconds added to a UTC time before it is formatted: 28800.
    int GetOffsetSeconds() const;
};

// The one instance, built during static initialisation. It holds no data, so
// using it before its construction is harmless.
extern KrTimeZone g_TimeZone;
