// Copies a folder tree into an NTFS image through libntfs-3g, without a mount
// (the ntfs-3g tools copy files but make no folders):
//   krtest_ntfs_fill IMAGE SOURCE-DIR
// Folders and files keep their names (UTF-8); the image's root takes the
// source folder's entries.
#include <dirent.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "develop/lowlevel/ntfs_test_util.h"

namespace {

bool CopyTree(ntfstest::Writer& w, const std::string& from, const std::string& to) {
    DIR* d = ::opendir(from.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    bool ok = true;
    for (const std::string& name : names) {
        const std::string path = from + "/" + name;
        const std::string inside = (to == "/" ? "" : to) + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode))
            ok = ok && w.MakeFolder(name, static_cast<FILE_ATTR_FLAGS>(0), to) && CopyTree(w, path, inside);
        else
            ok = ok && w.WriteFile(name, krtest::ReadFileBytes(path), false, to);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: krtest_ntfs_fill IMAGE SOURCE-DIR\n");
        return 1;
    }
    // Names reach the library as UTF-8.
    std::setlocale(LC_ALL, "C.UTF-8");
    ntfstest::Writer w(argv[1]);
    if (!w.ok() || !CopyTree(w, argv[2], "/")) {
        std::fprintf(stderr, "krtest_ntfs_fill: %s could not be filled\n", argv[1]);
        return 1;
    }
    return 0;
}
