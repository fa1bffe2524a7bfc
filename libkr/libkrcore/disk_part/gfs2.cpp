// GFS2: a big-endian superblock 64 KiB into the partition.
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// Offset from the partition start, not the disk start: check_GFS2 adds it to part_offset.
constexpr uint64_t kSuperblockAt = 65536;
const unsigned char kMagic[4] = {0x01, 0x16, 0x19, 0x70};       // at 0
const unsigned char kSuperblockType[4] = {0x00, 0x00, 0x00, 0x64};   // at 16: metadata type "superblock"
enum { GFS2_MAGIC = 0, GFS2_TYPE = 16 };

}  // namespace

extern "C" {

// Matches only the four magic bytes at 0 and the four type bytes at 16; on a match upart_type is
// set and 0 returned, otherwise 1 with part untouched.
int test_GFS2(disk_record* disk, const unsigned char* sb, partition_record* part, int dump) {
    if (memcmp(sb + GFS2_MAGIC, kMagic, 4) != 0 || memcmp(sb + GFS2_TYPE, kSuperblockType, 4) != 0) return 1;
    part->upart_type = UP_GFS2;
    if (dump) {
        clog_print(8, "\ngfs2 magic value at %u/%u/%u\n", offset_to_cylinder(disk, part->part_offset),
                   offset_to_head(disk, part->part_offset), offset_to_sector(disk, part->part_offset));
        clog_hex_dump(sb, GFS2_SUPERBLOCK_SIZE);
    }
    return 0;
}

int set_GFS2_info(const unsigned char* sb, partition_record* part) {
    (void)sb;
    // Leaves the info text empty; the superblock is not read.
    part->info_text[0] = '\0';
    return 0;
}

int check_GFS2(disk_record* disk, partition_record* part) {
    fsd::ScratchBuffer buffer(GFS2_SUPERBLOCK_SIZE);
    // A read that fails, comes short or whose offset would wrap returns 1 before any byte is
    // tested.
    if (!fsd_read_at(disk, buffer.get(), GFS2_SUPERBLOCK_SIZE, part->part_offset, kSuperblockAt)) return 1;
    if (test_GFS2(disk, buffer.get(), part, 0) != 0) return 1;
    set_GFS2_info(buffer.get(), part);
    return 0;
}

int recover_GFS2(disk_record* disk, const unsigned char* sb, partition_record* part, int dump) {
    if (test_GFS2(disk, sb, part, dump) != 0) return 1;
    set_GFS2_info(sb, part);
    // No size is read from the superblock, so the record gets one sector's size.
    part->part_size = disk->sector_size;
    part->part_type_mbr = 0x83;
    return 0;
}

}  // extern "C"
