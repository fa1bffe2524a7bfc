// cramfs: a superblock 512 bytes into the partition (after room for boot code).
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/text_util.h"

namespace {

constexpr uint64_t kSuperblockAt = 512;
constexpr uint32_t kMagic = 0x28CD3D45;
enum {
    CRAMFS_MAGIC = 0,   // u32
    CRAMFS_SIZE = 4,    // u32, bytes
    CRAMFS_NAME = 48,   // 16 bytes
};
constexpr unsigned kNameLength = 16;

}  // namespace

extern "C" {

// Only the magic is checked. A match marks the partition cramfs and, when verbose, logs its C/H/S
// position; the result is 1 on mismatch and 0 on match.
int test_cramfs(disk_record* disk, const unsigned char* sb, partition_record* part, int verbose) {
    if (fsd_le32(sb + CRAMFS_MAGIC) != kMagic) return 1;
    part->upart_type = UP_CRAMFS;
    if (verbose > 0)
        clog_print(8, "\ncramfs Marker at %u/%u/%u\n", offset_to_cylinder(disk, part->part_offset),
                   offset_to_head(disk, part->part_offset), offset_to_sector(disk, part->part_offset));
    return 0;
}

int set_cramfs_info(const unsigned char* sb, partition_record* part) {
    // The 16-byte name field becomes the label, bounded to kNameLength, even when the type check
    // below fails.
    copy_text_bounded(part->fs_label, reinterpret_cast<const char*>(sb + CRAMFS_NAME), kNameLength);
    // A record not already typed cramfs by test_cramfs gets an empty info text and the result 1.
    if (part->upart_type != UP_CRAMFS) {
        part->info_text[0] = '\0';
        return 1;
    }
    snprintf(part->info_text, sizeof part->info_text, "%s", "cramfs");
    return 0;
}

// Returns 1 when the superblock cannot be read or its magic does not match; otherwise it types and
// labels part and returns 0.
int check_cramfs(disk_record* disk, partition_record* part, int verbose) {
    fsd::ScratchBuffer buffer(CRAMFS_SUPERBLOCK_SIZE);
    if (!fsd_read_at(disk, buffer.get(), CRAMFS_SUPERBLOCK_SIZE, part->part_offset, kSuperblockAt)) return 1;
    if (test_cramfs(disk, buffer.get(), part, verbose) != 0) return 1;
    set_cramfs_info(buffer.get(), part);
    return 0;
}

int recover_cramfs(disk_record* disk, const unsigned char* sb, partition_record* part, int verbose, int dump) {
    if (test_cramfs(disk, sb, part, verbose) != 0) return 1;
    if (verbose > 0 || dump) clog_print(2, "\nrecover_cramfs\n");
    if (dump) clog_hex_dump(sb, CRAMFS_SUPERBLOCK_SIZE);
    // The partition size comes from the superblock's 32-bit byte count, so it is at most 4 GiB -
    // 1.
    part->part_size = fsd_le32(sb + CRAMFS_SIZE);
    part->part_type_mbr = 0x83;
    memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
    // Runs after test_cramfs has set upart_type, which set_cramfs_info needs before it writes the
    // info text.
    set_cramfs_info(sb, part);
    return 0;
}

}  // extern "C"
