#include "libkrcore/common/KrTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

KrTimeZone g_TimeZone;

namespace {

// tzset() looks at the zone file every time it runs, which costs a stat per
// shown time; the zone is read again only when TZ has changed since.
class ZoneReader {
public:
    void ReadIfChanged() {
        const char* tz = std::getenv("TZ");
        std::lock_guard<std::mutex> guard(mLock);
        if (mRead && (tz != nullptr) == mSet && (tz == nullptr || mValue == tz))
            return;
        mSet = tz != nullptr;
        mValue = tz != nullptr ? tz : "";
        tzset();
        mRead = true;
    }

private:
    std::mutex mLock;
    bool mRead = false;
    bool mSet = false;  // TZ set, empty counts
    std::string mValue;
};

ZoneReader& Reader() {
    static ZoneReader reader;
    return reader;
}

}  // namespace

KrTimeZone::KrTimeZone() {}

int KrTimeZone::GetOffsetSeconds(int64_t utc) const {
    const time_t t = static_cast<time_t>(utc);
    struct tm local;
    Reader().ReadIfChanged();
    if (static_cast<int64_t>(t) != utc || localtime_r(&t, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}
