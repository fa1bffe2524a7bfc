#include "libkrcore/disk_part/partition_none.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

// Byte offsets of the FAT-style boot-sector fields the geometry hint reads.
enum {
    BS_BYTES_PER_SECTOR = 11,   // u16
    BS_SECTORS_PER_TRACK = 24,  // u16
    BS_HEADS = 26,              // u16
    BS_SIGNATURE = 510,         // u16 0xAA55
};

const unsigned kSectorBytes = 512;
const char kFatBackupText[] = "FAT found using backup sector!";

struct type_name_row {
    uint32_t type;
    const char* name;
};

// Searched in this order; the first match wins.
const type_name_row kTypeNames[] = {
    {1, "BeFS"},
    {2, "btrfs"},
    {3, "CramFS"},
    {5, "ext2"},
    {6, "ext3"},
    {7, "ext4"},
    {4, "exFAT"},
    {9, "FAT12"},
    {10, "FAT16"},
    {11, "FAT32"},
    {13, "FreeBSD"},
    {14, "GFS2"},
    {15, "HFS"},
    {16, "HFS+"},
    {17, "HFSX"},
    {18, "HPFS"},
    {19, "ISO"},
    {20, "JFS"},
    {21, "Linux SWAP"},
    {22, "Linux SWAP 2"},
    {23, "Linux LUKS"},
    {24, "Linux LVM"},
    {25, "Linux LVM2"},
    {26, "Linux md 0.9 RAID"},
    {27, "Linux md 1.x RAID"},
    {28, "Netware"},
    {29, "NTFS"},
    {30, "OpenBSD"},
    {31, "OS2 Multiboot"},
    {32, "ReiserFS 3.5"},
    {33, "ReiserFS 3.6"},
    {34, "ReiserFS 3.x"},
    {35, "ReiserFS 4"},
    {36, "Sun"},
    {37, "SysV 4"},
    {38, "UFS"},
    {39, "UFS 2"},
    {0, "Unknown"},
    {40, "VMFS"},
    {41, "XFS"},
    {42, "XFS 2"},
    {43, "XFS 3"},
    {44, "XFS 4"},
    {45, "ZFS"},
};

// Reads `count` bytes at `offset` into `buffer` through the disk's read view.
// The view may point into a cache line that the detectors' own reads refill,
// so the bytes are always handed on from the caller's buffer.
bool read_into(disk_record* disk, unsigned char* buffer, uint32_t count, uint64_t offset) {
    if (!disk || !disk->read_view) return false;
    const void* view = disk->read_view(disk, buffer, count, offset);
    if (!view) return false;
    if (view != buffer) std::memmove(buffer, view, count);
    return true;
}

bool has_boot_signature(const unsigned char* sector) {
    return sector[BS_SIGNATURE] == 0x55 && sector[BS_SIGNATURE + 1] == 0xAA;
}

// Every probe starts from a clean record, so fields a failed detector left
// behind never mix into the result of the next one.
void start_probe(partition_record* part, uint64_t offset) {
    partition_record_reset(part, &partition_none);
    part->part_offset = offset;
}

// Primary boot sector at byte 0: FAT12/16 volumes have no backup boot sector,
// so a superfloppy is only recognised here, and a healthy FAT32, NTFS or exFAT
// volume is described by its primary sector rather than "found using backup".
// The detectors are called directly rather than through the lost-partition
// search's probe, which would also post progress texts and read the sector as
// an MBR.
int probe_boot_sector(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose,
                      int save_header) {
    if (!read_into(disk, buffer, kSectorBytes, part->part_offset)) return -1;
    if (!has_boot_signature(buffer)) return 0;
    if (recover_FAT(disk, buffer, part, verbose, save_header, 0) == 0) return 1;
    start_probe(part, 0);
    if (recover_NTFS(disk, buffer, part, verbose, save_header, 0) == 0) return 1;
    start_probe(part, 0);
    if (recover_exFAT(disk, buffer, part) == 0) return 1;
    return 0;
}

// ISO 9660 primary volume descriptor at byte 32768 of the device.
int probe_iso(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose, int save_header) {
    if (!read_into(disk, buffer, ISO_DESCRIPTOR_SIZE, NONE_ISO_DESCRIPTOR_OFFSET)) return -1;
    return recover_ISO(disk, buffer, part, verbose, save_header) == 0 ? 1 : 0;
}

partition_list_node* number_partitions_none(const disk_record*, partition_list_node* list) { return list; }

void status_none(const disk_record*, partition_record*) {}

int test_structure_none(const partition_list_node*) { return 0; }

uint32_t get_type_none(const partition_record* part) { return part->upart_type; }

int set_type_none(partition_record* part, uint32_t type) {
    part->upart_type = type;
    return 0;
}

void init_structure_none(const disk_record*, partition_list_node* list, int) {
    for (partition_list_node* n = list; n; n = n->next) n->part->status = STATUS_PRIM;
}

int is_known_type_none(const partition_record*) { return 1; }

}  // namespace

extern "C" {

int probe_backup_ntfs(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose,
                      int save_header) {
    if (!read_into(disk, buffer, kSectorBytes, part->part_offset)) return -1;
    if (!has_boot_signature(buffer)) return 0;
    return recover_NTFS(disk, buffer, part, verbose, save_header, 1) == 0 ? 1 : 0;
}

int probe_backup_exfat(unsigned char* buffer, disk_record* disk, partition_record* part) {
    if (!read_into(disk, buffer, kSectorBytes, part->part_offset)) return -1;
    if (!has_boot_signature(buffer)) return 0;
    return recover_exFAT(disk, buffer, part) == 0 ? 1 : 0;
}

int probe_backup_fat(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose,
                     int save_header) {
    if (!read_into(disk, buffer, kSectorBytes, part->part_offset)) return -1;
    if (!has_boot_signature(buffer)) return 0;
    if (recover_FAT(disk, buffer, part, verbose, save_header, 1) != 0) return 0;
    std::snprintf(part->info_text, sizeof part->info_text, "%s", kFatBackupText);
    return 1;
}

partition_list_node* read_table_none(disk_record* disk, int verbose, int save_header) {
    if (!disk) return nullptr;
    partition_record* part = partition_record_new(&partition_none);
    auto* buffer = static_cast<unsigned char*>(checked_malloc(NONE_PROBE_BUFFER_SIZE));
    const uint64_t sector_size = disk->sector_size ? disk->sector_size : kSectorBytes;

    start_probe(part, 0);
    bool found = probe_boot_sector(buffer, disk, part, verbose, save_header) > 0;
    if (!found) {
        start_probe(part, 0);
        found = probe_iso(buffer, disk, part, verbose, save_header) > 0;
    }
    if (!found) {
        start_probe(part, NONE_FAT_BACKUP_OFFSET);
        // Only a FAT32 copy moves the record back to byte 0; a FAT12/16 boot
        // sector at 3072 is a volume that starts there, not at the device start.
        found = probe_backup_fat(buffer, disk, part, verbose, save_header) > 0 && part->part_offset == 0;
    }
    if (!found) {
        start_probe(part, NONE_EXFAT_BACKUP_SECTOR * sector_size);
        found = probe_backup_exfat(buffer, disk, part) > 0;
    }
    if (!found && disk->usable_size >= sector_size) {
        start_probe(part, disk->usable_size - sector_size);
        // The same copy at the end of a partitioned disk belongs to a partition
        // that does not start at byte 0.
        found = probe_backup_ntfs(buffer, disk, part, verbose, save_header) > 0 && part->part_offset == 0;
    }
    std::free(buffer);

    if (!found) partition_record_reset(part, &partition_none);
    part->part_offset = 0;
    part->part_size = disk->usable_size;
    part->order = PARTITION_NO_ORDER;
    part->status = STATUS_PRIM;
    // Re-reads the primary boot sector; when only a backup copy was readable the
    // record keeps what the backup gave, so the result is not used.
    if (disk->scheme && disk->scheme->check_partition)
        disk->scheme->check_partition(disk, verbose, part, save_header);

    int duplicate = 0;
    return partition_list_insert(nullptr, part, 0, &duplicate);
}

int check_part_none(disk_record* disk, int verbose, partition_record* part, int save_header) {
    switch (part->upart_type) {
        case 0:
        case 1:
        case 8:
        case 13:
        case 30:
        case 37:
            return 0;
        case UP_BTRFS:
            return check_btrfs(disk, part, verbose);
        case UP_CRAMFS:
            return check_cramfs(disk, part, verbose);
        case UP_EXFAT:
            return check_exFAT(disk, part);
        case UP_FAT12:
        case UP_FAT16:
        case UP_FAT32:
            return check_FAT(disk, part, verbose);
        case UP_HPFS:
            return check_HPFS(disk, part, verbose);
        case UP_ISO:
            return check_ISO(disk, part);
        case UP_NETWARE:
            return check_netware(disk, part);
        case UP_NTFS:
            return check_NTFS(disk, part, verbose, save_header);
        case UP_OS2MB:
            return check_OS2MB(disk, part, verbose);
        default:
            if (verbose > 0)
                clog_print(8, "check_part_none %u type %02X: no test\n", part->order, part->upart_type);
            return 0;
    }
}

int geometry_from_boot_sector_none(const unsigned char* sector, int verbose, disk_geometry* geometry) {
    (void)verbose;
    if (fsd_le16(sector + BS_SIGNATURE) != 0xAA55) return 0;
    uint32_t sectors = fsd_le16(sector + BS_SECTORS_PER_TRACK);
    uint32_t heads = fsd_le16(sector + BS_HEADS);
    uint32_t bytes_per_sector = fsd_le16(sector + BS_BYTES_PER_SECTOR);
    if (sectors < 1 || sectors > 63) return 0;
    if (heads < 1 || heads > 255) return 0;
    if (bytes_per_sector == 0 || bytes_per_sector % 512 != 0) return 0;
    geometry->sectors_per_track = sectors;
    geometry->heads = heads;
    geometry->bytes_per_sector = bytes_per_sector;
    return 0;
}

const char* type_name_none(const partition_record* part) {
    for (const type_name_row& row : kTypeNames)
        if (row.type == part->upart_type) return row.name;
    return nullptr;
}

extern const partition_scheme partition_none = {
    "None",                          // display name
    "partition_none",                // option name
    nullptr,                         // status legend
    read_table_none,                 // read table
    nullptr,                         // write table
    number_partitions_none,          // number partitions
    geometry_from_boot_sector_none,  // geometry from table
    check_part_none,                 // check partition
    nullptr,                         // write boot code
    status_none,                     // previous status
    status_none,                     // next status
    test_structure_none,             // test structure
    get_type_none,                   // get type
    set_type_none,                   // set type
    init_structure_none,             // init structure
    nullptr,                         // clear list
    type_name_none,                  // type name
    is_known_type_none,              // is-known type
};

}  // extern "C"
