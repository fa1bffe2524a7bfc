// The administrator test and the one-instance lock of the GUI's start-up.
#include "platform/host_session.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

    const std::string name = krplat::instance_lock_name(title);
    EXPECT_EQ(name.rfind("tavelin-" + std::to_string(::geteuid()) + "-", 0), 0u) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    struct stat st;
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, FallsBackToTmpdir) {
    krtest::TempDir tmp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    ASSERT_TRUE(krplat::acquire_instance_lock("fallback"));
    EXPECT_EQ(krtest::FolderNames(tmp.path()), std::vector<std::string>{krplat::instance_lock_name("fallback")});
}

// Names in the way of the lock: whatever another user planted, the start goes
// on, the lock is taken elsewhere, and what lies there is left as it was. The
// runtime folder is the test's own, open to all and sticky, so the lock lies
// in a private folder in it unless that folder's name is taken.
struct PlantRow {
    const char* name;
    bool atFolder;   // planted at the private folder's name, else at the lock file's in the shared folder
    char kind;       // 'd' a folder, 'f' a file, 'l' a link to an own private folder
    bool needsRoot;  // a folder or file of another user's
};

const PlantRow kPlantRows[] = {
    {"another_users_file_at_the_lock_name", false, 'f', true},
    {"a_link_at_the_lock_name", false, 'l', false},
    {"another_users_folder_at_the_private_folder", true, 'd', true},
    {"another_users_file_at_the_private_folder", true, 'f', true},
    {"a_link_at_the_private_folder", true, 'l', false},
};

class PlantedLock : public ::testing::TestWithParam<PlantRow> {};

TEST_P(PlantedLock, NeverRefusesAStart) {
    const PlantRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's file";
    krtest::TempDir shared, tmp, target;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", shared.path());
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string lock = krplat::instance_lock_name(row.name);
    const std::string folder = "tavelin-locks-" + std::to_string(::geteuid());
    const std::string planted = shared.file(row.atFolder ? folder : lock);
    switch (row.kind) {
    case 'd':
        ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        break;
    case 'f':
        ASSERT_TRUE(krtest::WriteFileBytes(planted, {'k', 'e', 'e', 'p'}));
        break;
    case 'l':
        ASSERT_EQ(::symlink(target.path().c_str(), planted.c_str()), 0);
        break;
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    }

    ASSERT_TRUE(krplat::acquire_instance_lock(row.name));
    struct stat st;
    if (row.atFolder) {
        EXPECT_EQ(::stat(tmp.file(lock).c_str(), &st), 0) << "the lock lies in the next place";
    } else {
        EXPECT_EQ(::stat(shared.file(folder + "/" + lock).c_str(), &st), 0) << "the lock lies in its private folder";
    }
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    if (row.kind == 'f') {
        EXPECT_EQ(krtest::ReadText(planted), "keep");
    } else if (row.kind == 'd') {
        EXPECT_EQ(krtest::FolderNames(planted), std::vector<std::string>());
    }
    EXPECT_EQ(krtest::FolderNames(target.path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedLock, ::testing::ValuesIn(kPlantRows),
                         [](const ::testing::TestParamInfo<PlantRow>& info) { return std::string(info.param.name); });

// In a folder only this user (or root) writes to, a link or a folder under
// the lock's name is not followed or used: the lock is taken in the next
// place and the link's target is left as it was.
TEST(InstanceLock, NeverFollowsALink) {
    krtest::TempDir dir, tmp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string victim = dir.file("victim");
    ASSERT_TRUE(krtest::WriteFileBytes(victim, {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(::symlink(victim.c_str(), dir.file(krplat::instance_lock_name("linked")).c_str()), 0);
    EXPECT_TRUE(krplat::acquire_instance_lock("linked"));
    EXPECT_EQ(krtest::ReadText(victim), "keep");
    struct stat st;
    EXPECT_EQ(::stat(tmp.file(krplat::instance_lock_name("linked")).c_str(), &st), 0);

    ASSERT_EQ(::mkdir(dir.file(krplat::instance_lock_name("a folder")).c_str(), 0700), 0);
    EXPECT_TRUE(krplat::acquire_instance_lock("a folder"));
    EXPECT_EQ(::stat(tmp.file(krplat::instance_lock_name("a folder")).c_str(), &st), 0);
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
