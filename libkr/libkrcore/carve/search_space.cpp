// The search space operations. Entries are checked_malloc'd elements of a
// circular list; removals walk from the tail, where the ascending removals of
// the used-space walk land, so each costs O(1) there.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "libkrcore/carve/search_space.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/common/logger.h"

// End of the last entry of the most recent list freed by search_space_free_keep_end; it starts at
// 0 and keeps its earlier value when that list was empty.
uint64_t search_space_kept_end = 0;

namespace {

// Returns a self-linked entry that belongs to no list yet; the caller inserts it, and free_entry
// later unlinks and frees it.
search_space_entry* new_entry(uint64_t start, uint64_t end, format_stat* stat, uint32_t data) {
    auto* e = static_cast<search_space_entry*>(checked_malloc(sizeof(search_space_entry)));
    td_list_init(&e->link);
    e->start = start;
    e->end = end;
    e->stat = stat;
    e->data = data;
    return e;
}

// Unlinking first keeps the neighbours joined, so the list stays circular after the entry is gone.
void free_entry(search_space_entry* e) {
    td_list_unlink(&e->link);
    free(e);
}

// Bounds are inclusive, so an entry with start == end holds one byte.
uint64_t length_of(const search_space_entry* e) { return e->end - e->start + 1; }

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

// The head is the sentinel of the circular list: it holds no range, walks stop when they come back
// to it, and several functions return it to mean no entry; its start of 0 is what
// search_space_next_block reports when it steps onto it.
void search_space_head_init(search_space_entry* head) {
    td_list_init(&head->link);
    head->start = head->end = 0;
    head->stat = nullptr;
    head->data = 0;
}

// Appends one entry for the partition, clamped to the disk. Example: offset 1000 and size 500 give
// [1000, 1499]; with usable_size 1200 that becomes [1000, 1199]; with usable_size 1000 the end 999
// falls below the offset and nothing is added. A zero-sized partition adds nothing.
void search_space_init_partition(search_space_entry* head, const disk_record* disk, const partition_record* part) {
    if (part->part_size == 0) return;
    uint64_t end = part->part_offset + part->part_size - 1;
    if (end < part->part_offset) end = UINT64_MAX;   // a record that wraps: the disk bounds it below
    if (disk->usable_size > 0 && end > disk->usable_size - 1) end = disk->usable_size - 1;
    if (disk->device_size > 0 && end > disk->device_size - 1) end = disk->device_size - 1;
    if (end < part->part_offset) return;   // the partition lies past the disk
    td_list_insert_before(&new_entry(part->part_offset, end, nullptr, 0)->link, &head->link);
}

// An unknown (zero) device size adds nothing rather than a range ending at UINT64_MAX.
void search_space_init_disk(search_space_entry* head, const disk_record* disk) {
    if (disk->device_size == 0) return;
    td_list_insert_before(&new_entry(0, disk->device_size - 1, nullptr, 0)->link, &head->link);
}

// Entries are ascending and disjoint, so once an entry ends before start every earlier one does
// too and the walk stops there. Example: with [0, 999] and a removal of [100, 199], the
// strictly-inside case leaves [0, 99] and a new [200, 999].
void search_space_remove_range(search_space_entry* head, uint64_t start, uint64_t end) {
    if (start > end) return;
    // From the last entry back to the first one that still reaches start.
    search_space_entry* e = search_space_prev(head);
    while (e != head && e->start > end) e = search_space_prev(e);
    while (e != head && e->end >= start) {
        // Taken before the entry can be freed, so the walk goes on from a link that is still in
        // the list.
        search_space_entry* before = search_space_prev(e);
        if (e->start >= start && e->end <= end) {
            free_entry(e);                        // wholly inside
        } else if (e->start >= start) {
            // The header tag described the old first byte, so it is dropped once that byte is
            // gone; a tail cut keeps the tag because start does not move.
            e->start = end + 1;                   // its head is cut
            e->stat = nullptr;
        } else if (e->end <= end) {
            e->end = start - 1;                   // its tail is cut
        } else {
            // Strictly inside: the part behind the range becomes a new untagged entry.
            search_space_entry* rest = new_entry(end + 1, e->end, nullptr, 0);
            e->end = start - 1;
            td_list_insert_after(&rest->link, &e->link);
        }
        e = before;
    }
}

// The new tail entry carries the tag and data 1 while current keeps the bytes before offset; an
// offset outside current tags nothing and returns current unchanged.
search_space_entry* search_space_mark_header(search_space_entry* current, uint64_t offset, format_stat* stat) {
    if (!current) return nullptr;
    if (current->start == offset) {
        current->stat = stat;
        current->data = 1;
        return current;
    }
    if (offset < current->start || offset > current->end) return current;
    search_space_entry* e = new_entry(offset, current->end, stat, 1);
    current->end = offset - 1;
    td_list_insert_after(&e->link, &current->link);
    return e;
}

// Splits only when the flag changes. Example: current [0, 4095] with data 1 and offset 512 with
// data 0 give [0, 511] data 1 and a new untagged [512, 4095] data 0, which is returned; with data
// 1 again nothing changes. An offset outside current is logged and ignored.
search_space_entry* file_add_data(search_space_entry* current, uint64_t offset, uint32_t data) {
    if (offset < current->start || offset > current->end) {
        log_debug("file_add_data: bug\n");
        return current;
    }
    if (current->start == offset) {
        current->data = data;
        return current;
    }
    if (current->data == data) return current;
    search_space_entry* e = new_entry(offset, current->end, nullptr, data);
    current->end = offset - 1;
    td_list_insert_after(&e->link, &current->link);
    return e;
}

// Example: entry [0, 4095] with blocksize 512: offset 3072 becomes 3584; at 3584 only 511 more
// bytes follow, so the position jumps to the next entry's start, which may be the head. Testing
// offset > end first keeps the subtraction from wrapping.
void search_space_next_block(search_space_entry* head, search_space_entry** current, uint64_t* offset,
                             uint32_t blocksize) {
    search_space_entry* e = *current;
    if (e == head) return;
    if (*offset > e->end || e->end - *offset < blocksize) {
        *current = search_space_next(e);
        *offset = (*current)->start;
        return;
    }
    *offset += blocksize;
}

// The current entry itself is not examined; the 1 GiB limit is tested before each step, so the
// entry whose length crosses it is still checked.
int search_space_previous_header(search_space_entry* head, search_space_entry** current, uint64_t* offset) {
    const uint64_t kLimit = 1073741824ULL;
    uint64_t stepped = 0;
    search_space_entry* e = *current;
    for (int i = 0; i < 10 && stepped < kLimit; ++i) {
        e = search_space_prev(e);
        if (e == head) return -1;
        stepped += length_of(e);
        if (e->stat) {
            *current = e;
            *offset = e->start;
            return 0;
        }
    }
    return -1;
}

namespace {

// Frees every entry from start_entry that lies wholly within the file's size rounded up to whole
// blocks and cuts the front off the one reaching beyond. Example: file_size 1000 and blocksize 512
// give on_disk 1024; a first entry [4096, 8191] is cut to start at 5120, untagged, with data 1.
// Returns that entry, the entry after the last one freed once file_size is reached, or head.
search_space_entry* truncate_walk(search_space_entry* head, const carve_file_record* file, uint32_t sector_size,
                                  uint32_t blocksize, std::string* trace) {
    const uint32_t ss = sector_size ? sector_size : 512;
    const uint64_t bs = blocksize ? blocksize : 1;
    const uint64_t on_disk = (file->file_size / bs + (file->file_size % bs != 0)) * bs;
    uint64_t running = 0;
    search_space_entry* e = file->start_entry;
    while (true) {
        if (!e || e == head) return head;
        // Stops once file_size bytes are behind, even when that is short of on_disk, so the entry
        // that follows stays whole.
        if (running >= file->file_size) return e;
        const uint64_t len = length_of(e);
        if (trace)
            *trace += " size=" + num(running) + " data=" + num(e->data) + " end=" + num(e->end) +
                      " start=" + num(e->start);
        if (running + len > on_disk) {
            const uint64_t cut = on_disk - running;
            if (trace && cut) *trace += " " + num(e->start / ss) + "-" + num((e->start + cut - 1) / ss);
            e->start += cut;
            e->stat = nullptr;
            e->data = 1;
            return e;
        }
        if (trace) *trace += " " + num(e->start / ss) + "-" + num(e->end / ss);
        running += len;
        search_space_entry* next = search_space_next(e);
        free_entry(e);
        e = next;
    }
}

// Finds the file's error_offset rounded down to a block, counting only data entries from
// start_entry, and splits the entry holding it so the search resumes there. Example: blocksize 512
// and error_offset 1300 give 1024; in a first data entry [8192, 12287] the point is 9216, leaving
// [8192, 9215] and [9216, 12287].
search_space_entry* error_split(search_space_entry* head, const carve_file_record* file, uint32_t blocksize) {
    const uint64_t bs = blocksize ? blocksize : 1;
    const uint64_t err_disk = file->error_offset / bs * bs;
    uint64_t running = 0;
    uint64_t point = 0;
    search_space_entry* e = file->start_entry;
    while (true) {
        if (!e || e == head || running >= file->error_offset) return nullptr;
        // Entries without the data flag are passed over and add nothing to running.
        if (e->data == 1) {
            const uint64_t len = length_of(e);
            if (running + len <= err_disk) {
                running += len;
            } else if (err_disk > running) {
                point = e->start + err_disk - running;
                break;
            } else {
                // The error point lies on an entry boundary: no later entry can hold it.
                return nullptr;
            }
        }
        e = search_space_next(e);
    }
    // An untagged entry is not split; the caller gets null.
    if (!e->stat) return nullptr;
    search_space_entry* next = search_space_next(e);
    // An adjacent untagged follower takes over the bytes from point, so no entry is allocated;
    // otherwise a new untagged entry with the same data flag is inserted.
    if (next != head && !next->stat && next->start == e->end + 1) {
        next->start = point;
        e->end = point - 1;
        return next;
    }
    search_space_entry* copy = new_entry(point, e->end, nullptr, e->data);
    e->end = point - 1;
    td_list_insert_after(&copy->link, &e->link);
    return copy;
}

}  // namespace

search_space_entry* search_space_truncate_file(search_space_entry* head, const carve_file_record* file,
                                               uint32_t sector_size, uint32_t blocksize) {
    // The trace opens with the file's name and sizes and goes to log_debug; the plain variant logs
    // only the ranges through clog_print.
    std::string trace = std::string(file->filename) + "\tfile_size=" + num(file->file_size) +
                        " file_size_on_disk=" + num(file->file_size_on_disk) + " blocksize=" + num(blocksize) +
                        " sectorsize=" + num(sector_size);
    search_space_entry* e = truncate_walk(head, file, sector_size, blocksize, &trace);
    log_debug(trace);
    return e;
}

search_space_entry* search_space_truncate_file_plain(search_space_entry* head, const carve_file_record* file,
                                                     uint32_t sector_size, uint32_t blocksize) {
    std::string trace;
    search_space_entry* e = truncate_walk(head, file, sector_size, blocksize, &trace);
    clog_print(8, "%s\n", trace.c_str());
    return e;
}

search_space_entry* search_space_error_split(search_space_entry* head, const carve_file_record* file,
                                             uint32_t blocksize) {
    return error_split(head, file, blocksize);
}

search_space_entry* search_space_error_split_plain(search_space_entry* head, const carve_file_record* file,
                                                   uint32_t blocksize) {
    return error_split(head, file, blocksize);
}

// Each tagged entry adds one to its format's unrecovered count, so a format tagged on several
// entries counts once per entry; with verbosity each range is printed in sectors, the current
// entry marked "* ".
void search_space_count_tags(search_space_entry* head, const search_space_entry* current, uint32_t sector_size,
                             int verbosity) {
    const uint32_t ss = sector_size ? sector_size : 512;
    for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e)) {
        if (e->stat) e->stat->unrecovered += 1;
        if (verbosity > 0)
            clog_print(8, "%s%" PRIu64 "-%" PRIu64 ": %s\n", e == current ? "* " : "", e->start / ss, e->end / ss,
                       e->stat && e->stat->hint ? e->stat->hint->extension : "(null)");
    }
}

void search_space_free(search_space_entry* head) { td_list_free(&head->link); }

// The end is read before td_list_free releases the entries.
void search_space_free_keep_end(search_space_entry* head) {
    if (!td_list_empty(&head->link)) search_space_kept_end = search_space_prev(head)->end;
    td_list_free(&head->link);
}

// Starts at 64 KiB with the first entry's alignment and halves while any tagged entry starts off
// that grid and the size is above default_blocksize, taking that entry's start modulo the new size
// as alignment; passes repeat until none changes. Example: default 512, first entry at 0, a tagged
// entry at 12800: 65536 fails, 32768 with alignment 12800 holds. An empty list gives the default
// and alignment 0.
uint32_t find_block_size(search_space_entry* head, uint32_t default_blocksize, uint64_t* alignment) {
    if (td_list_empty(&head->link)) {
        *alignment = 0;
        return default_blocksize;
    }
    uint32_t bs = 65536;
    uint64_t align = search_space_next(head)->start % bs;
    bool changed = true;
    while (changed) {
        changed = false;
        for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e)) {
            if (e->stat && e->start % bs != align && bs > default_blocksize) {
                bs /= 2;
                align = e->start % bs;
                changed = true;
            }
        }
    }
    *alignment = align;
    return bs;
}

// Each start moves up to the first grid point at or after it; an entry whose grid point falls past
// its end is freed. Example: blocksize 4096, alignment 512: [1000, 5000] becomes [4608, 5000],
// while [5000, 8000] would need 8704 and is dropped. Moved entries keep their tag.
void align_search_space(uint32_t blocksize, search_space_entry* head, uint64_t alignment) {
    if (blocksize == 0) return;
    const uint64_t a = alignment % blocksize;
    search_space_entry* e = search_space_next(head);
    while (e != head) {
        search_space_entry* next = search_space_next(e);
        uint64_t start = a;
        if (e->start > a) {
            const uint64_t d = e->start - a;
            const uint64_t k = d / blocksize + (d % blocksize != 0);
            start = k * blocksize + a;
            if (start < e->start) start = UINT64_MAX;   // wrapped: nothing of this entry is on the grid
        }
        if (start > e->end)
            free_entry(e);
        else
            e->start = start;
        e = next;
    }
}

// Only the first entry holding the file's start is split and tagged; when no entry holds it,
// nothing changes.
void search_space_mark_file(search_space_entry* head, const carve_file_record* file) {
    for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e)) {
        if (file->location.start >= e->start && file->location.start <= e->end) {
            search_space_mark_header(e, file->location.start, file->stat);
            return;
        }
    }
}

// Each location range is removed rounded up to whole blocks from its own start. Example: [8192,
// 9191] with blocksize 512 removes [8192, 9215]. The position becomes the first entry ending at or
// after the file's start, with offset raised to that entry's start; when none is left, current
// stays head and offset the file's start.
void search_space_remove_file(search_space_entry* head, const carve_file_record* file, uint32_t blocksize,
                              search_space_entry** current, uint64_t* offset) {
    *current = head;
    *offset = file->location.start;
    const uint64_t bs = blocksize ? blocksize : 1;
    auto remove_whole_blocks = [&](const file_location_entry* r) {
        if (r->end < r->start) return;
        const uint64_t len = r->end - r->start + 1;
        search_space_remove_range(head, r->start, r->start + (len / bs + (len % bs != 0)) * bs - 1);
    };
    remove_whole_blocks(&file->location);
    for (td_list_link* l = file->location.link.next; l != &file->location.link; l = l->next)
        remove_whole_blocks(td_list_entry<file_location_entry>(l));
    // The position: the first entry that still holds or follows the file's start.
    for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e)) {
        if (e->end >= *offset) {
            *current = e;
            if (e->start > *offset) *offset = e->start;
            return;
        }
    }
}

// Ranges are printed in sectors; ranges that are not data go in parentheses, and empty ranges (end
// before start) are skipped.
void log_file_location(const carve_file_record* file, uint32_t sector_size) {
    const uint32_t ss = sector_size ? sector_size : 512;
    std::string line = std::string(file->filename) + "\t";
    auto add = [&](const file_location_entry* r) {
        if (r->end < r->start) return;
        const std::string range = num(r->start / ss) + "-" + num(r->end / ss);
        line += r->data ? " " + range : " (" + range + ")";
    };
    add(&file->location);
    for (td_list_link* l = file->location.link.next; l != &file->location.link; l = l->next)
        add(td_list_entry<file_location_entry>(l));
    clog_print(8, "%s\n", line.c_str());
}

// Tries name.number, name.number+1 and so on for at most 100000 numbers; an existing name moves
// on, any other mkdir failure gives -1 at once, and a negative number gives -1 without trying.
int create_numbered_directory(const char* name, int number) {
    for (int n = number; n >= 0 && n < number + 100000; ++n) {
        const std::string path = std::string(name) + "." + std::to_string(n);
        if (mkdir(path.c_str(), 0775) == 0) return n;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The head is itself the first range, so with an empty list the block is compared against the
// head's own bounds. Example: last range [4096, 4607] data 1 plus offset 4608, size 512, data 1
// becomes [4096, 5119]; a gap or another data flag appends a new range. A zero size adds nothing.
void file_location_add(file_location_entry* head, uint64_t offset, uint32_t size, uint32_t data) {
    if (size == 0) return;
    file_location_entry* last =
        td_list_empty(&head->link) ? head : td_list_entry<file_location_entry>(head->link.previous);
    if (last->end + 1 == offset && last->data == data) {
        last->end = offset + size - 1;
        return;
    }
    auto* e = static_cast<file_location_entry*>(checked_malloc(sizeof(file_location_entry)));
    e->start = offset;
    e->end = offset + size - 1;
    e->data = data;
    td_list_insert_before(&e->link, &head->link);
}
