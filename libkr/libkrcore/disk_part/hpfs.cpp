// HPFS: an "IBM" boot sector whose size fields sit where FAT keeps its own.
#include <inttypes.h>
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// Read little-endian through fsd_le16, so the bytes on disk are 0x55 at offset 510 and 0xAA at
// 511.
constexpr uint16_t kBootSignature = 0xAA55;
enum {
    HPFS_OEM = 3,          // "IBM"
    // The two counts stand where a FAT boot sector keeps them, so the FAT helpers
    // fat_total_sectors16 and fat_bytes_per_sector read them here.
    HPFS_TOTAL_SECT = 32,  // u32, used when the 16-bit count is 0
    HPFS_SIGNATURE = 510,
};

}  // namespace

extern "C" {

// Returns 0 on a match and 1 otherwise. On a match it also fills part_size and upart_type, so it
// changes part as well as testing it. bs must hold at least HPFS_BOOT_SECTOR_SIZE bytes when dump
// is set.
int test_HPFS(disk_record* disk, const unsigned char* bs, partition_record* part, int verbose, int dump) {
    if (fsd_le16(bs + HPFS_SIGNATURE) != kBootSignature || memcmp(bs + HPFS_OEM, "IBM", 3) != 0) return 1;
    if (verbose || dump)
        clog_print(8, "\nHPFS maybe at %u/%u/%u\n", offset_to_cylinder(disk, part->part_offset),
                   offset_to_head(disk, part->part_offset), offset_to_sector(disk, part->part_offset));
    if (dump) clog_hex_dump(bs, HPFS_BOOT_SECTOR_SIZE);
    uint64_t sectors = fat_total_sectors16(bs);
    // Example: a 16-bit count of 0, a 32-bit count of 409600 and 512 bytes per sector give 409600
    // × 512 = 209715200 bytes.
    if (sectors == 0) sectors = fsd_le32(bs + HPFS_TOTAL_SECT);
    part->part_size = sectors * fat_bytes_per_sector(bs);   // at most 2^32 x 2^16: fits
    part->upart_type = UP_HPFS;
    return 0;
}

int check_HPFS(disk_record* disk, partition_record* part, int verbose) {
    const uint32_t ss = disk->sector_size;
    if (!fsd_sector_size_ok(ss)) return 1;
    // The buffer is at least HPFS_BOOT_SECTOR_SIZE bytes, so the signature read at 510 and the
    // dump stay inside it even when the sector is smaller.
    fsd::ScratchBuffer buffer(ss < HPFS_BOOT_SECTOR_SIZE ? HPFS_BOOT_SECTOR_SIZE : ss);
    if (!fsd_read_at(disk, buffer.get(), ss, part->part_offset, 0)) {
        clog_print(128, "check_HPFS: Read error\n");
        return 1;
    }
    // dump is passed as 0 here, so a check logs the location only when verbose is set.
    if (test_HPFS(disk, buffer.get(), part, verbose, 0) == 0) return 0;
    if (verbose > 0) clog_print(8, "\n\ntest_HPFS()\n");
    return 1;
}

int recover_HPFS(disk_record* disk, const unsigned char* bs, partition_record* part, int verbose) {
    // The test comes first, so a recovered record already has its size and upart_type. The lines
    // below then force MBR type 0x07 and the HPFS GUID, and leave the label and info text empty.
    if (test_HPFS(disk, bs, part, verbose, 0) != 0) return 1;
    part->part_type_mbr = 0x07;
    memcpy(part->part_type_guid, FS_GUID_HPFS, 16);
    part->fs_label[0] = '\0';
    part->info_text[0] = '\0';
    return 0;
}

}  // extern "C"
