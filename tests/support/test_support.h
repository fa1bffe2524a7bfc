// Shared helpers of the test programs: scratch folders, file digests, fixture scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krtest {

// A fresh folder under the system's temp folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Writes (creating or truncating) the bytes; true on success.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
// A digest of the whole file (FNV-1a 64 over its bytes), to show an image is unchanged.
uint64_t FileDigest(const std::string& path);
// Absolute path of a script or data file in tests/fixtures.
std::string FixturePath(const std::string& name);
// Runs a shell command line; returns its exit status (-1 when it could not run).
int RunCommand(const std::string& command);
// True when the named program is on the PATH.
bool HaveProgram(const std::string& name);

}  // namespace krtest
