// MBR numbering, status editing and the structure tests that decide whether a
// list of partitions can be written as one MBR with at most one extended chain.
#include "libkrcore/disk_part/mbr.h"

#include <cstdlib>
#include <utility>

#include "libkrcore/common/core_log.h"

namespace {

// Used as the alignment unit that marks a list as laid out by newer systems.
const uint64_t kMiB = 1024 * 1024;

bool is_primary_status(uint32_t st) { return st == STATUS_PRIM || st == STATUS_PRIM_BOOT; }

// Kinds that never take the bootable flag when a structure is made up.
bool may_boot(const partition_record* part) {
    // These three upart_type values are never made bootable by make_first_eligible_bootable.
    return part->upart_type != 21 && part->upart_type != 24 && part->upart_type != 25;
}

// True when the two byte ranges share a byte; written without a + size.
bool overlaps(const partition_record* a, const partition_record* b) {
    // After the swap, a starts first, so the difference cannot underflow. Example: a at 100 with
    // size 50 covers 100 to 149. A b at 149 gives 49 ≤ 49 and overlaps, while a b at 150 does not.
    if (b->part_offset < a->part_offset) std::swap(a, b);
    // A zero-sized range overlaps only a record that starts at the same offset.
    if (a->part_size == 0) return b->part_offset == a->part_offset;
    return b->part_offset - a->part_offset <= a->part_size - 1;
}

// Marks both records of every overlapping pair (every pair: the list handed in
// need not be in offset order).
void mark_overlaps(partition_list_node* list) {
    // Every pair is compared, which is quadratic in the list length.
    for (partition_list_node* a = list; a; a = a->next) {
        for (partition_list_node* b = a->next; b; b = b->next) {
            if (!overlaps(a->part, b->part)) continue;
            a->to_be_removed = 1;
            b->to_be_removed = 1;
        }
    }
}

// At most one record is changed: the first plain primary that may boot, in list order.
void make_first_eligible_bootable(partition_list_node* list) {
    for (partition_list_node* n = list; n; n = n->next) {
        if (n->part->status == STATUS_PRIM && may_boot(n->part)) {
            n->part->status = STATUS_PRIM_BOOT;
            return;
        }
    }
}

// The layout of newer systems: three primaries, the rest logical.
void three_primaries_then_logicals(partition_list_node* list) {
    // The first three records become primary and all the rest logical, whether or not
    // can_be_logical_i386 allows them. test_structure_i386 has to catch that.
    uint32_t i = 0;
    for (partition_list_node* n = list; n; n = n->next, i++)
        n->part->status = i < 3 ? STATUS_PRIM : STATUS_LOG;
    make_first_eligible_bootable(list);
}

// The longest run of records that can each be logical: [start, start + length).
void longest_logical_run(const disk_record* disk, const partition_list_node* list, uint32_t* start,
                         uint32_t* length) {
    // A run replaces the best only when it is strictly longer, so ties keep the earlier run.
    // Example: can/can/cannot/can/can/can gives start 3 and length 3.
    uint32_t best_start = 0, best_len = 0, run_start = 0, run_len = 0, i = 0;
    for (const partition_list_node* n = list; n; n = n->next, i++) {
        if (can_be_logical_i386(disk, n->part)) {
            if (run_len == 0) run_start = i;
            run_len++;
            if (run_len > best_len) {
                best_len = run_len;
                best_start = run_start;
            }
        } else {
            run_len = 0;
        }
    }
    *start = best_start;
    *length = best_len;
}

}  // namespace

extern "C" {

// Rejects any start on head 0, and the start at cylinder 0, head 1, sector 1.
int can_be_logical_i386(const disk_record* disk, const partition_record* part) {
    chs_position p;
    offset_to_chs(disk, part->part_offset, &p);
    if (p.head == 0) return 0;
    if (p.cylinder == 0 && p.head == 1 && p.sector == 1) return 0;
    return 1;
}

// Numbers in list order: primaries and the extended record from 1, logicals from 5. Any other
// status is logged and keeps its order.
partition_list_node* init_part_order_i386(const disk_record* disk, partition_list_node* list) {
    (void)disk;
    uint32_t primary = 1;
    uint32_t logical = 5;
    for (partition_list_node* n = list; n; n = n->next) {
        switch (n->part->status) {
        case STATUS_PRIM:
        case STATUS_PRIM_BOOT:
        case STATUS_EXT:
            n->part->order = primary++;
            break;
        case STATUS_LOG:
            n->part->order = logical++;
            break;
        default:
            clog_print(512, "init_part_order_i386: severe error\n");
            break;
        }
    }
    return list;
}

void next_status_i386(const disk_record* disk, partition_record* part) {
    // Steps the status forward by its numeric value, wrapping from LOG to DELETED.
    part->status = part->status == STATUS_LOG ? uint32_t{STATUS_DELETED} : part->status + 1;
    // A record that cannot be logical skips LOG and goes straight to DELETED.
    if (part->status == STATUS_LOG && !can_be_logical_i386(disk, part)) part->status = STATUS_DELETED;
}

void prev_status_i386(const disk_record* disk, partition_record* part) {
    // The reverse of next_status_i386: DELETED wraps to LOG, and a record that cannot be logical
    // jumps past LOG to PRIM_BOOT.
    part->status = part->status == STATUS_DELETED ? uint32_t{STATUS_LOG} : part->status - 1;
    if (part->status == STATUS_LOG && !can_be_logical_i386(disk, part)) part->status = STATUS_PRIM_BOOT;
}

// Returns 1 for any of: a logical of extended type, more than one bootable record, logicals split
// into more than one run, or more than four MBR slots. The run needs one slot for its extended
// entry, so 3 primaries and a run pass but 4 primaries and a run fail. Returns 1 also when the
// non-deleted records overlap.
int test_structure_i386(const partition_list_node* list) {
    uint32_t bootable = 0, primaries = 0, logical_runs = 0;
    bool in_run = false;
    for (const partition_list_node* n = list; n; n = n->next) {
        const partition_record* part = n->part;
        if (part->status == STATUS_LOG) {
            if (is_extended_type_i386(part->part_type_mbr)) return 1;
            if (!in_run) logical_runs++;
            in_run = true;
            continue;
        }
        in_run = false;
        if (part->status == STATUS_PRIM_BOOT) bootable++;
        if (is_primary_status(part->status)) primaries++;
        if (part->status == STATUS_EXT || part->status == STATUS_EXT_IN_EXT)
            clog_print(512, "test_structure_i386: severe error\n");
    }
    // This runs before the overlap test, so an overlap is looked for only in a list that already
    // fits the slot rules.
    if (bootable > 1 || logical_runs > 1 || logical_runs + primaries > 4) return 1;

    // Cast away const only to build a node list that shares the records.
    partition_list_node* used = partition_list_copy_non_deleted(const_cast<partition_list_node*>(list));
    const int bad = partition_list_overlap(used);
    partition_list_free_nodes(used);
    return bad ? 1 : 0;
}

// Records of other schemes, and both records of any overlapping pair, get no new status.
// to_be_removed is cleared again afterwards. The rest get a made-up status, or all become DELETED
// when no layout passes test_structure_i386.
void init_structure_i386(const disk_record* disk, partition_list_node* list, int verbose) {
    for (partition_list_node* n = list; n; n = n->next)
        n->to_be_removed = n->part->scheme != &partition_i386;
    mark_overlaps(list);

    // The candidates in offset order; the records stay owned by the caller's list.
    partition_list_node* kept = nullptr;
    uint32_t count = 0;
    bool aligned = false;
    for (partition_list_node* n = list; n; n = n->next) {
        if (n->to_be_removed) continue;
        int duplicate = 0;
        kept = partition_list_insert(kept, n->part, 1, &duplicate);
        count++;
        const partition_record* p = n->part;
        // One candidate with both its offset and its size on a MiB boundary is enough to choose
        // the three-primary layout.
        if (p->part_offset % kMiB == 0 && p->part_size % kMiB == 0) aligned = true;
    }
    for (partition_list_node* n = list; n; n = n->next) n->to_be_removed = 0;
    if (!kept) return;

    if (!aligned) {
        uint32_t run_start = 0, run_len = 0;
        longest_logical_run(disk, kept, &run_start, &run_len);
        const uint32_t primaries = count - run_len;
        // The run costs one slot for its extended entry, so it is used only with three primaries
        // or fewer.
        const bool use_run = run_len > 0 && primaries + 1 <= 4;
        if (verbose > 1)
            clog_print(8, "\nRes: nbr_prim %u, nbr_log_block %u, vista_partition=%u\n",
                       use_run ? primaries : count, use_run ? 1u : 0u, 0u);
        uint32_t i = 0;
        for (partition_list_node* n = kept; n; n = n->next, i++) {
            const bool logical = use_run && i >= run_start && i < run_start + run_len;
            n->part->status = logical ? STATUS_LOG : STATUS_PRIM;
        }
        make_first_eligible_bootable(kept);
    }
    // The three-primary layout is tried when the list is aligned or when the run layout fails the
    // test.
    if (aligned || test_structure_i386(kept) != 0) {
        three_primaries_then_logicals(kept);
        if (test_structure_i386(kept) != 0)
            for (partition_list_node* n = kept; n; n = n->next) n->part->status = STATUS_DELETED;
    }
    // Only the nodes are freed. The records still belong to the caller's list.
    partition_list_free_nodes(kept);
}

}  // extern "C"
