// The administrator test and the one-instance lock of the GUI's start-up.
#include "platform/host_session.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::ScopedEnv;

TEST(InstanceLock, OnePerNameWhileHeld) {
    krtest::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    const std::string title = "数据恢复/标准版";  // a title may hold "/"
    ASSERT_TRUE(krplat::acquire_instance_lock(title));
    // A second open of the same file is a second owner: refused.
    EXPECT_FALSE(krplat::acquire_instance_lock(title));
    EXPECT_TRUE(krplat::acquire_instance_lock("another edition"));

    const std::string path = krplat::instance_lock_path(title);
    EXPECT_EQ(path.rfind(dir.path() + "/tavelin-", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, FallsBackToTmp) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(krplat::instance_lock_path("x").rfind("/tmp/tavelin-" + std::to_string(::geteuid()) + "-", 0), 0u);
}

TEST(InstanceLock, NeverFollowsALink) {
    krtest::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    const std::string victim = dir.file("victim");
    ASSERT_TRUE(krtest::WriteFileBytes(victim, {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(::symlink(victim.c_str(), krplat::instance_lock_path("linked").c_str()), 0);
    EXPECT_FALSE(krplat::acquire_instance_lock("linked"));
    EXPECT_EQ(krtest::ReadText(victim), "keep");

    ASSERT_EQ(::mkdir(krplat::instance_lock_path("a folder").c_str(), 0700), 0);
    EXPECT_FALSE(krplat::acquire_instance_lock("a folder"));
}

// Runs can_read_mapped_disks() as the unprivileged user nobody in a child
// process: 1 true, 0 false, 2 the child could not drop its rights.
int ReadableAsNobody() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(krplat::can_read_mapped_disks() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(Administrator, EveryMappedDiskMustOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to test as another user";
    krtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string open_img = dir.file("open.img"), closed_img = dir.file("closed.img");
    ASSERT_TRUE(krtest::WriteFileBytes(open_img, std::vector<uint8_t>(4096, 0)));
    ASSERT_TRUE(krtest::WriteFileBytes(closed_img, std::vector<uint8_t>(4096, 0)));
    ::chmod(open_img.c_str(), 0644);
    ::chmod(closed_img.c_str(), 0600);
    ScopedEnv volumes("KR_VOLUMES", "");

    {
        ScopedEnv disks("KR_DISKS", open_img);
        EXPECT_TRUE(krplat::can_read_mapped_disks());  // root
        EXPECT_EQ(ReadableAsNobody(), 1);               // an image needs no root
    }
    {
        ScopedEnv disks("KR_DISKS", open_img + ":" + closed_img);
        EXPECT_TRUE(krplat::can_read_mapped_disks());
        EXPECT_EQ(ReadableAsNobody(), 0);
    }
    {
        // A missing image is no question of rights.
        ScopedEnv disks("KR_DISKS", open_img + ":" + dir.file("gone.img"));
        EXPECT_EQ(ReadableAsNobody(), 1);
    }
}

}  // namespace
