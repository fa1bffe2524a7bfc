// The Linux group of detectors, tried together on Linux-type partitions.
#include "libkrcore/disk_part/fs_detectors.h"

extern "C" int check_linux_fs(disk_record* disk, partition_record* part, int verbose) {
    if (check_cramfs(disk, part, verbose) == 0) return 0;
    if (check_btrfs(disk, part, verbose) == 0) return 0;
    if (check_GFS2(disk, part) == 0) return 0;
    return 1;
}
