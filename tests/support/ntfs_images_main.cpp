// Writes the NTFS volumes of the recovery tests, for the demo disk that
// tools/run.sh makes with tests/fixtures/recovery_disk.sh:
//   krtest_ntfs_images DELETED.img RECYCLED.img
// DELETED.img holds deleted files, RECYCLED.img an emptied recycle bin.
#include <cstdio>

#include "develop/ntfs_recovery_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: krtest_ntfs_images DELETED.img RECYCLED.img\n");
        return 1;
    }
    std::vector<ntfsrecovery::Written> restored;
    if (!ntfsrecovery::MakeDeletedFilesImage(argv[1]) || !ntfsrecovery::MakeRecycleBinImage(argv[2], &restored)) {
        std::fprintf(stderr, "krtest_ntfs_images: the volumes could not be written\n");
        return 1;
    }
    return 0;
}
