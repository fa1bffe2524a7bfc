// MBR read side: sector 0, the EBR chain, the geometry hint and the file-system
// dispatch by type byte. Every value read from the disk is untrusted.
#include "libkrcore/disk_part/mbr.h"

#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/probe_budget.h"

namespace {

// Largest sector size we read sector 0 with; anything larger is not a disk we know.
const uint32_t kMaxSectorSize = 65536;

// Cylinder, head and sector of one CHS address, in the MBR's own numbering where sectors start at
// 1.
struct chs_triple {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;
};

// head_at is the entry offset of the head byte, and the sector and cylinder bytes follow it.
// Example with bytes FE FF FF: head 254, sector 0xFF & 0x3F = 63, cylinder 0xFF | (0xC0 << 2) =
// 1023.
chs_triple decode_chs(const unsigned char* e, int head_at) {
    chs_triple t;
    t.head = e[head_at];
    t.sector = e[head_at + 1] & 0x3Fu;
    t.cylinder = e[head_at + 2] | ((e[head_at + 1] & 0xC0u) << 2);
    return t;
}

// Compared byte by byte, so the check does not depend on host byte order.
bool has_signature(const unsigned char* sector) {
    return sector[MBR_SIGNATURE_OFFSET] == 0x55 && sector[MBR_SIGNATURE_OFFSET + 1] == 0xAA;
}

// k runs from 0 to 3, which gives entries at bytes 446, 462, 478 and 494.
const unsigned char* entry_at(const unsigned char* sector, int k) {
    return sector + MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE * k;
}

// The stored CHS must agree with the offset; above cylinder 1023 a CHS cannot
// hold the position, so 1023 or the cylinder modulo 1024 are both accepted.
bool chs_matches(const disk_record* disk, const chs_triple& stored, uint64_t offset) {
    // The stored CHS is judged against the position the offset gives under the disk's geometry.
    chs_position computed;
    offset_to_chs(disk, offset, &computed);
    if (computed.cylinder < 1024) {
        chs_position p{stored.cylinder, stored.head, stored.sector};
        return chs_to_offset(disk, &p) == offset;
    }
    // Example: an offset at cylinder 1500 accepts a stored cylinder of 1023 or 1500 % 1024 = 476.
    // The head and sector are not compared.
    return stored.cylinder == 1023 || stored.cylinder == computed.cylinder % 1024;
}

// Returns 0 when the entry agrees with the geometry. Otherwise it returns the code of the first
// failed test: 1/2 for a start/end sector, 3/4 for a head, 7/8 for a cylinder, 6 for a start CHS
// mismatch and 9 for an end CHS mismatch. The range checks come before the mismatch tests, so an
// out-of-range field hides a mismatch.
uint32_t geometry_error(const disk_record* disk, const partition_record* part, const unsigned char* e) {
    const chs_triple s = decode_chs(e, MBR_E_START_HEAD);
    const chs_triple t = decode_chs(e, MBR_E_END_HEAD);
    const uint32_t spt = disk->sectors_per_track;
    const uint32_t heads = disk->head_count;
    const uint32_t cyls = disk->cylinder_count;
    uint32_t code = 0;
    // Sectors are 1-based, so 0 is as invalid as any value above the sectors per track.
    if (s.sector == 0 || s.sector > spt) code = 1;
    else if (t.sector == 0 || t.sector > spt) code = 2;
    else if (s.head >= heads) code = 3;
    else if (s.cylinder >= cyls) code = 7;
    else if (t.head >= heads) code = 4;
    else if (t.cylinder >= cyls) code = 8;

    // The CHS comparisons need a geometry to divide by.
    if (spt == 0 || heads == 0 || disk->sector_size == 0) return code;
    // This mismatch is logged even when a range error already set the code. The code becomes 6
    // only if nothing failed before.
    if (!chs_matches(disk, s, part->part_offset)) {
        clog_print(128, "BAD_RS LBA=%lu %lu\n", static_cast<unsigned long>(fsd_le32(e + MBR_E_LBA)),
                   static_cast<unsigned long>(chs_to_lba(disk, s.cylinder, s.head, s.sector)));
        if (code == 0) code = 6;
    }
    // A zero-sized entry has no last sector; compare its start instead of wrapping.
    const uint64_t last = part->part_size >= disk->sector_size
                              ? part->part_offset + part->part_size - disk->sector_size
                              : part->part_offset;
    // The end is tested only while no other error is recorded, so at most one code is returned.
    if (code == 0 && !chs_matches(disk, t, last)) code = 9;
    return code;
}

}  // namespace

// With no name, the raw byte is padded to the same 22 columns as " %-20s ", so the CHS and LBA
// columns line up either way.
extern "C" void log_entry_i386(const unsigned char* e) {
    const char* name = i386_type_name_of(e[MBR_E_TYPE]);
    if (name)
        clog_print(8, " %-20s ", name);
    else
        clog_print(8, " Sys=%02X               ", e[MBR_E_TYPE]);
    const chs_triple s = decode_chs(e, MBR_E_START_HEAD);
    const chs_triple t = decode_chs(e, MBR_E_END_HEAD);
    clog_print(8, "%4u %3u %2u %4u %3u %2u %10lu %10lu\n", s.cylinder, s.head, s.sector, t.cylinder, t.head,
               t.sector, static_cast<unsigned long>(fsd_le32(e + MBR_E_LBA)),
               static_cast<unsigned long>(fsd_le32(e + MBR_E_SECTORS)));
}

namespace {

// The list takes part unless an equal record is already in it. In that case part is freed here,
// and the caller must not use it after the call.
partition_list_node* insert_or_free(partition_list_node* list, partition_record* part) {
    int duplicate = 0;
    list = partition_list_insert(list, part, 0, &duplicate);
    if (duplicate) std::free(part);
    return list;
}

// FAT, NTFS, exFAT, then the Linux group; stops at the first that recognises.
int fallback_chain(disk_record* disk, partition_record* part, int verbose) {
    // The return value is that of the first detector that succeeds, or else the Linux group's
    // result.
    if (check_FAT(disk, part, verbose) == 0) return 0;
    if (check_NTFS(disk, part, verbose, 0) == 0) return 0;
    if (check_exFAT(disk, part) == 0) return 0;
    return check_linux_fs(disk, part, verbose);
}

// The FAT type bytes and their forms with 0x10 added (0x01 and 0x11, 0x0C and 0x1C, and so on).
bool is_fat_type(uint32_t t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
        return true;
    default:
        return false;
    }
}

// A linear scan. seen never holds more than MBR_MAX_EBR_COUNT locations, so the walk stays at most
// quadratic in that bound.
bool visited(const uint64_t* seen, uint32_t count, uint64_t location) {
    for (uint32_t i = 0; i < count; i++)
        if (seen[i] == location) return true;
    return false;
}

// The EBR chain behind the last extended partition of sector 0. Bounded three
// ways: the logical-number limit, an EBR count, and a refusal to revisit an EBR.
// The EBRs are read from disk, the entries probed through probes.
partition_list_node* read_logical_chain(disk_record* disk, disk_record* probes, partition_list_node* list,
                                        int verbose, int save_header) {
    // The loop does not stop at the first match, so the last STATUS_EXT record in list order is
    // the one followed.
    const partition_record* ext = nullptr;
    for (const partition_list_node* n = list; n; n = n->next)
        if (n->part->status == STATUS_EXT) ext = n->part;
    if (!ext) return list;

    // Link entries are relative to the extended partition's start. Logical entries are relative to
    // the EBR that holds them.
    const uint64_t ext_base = ext->part_offset;
    uint64_t location = ext_base;
    // Logical partitions are numbered from 5, after the four primary slots.
    uint32_t number = 5;
    uint64_t seen[MBR_MAX_EBR_COUNT];
    uint32_t seen_count = 0;
    unsigned char ebr[MBR_SECTOR_SIZE];

    for (;;) {
        // The location is checked before it is recorded, so a link back to any earlier EBR,
        // including the first, ends the walk.
        if (seen_count >= MBR_MAX_EBR_COUNT || visited(seen, seen_count, location)) {
            clog_print(128, "read_logical_chain: EBR chain loops or is too long\n");
            break;
        }
        seen[seen_count++] = location;
        // EBRs are always read as 512 bytes from disk itself, whatever the sector size. A short
        // read or a missing signature ends the chain quietly.
        if (disk->pread(disk, ebr, MBR_SECTOR_SIZE, location) != MBR_SECTOR_SIZE || !has_signature(ebr)) break;

        bool have_next = false;
        uint64_t next_location = 0;
        for (int k = 0; k < MBR_ENTRY_COUNT; k++) {
            const unsigned char* e = entry_at(ebr, k);
            if (e[MBR_E_TYPE] == 0) continue;
            partition_record* part = partition_record_new(&partition_i386);
            if (is_extended_type_i386(e[MBR_E_TYPE])) {
                // The record of a link entry also enters the list, with status STATUS_EXT_IN_EXT.
                // Its number is not advanced, because only logicals take numbers.
                fill_part_from_entry_i386(probes, ext_base, part, e, STATUS_EXT_IN_EXT, number, verbose,
                                          save_header);
                have_next = true;
                // With more than one link entry in an EBR, the last one decides where the walk
                // goes next.
                next_location = part->part_offset;
            } else {
                fill_part_from_entry_i386(probes, location, part, e, STATUS_LOG, number, verbose, save_header);
                number++;
            }
            if (verbose > 1) log_entry_i386(e);
            list = insert_or_free(list, part);
        }
        // number is already one past the last logical, so the walk stops once logical 29 has been
        // read.
        if (!have_next || number > MBR_LAST_LOGICAL_NUMBER) break;
        location = next_location;
    }
    return list;
}

}  // namespace

extern "C" {

int is_extended_type_i386(uint32_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The largest end CHS over all used entries becomes the geometry, taking the maximum with what
// geometry already holds. Example: an end of 1023/254/63 gives 1024 cylinders, 255 heads and 63
// sectors per track.
int get_geometry_from_i386mbr(const unsigned char* sector, int verbose, disk_geometry* geometry) {
    if (verbose > 1) clog_print(2, "get_geometry_from_i386mbr\n");
    if (!has_signature(sector)) return 1;
    for (int k = 0; k < MBR_ENTRY_COUNT; k++) {
        const unsigned char* e = entry_at(sector, k);
        if (e[MBR_E_TYPE] == 0) continue;
        const chs_triple t = decode_chs(e, MBR_E_END_HEAD);
        if (t.cylinder + 1 > geometry->cylinders) geometry->cylinders = t.cylinder + 1;
        if (t.head + 1 > geometry->heads) geometry->heads = t.head + 1;
        if (t.sector > geometry->sectors_per_track) geometry->sectors_per_track = t.sector;
    }
    const uint32_t h = geometry->heads;
    const uint32_t s = geometry->sectors_per_track;
    const bool usual_heads = h == 16 || h == 32 || h == 64 || h == 128 || h == 240 || h == 255;
    // Only 32 sectors per track, or 63 with one of the usual head counts, is kept. Any other shape
    // clears all three fields, but the function still returns 0.
    if (s == 32 || (s == 63 && usual_heads)) {
        clog_print(8, "Geometry from i386 MBR: head=%u sector=%u\n", h, s);
    } else {
        if (s != 0) clog_print(64, "Geometry from i386 MBR: head=%u sector=%u\n", h, s);
        geometry->cylinders = 0;
        geometry->heads = 0;
        geometry->sectors_per_track = 0;
    }
    return 0;
}

// Resets part before filling it, so no earlier contents survive. The geometry check runs after the
// offset and size are set, because it compares against them.
void fill_part_from_entry_i386(disk_record* disk, uint64_t base, partition_record* part,
                               const unsigned char* entry, uint32_t status, uint32_t order, int verbose,
                               int save_header) {
    const uint64_t ss = disk->sector_size;
    partition_record_reset(part, &partition_i386);
    part->part_type_mbr = entry[MBR_E_TYPE];
    // u32 × u32 fits in 64 bits; base is itself a u32 LBA product plus another, so no wrap.
    part->part_offset = base + fsd_le32(entry + MBR_E_LBA) * ss;
    part->part_size = fsd_le32(entry + MBR_E_SECTORS) * ss;
    part->order = order;
    // A caller's STATUS_PRIM is refined from the entry itself into extended, bootable primary or
    // plain primary. Other statuses are kept as given.
    if (status == STATUS_PRIM) {
        if (is_extended_type_i386(part->part_type_mbr)) {
            part->status = STATUS_EXT;
            part->upart_type = UP_EXTENDED;
        } else {
            part->status = entry[MBR_E_BOOT] != 0 ? STATUS_PRIM_BOOT : STATUS_PRIM;
        }
    } else {
        part->status = status;
    }
    part->error_code = geometry_error(disk, part, entry);
    part->scheme->check_partition(disk, verbose, part, save_header);
}

void test_MBR_data(const partition_list_node* list) {
    for (const partition_list_node* n = list; n; n = n->next) {
        const uint32_t st = n->part->status;
        if (st != STATUS_PRIM && st != STATUS_PRIM_BOOT && st != STATUS_EXT)
            clog_print(512, "test_MBR_data: severe error\n");
    }
}

// Returns null when the sector size is out of range, when sector 0 cannot be read or when it has
// no signature. Otherwise it returns the primary records followed by the logical chain.
partition_list_node* read_table_i386(disk_record* disk, int verbose, int save_header) {
    const uint32_t ss = disk->sector_size;
    // The entries sit at 446-511: a smaller sector cannot hold them.
    if (ss < MBR_SECTOR_SIZE || ss > kMaxSectorSize) return nullptr;
    auto* sector = static_cast<unsigned char*>(checked_malloc(ss));
    // The whole sector must come back. A short or failed read returns no list.
    if (disk->pread(disk, sector, ss, 0) != static_cast<int>(ss)) {
        std::free(sector);
        return nullptr;
    }
    disk_geometry geometry = {};
    if (get_geometry_from_i386mbr(sector, verbose, &geometry) == 1) {
        std::free(sector);
        return nullptr;
    }
    partition_list_node* list = nullptr;
    probe_budget budget;
    // File-system probes go through probes, which carries a byte budget. The EBRs themselves are
    // read through disk.
    disk_record* probes = probe_budget_start(&budget, disk, PROBE_BUDGET_TABLE_BYTES);
    for (int k = 0; k < MBR_ENTRY_COUNT; k++) {
        const unsigned char* e = entry_at(sector, k);
        if (e[MBR_E_TYPE] == 0) continue;
        partition_record* part = partition_record_new(&partition_i386);
        const uint32_t status = is_extended_type_i386(e[MBR_E_TYPE]) ? STATUS_EXT : STATUS_PRIM;
        // The order is the slot number 1 to 4, even when earlier slots are empty.
        fill_part_from_entry_i386(probes, 0, part, e, status, static_cast<uint32_t>(k + 1), verbose, save_header);
        if (verbose > 1) log_entry_i386(e);
        list = insert_or_free(list, part);
    }
    std::free(sector);
    test_MBR_data(list);
    return read_logical_chain(disk, probes, list, verbose, save_header);
}

// The detector is picked by the type byte. For the FAT, NTFS and Linux types, the value returned
// is that of the first test, and the fallback chain only gets to fill the record.
int check_part_i386(disk_record* disk, int verbose, partition_record* part, int save_header) {
    (void)save_header;
    const uint32_t type = part->part_type_mbr;
    int ret;
    if (is_fat_type(type)) {
        ret = check_FAT(disk, part, verbose);
        if (ret != 0) fallback_chain(disk, part, verbose);
    } else if (type == 0x07 || type == 0x17) {
        ret = check_NTFS(disk, part, verbose, 0);
        if (ret != 0) ret = check_exFAT(disk, part);
        if (ret != 0) fallback_chain(disk, part, verbose);
    } else if (type == 0x83) {
        ret = check_linux_fs(disk, part, verbose);
        if (ret != 0) fallback_chain(disk, part, verbose);
    } else if (type == 0xA5) {
        ret = fallback_chain(disk, part, verbose);
    } else if (type == 0x65) {
        ret = check_netware(disk, part);
    } else if (is_extended_type_i386(type) || type == 0xA6 || type == 0xA9 || type == 0xEB) {
        // Extended entries and these BSD and BeFS types have no test here. They return -1 without
        // the "no test" log, but they still reach the failure log below.
        ret = -1;
    } else {
        if (verbose > 0) clog_print(64, "check_part_i386 %u type %02X: no test\n", part->order, type);
        ret = -1;
    }
    if (ret != 0) clog_print(128, "check_part_i386 failed for partition type %02X\n", type);
    return ret;
}

int entry_as_deleted_i386(disk_record* disk, const unsigned char* sector, partition_record* part) {
    if (part->scheme != &partition_i386) return 1;
    // When entry 0 is an extended link, entry 1 is taken instead.
    const unsigned char* e = entry_at(sector, is_extended_type_i386(entry_at(sector, 0)[MBR_E_TYPE]) ? 1 : 0);
    switch (e[MBR_E_TYPE]) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E:
        break;
    default:
        return 1;
    }
    // An offset of 0 is refused, because it would rebase the entry at sector 0 itself.
    if (part->part_offset == 0) return 1;
    // The entry is rebased at the offset where the sector was found. The order of 0 passed here is
    // then overwritten with PARTITION_NO_ORDER.
    fill_part_from_entry_i386(disk, part->part_offset, part, e, STATUS_DELETED, 0, 0, 0);
    part->order = PARTITION_NO_ORDER;
    return 0;
}

uint32_t get_type_i386(const partition_record* part) { return part->part_type_mbr; }

int set_type_i386(partition_record* part, uint32_t type) {
    // Rejects empty, out-of-byte-range and extended types, since an extended type would turn the
    // record into a chain link.
    if (type == 0 || type >= 256 || is_extended_type_i386(type)) return 1;
    part->part_type_mbr = type;
    return 0;
}

int is_known_type_i386(const partition_record* part) {
    // Only 0x00 and 0xFF are treated as unknown. Every other byte counts as known, even one
    // without a name in the table.
    return part->part_type_mbr != 0x00 && part->part_type_mbr != 0xFF;
}

const char* type_name_i386(const partition_record* part) { return i386_type_name_of(part->part_type_mbr); }

// The slots are positional, so this order must match the field order of partition_scheme.
const partition_scheme partition_i386 = {
    "Intel",
    "partition_i386",
    "*=Primary bootable  P=Primary  L=Logical  E=Extended  D=Deleted",
    read_table_i386,
    write_table_i386,
    init_part_order_i386,
    get_geometry_from_i386mbr,
    check_part_i386,
    write_boot_code_i386,
    prev_status_i386,
    next_status_i386,
    test_structure_i386,
    get_type_i386,
    set_type_i386,
    init_structure_i386,
    clear_table_i386,
    type_name_i386,
    is_known_type_i386,
};

}  // extern "C"
