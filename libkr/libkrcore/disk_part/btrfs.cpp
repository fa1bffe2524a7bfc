// btrfs: the primary superblock lies 64 KiB into the device.
#include <inttypes.h>
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/text_util.h"

namespace {

constexpr uint64_t kSuperblockAt = 65536;
enum {
    BTRFS_FSID = 32,              // 16 bytes
    BTRFS_BYTENR = 48,            // u64: where this copy lies, from the device start
    BTRFS_MAGIC = 64,             // 8 bytes "_BHRfS_M"
    BTRFS_DEV_TOTAL_BYTES = 209,  // u64, device item
    BTRFS_DEV_SECTOR_SIZE = 233,  // u32, device item
    BTRFS_LABEL = 299,            // 256 bytes
};
constexpr unsigned kLabelMax = 79;

}  // namespace

extern "C" {

int test_btrfs(const unsigned char* sb, partition_record* part) {
    if (memcmp(sb + BTRFS_MAGIC, "_BHRfS_M", 8) != 0 || fsd_le32(sb + BTRFS_DEV_SECTOR_SIZE) == 0) return 1;
    part->upart_type = UP_BTRFS;
    return 0;
}

int set_btrfs_info(const unsigned char* sb, partition_record* part) {
    copy_text_bounded(part->fs_label, reinterpret_cast<const char*>(sb + BTRFS_LABEL), kLabelMax);
    // The copy's own position counts from the start of its device (the
    // partition), so the primary copy always says 64 KiB.
    const bool backup = fsd_le64(sb + BTRFS_BYTENR) != kSuperblockAt;
    snprintf(part->info_text, sizeof part->info_text, "%s", backup ? "btrfs Backup superblock" : "btrfs");
    return 0;
}

int check_btrfs(disk_record* disk, partition_record* part, int verbose) {
    (void)verbose;
    fsd::ScratchBuffer buffer(BTRFS_SUPERBLOCK_SIZE);
    if (!fsd_read_at(disk, buffer.get(), BTRFS_SUPERBLOCK_SIZE, part->part_offset, kSuperblockAt)) return 1;
    if (test_btrfs(buffer.get(), part) != 0) return 1;
    set_btrfs_info(buffer.get(), part);
    return 0;
}

int recover_btrfs(disk_record* disk, const unsigned char* sb, partition_record* part, int verbose, int dump) {
    if (!part || test_btrfs(sb, part) != 0) return 1;
    if (dump) {
        clog_print(8, "\nbtrfs magic value at %u/%u/%u\n", offset_to_cylinder(disk, part->part_offset),
                   offset_to_head(disk, part->part_offset), offset_to_sector(disk, part->part_offset));
        clog_hex_dump(sb, BTRFS_SUPERBLOCK_SIZE);
    }
    set_btrfs_info(sb, part);
    part->part_type_mbr = 0x83;
    memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
    part->part_size = fsd_le64(sb + BTRFS_DEV_TOTAL_BYTES);
    part->fs_block_size = fsd_le32(sb + BTRFS_DEV_SECTOR_SIZE);
    memcpy(part->part_guid, sb + BTRFS_FSID, 16);
    part->boot_origin = kSuperblockAt;
    part->boot_size = BTRFS_SUPERBLOCK_SIZE;
    if (verbose > 0 && disk->sector_size != 0)
        clog_print(8, "recover_btrfs: part_size %" PRIu64 "\n", part->part_size / disk->sector_size);
    return 0;
}

}  // extern "C"
