// MBR write side: sector 0, the EBR chain, the boot program and the table wipe.
// Every write goes through the disk record's pwrite; the records this system
// opens refuse it, so on a real device these report failure and change nothing.
#include "libkrcore/disk_part/mbr.h"

#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"

namespace {

// Sector sizes the wipe of a GPT signature accepts.
const uint32_t kMaxSectorSize = 65536;

void put_le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t clamp_u32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// head, sector|cylinder-high, cylinder-low; past cylinder 1023 the CHS cannot
// say where, so the customary "last head, last sector, cylinder 1023" is stored.
void put_chs(const disk_record* disk, uint64_t offset, unsigned char* p) {
    chs_position c;
    offset_to_chs(disk, offset, &c);
    if (c.cylinder >= 1024) {
        p[0] = static_cast<unsigned char>(disk->head_count ? disk->head_count - 1 : 0);
        p[1] = static_cast<unsigned char>((disk->sectors_per_track & 0x3F) | 0xC0);
        p[2] = 0xFF;
        return;
    }
    p[0] = static_cast<unsigned char>(c.head);
    p[1] = static_cast<unsigned char>((c.sector & 0x3F) | ((c.cylinder >> 2) & 0xC0));
    p[2] = static_cast<unsigned char>(c.cylinder);
}

bool has_signature(const unsigned char* sector) {
    return sector[MBR_SIGNATURE_OFFSET] == 0x55 && sector[MBR_SIGNATURE_OFFSET + 1] == 0xAA;
}

void set_signature(unsigned char* sector) {
    sector[MBR_SIGNATURE_OFFSET] = 0x55;
    sector[MBR_SIGNATURE_OFFSET + 1] = 0xAA;
}

// Reads 512 bytes at offset; a failed read leaves zeros (logged).
void read_old_sector(disk_record* disk, uint64_t offset, unsigned char* sector) {
    if (disk->pread(disk, sector, MBR_SECTOR_SIZE, offset) != MBR_SECTOR_SIZE) {
        clog_print(128, "\nPartition: Read error\n");
        std::memset(sector, 0, MBR_SECTOR_SIZE);
    }
}

int write_sector(disk_record* disk, const unsigned char* sector, uint64_t offset) {
    return disk->pwrite(disk, sector, MBR_SECTOR_SIZE, offset) == MBR_SECTOR_SIZE ? 0 : 1;
}

// The EBR before logical `next`: one track before it when it starts a track
// (the classic layout), else one sector before it; never inside `prev`.
bool ebr_location_before(const disk_record* disk, const partition_record* prev, const partition_record* next,
                         uint64_t* location) {
    const uint64_t ss = disk->sector_size;
    const uint64_t track = static_cast<uint64_t>(disk->sectors_per_track) * ss;
    // prev ends at prev_end (exclusive); sizes and offsets may be anything.
    if (prev->part_size > UINT64_MAX - prev->part_offset) return false;
    const uint64_t prev_end = prev->part_offset + prev->part_size;
    if (track > ss && offset_to_sector(disk, next->part_offset) == 1 && next->part_offset >= track &&
        next->part_offset - track >= prev_end) {
        *location = next->part_offset - track;
        return true;
    }
    if (next->part_offset < ss || next->part_offset - ss < prev_end) return false;
    *location = next->part_offset - ss;
    return true;
}

const partition_list_node* next_logical(const partition_list_node* n) {
    for (n = n ? n->next : nullptr; n; n = n->next)
        if (n->part->status == STATUS_LOG) return n;
    return nullptr;
}

void log_differences(const unsigned char* old_sector, const unsigned char* new_sector) {
    if (std::memcmp(old_sector, new_sector, MBR_SECTOR_SIZE) == 0) return;
    clog_print(8, "\nSectors are different.\n");
    for (unsigned i = 0; i < MBR_SECTOR_SIZE; i++)
        if (old_sector[i] != new_sector[i]) clog_print(8, "%02X %02X %02X\n", i, old_sector[i], new_sector[i]);
}

}  // namespace

extern "C" {

// A BIOS boot program of our own: prints a line and halts. 16-bit real mode,
// loaded at 0x7C00: set up segments and stack, print the text with INT 10h
// teletype output, then halt forever.
const unsigned char i386_boot_code[MBR_BOOT_CODE_SIZE] = {
    0xFA,                    // cli
    0x31, 0xC0,              // xor ax, ax
    0x8E, 0xD8,              // mov ds, ax
    0x8E, 0xD0,              // mov ss, ax
    0xBC, 0x00, 0x7C,        // mov sp, 0x7C00
    0xFB,                    // sti
    0xFC,                    // cld
    0xBE, 0x21, 0x7C,        // mov si, text (0x7C21)
    0xAC,                    // next: lodsb
    0x84, 0xC0,              // test al, al
    0x74, 0x09,              // jz halt
    0xB4, 0x0E,              // mov ah, 0x0E
    0xBB, 0x07, 0x00,        // mov bx, 7
    0xCD, 0x10,              // int 0x10
    0xEB, 0xF2,              // jmp next
    0xFA,                    // halt: cli
    0xF4,                    // hlt
    0xEB, 0xFC,              // jmp halt
    'N', 'o', ' ', 'b', 'o', 'o', 't', 'a', 'b', 'l', 'e', ' ', 'p', 'a', 'r', 't', 'i', 't', 'i', 'o',
    'n', '.', '\r', '\n', 0,
};

void mbr_encode_entry_i386(const disk_record* disk, const partition_record* part, uint64_t base,
                           unsigned char* entry) {
    const uint64_t ss = disk->sector_size ? disk->sector_size : uint64_t{MBR_SECTOR_SIZE};
    std::memset(entry, 0, MBR_ENTRY_SIZE);
    entry[MBR_E_BOOT] = part->status == STATUS_PRIM_BOOT ? 0x80 : 0x00;
    entry[MBR_E_TYPE] = static_cast<unsigned char>(part->part_type_mbr);
    // A start before the base cannot be written; mark it like a start past 32 bits.
    const uint32_t lba = part->part_offset >= base ? clamp_u32((part->part_offset - base) / ss) : 0xFFFFFFFFu;
    put_le32(entry + MBR_E_LBA, lba);
    put_le32(entry + MBR_E_SECTORS, clamp_u32(part->part_size / ss));
    const uint64_t last = part->part_size >= ss ? part->part_offset + part->part_size - ss : part->part_offset;
    put_chs(disk, part->part_offset, entry + MBR_E_START_HEAD);
    put_chs(disk, last, entry + MBR_E_END_HEAD);
}

int write_mbr_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose) {
    unsigned char old_sector[MBR_SECTOR_SIZE];
    unsigned char sector[MBR_SECTOR_SIZE] = {};
    read_old_sector(disk, 0, old_sector);
    if (has_signature(old_sector)) {
        std::memcpy(sector, old_sector, MBR_KEEP_SIZE);
    } else {
        clog_print(8, "Store new MBR code\n");
        std::memcpy(sector, i386_boot_code, MBR_BOOT_CODE_SIZE);
    }
    // Signatures of other partition maps that share sector 0 must not survive.
    if (old_sector[0] == 'E' && old_sector[1] == 'R') sector[0] = 0;
    if (old_sector[508] == 0xDA && old_sector[509] == 0xBE) sector[508] = 0;

    for (const partition_list_node* n = list; n; n = n->next) {
        const partition_record* part = n->part;
        const uint32_t st = part->status;
        if (st == STATUS_LOG) continue;
        if ((st == STATUS_PRIM || st == STATUS_PRIM_BOOT || st == STATUS_EXT) && part->order >= 1 &&
            part->order <= 4) {
            mbr_encode_entry_i386(disk, part, 0, sector + MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE * (part->order - 1));
        } else {
            clog_print(512, "write_mbr_i386: severe error\n");
        }
    }
    set_signature(sector);
    if (verbose > 1) {
        for (int k = 0; k < MBR_ENTRY_COUNT; k++) log_entry_i386(sector + MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE * k);
        log_differences(old_sector, sector);
    }
    if (dry_run) return 0;
    return write_sector(disk, sector, 0);
}

int write_all_log_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose) {
    const partition_list_node* ext_node = nullptr;
    for (const partition_list_node* n = list; n; n = n->next) {
        if (n->part->status != STATUS_EXT) continue;
        if (ext_node) {
            clog_print(128, "write_all_log_i386: pos_ext already defined\n");
            return 1;
        }
        if (!is_extended_type_i386(n->part->part_type_mbr)) {
            clog_print(128, "write_all_log_i386: STATUS_EXT with bad part_type\n");
            return 1;
        }
        ext_node = n;
    }
    if (!ext_node) {
        clog_print(128, "No extended partition\n");
        return 0;
    }
    const partition_record* ext = ext_node->part;
    unsigned char old_sector[MBR_SECTOR_SIZE];
    unsigned char sector[MBR_SECTOR_SIZE];

    const partition_list_node* logical = next_logical(ext_node);
    if (!logical) {
        read_old_sector(disk, ext->part_offset, old_sector);
        std::memset(sector, 0, sizeof sector);
        std::memcpy(sector, old_sector, MBR_KEEP_SIZE);
        set_signature(sector);
        if (dry_run) return 0;
        return write_sector(disk, sector, ext->part_offset);
    }

    int result = 0;
    uint64_t location = ext->part_offset;
    for (; logical; logical = next_logical(logical)) {
        const partition_record* part = logical->part;
        // Each EBR lies before its logical; a list where it cannot is not a chain.
        if (part->part_offset <= location) {
            clog_print(128, "write_all_log_i386: logical partition before its EBR\n");
            return 1;
        }
        read_old_sector(disk, location, old_sector);
        std::memset(sector, 0, sizeof sector);
        std::memcpy(sector, old_sector, MBR_KEEP_SIZE);
        set_signature(sector);
        mbr_encode_entry_i386(disk, part, location, sector + MBR_ENTRIES_OFFSET);

        const partition_list_node* following = next_logical(logical);
        uint64_t next_location = 0;
        if (following) {
            const partition_record* next = following->part;
            if (!ebr_location_before(disk, part, next, &next_location) || next_location <= location ||
                next->part_size > UINT64_MAX - next->part_offset) {
                clog_print(128, "write_all_log_i386: no room for the next EBR\n");
                return 1;
            }
            partition_record link;
            partition_record_reset(&link, &partition_i386);
            link.part_type_mbr = 0x05;
            link.status = STATUS_EXT_IN_EXT;
            link.part_offset = next_location;
            link.part_size = next->part_offset + next->part_size - next_location;
            mbr_encode_entry_i386(disk, &link, ext->part_offset, sector + MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE);
        }
        if (verbose > 1) {
            log_entry_i386(sector + MBR_ENTRIES_OFFSET);
            log_entry_i386(sector + MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE);
        }
        if (!dry_run && write_sector(disk, sector, location) != 0) result = 1;
        if (!following) break;
        location = next_location;
    }
    return result;
}

int write_table_i386(disk_record* disk, const partition_list_node* list, int dry_run, int verbose) {
    const int result = write_mbr_i386(disk, list, dry_run, verbose) + write_all_log_i386(disk, list, dry_run, verbose);
    disk->flush(disk);
    return result;
}

int write_boot_code_i386(disk_record* disk) {
    unsigned char sector[MBR_SECTOR_SIZE];
    read_old_sector(disk, 0, sector);
    std::memcpy(sector, i386_boot_code, MBR_BOOT_CODE_SIZE);
    set_signature(sector);
    if (write_sector(disk, sector, 0) != 0) return 1;
    disk->flush(disk);
    return 0;
}

int clear_table_i386(disk_record* disk) {
    unsigned char sector[MBR_SECTOR_SIZE];
    // Writing back a sector we could not read would replace its boot code with zeros.
    if (disk->pread(disk, sector, MBR_SECTOR_SIZE, 0) != MBR_SECTOR_SIZE) {
        clog_print(128, "\nPartition: Read error\n");
        return 1;
    }
    std::memset(sector + MBR_ENTRIES_OFFSET, 0, MBR_ENTRY_SIZE * MBR_ENTRY_COUNT);
    if (write_sector(disk, sector, 0) != 0) return 1;

    const uint32_t ss = disk->sector_size;
    if (ss >= MBR_SECTOR_SIZE && ss <= kMaxSectorSize) {
        auto* gpt = static_cast<unsigned char*>(checked_malloc(ss));
        int result = 0;
        if (disk->pread(disk, gpt, ss, ss) == static_cast<int>(ss) && std::memcmp(gpt, "EFI PART", 8) == 0) {
            std::memset(gpt, 0, 8);
            if (disk->pwrite(disk, gpt, ss, ss) != static_cast<int>(ss)) result = 1;
        }
        std::free(gpt);
        if (result != 0) return 1;
    }
    disk->flush(disk);
    return 0;
}

}  // extern "C"
