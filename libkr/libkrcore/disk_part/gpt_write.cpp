// GPT write side: a 128-entry array with primary and backup headers, then a
// protective MBR through the MBR scheme. Every write goes through the disk
// record's pwrite, which the records this system opens refuse.
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/KrUUID.h"
#include "libkrcore/disk_part/gpt.h"
#include "libkrcore/disk_part/mbr.h"

namespace {

const uint32_t kEntrySize = GPT_ENTRY_MIN_SIZE;
const uint32_t kArrayBytes = GPT_WRITE_ENTRY_COUNT * kEntrySize;   // 16384
// Upper bound on the sector size; write_table_gpt checks the lower bound of 512 itself.
const uint32_t kMaxSectorSize = 65536;

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool guid_is_zero(const unsigned char* g) {
    for (int i = 0; i < 16; i++)
        if (g[i] != 0) return false;
    return true;
}

// The CRC covers the first 92 bytes including its own field, so the field is zeroed before
// hashing. The function is rerun after every header change.
void set_header_crc(unsigned char* header) {
    std::memset(header + GPT_H_CRC, 0, 4);
    put_le32(header + GPT_H_CRC, gpt_crc32(header, GPT_HEADER_MIN_SIZE));
}

// 0 filled, 1 no GUID could be made.
int fill_array(const disk_record* disk, const partition_list_node* list, unsigned char* array) {
    // Each record goes to the slot its order names: order 3 lands at byte 256 of the array.
    const uint64_t ss = disk->sector_size;
    for (const partition_list_node* n = list; n; n = n->next) {
        const partition_record* part = n->part;
        // A deleted or empty record is no partition of the table.
        if (part->order < 1 || part->order > GPT_WRITE_ENTRY_COUNT || part->status == STATUS_DELETED ||
            part->part_size == 0 || part->part_size > UINT64_MAX - part->part_offset)
            continue;
        unsigned char* e = array + static_cast<size_t>(part->order - 1) * kEntrySize;
        std::memset(e, 0, kEntrySize);
        std::memcpy(e + GPT_E_TYPE_GUID, part->part_type_guid, 16);
        // An all-zero partition GUID gets a fresh one; if that fails, the fill stops and so does
        // the whole write.
        if (guid_is_zero(part->part_guid)) {
            if (new_partition_guid(e + GPT_E_PART_GUID) != 0) return 1;
        } else {
            std::memcpy(e + GPT_E_PART_GUID, part->part_guid, 16);
        }
        put_le64(e + GPT_E_FIRST_LBA, part->part_offset / ss);
        // The last LBA is inclusive: offset 1 MiB and size 1 MiB with 512-byte sectors give LBAs
        // 2048 through 4095.
        put_le64(e + GPT_E_LAST_LBA, (part->part_offset + part->part_size - 1) / ss);
        text_to_gpt_name(part->name_text, e + GPT_E_NAME);
    }
    return 0;
}

// Copies a GPT record as a primary MBR record at a fixed slot, for the hybrid table.
partition_record* mbr_copy(const partition_record* src, uint32_t order) {
    partition_record* part = partition_record_new(&partition_i386);
    partition_record_copy(part, src);
    part->scheme = &partition_i386;
    part->status = STATUS_PRIM;
    part->order = order;
    return part;
}

// The protective MBR: one 0xEE entry over the disk, or, when the list holds a
// Mac HFS record (0xAF) and a Linux (0x83) or NTFS (0x07) one, a hybrid table
// with copies of them and the 0xEE entry up to the first of them.
partition_list_node* protective_mbr_list(const disk_record* disk, const partition_list_node* list) {
    const partition_record* hfs = nullptr;
    const partition_record* linux_part = nullptr;
    const partition_record* ntfs = nullptr;
    for (const partition_list_node* n = list; n; n = n->next) {
        const uint32_t t = n->part->part_type_mbr;
        if (t == 0xAF && !hfs) hfs = n->part;
        if (t == 0x83 && !linux_part) linux_part = n->part;
        if (t == 0x07 && !ntfs) ntfs = n->part;
    }
    const uint64_t ss = disk->sector_size;
    partition_list_node* mbr = nullptr;
    int duplicate = 0;
    partition_record* guard = partition_record_new(&partition_i386);
    guard->part_type_mbr = 0xEE;
    guard->status = STATUS_PRIM;
    guard->order = 1;
    guard->part_offset = ss;
    // The 0xEE entry starts at LBA 1 and runs to the end of the usable size.
    guard->part_size = disk->usable_size > ss ? disk->usable_size - ss : 0;
    if (hfs && (linux_part || ntfs)) {
        uint64_t lowest = hfs->part_offset;
        mbr = partition_list_insert(mbr, mbr_copy(hfs, 2), 1, &duplicate);
        if (linux_part) {
            mbr = partition_list_insert(mbr, mbr_copy(linux_part, 3), 1, &duplicate);
            if (linux_part->part_offset < lowest) lowest = linux_part->part_offset;
        }
        if (ntfs) {
            mbr = partition_list_insert(mbr, mbr_copy(ntfs, 4), 1, &duplicate);
            if (ntfs->part_offset < lowest) lowest = ntfs->part_offset;
        }
        // The guard stops where the lowest copied partition starts: with 512-byte sectors and the
        // lowest at 1 MiB, it covers 1048064 bytes from LBA 1.
        guard->part_size = lowest > ss ? lowest - ss : 0;
    }
    // The guard is inserted last but holds order 1, ahead of the copies at orders 2 to 4.
    return partition_list_insert(mbr, guard, 1, &duplicate);
}

}  // namespace

extern "C" int write_table_gpt(disk_record* disk, const partition_list_node* list, int dry_run, int verbose) {
    // A dry run returns before any check, so it succeeds even for a disk too small for the table.
    if (dry_run) return 0;
    const uint32_t ss = disk->sector_size;
    if (ss < 512 || ss > kMaxSectorSize) return 1;
    // LBA 0, header, array, one usable sector, backup array and backup header.
    const uint64_t array_sectors = (kArrayBytes + ss - 1) / ss;
    const uint64_t sectors = disk->usable_size / ss;
    if (sectors < 2 * array_sectors + 4) {
        clog_print(128, "write_table_gpt: disk too small for a GPT\n");
        return 1;
    }
    const uint64_t last_lba = (disk->usable_size - 1) / ss;
    // The backup array sits right before the backup header in the last sector.
    const uint64_t backup_array_lba = last_lba - array_sectors;

    auto* array = static_cast<unsigned char*>(checked_malloc(kArrayBytes));
    auto* header = static_cast<unsigned char*>(checked_malloc(ss));
    int result = fill_array(disk, list, array);
    if (result == 0) {
        std::memcpy(header + GPT_H_SIGNATURE, "EFI PART", 8);
        put_le32(header + GPT_H_REVISION, 0x00010000u);
        put_le32(header + GPT_H_SIZE, GPT_HEADER_MIN_SIZE);
        put_le64(header + GPT_H_MY_LBA, 1);
        put_le64(header + GPT_H_ALTERNATE_LBA, last_lba);
        // Usable space lies between the two arrays and starts at LBA 34 with 512-byte sectors.
        put_le64(header + GPT_H_FIRST_USABLE, array_sectors + 2);
        put_le64(header + GPT_H_LAST_USABLE, backup_array_lba - 1);
        put_le64(header + GPT_H_ENTRIES_LBA, 2);
        put_le32(header + GPT_H_ENTRY_COUNT, GPT_WRITE_ENTRY_COUNT);
        put_le32(header + GPT_H_ENTRY_SIZE, kEntrySize);
        // The entries CRC and then the disk GUID are set before the header CRC, which covers both.
        put_le32(header + GPT_H_ENTRIES_CRC, gpt_crc32(array, kArrayBytes));
        result = new_partition_guid(header + GPT_H_DISK_GUID);
    }
    if (result == 0) {
        set_header_crc(header);
        // The array is written before the header, and each pwrite counts as done only when it
        // reports the full byte count.
        if (disk->pwrite(disk, array, kArrayBytes, 2ULL * ss) != static_cast<int>(kArrayBytes) ||
            disk->pwrite(disk, header, ss, ss) != static_cast<int>(ss))
            result = 1;
    }
    if (result == 0) {
        // The backup header reuses the same buffer, keeping the disk GUID and entries CRC. Only
        // its own LBA, alternate LBA and array LBA change, so its CRC is recomputed.
        put_le64(header + GPT_H_MY_LBA, last_lba);
        put_le64(header + GPT_H_ALTERNATE_LBA, 1);
        put_le64(header + GPT_H_ENTRIES_LBA, backup_array_lba);
        set_header_crc(header);
        if (disk->pwrite(disk, array, kArrayBytes, backup_array_lba * ss) != static_cast<int>(kArrayBytes) ||
            disk->pwrite(disk, header, ss, last_lba * ss) != static_cast<int>(ss))
            result = 1;
    }
    std::free(header);
    std::free(array);
    // A failed GPT write returns before the MBR is touched.
    if (result != 0) return 1;

    // The protective MBR is written last through the MBR scheme's writer, and the disk is flushed
    // whatever that writer returns.
    partition_list_node* mbr = protective_mbr_list(disk, list);
    result = write_table_i386(disk, mbr, 0, verbose);
    partition_list_free(mbr);
    disk->flush(disk);
    return result == 0 ? 0 : 1;
}
