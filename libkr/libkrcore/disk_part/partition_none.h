// The scheme of a device without a partition table (partition_none): one file
// system from byte 0 to the end of the device. Its backup-boot-sector probes
// are also used by the lost-partition search.
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size of the working buffer read_table_none hands to its probes.
#define NONE_PROBE_BUFFER_SIZE 8192u
// The FAT32 backup boot sector sits in sector 6 of 512 bytes, whatever the
// device's sector size.
#define NONE_FAT_BACKUP_OFFSET 3072u
// exFAT keeps its backup boot region 12 sectors after the primary one.
#define NONE_EXFAT_BACKUP_SECTOR 12u
// ISO 9660 volume descriptors start at byte 32768; one descriptor is 2048 bytes.
#define NONE_ISO_DESCRIPTOR_OFFSET 32768u

// Backup boot-sector probes. buffer holds at least 512 bytes; part->part_offset
// is the byte offset of the sector to examine. Result: -1 the sector cannot be
// read through the disk's read_view, 0 not a backup boot sector, 1 it is (the
// detector has filled the record; the NTFS one also moves part_offset back to
// the volume start).
int probe_backup_ntfs(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose,
                      int save_header);
int probe_backup_exfat(unsigned char* buffer, disk_record* disk, partition_record* part);
int probe_backup_fat(unsigned char* buffer, disk_record* disk, partition_record* part, int verbose,
                     int save_header);

// The scheme's operations (reached through partition_none's table).
partition_list_node* read_table_none(disk_record* disk, int verbose, int save_header);
int check_part_none(disk_record* disk, int verbose, partition_record* part, int save_header);
// Geometry hint from a FAT-style boot sector (512 bytes). Always 0.
int geometry_from_boot_sector_none(const unsigned char* sector, int verbose, disk_geometry* geometry);
// File-system name of upart_type, or null.
const char* type_name_none(const partition_record* part);

#ifdef __cplusplus
}
#endif
