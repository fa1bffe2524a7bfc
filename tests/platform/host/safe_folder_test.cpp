// Bases the program keeps its own folders in: the scratch folder and the
// instance lock take a base named by the environment only when no other user
// can change it or anything on the way to it; otherwise they pass it over for
// the next place, make nothing in it, and the lock is still taken.
#include "platform/safe_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/host_session.h"
#include "platform/scratch_dir.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace {

using krtest::ScopedEnv;

const uid_t kOther = 65534;  // nobody

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// True when path is a lock file held by an open file of this process other
// than the one opened here: the lock taken lies there.
bool HeldAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    return held;
}

// How the base named in $XDG_RUNTIME_DIR is laid out.
enum class Way {
    Direct,   // the base itself has mode and owner
    Inside,   // the base (own, 0700) lies in a folder with mode and owner
    Through,  // the base is a link (owner's when root) to an own 0700 folder
};

struct BaseRow {
    const char* name;
    Way way;
    mode_t mode;
    uid_t owner;     // 0: the test's own user
    bool needsRoot;  // only root can give a folder away
    bool used;
};

const BaseRow kBaseRows[] = {
    {"own_0700", Way::Direct, 0700, 0, false, true},
    {"own_1777", Way::Direct, 01777, 0, false, true},
    {"own_0777", Way::Direct, 0777, 0, false, false},
    {"own_0770", Way::Direct, 0770, 0, false, false},
    {"another_users", Way::Direct, 0700, kOther, true, false},
    {"inside_another_users_folder", Way::Inside, 0755, kOther, true, false},
    {"inside_a_folder_open_to_all", Way::Inside, 0777, 0, false, false},
    {"through_another_users_link", Way::Through, 0, kOther, false, false},
};

class BaseTable : public ::testing::TestWithParam<BaseRow> {};

TEST_P(BaseTable, UsedOnlyWhenNoOneElseCanChangeIt) {
    const BaseRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const bool giveAway = row.owner != 0 && ::geteuid() == 0;
    krtest::TempDir area, target, tmp;
    std::string base;  // what $XDG_RUNTIME_DIR names
    std::string real;  // the folder it leads to, which must stay empty when passed over
    switch (row.way) {
    case Way::Direct:
        base = real = area.path();
        ASSERT_EQ(0, ::chmod(base.c_str(), row.mode));
        if (giveAway) {
            ASSERT_EQ(0, ::chown(base.c_str(), row.owner, row.owner));
        }
        break;
    case Way::Inside:
        base = real = area.file("run");
        ASSERT_EQ(0, ::mkdir(base.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(area.path().c_str(), row.mode));
        if (giveAway) {
            ASSERT_EQ(0, ::chown(area.path().c_str(), row.owner, row.owner));
        }
        break;
    case Way::Through:
        real = target.path();
        base = area.file("run");
        ASSERT_EQ(0, ::symlink(real.c_str(), base.c_str()));
        if (giveAway) {
            ASSERT_EQ(0, ::lchown(base.c_str(), row.owner, row.owner));
        }
        break;
    }
    ScopedEnv xdg("XDG_RUNTIME_DIR", base);
    ScopedEnv tmpdir("TMPDIR", tmp.path());

    boost::filesystem::remove_all(krplat::scratch_dir());
    const std::string scratch = krplat::scratch_dir();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(row.used ? real : tmp.path(), Parent(scratch));

    const std::string lock = krplat::instance_lock_name(row.name);
    const std::string shared = real + "/tavelin-locks-" + std::to_string(::geteuid()) + "/" + lock;
    ASSERT_TRUE(krplat::acquire_instance_lock(row.name));
    if (!row.used) {
        EXPECT_TRUE(HeldAt(tmp.file(lock)));
    } else if (row.mode & S_IWOTH) {
        EXPECT_TRUE(HeldAt(shared));  // in a private folder of its own
    } else {
        EXPECT_TRUE(HeldAt(real + "/" + lock));
    }
    boost::filesystem::remove_all(scratch);
    if (!row.used) {
        EXPECT_EQ(std::vector<std::string>(), krtest::FolderNames(real));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BaseTable, ::testing::ValuesIn(kBaseRows),
                         [](const ::testing::TestParamInfo<BaseRow>& info) { return std::string(info.param.name); });

}  // namespace
