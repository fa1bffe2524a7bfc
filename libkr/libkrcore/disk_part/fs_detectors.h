// File-system detectors: recognise a file system by its boot sector or
// superblock and fill the partition record (kind, size, label, texts).
// check_ routines read the disk themselves, test_ routines validate a buffer,
// recover_ routines fill a record from a sector a search found, set_*_info set
// the texts. All return 0 when the file system is recognised, 1 otherwise.
// Every buffer argument holds at least the size named beside it; every value
// inside it is untrusted. Labels copied from disk are display text only.
#pragma once

#include <stdint.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/fat_boot_sector.h"
#include "libkrcore/disk_part/partition_record.h"

// Type GUIDs the detectors store, in GPT (mixed-endian) byte order.
// Basic data {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}.
static const uint8_t FS_GUID_BASIC_DATA[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                               0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// EFI system partition {C12A7328-F81F-11D2-BA4B-00A0C93EC93B}.
static const uint8_t FS_GUID_EFI_SYSTEM[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                               0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
// {48465300-0000-11AA-AA11-00306543ECAC}, stored for HPFS.
static const uint8_t FS_GUID_HPFS[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                         0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};

// Little-endian / big-endian loads used by every detector.
static inline uint16_t fsd_le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t fsd_le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint64_t fsd_le64(const unsigned char* p) {
    return (uint64_t)fsd_le32(p) | ((uint64_t)fsd_le32(p + 4) << 32);
}
static inline uint16_t fsd_be16(const unsigned char* p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t fsd_be32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
static inline uint64_t fsd_be64(const unsigned char* p) {
    return ((uint64_t)fsd_be32(p) << 32) | fsd_be32(p + 4);
}

// Reads count bytes at base + offset; 1 when all of them came, 0 otherwise (an
// offset that would wrap counts as a failed read).
static inline int fsd_read_at(disk_record* disk, void* buffer, uint32_t count, uint64_t base,
                              uint64_t offset) {
    if (!disk || !disk->pread || !buffer || offset > UINT64_MAX - base) return 0;
    int got = disk->pread(disk, buffer, count, base + offset);
    return got >= 0 && (uint32_t)got == count;
}
// Sector sizes the detectors accept from a device before dividing by them.
static inline int fsd_sector_size_ok(uint32_t size) {
    return size >= 256 && size <= 65536 && (size & (size - 1)) == 0;
}

// Sizes of the buffers the buffer-taking routines read.
#define NTFS_BOOT_SECTOR_SIZE 512u
#define EXFAT_BOOT_SECTOR_SIZE 512u
#define CRAMFS_SUPERBLOCK_SIZE 512u
#define BTRFS_SUPERBLOCK_SIZE 4096u
#define GFS2_SUPERBLOCK_SIZE 512u
#define ISO_DESCRIPTOR_SIZE 2048u
#define HPFS_BOOT_SECTOR_SIZE 512u
#define NETWARE_SECTOR_SIZE 512u
// exfat_cluster_to_offset for a cluster below 2 or a boot sector with bad shifts.
#define EXFAT_BAD_OFFSET UINT64_MAX

#ifdef __cplusplus
extern "C" {
#endif

// ---- NTFS (boot sector: NTFS_BOOT_SECTOR_SIZE bytes) ----
uint16_t ntfs_bytes_per_sector(const unsigned char* boot_sector);
// Where the boot sector puts the first $MFT record, in bytes from the volume
// start: 1 with *out set; 0 for a sector or cluster size that is no power of
// two in range, or an offset past 64 bits.
int ntfs_mft_offset(const unsigned char* boot_sector, uint64_t* out);
int test_NTFS(disk_record* disk, const unsigned char* boot_sector, partition_record* part, int verbose,
              int dump);
int check_NTFS(disk_record* disk, partition_record* part, int verbose, int dump);
// backup 0: boot sector at the volume start; > 0: the copy in the volume's last
// sector, found at part_offset (part_offset is moved back to the volume start).
int recover_NTFS(disk_record* disk, const unsigned char* boot_sector, partition_record* part, int verbose,
                 int dump, int backup);
int set_NTFS_info(disk_record* disk, const unsigned char* boot_sector, partition_record* part, int verbose);
// 1 label found (in fs_label), 0 not found, 2 damaged record; 1 also for a failed read.
int ntfs_read_volume_label(disk_record* disk, partition_record* part, const unsigned char* boot_sector,
                           uint32_t attr_type, int verbose);
// record..end is one buffer. 0 not found, 1 found (label / file name), 2 damaged,
// or the value asked for (index-root block size, first LCN of $DATA).
int64_t ntfs_mft_record_get_attr(const unsigned char* record, uint32_t attr_type, partition_record* part,
                                 const unsigned char* end, int verbose, const char* file_name);
int64_t ntfs_get_attr(const unsigned char* attr, uint32_t attr_type, partition_record* part,
                      const unsigned char* end, int verbose, const char* file_name);
int log_ntfs_boot_sector(const unsigned char* boot_sector);
// 1 = true.
int is_ntfs_by_mbr_type(const partition_record* part);
int is_ntfs_partition(const partition_record* part);

// ---- exFAT (boot sector: EXFAT_BOOT_SECTOR_SIZE bytes) ----
int test_exFAT(const unsigned char* boot_sector, partition_record* part);
int check_exFAT(disk_record* disk, partition_record* part);
int set_exFAT_info(partition_record* part);
int recover_exFAT(disk_record* disk, const unsigned char* boot_sector, partition_record* part);
// Byte offset of a cluster inside the partition (64-bit), or EXFAT_BAD_OFFSET.
uint64_t exfat_cluster_to_offset(const unsigned char* boot_sector, uint32_t cluster);
// Bytes in one cluster, or 0 when the shifts are out of range.
uint32_t exfat_cluster_size(const unsigned char* boot_sector);
// Reads one cluster (exfat_cluster_size bytes) into buffer. 0 read, 1 not.
int exfat_read_cluster(disk_record* disk, const partition_record* part, const unsigned char* boot_sector,
                       void* buffer, uint32_t cluster);

// ---- FAT12/16/32 (boot sector: FAT_BOOT_SECTOR_SIZE bytes; check_FAT reads more) ----
int check_FAT(disk_record* disk, partition_record* part, int verbose);
int test_FAT(disk_record* disk, const fat_boot_sector* bs, partition_record* part, int verbose, int dump);
int set_FAT_info(disk_record* disk, const fat_boot_sector* bs, partition_record* part);
int fat32_set_part_name(disk_record* disk, partition_record* part, const fat_boot_sector* bs);
int recover_FAT(disk_record* disk, const fat_boot_sector* bs, partition_record* part, int verbose, int dump,
                int backup);
// 1 = invalid.
int fat_label_is_invalid(const char* label, uint32_t max_length);
int check_OS2MB(disk_record* disk, partition_record* part, int verbose);
int test_OS2MB(disk_record* disk, const unsigned char* sector, partition_record* part, int verbose, int dump);
int os2mb_set_partition(disk_record* disk, const unsigned char* sector, partition_record* part, int verbose,
                        int dump);
// Predicates, 1 = true.
int partition_is_fat(const partition_record* part);
int partition_is_fat12(const partition_record* part);
int partition_is_fat16(const partition_record* part);
int partition_is_fat32(const partition_record* part);
int partition_type_is_fat(const partition_record* part);
int partition_type_is_fat12(const partition_record* part);
int partition_type_is_fat16(const partition_record* part);
int partition_type_is_fat32(const partition_record* part);

// ---- Linux group: cramfs, btrfs, GFS2 ----
int check_linux_fs(disk_record* disk, partition_record* part, int verbose);
int check_cramfs(disk_record* disk, partition_record* part, int verbose);
int test_cramfs(disk_record* disk, const unsigned char* superblock, partition_record* part, int verbose);
int set_cramfs_info(const unsigned char* superblock, partition_record* part);
int recover_cramfs(disk_record* disk, const unsigned char* superblock, partition_record* part, int verbose,
                   int dump);
int check_btrfs(disk_record* disk, partition_record* part, int verbose);
int test_btrfs(const unsigned char* superblock, partition_record* part);
int set_btrfs_info(const unsigned char* superblock, partition_record* part);
int recover_btrfs(disk_record* disk, const unsigned char* superblock, partition_record* part, int verbose,
                  int dump);
int check_GFS2(disk_record* disk, partition_record* part);
int test_GFS2(disk_record* disk, const unsigned char* superblock, partition_record* part, int dump);
int set_GFS2_info(const unsigned char* superblock, partition_record* part);
int recover_GFS2(disk_record* disk, const unsigned char* superblock, partition_record* part, int dump);

// ---- ISO9660 (descriptor: ISO_DESCRIPTOR_SIZE bytes) ----
int check_ISO(disk_record* disk, partition_record* part);
int test_ISO(const unsigned char* descriptor, partition_record* part);
int set_ISO_info(const unsigned char* descriptor, partition_record* part);
int recover_ISO(disk_record* disk, const unsigned char* descriptor, partition_record* part, int verbose,
                int dump);

// ---- HPFS (boot sector: HPFS_BOOT_SECTOR_SIZE bytes) ----
int check_HPFS(disk_record* disk, partition_record* part, int verbose);
int test_HPFS(disk_record* disk, const unsigned char* boot_sector, partition_record* part, int verbose,
              int dump);
int recover_HPFS(disk_record* disk, const unsigned char* boot_sector, partition_record* part, int verbose);

// ---- NetWare (sector: NETWARE_SECTOR_SIZE bytes) ----
int check_netware(disk_record* disk, partition_record* part);
int test_netware(const unsigned char* sector, partition_record* part);
int recover_netware(disk_record* disk, const unsigned char* sector, partition_record* part);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <stdlib.h>
namespace fsd {
// A zero-filled checked_malloc block freed on scope exit.
class ScratchBuffer {
public:
    explicit ScratchBuffer(size_t size) : mData(static_cast<unsigned char*>(checked_malloc(size))), mSize(size) {}
    ~ScratchBuffer() { free(mData); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    unsigned char* get() const { return mData; }
    size_t size() const { return mSize; }

private:
    unsigned char* mData;
    size_t mSize;
};
}  // namespace fsd
#endif
