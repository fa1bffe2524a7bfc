// Environment variables for one test: the disk map (KR_DISKS, KR_VOLUMES,
// KR_REMOVABLE) is read from the environment, so a test sets its own and puts
// the old values back.
#pragma once

#include <cstdlib>
#include <string>

namespace krtest {

// Sets one variable (unsets it for a null value) for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name) {
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        if (old) mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::string mOld;
    bool mHad = false;
};

// KR_DISKS and KR_VOLUMES together, so no test sees the machine's disks.
struct DiskMapEnv {
    DiskMapEnv(const std::string& disks, const std::string& volumes)
        : d("KR_DISKS", disks), v("KR_VOLUMES", volumes) {}
    // A null volumes unsets KR_VOLUMES: the volumes then come from the disks.
    DiskMapEnv(const std::string& disks, const char* volumes) : d("KR_DISKS", disks), v("KR_VOLUMES", volumes) {}
    ScopedEnv d;
    ScopedEnv v;
};

}  // namespace krtest
