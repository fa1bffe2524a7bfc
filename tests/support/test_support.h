// Shared helpers of the test programs: scratch folders, file digests, fixture
// scripts and the reports of the tools they run.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// A copy of bytes that ends right before an unmapped page, so a read past the
// end faults in every build, not only under the sanitizers.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }
    uint8_t* end() const { return mData + mSize; }

private:
    void* mMap = nullptr;
    size_t mMapSize = 0;
    uint8_t* mData = nullptr;
    size_t mSize = 0;
};

// Whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The n low bytes of v, little-endian, at b[at].
void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n);
// The first max bytes of a file (all of a shorter one), for sparse images.
std::vector<uint8_t> LoadPrefix(const std::string& path, size_t max);
// Whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& path);
// Writes (creating or truncating) the bytes; true on success.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
// The names in a folder (links not followed), sorted; empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& dir);
// A digest of the whole file (FNV-1a 64 over its bytes), to show an image is unchanged.
uint64_t FileDigest(const std::string& path);
// Absolute path of a script or data file in tests/fixtures.
std::string FixturePath(const std::string& name);
// Runs a shell command line; returns its exit status (-1 when it could not run).
int RunCommand(const std::string& command);
// The first line a shell command line prints (without its line end); empty
// when it prints nothing or cannot run.
std::string CommandFirstLine(const std::string& command);
// True when the named program is on the PATH.
bool HaveProgram(const std::string& name);
// True when every named program is on the PATH.
bool HavePrograms(std::initializer_list<const char*> names);
// Runs a script of tests/fixtures with bash, every argument quoted; its exit
// status as RunCommand gives it. quiet drops what the script prints.
int RunFixture(const std::string& script, const std::vector<std::string>& args, bool quiet = false);
// The folder a fixture script (run with that folder as its argument) filled,
// made once per build tree: kept under the working folder, keyed by the
// script's content, and shared by the test processes (made under a lock).
// Empty when the script fails.
std::string CachedFixture(const std::string& script);
// The first group of pattern in a tool's report: as a number (UINT64_MAX when
// it does not match) or as text ("<missing>").
uint64_t ToolNumber(const std::string& text, const std::string& pattern);
std::string ToolText(const std::string& text, const std::string& pattern);

}  // namespace krtest
