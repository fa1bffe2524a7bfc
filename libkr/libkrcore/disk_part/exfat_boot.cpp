// exFAT boot sector: recognition (with its shifts checked, since every cluster
// size and offset derives from them), recovery of a found boot sector or of its
// backup 12 sectors in, and the 64-bit cluster arithmetic.
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/exfat_boot.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

constexpr uint16_t kBootSignature = 0xAA55;

bool shifts_valid(const unsigned char* bs) {
    const uint32_t bps_shift = bs[EXFAT_BS_BYTES_PER_SECTOR_SHIFT];
    const uint32_t spc_shift = bs[EXFAT_BS_SECTORS_PER_CLUSTER_SHIFT];
    return bps_shift >= EXFAT_MIN_BPS_SHIFT && bps_shift <= EXFAT_MAX_BPS_SHIFT &&
           spc_shift <= EXFAT_MAX_CLUSTER_SHIFT - bps_shift;
}

}  // namespace

extern "C" {

int test_exFAT(const unsigned char* bs, partition_record* part) {
    if (fsd_le16(bs + EXFAT_BS_SIGNATURE) != kBootSignature || memcmp(bs + EXFAT_BS_NAME, "EXFAT   ", 8) != 0)
        return 1;
    // Shifts out of range would make cluster sizes no buffer can hold.
    if (!shifts_valid(bs)) return 1;
    part->upart_type = UP_EXFAT;
    return 0;
}

int check_exFAT(disk_record* disk, partition_record* part) {
    fsd::ScratchBuffer buffer(EXFAT_BOOT_SECTOR_SIZE);
    if (!fsd_read_at(disk, buffer.get(), EXFAT_BOOT_SECTOR_SIZE, part->part_offset, 0)) return 1;
    if (test_exFAT(buffer.get(), part) != 0) return 1;
    set_exFAT_info(part);
    return 0;
}

int set_exFAT_info(partition_record* part) {
    part->fs_label[0] = '\0';
    snprintf(part->info_text, sizeof part->info_text, "%s",
             part->boot_offset != 0 ? "exFAT found using backup sector!" : "exFAT");
    return 0;
}

int recover_exFAT(disk_record* disk, const unsigned char* bs, partition_record* part) {
    (void)disk;
    if (!shifts_valid(bs)) return 1;
    const uint32_t bps_shift = bs[EXFAT_BS_BYTES_PER_SECTOR_SHIFT];
    const uint64_t boot_region = (uint64_t)EXFAT_BOOT_REGION_SECTORS << bps_shift;
    // Both counts are in the volume's own sectors; refuse values that do not fit.
    const uint64_t length = fsd_le64(bs + EXFAT_BS_VOLUME_LENGTH);
    const uint64_t start = fsd_le64(bs + EXFAT_BS_PARTITION_OFFSET);
    if (length > (UINT64_MAX >> bps_shift)) return 1;
    if (test_exFAT(bs, part) != 0) return 1;
    part->boot_origin = 0;
    part->boot_size = (uint32_t)boot_region;
    part->part_type_mbr = 0x07;
    memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
    part->part_size = length << bps_shift;
    // The backup boot sector of a volume that starts one boot region earlier.
    if (start <= ((UINT64_MAX - boot_region) >> bps_shift) && (start << bps_shift) + boot_region == part->part_offset) {
        part->boot_offset = boot_region;
        part->part_offset -= boot_region;
    }
    set_exFAT_info(part);
    return 0;
}

uint32_t exfat_cluster_size(const unsigned char* bs) {
    if (!shifts_valid(bs)) return 0;
    return (uint32_t)1 << (bs[EXFAT_BS_BYTES_PER_SECTOR_SHIFT] + bs[EXFAT_BS_SECTORS_PER_CLUSTER_SHIFT]);
}

uint64_t exfat_cluster_to_offset(const unsigned char* bs, uint32_t cluster) {
    if (cluster < 2 || !shifts_valid(bs)) return EXFAT_BAD_OFFSET;
    // 64 bits throughout: at most (2^32 << 16) + 2^32 sectors, times 2^12 bytes.
    const uint64_t sector = ((uint64_t)(cluster - 2) << bs[EXFAT_BS_SECTORS_PER_CLUSTER_SHIFT]) +
                            fsd_le32(bs + EXFAT_BS_CLUSTER_HEAP_OFFSET);
    return sector << bs[EXFAT_BS_BYTES_PER_SECTOR_SHIFT];
}

int exfat_read_cluster(disk_record* disk, const partition_record* part, const unsigned char* bs, void* buffer,
                       uint32_t cluster) {
    const uint32_t size = exfat_cluster_size(bs);
    const uint64_t offset = exfat_cluster_to_offset(bs, cluster);
    if (size == 0 || offset == EXFAT_BAD_OFFSET) return 1;
    return fsd_read_at(disk, buffer, size, part->part_offset, offset) ? 0 : 1;
}

}  // extern "C"
