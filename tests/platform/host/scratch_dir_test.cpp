// The private scratch folder: where it is made, that it is the user's alone,
// one folder for threads asking at once, a new one when it vanished, and its
// removal at exit by the process that made it, without following links.
#include "platform/scratch_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::ScopedEnv;

// Removes the folder made so far, so the next call makes one anew under the
// environment then in force.
void Vanish() { boost::filesystem::remove_all(krplat::scratch_dir()); }

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

void ExpectPrivate(const std::string& path) {
    struct stat st;
    ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_EQ(path.size(), path.rfind("/tavelin-") + 15) << path;  // tavelin-XXXXXX
}

TEST(ScratchDir, MadeWhereTheEnvironmentSays) {
    krtest::TempDir runtime, tmp;
    const std::string missing = runtime.file("gone");
    const std::string slashed = runtime.path() + "//";
    const std::string dotted = "/." + runtime.path() + "/./";
    const std::string upAndBack = runtime.path() + "/../" + runtime.path().substr(runtime.path().rfind('/') + 1);
    struct Row {
        const char* what;
        const char* runtime;
        const char* tmpdir;
        std::string parent;
    } rows[] = {
        {"runtime folder", runtime.path().c_str(), tmp.path().c_str(), runtime.path()},
        {"trailing slash", slashed.c_str(), nullptr, runtime.path()},
        {"dots", dotted.c_str(), nullptr, runtime.path()},
        {"a step up and back is passed over", upAndBack.c_str(), tmp.path().c_str(), tmp.path()},
        {"no runtime folder", nullptr, tmp.path().c_str(), tmp.path()},
        {"relative runtime folder", "run/user", tmp.path().c_str(), tmp.path()},
        {"runtime folder missing", missing.c_str(), tmp.path().c_str(), tmp.path()},
        {"neither", nullptr, nullptr, "/tmp"},
    };
    for (const Row& row : rows) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", row.runtime);
        ScopedEnv tmpdir("TMPDIR", row.tmpdir);
        Vanish();
        const std::string path = krplat::scratch_dir();
        EXPECT_EQ(row.parent, Parent(path)) << row.what;
        ExpectPrivate(path);
        // The same folder until it goes.
        EXPECT_EQ(path, krplat::scratch_dir()) << row.what;
    }
    Vanish();
}

TEST(ScratchDir, ReplacedWhenItVanishesOrIsTakenOver) {
    krtest::TempDir runtime;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    Vanish();
    const std::string first = krplat::scratch_dir();
    ASSERT_TRUE(krtest::WriteFileBytes(first + "/work", {'1'}));
    // Cleared away by someone else while the program runs.
    boost::filesystem::remove_all(first);
    const std::string second = krplat::scratch_dir();
    EXPECT_NE(first, second);
    ExpectPrivate(second);

    // A folder of that name open to others is not ours: left alone, and a
    // new private one is made.
    boost::filesystem::remove_all(second);
    ASSERT_EQ(0, ::mkdir(second.c_str(), 0755));
    ASSERT_EQ(0, ::chmod(second.c_str(), 0755));
    ASSERT_TRUE(krtest::WriteFileBytes(second + "/theirs", {'2'}));
    const std::string third = krplat::scratch_dir();
    EXPECT_NE(second, third);
    ExpectPrivate(third);
    EXPECT_EQ(std::vector<uint8_t>{'2'}, krtest::ReadFileBytes(second + "/theirs"));
    Vanish();
}

TEST(ScratchDir, OneFolderForThreadsAskingAtOnce) {
    krtest::TempDir runtime;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    Vanish();
    std::vector<std::string> paths(8);
    std::vector<std::thread> threads;
    for (std::string& path : paths)
        threads.emplace_back([&path] { path = krplat::scratch_dir(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& path : paths)
        EXPECT_EQ(paths.front(), path);
    EXPECT_EQ(1u, krtest::FolderNames(runtime.path()).size());
    Vanish();
}

// In a child process that exits normally: the folder goes with what is in
// it; a link in it goes, never what it points to; a grandchild that exits
// first leaves its parent's folder in place. The child's exit status: 0 all
// went as expected, else a step that failed.
TEST(ScratchDir, RemovedAtExitByItsMaker) {
    krtest::TempDir runtime, outside;
    const std::string victim = outside.file("victim");
    ASSERT_TRUE(krtest::WriteFileBytes(victim, {'k', 'e', 'e', 'p'}));
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    Vanish();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string path = krplat::scratch_dir();
        if (path.empty() || !krtest::WriteFileBytes(path + "/temp.docx", {'x'}) ||
            ::mkdir((path + "/sub").c_str(), 0700) != 0 || !krtest::WriteFileBytes(path + "/sub/deeper", {'y'}) ||
            ::symlink(victim.c_str(), (path + "/link").c_str()) != 0 ||
            ::symlink(outside.path().c_str(), (path + "/folder link").c_str()) != 0)
            ::_exit(1);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            std::exit(0);
        int status = 0;
        struct stat st;
        if (::waitpid(grandchild, &status, 0) != grandchild || ::lstat(path.c_str(), &st) != 0)
            ::_exit(2);
        std::exit(0);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::vector<std::string>(), krtest::FolderNames(runtime.path()));
    EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}), krtest::ReadFileBytes(victim));
}

}  // namespace
