/*
 * Implements the shared test helpers: scratch folders from mkdtemp that are removed recursively, a
 * byte copy placed against a PROT_NONE page, file readers and a writer, and shell wrappers.
 * RunFixture builds a bash command with every argument single-quoted and passes it to RunCommand.
 * CachedFixture runs a script once per script content into a locked folder marked when done,
 * hashing with the same FNV-1a loop as FileDigest. ToolNumber and ToolText return the first group
 * of a regex from a tool's report.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace krtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place, so it
    // gets a writable, NUL-terminated copy of the template.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/krtest-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    mPath = buf.data();
}

TempDir::~TempDir() {
    boost::system::error_code ec;
    // The error_code overload keeps the destructor from throwing, and a failed removal leaves the
    // folder in place.
    boost::filesystem::remove_all(mPath, ec);
}

GuardedBytes::GuardedBytes(const std::vector<uint8_t>& bytes) : mSize(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes give a body of 8192 and a
    // 12288-byte mapping whose last page becomes the guard.
    const size_t body = (mSize + page - 1) / page * page;
    mMapSize = body + page;
    mMap = mmap(nullptr, mMapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mMap == MAP_FAILED || mprotect(static_cast<uint8_t*>(mMap) + body, page, PROT_NONE) != 0)
        throw std::runtime_error("guard page failed");
    // The copy ends flush against the guard page, so in the example it starts at 8192 - 5000 =
    // 3192. Empty input points right at the guard page.
    mData = static_cast<uint8_t*>(mMap) + body - mSize;
    if (mSize) std::memcpy(mData, bytes.data(), mSize);
}

GuardedBytes::~GuardedBytes() { munmap(mMap, mMapSize); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // One read of the whole file: images run to tens of MiB.
    const std::streamoff size = in.tellg();
    // An empty file or a failed tellg (-1) gives an empty vector.
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    // b must already hold at + n bytes, because nothing here grows it.
    for (int i = 0; i < n; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> LoadPrefix(const std::string& path, size_t max) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b(max);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max));
    // gcount trims the vector to what actually arrived: all of a shorter file, or nothing when the
    // file cannot be opened.
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t FileDigest(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    // FNV-1a 64 over 1 MiB reads: each byte is XORed in, then the hash is multiplied by the prime.
    // A file that cannot be opened gives 0.
    uint64_t h = 1469598103934665603ULL;
    std::vector<unsigned char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ULL;
    std::fclose(f);
    return h;
}

std::string FixturePath(const std::string& name) { return std::string(KR_FIXTURES_DIR) + "/" + name; }

int RunCommand(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc == -1) return -1;
    // Gives -1 when no shell could start or the command ended by a signal, and otherwise the
    // command's exit code.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string CommandFirstLine(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        // Only one fgets is made, so a first line longer than 4095 bytes is cut there.
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

bool HavePrograms(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!HaveProgram(name)) return false;
    return true;
}

namespace {

std::string Quoted(const std::string& s) {
    std::string out = "'";
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's reaches bash as one
    // word: 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int RunFixture(const std::string& script, const std::vector<std::string>& args, bool quiet) {
    std::string command = "bash " + Quoted(FixturePath(script));
    for (const std::string& arg : args) command += " " + Quoted(arg);
    if (quiet) command += " >/dev/null 2>&1";
    return RunCommand(command);
}

std::string CachedFixture(const std::string& script) {
    // The key hashes the script together with fixture_lib.sh, so editing either one makes a new
    // folder.
    const std::string text = ReadText(FixturePath(script)) + ReadText(FixturePath("fixture_lib.sh"));
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(h));
    const std::string base = "fixture-cache";
    ::mkdir(base.c_str(), 0755);
    const std::string dir = base + "/" + script + "-" + key;
    char cwd[4096];
    const std::string full = (::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string()) + dir;
    int lock = ::open((full + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // The exclusive flock on the .lock file lets one process run the script while the others wait
    // and then find .done. If the lock file cannot be opened, the function goes on unlocked.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct stat st;
    std::string result = full;
    // .done is written only after a successful run, so a folder left by a failed or interrupted
    // run is removed and rebuilt.
    if (::stat((full + "/.done").c_str(), &st) != 0) {
        RunCommand("rm -rf '" + full + "'");
        if (RunFixture(script, {full}, true) == 0)
            WriteFileBytes(full + "/.done", {});
        else
            result.clear();
    }
    // Closing the descriptor releases the flock.
    if (lock >= 0) ::close(lock);
    return result;
}

uint64_t ToolNumber(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
    // pattern needs a capture group, and std::stoull throws when that group does not begin with a
    // number.
    return std::stoull(m[1].str());
}

std::string ToolText(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "<missing>";
    return m[1].str();
}

}  // namespace krtest
