/*
 * Keeps partition records and the doubly linked lists that hold them, plus the arithmetic between
 * byte offsets, CHS positions and display text. partition_list_insert is the core: it keeps a list
 * ordered by offset, then size, and without force it merges a record equal in place, size and type
 * into the listed one. The copy, sort-unique and overlap helpers build on that order, and overlap
 * only compares neighbours, so it needs a sorted list. The CHS converters and the head-count guess
 * all read the disk's geometry through divisors_of, which replaces zero values.
 */
#include "libkrcore/disk_part/partition_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

// All-zero GUID that partition_record_reset copies into part_guid.
const uint8_t kZeroGuid[16] = {};

// A copied or hand-made disk record may carry a zero geometry; dividing by it
// would end the process, so a missing value counts as one (and 512-byte sectors).
struct chs_divisors {
    uint64_t sector_size;
    uint64_t sectors;
    uint64_t heads;
};

chs_divisors divisors_of(const disk_record* disk) {
    chs_divisors d;
    d.sector_size = disk->sector_size ? disk->sector_size : 512;
    d.sectors = disk->sectors_per_track ? disk->sectors_per_track : 1;
    d.heads = disk->head_count ? disk->head_count : 1;
    return d;
}

// True when the listed record should follow the added one in list order.
bool goes_after(const partition_record* listed, const partition_record* added, int force) {
    // Ascending offset first, then ascending size: a record at the same offset but larger goes
    // after the added one.
    if (listed->part_offset != added->part_offset) return listed->part_offset > added->part_offset;
    if (listed->part_size != added->part_size) return listed->part_size > added->part_size;
    // Without force, equal offset and size always stop the walk here so insert can test for a
    // duplicate. With force, an equal boot_offset keeps walking, so the added record lands after
    // its equals.
    return force == 0 || listed->boot_offset > added->boot_offset;
}

// Overflow-safe forms of "a.part_offset + a.part_size - 1 >= b.part_offset" and
// "a.part_offset + a.part_size >= b.part_offset": sizes come from disk tables and
// may be huge, and a size of 0 must not wrap the end to the top of the range.
bool last_byte_reaches(const partition_record* a, const partition_record* b) {
    // Example: offset 100 and size 50 end at byte 149; b at 149 gives 49 <= 49 and overlaps, b at
    // 150 gives 50 <= 49 and does not. A size of 0 covers no byte, so only a record starting
    // earlier counts.
    if (a->part_size == 0) return b->part_offset < a->part_offset;
    if (b->part_offset <= a->part_offset) return true;
    return b->part_offset - a->part_offset <= a->part_size - 1;
}

bool end_reaches(const partition_record* a, const partition_record* b) {
    if (b->part_offset <= a->part_offset) return true;
    // Same example: b at 150 gives 50 <= 50, true, so a logical partition needs at least one byte
    // of gap after a.
    return b->part_offset - a->part_offset <= a->part_size;
}

}  // namespace

extern "C" {

void guid_copy(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

void partition_record_reset(partition_record* part, const partition_scheme* scheme) {
    // part_offset survives: the lost-partition search resets between trials at one position.
    std::memset(part->fs_label, 0, sizeof part->fs_label);
    std::memset(part->name_text, 0, sizeof part->name_text);
    std::memset(part->info_text, 0, sizeof part->info_text);
    part->part_size = 0;
    part->boot_origin = 0;
    part->boot_offset = 0;
    part->boot_size = 0;
    part->fs_block_size = 0;
    guid_copy(part->part_guid, kZeroGuid);
    std::memset(part->part_type_guid, 0, sizeof part->part_type_guid);
    part->part_type_mbr = 0;
    part->upart_type = UP_UNK;
    // A reset record reads as deleted and unordered until a detector or caller sets status and
    // order.
    part->status = STATUS_DELETED;
    part->order = PARTITION_NO_ORDER;
    part->error_code = 0;
    part->scheme = scheme;
}

partition_record* partition_record_new(const partition_scheme* scheme) {
    auto* part = static_cast<partition_record*>(checked_malloc(sizeof(partition_record)));
    // reset does not set part_offset, so the caller sets it before the record is used.
    partition_record_reset(part, scheme);
    return part;
}

void partition_record_copy(partition_record* dst, const partition_record* src) {
    // Copying a record onto itself is skipped because memcpy must not be given overlapping memory.
    if (dst != src) std::memcpy(dst, src, sizeof *dst);
}

partition_list_node* partition_list_node_new(partition_record* part) {
    auto* node = static_cast<partition_list_node*>(checked_malloc(sizeof(partition_list_node)));
    node->part = part;
    node->prev = nullptr;
    node->next = nullptr;
    node->to_be_removed = 0;
    return node;
}

partition_list_node* partition_list_insert(partition_list_node* list, partition_record* part, int force,
                                           int* duplicate) {
    int dummy = 0;
    if (!duplicate) duplicate = &dummy;
    *duplicate = 0;
    // A null record inserts nothing and the list comes back as it was.
    if (!part) return list;

    partition_list_node* prev = nullptr;
    partition_list_node* at = list;
    while (at && !goes_after(at->part, part, force)) {
        prev = at;
        at = at->next;
    }

    if (!force && at) {
        partition_record* r = at->part;
        // Only the record where the walk stopped is compared: equal offset and
        // size always stop the walk without force.
        if (r->part_offset == part->part_offset && r->part_size == part->part_size &&
            r->part_type_mbr == part->part_type_mbr &&
            (r->upart_type == part->upart_type || part->upart_type == UP_UNK)) {
            // On a duplicate the listed record stays, taking the new status only if it was
            // deleted; the added record is not linked, so the caller still owns it.
            if (r->status == STATUS_DELETED) r->status = part->status;
            *duplicate = 1;
            return list;
        }
    }

    partition_list_node* node = partition_list_node_new(part);
    node->prev = prev;
    node->next = at;
    if (at) at->prev = node;
    if (prev) {
        prev->next = node;
        return list;
    }
    // With no predecessor the new node is the head; example: inserting offset 0 before a list
    // starting at offset 1048576 returns the new node.
    return node;
}

partition_list_node* partition_list_copy_non_deleted(partition_list_node* list) {
    partition_list_node* copy = nullptr;
    for (partition_list_node* n = list; n; n = n->next) {
        if (n->part->status == STATUS_DELETED) continue;
        int duplicate = 0;
        // force 1 disables duplicate merging, and records are shared with the source list, so the
        // copy is released with partition_list_free_nodes.
        copy = partition_list_insert(copy, n->part, 1, &duplicate);
    }
    return copy;
}

partition_list_node* partition_list_sort_unique(partition_list_node* list) {
    partition_list_node* sorted = nullptr;
    partition_list_node* n = list;
    while (n) {
        partition_list_node* next = n->next;
        int duplicate = 0;
        sorted = partition_list_insert(sorted, n->part, 0, &duplicate);
        // Consumes the input list: every old node is freed, and a record merged as a duplicate is
        // freed with it.
        if (duplicate) std::free(n->part);
        std::free(n);
        n = next;
    }
    return sorted;
}

int partition_list_overlap(const partition_list_node* list) {
    for (const partition_list_node* n = list; n && n->next; n = n->next) {
        const partition_record* a = n->part;
        const partition_record* b = n->next->part;
        // Only neighbours are compared, which is enough only when the list is sorted by offset.
        if (last_byte_reaches(a, b)) return 1;
        // A logical partition needs one free byte before it: room for its extended boot record.
        bool a_in_table = a->status == STATUS_PRIM || a->status == STATUS_PRIM_BOOT || a->status == STATUS_LOG;
        if (a_in_table && b->status == STATUS_LOG && end_reaches(a, b)) return 1;
    }
    return 0;
}

void partition_list_free(partition_list_node* list) {
    while (list) {
        partition_list_node* next = list->next;
        // Frees records as well as nodes, so it must not be used on a list whose records are
        // shared.
        std::free(list->part);
        std::free(list);
        list = next;
    }
}

void partition_list_free_nodes(partition_list_node* list) {
    while (list) {
        partition_list_node* next = list->next;
        std::free(list);
        list = next;
    }
}

uint32_t offset_to_sector(const disk_record* disk, uint64_t offset) {
    chs_divisors d = divisors_of(disk);
    // Sectors are 1-based. Example with 512-byte sectors, 63 sectors and 255 heads: offset 32256
    // is LBA 63, which gives sector 1, head 1 and cylinder 0.
    return static_cast<uint32_t>((offset / d.sector_size) % d.sectors + 1);
}

uint32_t offset_to_head(const disk_record* disk, uint64_t offset) {
    chs_divisors d = divisors_of(disk);
    return static_cast<uint32_t>((offset / d.sector_size / d.sectors) % d.heads);
}

uint32_t offset_to_cylinder(const disk_record* disk, uint64_t offset) {
    chs_divisors d = divisors_of(disk);
    return static_cast<uint32_t>(offset / d.sector_size / d.sectors / d.heads);
}

void offset_to_chs(const disk_record* disk, uint64_t offset, chs_position* out) {
    out->cylinder = offset_to_cylinder(disk, offset);
    out->head = offset_to_head(disk, offset);
    out->sector = offset_to_sector(disk, offset);
}

uint32_t chs_to_lba(const disk_record* disk, uint32_t cylinder, uint32_t head, uint32_t sector) {
    chs_divisors d = divisors_of(disk);
    auto heads = static_cast<uint32_t>(d.heads);
    auto sectors = static_cast<uint32_t>(d.sectors);
    // Computed in 32 bits. Example: cylinder 0, head 1, sector 1 with 63 sectors per track gives
    // LBA 63.
    return (cylinder * heads + head) * sectors + sector - 1;
}

uint64_t chs_to_offset(const disk_record* disk, const chs_position* chs) {
    chs_divisors d = divisors_of(disk);
    // The same formula as chs_to_lba, but widened to 64 bits before scaling by the sector size.
    return ((static_cast<uint64_t>(chs->cylinder) * d.heads + chs->head) * d.sectors + chs->sector - 1) *
           d.sector_size;
}

void size_to_unit_text(uint64_t size, char* out) {
    // out must hold at least 32 bytes.
    const size_t kOut = 32;
    // Each unit starts at ten of itself. Example: 10240 bytes prints "10 KB / 10 KiB", and
    // 20000000000 prints "20 GB / 18 GiB".
    if (size <= 10239ULL) {
        std::snprintf(out, kOut, "%u B", static_cast<unsigned>(size));
    } else if (size <= 10485759ULL) {
        std::snprintf(out, kOut, "%u KB / %u KiB", static_cast<unsigned>(size / 1000),
                      static_cast<unsigned>(size / 1024));
    } else if (size <= 10737418239ULL) {
        std::snprintf(out, kOut, "%u MB / %u MiB", static_cast<unsigned>(size / 1000000),
                      static_cast<unsigned>(size >> 20));
    } else if (size < 10995116277760ULL) {
        std::snprintf(out, kOut, "%u GB / %u GiB", static_cast<unsigned>(size / 1000000000ULL),
                      static_cast<unsigned>(size >> 30));
    } else {
        std::snprintf(out, kOut, "%u TB / %u TiB", static_cast<unsigned>(size / 1000000000000ULL),
                      static_cast<unsigned>(size >> 40));
    }
}

void choose_display_unit(disk_record* disk) {
    if (!disk) return;
    // GPT disks and those with a 1-head, 1-sector geometry get unit 1, all others unit 2.
    if (disk->scheme == &partition_gpt || (disk->head_count == 1 && disk->sectors_per_track == 1))
        disk->display_unit = 1;
    else
        disk->display_unit = 2;
}

uint32_t get_geometry_from_list_part_aux(const disk_record* disk, const partition_list_node* list,
                                         int verbose) {
    (void)verbose;
    uint32_t score = 0;
    // A zero head count counts as one head, so the last head is then 0.
    const auto last_head = static_cast<uint32_t>(divisors_of(disk).heads - 1);
    for (const partition_list_node* n = list; n; n = n->next) {
        const partition_record* p = n->part;
        // A record without bytes has no last sector to judge.
        if (p->part_size == 0) continue;
        chs_position start;
        chs_position end;
        offset_to_chs(disk, p->part_offset, &start);
        offset_to_chs(disk, p->part_offset + p->part_size - 1, &end);
        // A record starting at sector 1 of head 0 or 1 scores 1, or 2 if its last byte falls on
        // the last head.
        if (start.sector == 1 && start.head <= 1) score += (end.head == last_head) ? 2 : 1;
    }
    if (score == 0) return 0;
    clog_print(8, "get_geometry_from_list_part_aux head=%u nbr=%u\n", disk->head_count, score);
    return score;
}

uint32_t get_geometry_from_list_part(const disk_record* disk, const partition_list_node* list, int verbose) {
    static const uint32_t kHeadCandidates[] = {8, 16, 32, 64, 128, 240, 255};
    // Candidates are scored on a copy, so the caller's disk is never changed; the function only
    // returns a head count.
    disk_record trial = *disk;
    uint32_t best_heads = disk->head_count;
    uint32_t best_score = get_geometry_from_list_part_aux(&trial, list, verbose);
    for (uint32_t heads : kHeadCandidates) {
        trial.head_count = heads;
        uint32_t score = get_geometry_from_list_part_aux(&trial, list, verbose);
        // A later candidate wins a tie.
        if (score >= best_score) {
            best_score = score;
            best_heads = heads;
        }
    }
    return best_heads;
}

}  // extern "C"
