// NetWare: a marker in the first sector of the partition.
#include <string.h>

#include "libkrcore/disk_part/fs_detectors.h"

namespace {

enum {
    NETWARE_MARKER = 1,          // 12 bytes "Nw_PaRtItIoN"
    NETWARE_SECTOR_COUNT = 20,   // s32
};

}  // namespace

extern "C" {

int test_netware(const unsigned char* sector, partition_record* part) {
    if (memcmp(sector + NETWARE_MARKER, "Nw_PaRtItIoN", 12) != 0) return 1;
    part->upart_type = UP_NETWARE;
    return 0;
}

int check_netware(disk_record* disk, partition_record* part) {
    fsd::ScratchBuffer buffer(NETWARE_SECTOR_SIZE);
    if (!fsd_read_at(disk, buffer.get(), NETWARE_SECTOR_SIZE, part->part_offset, 0)) return 1;
    return test_netware(buffer.get(), part);
}

int recover_netware(disk_record* disk, const unsigned char* sector, partition_record* part) {
    const int32_t count = (int32_t)fsd_le32(sector + NETWARE_SECTOR_COUNT);
    // A negative count would turn into an enormous size.
    if (count < 0) return 1;
    if (test_netware(sector, part) != 0) return 1;
    part->part_type_mbr = 0x65;
    part->part_size = (uint64_t)count * disk->sector_size;
    part->fs_label[0] = '\0';
    part->info_text[0] = '\0';
    return 0;
}

}  // extern "C"
