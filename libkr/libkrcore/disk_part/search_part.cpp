// The lost-partition search. The walk visits track starts, cylinder ends and
// 1 MiB points on MBR disks (every sector elsewhere) plus the places behind
// partitions already found. The disk is streamed through one large window, so
// a whole-disk walk costs one sequential read of each sector; the detectors'
// own reads outside the window go to the disk as usual.
#include "libkrcore/disk_part/search_part.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "libkrcore/common/core_log.h"
#include "libkrcore/common/task_status_bridge.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/mbr.h"
#include "libkrcore/disk_part/ntfs_boot.h"
#include "libkrcore/disk_part/partition_none.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

const uint32_t kProbeBytes = 4096;
const uint32_t kWorkBytes = 8192;
const uint32_t kWindowBytes = 4u << 20;
const size_t kMaxProbes = 1023;
const size_t kMaxProgressions = 128;
const uint64_t kMiB = 1048576;
const uint64_t kFat32BackupOffset = 3072;

// ---- the read window: a disk_record layer over the searched disk ----
struct read_window {
    // A copy of the searched disk's record with the I/O operations swapped for the window's own;
    // its private_data points back at this read_window, so each operation can find the window.
    // Sizes, geometry and scheme stay those of the disk.
    disk_record rec;          // copy of the disk with the ops below
    // The real disk, read directly for anything the buffer does not hold.
    disk_record* under;
    unsigned char* buffer;
    // The buffer holds the disk bytes [offset, offset + length); length 0 means an empty window.
    uint64_t offset;
    uint32_t length;
};

read_window* window_of(disk_record* disk) { return static_cast<read_window*>(disk->private_data); }

bool window_holds(const read_window* w, uint64_t offset, uint32_t count) {
    // Never computes offset + count, so it cannot wrap. count <= length is checked first so length
    // - count cannot underflow. Example: window offset 1000, length 4096; asking 1000 bytes at
    // 4000 gives 3000 <= 3096, held; asking 1200 gives 3000 <= 2896, not held.
    return offset >= w->offset && count <= w->length && offset - w->offset <= w->length - count;
}

const void* window_read_view(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    read_window* w = window_of(disk);
    // A held range is handed out as a pointer into the window with no copy; otherwise the caller's
    // buffer and the disk's own read_view are used.
    if (window_holds(w, offset, count)) return w->buffer + (offset - w->offset);
    return w->under->read_view(w->under, buffer, count, offset);
}

int window_pread(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
    read_window* w = window_of(disk);
    if (window_holds(w, offset, count)) {
        memcpy(buffer, w->buffer + (offset - w->offset), count);
        // A hit reports a full read of count bytes, as a disk pread would.
        return static_cast<int>(count);
    }
    return w->under->pread(w->under, buffer, count, offset);
}

// Writes through the window are refused. Flush and close do nothing, because search_part frees the
// window's buffer itself.
int window_pwrite(disk_record*, const void*, uint32_t, uint64_t) { return -1; }
int window_flush(disk_record*) { return 0; }
int window_close(disk_record*) { return 0; }
const char* window_describe(disk_record* disk) {
    disk_record* u = window_of(disk)->under;
    // Forwards to the disk, or gives an empty string when the disk has no describe.
    return u->describe ? u->describe(u) : "";
}
const char* window_describe_short(disk_record* disk) {
    disk_record* u = window_of(disk)->under;
    return u->describe_short ? u->describe_short(u) : "";
}

void window_open(read_window* w, disk_record* disk) {
    // Must run before the window is used. The buffer comes from checked_malloc and is freed by
    // search_part. The window starts empty, so the first fetch reads from the disk.
    w->rec = *disk;
    w->rec.private_data = w;
    w->rec.read_view = window_read_view;
    w->rec.pread = window_pread;
    w->rec.pwrite = window_pwrite;
    w->rec.flush = window_flush;
    w->rec.close_and_free = window_close;
    w->rec.describe = window_describe;
    w->rec.describe_short = window_describe_short;
    w->under = disk;
    w->buffer = static_cast<unsigned char*>(checked_malloc(kWindowBytes));
    w->offset = 0;
    w->length = 0;
}

// Makes the window hold [offset, offset + count) when the disk has those
// bytes. Bytes already held are kept, never read again.
const unsigned char* window_fetch(read_window* w, uint64_t offset, uint32_t count) {
    if (window_holds(w, offset, count)) return w->buffer + (offset - w->offset);
    // The requested offset falls inside the held range but the range runs past its end. The held
    // tail is moved to the buffer's start, so no byte is read twice. Example: window [0, 4 MiB),
    // fetch 4096 bytes at 4 MiB - 512: 512 bytes are kept, and reading resumes at 4 MiB.
    if (offset >= w->offset && offset - w->offset < w->length) {
        const uint32_t keep = static_cast<uint32_t>(w->length - (offset - w->offset));
        memmove(w->buffer, w->buffer + (offset - w->offset), keep);
        w->length = keep;
    } else {
        // No overlap, including an offset below the window: everything held is dropped.
        w->length = 0;
    }
    w->offset = offset;
    const uint64_t device = w->under->device_size;
    // Each read tries to fill the whole window, not just count bytes, so the probes that follow
    // are served from memory. Reads are clamped to the device size.
    while (w->length < count) {
        const uint64_t at = w->offset + w->length;
        // at < offset catches a wrapped sum; at >= device means the disk's end is reached.
        if (at < w->offset || at >= device) break;
        uint64_t want = kWindowBytes - w->length;
        want = std::min<uint64_t>(want, device - at);
        const int got = w->under->pread(w->under, w->buffer + w->length, static_cast<uint32_t>(want), at);
        // An error, an empty read or a short read stops the filling. The fetch then succeeds only
        // if enough bytes arrived.
        if (got <= 0) break;
        w->length += static_cast<uint32_t>(got);
        if (static_cast<uint64_t>(got) < want) break;
    }
    // Null when the disk cannot supply count bytes at offset, for example when fewer than 4096
    // bytes remain before the device end.
    return window_holds(w, offset, count) ? w->buffer + (offset - w->offset) : NULL;
}

// ---- probe list and progressions ----
struct probe_list {
    // Kept ascending and free of duplicates by probe_add.
    uint64_t at[kMaxProbes];
    size_t count;
};

// Inserts in sorted place by binary search. A duplicate, or any offset beyond kMaxProbes entries,
// is silently dropped.
void probe_add(probe_list* p, uint64_t offset) {
    uint64_t* end = p->at + p->count;
    uint64_t* pos = std::lower_bound(p->at, end, offset);
    if ((pos != end && *pos == offset) || p->count == kMaxProbes) return;
    memmove(pos + 1, pos, static_cast<size_t>(end - pos) * sizeof(uint64_t));
    *pos = offset;
    ++p->count;
}

void probe_drop_through(probe_list* p, uint64_t x) {
    // The list is sorted, so the entries at or below x form a prefix. Example: {100, 200, 300}
    // with x = 200 leaves {300}.
    size_t n = 0;
    while (n < p->count && p->at[n] <= x) ++n;
    memmove(p->at, p->at + n, (p->count - n) * sizeof(uint64_t));
    p->count -= n;
}

struct progression {
    // The next candidate offset; step 0 marks a progression that no longer advances.
    uint64_t next;
    uint64_t step;
};

struct progression_table {
    progression e[kMaxProgressions];
    size_t count;
};

void progression_add(progression_table* t, uint64_t next, uint64_t step) {
    // Merges with an existing progression when one covers the other. With the same next and steps
    // that divide one another, the smaller step is kept. With the same step and starts a multiple
    // of it apart, the earlier next is kept. Example: {0, 1 MiB} followed by adding {0, 4096}
    // becomes {0, 4096}. A step of 0 is appended without merging.
    if (step != 0) {
        for (size_t i = 0; i < t->count; ++i) {
            progression& e = t->e[i];
            if (e.step == 0) continue;
            if (e.next == next && e.step >= step && e.step % step == 0) {
                e.step = step;
                return;
            }
            if (e.next == next && step >= e.step && step % e.step == 0) return;
            if (e.step == step && e.next >= next && (e.next - next) % step == 0) {
                e.next = next;
                return;
            }
            if (e.step == step && next >= e.next && (next - e.next) % step == 0) return;
        }
    }
    // With the table full, the progression is dropped.
    if (t->count < kMaxProgressions) t->e[t->count++] = progression{next, step};
}

// The smallest candidate above x, or 0 when there is none.
uint64_t progression_next(progression_table* t, uint64_t x) {
    uint64_t best = 0;
    for (size_t i = 0; i < t->count; ++i) {
        progression& e = t->e[i];
        // A progression at or below x jumps to its first term above x: k = (x - next) / step + 1.
        // Example: next 0, step 4096, x 5000 gives k = 2 and next 8192. Progressions already above
        // x are left untouched.
        if (e.next <= x) {
            if (e.step == 0) continue;
            const uint64_t k = (x - e.next) / e.step + 1;
            if (k > (UINT64_MAX - e.next) / e.step) {   // past the end of the address space
                // next + k * step would pass 64 bits, so the progression is spent. It still counts
                // while its next lies above x.
                e.step = 0;
                continue;
            }
            e.next += k * e.step;
        }
        if (best == 0 || e.next < best) best = e.next;
    }
    return best;
}

void set_found_text(const char* format, uint64_t size) {
    char text[128];
    // Bytes become GiB as a float for the %f in the formats. Example: 1073741824 gives 1.0.
    float gb = static_cast<float>(size);
    gb = gb / 1024 / 1024 / 1024;
    snprintf(text, sizeof text, format, static_cast<double>(gb));
    task_status_set_sub_status(text);
}

// Reads bytes 510 and 511, so sector must hold at least 512 bytes.
bool has_boot_signature(const unsigned char* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

struct search_state {
    disk_record* disk;          // the window layer
    const partition_scheme* scheme;
    // start is the lowest offset a found partition may start at. limit is the last byte it may end
    // at.
    uint64_t start;
    uint64_t limit;
    uint64_t track;
    uint32_t ss;
    int verbose;
    partition_list_node* found;
    // Partitions ending past limit; they are only logged and freed, never returned.
    partition_list_node* beyond;
    probe_list probes;
    // One record reused by every probe; reset between uses.
    partition_record* work;
};

bool scheme_accepts(const search_state* s, const partition_record* part) {
    // A scheme with no is_known_type accepts every record.
    return s->scheme->is_known_type == NULL || s->scheme->is_known_type(part) != 0;
}

void list_add_copy(partition_list_node** list, const partition_record* part) {
    partition_record* copy = partition_record_new(part->scheme);
    partition_record_copy(copy, part);
    int duplicate = 0;
    *list = partition_list_insert(*list, copy, 0, &duplicate);
    // The copy is freed when the list reports it as a duplicate.
    if (duplicate) free(copy);
}

// A FAT32 boot sector found where a volume already found keeps its backup
// copy (3072 bytes in) is that copy, not a volume of its own.
bool is_fat32_backup_copy(const partition_list_node* found, const partition_record* part) {
    // Example: a FAT32 volume found at 1048576, then a FAT32 boot sector read at 1051648 with the
    // same size: that one is dropped as the copy.
    if (part->upart_type != UP_FAT32 || part->part_offset < kFat32BackupOffset) return false;
    for (const partition_list_node* n = found; n; n = n->next)
        if (n->part->upart_type == UP_FAT32 && n->part->part_size == part->part_size &&
            n->part->part_offset == part->part_offset - kFat32BackupOffset)
            return true;
    return false;
}

// NTFS keeps its boot sector's copy in the volume's last sector, byte for
// byte the primary: a volume found there with the size of an NTFS volume
// already found ending just behind it is that volume's copy, not a new one.
// Its bytes per sector is what the offset leaves of the size.
bool is_ntfs_backup_copy(const partition_list_node* found, const partition_record* part) {
    // Example: an NTFS volume at 1048576 of 10485760 bytes. A reading at 11533824 - 512 with that
    // size gives into = 10485248 and bps = 512, a power of two within 256..4096, so it is the
    // copy.
    if (part->upart_type != UP_NTFS || part->boot_offset != 0) return false;
    for (const partition_list_node* n = found; n; n = n->next) {
        const partition_record* p = n->part;
        if (p->upart_type != UP_NTFS || p->part_size != part->part_size || part->part_offset <= p->part_offset)
            continue;
        const uint64_t into = part->part_offset - p->part_offset;
        if (into >= p->part_size) continue;
        const uint64_t bps = p->part_size - into;
        // (bps & (bps - 1)) == 0 holds only for powers of two.
        if (bps >= 256 && bps <= 4096 && (bps & (bps - 1)) == 0) return true;
    }
    return false;
}

// Whether a volume starting at offset with the NTFS boot sector bs has the
// first record of its $MFT where the boot sector says.
bool ntfs_mft_in_place(disk_record* disk, const unsigned char* bs, uint64_t offset) {
    uint64_t into = 0;
    uint64_t at = 0;
    // Fails when the boot sector gives no $MFT offset or the absolute offset would overflow. The
    // record is read through the given disk, so the window serves it when it is held.
    if (!ntfs_mft_offset(bs, &into) || __builtin_add_overflow(offset, into, &at)) return false;
    unsigned char record[512];
    return disk->pread(disk, record, sizeof record, at) == static_cast<int>(sizeof record) &&
           memcmp(record, "FILE", 4) == 0;
}

// Result handling after one probe at x; false when the walk must end.
bool handle_result(search_state* s, int result, uint64_t x) {
    // An unreadable probe inside the device is skipped. At or past the device size, the walk ends.
    if (result < 0) return x < s->disk->device_size;
    if (result == 0) return true;
    partition_record* part = s->work;
    part->status = STATUS_DELETED;
    if (scheme_accepts(s, part) && part->part_size > 1 && part->part_offset >= s->start &&
        !is_fat32_backup_copy(s->found, part) && !is_ntfs_backup_copy(s->found, part)) {
        // The last byte of the partition; end < part_offset catches a wrapped sum.
        const uint64_t end = part->part_offset + part->part_size - 1;
        if (end >= part->part_offset && end <= s->limit) {
            list_add_copy(&s->found, part);
            const uint64_t e = part->part_offset + part->part_size;
            // Probes go behind the partition: at its end, one track later, and, when the end is
            // off a track boundary, at the next boundary and one track after it. Example: track
            // 32256, e = 100000 gives 100000, 132256, 129024 and 161280.
            probe_add(&s->probes, e);
            probe_add(&s->probes, e + s->track);
            if (e % s->track != 0) {
                const uint64_t boundary = (e / s->track + 1) * s->track;
                probe_add(&s->probes, boundary);
                probe_add(&s->probes, boundary + s->track);
            }
        } else {
            set_found_text(SEARCH_PART_FOUND, part->part_size);
            list_add_copy(&s->beyond, part);
            if (s->verbose > 0)
                clog_print(64,
                           "This partition ends after the disk limits. (start=%" PRIu64 ", size=%" PRIu64
                           ", end=%" PRIu64 ", disk end=%" PRIu64 ")\n",
                           part->part_offset / s->ss, part->part_size / s->ss, (end / s->ss),
                           s->disk->usable_size / s->ss);
            else
                clog_print(64, "This partition ends after the disk limits.\n");
        }
    }
    // Clears the probe's reading so the next probe starts from a blank record.
    partition_record_reset(part, s->scheme);
    return true;
}

void place_work(search_state* s, uint64_t x) {
    // Each detector gets a clean record holding only the offset it probes.
    partition_record_reset(s->work, s->scheme);
    s->work->part_offset = x;
    s->work->part_size = 0;
}

void log_size_hint(disk_record* disk, const partition_list_node* beyond) {
    clog_print(64, "%s\n", disk->describe ? disk->describe(disk) : "");
    clog_print(64, "Check the harddisk size: HD jumpers settings, BIOS detection...\n");
    // The furthest last byte among the partitions past the limit, used for the size message; count
    // chooses singular or plural wording.
    uint64_t furthest = disk->usable_size;
    size_t count = 0;
    for (const partition_list_node* n = beyond; n; n = n->next) {
        const uint64_t end = n->part->part_offset + n->part->part_size - 1;
        furthest = std::max(furthest, end);
        ++count;
    }
    if (disk->usable_size <= 0x8000000 && furthest > 0x7FFFFFF)
        clog_print(64, "Hint: update Windows to support LBA48 (minimum: W2K SP4 or XP SP1)\n");
    char have[32];
    char need[32];
    size_to_unit_text(disk->usable_size, have);
    size_to_unit_text(furthest, need);
    clog_print(64, "The harddisk (%s) seems too small! (< %s)\n", have, need);
    clog_print(64, count > 1 ? "The following partitions can't be recovered:\n"
                             : "The following partition can't be recovered:\n");
}

void ntfs_research(search_state* s, read_window* w) {
    unsigned char sector[512];
    // Taken as copies first, because list_add_copy changes s->found while the loop runs.
    std::vector<partition_record> sources;
    for (partition_list_node* n = s->found; n; n = n->next)
        if (n->part->upart_type == UP_NTFS && n->part->boot_offset != 0) sources.push_back(*n->part);
    for (const partition_record& src : sources) {
        // Tries the 32 sectors before each such volume, furthest first. The unsigned loop ends
        // once k reaches 0.
        for (uint64_t k = 32; k >= 1; --k) {
            // Skips places that would lie before the disk's start.
            if (src.part_offset < k * s->ss) continue;
            place_work(s, src.part_offset - k * s->ss);
            const unsigned char* bytes =
                static_cast<const unsigned char*>(w->rec.read_view(&w->rec, sector, 512, s->work->part_offset));
            if (bytes && recover_NTFS(&w->rec, bytes, s->work, s->verbose, 0, 0) == 0) {
                partition_record* part = s->work;
                part->status = STATUS_DELETED;
                const uint64_t end = part->part_offset + part->part_size - 1;
                // The same filters as handle_result, except the backup-copy checks.
                if (scheme_accepts(s, part) && part->part_size > 1 && part->part_offset >= s->start &&
                    end >= part->part_offset && end <= s->limit) {
                    set_found_text(SEARCH_PART_FOUND_AGAIN, part->part_size);
                    list_add_copy(&s->found, part);
                }
            }
            partition_record_reset(s->work, s->scheme);
        }
    }
}

}  // namespace

extern "C" {

int search_type_0(const unsigned char* buffer, disk_record* disk, partition_record* part, int verbose, int dump) {
    // A sector size of 0 is taken as 512 so the division is defined.
    if (verbose > 2) clog_print(2, "search_type_0 lba=%" PRIu64 "\n", part->part_offset / (disk->sector_size ? disk->sector_size : 512));
    // Without the boot signature no detector is tried.
    if (!has_boot_signature(buffer)) return 0;
    if (recover_FAT(disk, buffer, part, verbose, dump, 0) == 0) {
        set_found_text(SEARCH_PART_FOUND_FAT, part->part_size);
        return 1;
    }
    // A failed detector may have written into part, so it is reset and the offset put back before
    // each further try.
    const uint64_t at = part->part_offset;
    partition_record_reset(part, part->scheme);
    part->part_offset = at;
    if (recover_NTFS(disk, buffer, part, verbose, dump, 0) == 0) {
        set_found_text(SEARCH_PART_FOUND_NTFS, part->part_size);
        return 1;
    }
    partition_record_reset(part, part->scheme);
    part->part_offset = at;
    // An MBR-style entry counts only when it names no known file system (UP_UNK).
    if (entry_as_deleted_i386(disk, buffer, part) == 0) return part->upart_type == UP_UNK ? 1 : 0;
    return 0;
}

partition_list_node* search_part(disk_record* disk, const partition_list_node* known, int verbose, int dump,
                                 int fast_mode, int progress, int aligned) {
    (void)progress;
    task_status_set_status(SEARCH_PART_STATUS);
    task_status_set_total(1);
    task_status_set_done(0);
    if (disk == NULL) return NULL;

    // A geometry with a zero is taken as one head / one sector per track.
    const uint64_t ss = disk->sector_size ? disk->sector_size : 512;
    const uint64_t heads = disk->head_count ? disk->head_count : 1;
    const uint64_t sectors = disk->sectors_per_track ? disk->sectors_per_track : 1;
    // Example: 63 sectors of 512 give a 32256-byte track; 255 heads give an 8225280-byte cylinder.
    const uint64_t track = sectors * ss;
    const uint64_t cylinder = heads * track;
    const partition_scheme* scheme = disk->scheme ? disk->scheme : &partition_none;
    const bool mbr = scheme == &partition_i386;

    // Rounds the usable size up to the next cylinder boundary, always one past it, saturating at
    // UINT64_MAX; never below the device size. Example: usable 10000000, cylinder 8225280 gives 2
    // cylinders, 16450560.
    uint64_t search_end = disk->usable_size / cylinder + 1;
    search_end = search_end > UINT64_MAX / cylinder ? UINT64_MAX : search_end * cylinder;
    search_end = std::max(search_end, disk->device_size);
    uint64_t chs_size = static_cast<uint64_t>(disk->cylinder_count) * cylinder;
    // A product that overflowed is detected by dividing back, and is saturated.
    if (disk->cylinder_count != 0 && chs_size / disk->cylinder_count != cylinder) chs_size = UINT64_MAX;
    const uint64_t limit = std::max(disk->usable_size, chs_size);
    // GPT skips its first 2 * ss + 16384 bytes, MBR its first sector, and other schemes start at
    // 0. Example: ss 512 on GPT gives 17408.
    const uint64_t start = scheme == &partition_gpt ? 2 * ss + 16384 : mbr ? ss : 0;

    read_window window;
    window_open(&window, disk);
    search_state* s = static_cast<search_state*>(checked_malloc(sizeof(search_state)));
    // Detectors get the window layer, so their reads inside the window come from memory.
    s->disk = &window.rec;
    s->scheme = scheme;
    s->start = start;
    s->limit = limit;
    s->track = track;
    s->ss = static_cast<uint32_t>(ss);
    s->verbose = verbose;
    s->found = NULL;
    s->beyond = NULL;
    s->probes.count = 0;
    s->work = partition_record_new(scheme);
    // Handed to probe_backup_ntfs, which gets no size argument.
    unsigned char* backup_buffer = static_cast<unsigned char*>(checked_malloc(kWorkBytes));

    for (const partition_list_node* n = known; n; n = n->next)
        if (n->part) probe_add(&s->probes, n->part->part_offset);
    clog_print(8, "\nsearch_part()\n");
    clog_print(8, "%s\n", disk->describe ? disk->describe(disk) : "");
    if (mbr) {
        const uint64_t seeds[] = {2 * ss + 16384, kMiB,        32 * ss,           63 * ss,
                                  1008 * ss,      1071 * ss,   16 * track,        17 * track,
                                  15120 * ss,     15183 * ss,  240 * track,       241 * track,
                                  16065 * ss,     16128 * ss,  255 * track,       256 * track};
        // probe_add sorts and merges equal seeds, so overlapping values cost nothing.
        for (uint64_t seed : seeds) probe_add(&s->probes, seed);
    }

    progression_table table;
    table.count = 0;
    if (mbr) {
        // MBR progressions: every track start, every MiB when aligned, and the last sector of each
        // cylinder and of each MiB. Example with 255 heads, 63 sectors, 512 bytes: cylinder ends
        // at 8224768, 16450048 and so on.
        progression_add(&table, 0, track);
        if (aligned > 0) progression_add(&table, 0, kMiB);
        progression_add(&table, (heads * sectors - 1) * ss, cylinder);
        if (aligned > 0) progression_add(&table, kMiB - 512, kMiB);
    } else {
        // Every sector start plus its last 512 bytes. With 512-byte sectors these are the same
        // points and progression_add merges them.
        progression_add(&table, 0, ss);
        progression_add(&table, ss - 512, ss);
        if (aligned > 0) progression_add(&table, kMiB - 512, kMiB);
    }

    task_status_set_interruptible(1);
    task_status_set_total(search_end);
    uint64_t x = start;
    while (x < search_end) {
        task_status_set_done(x);
        // After this, probes.at[0], when present, is the nearest probe above x.
        probe_drop_through(&s->probes, x);

        // Null near the disk's end or on a failed read; result then stays -1.
        const unsigned char* bytes = window_fetch(&window, x, kProbeBytes);
        bool backup;
        if (mbr)
            backup = (offset_to_sector(disk, x) == sectors && offset_to_head(disk, x) == heads - 1) ||
                     (aligned > 0 && x % kMiB == kMiB - 512);
        else
            backup = x % ss == ss - 512 && x != 0;
        place_work(s, x);
        int result = -1;
        if (bytes != NULL) {
            result = search_type_0(bytes, s->disk, s->work, verbose, dump);
            if (result > 0) set_found_text(SEARCH_PART_FOUND, s->work->part_size);
        }
        // An NTFS boot sector and its backup copy are byte for byte the same,
        // so a sector here reads as a volume starting here and as one ending
        // here. Where a primary reading was made, the backup reading is taken
        // only when its volume's $MFT is in place and the other's is not: a
        // volume that lost its first sector is found, a true primary never
        // invents a volume ending here. The backup reading is handled first,
        // so the primary reading of its copy is then dropped as that copy.
        // The probe only counts at sectors carrying the boot signature.
        if (backup && (result <= 0 || s->work->upart_type == UP_NTFS) &&
            (bytes == NULL || has_boot_signature(bytes))) {
            partition_record primary;
            // The primary reading is saved and restored afterwards, so handle_result below still
            // sees it.
            partition_record_copy(&primary, s->work);
            partition_record_reset(s->work, s->scheme);
            s->work->part_offset = x;
            if (probe_backup_ntfs(backup_buffer, s->disk, s->work, verbose, dump) > 0 &&
                (result <= 0 || (ntfs_mft_in_place(s->disk, backup_buffer, s->work->part_offset) &&
                                 !ntfs_mft_in_place(s->disk, bytes, x)))) {
                set_found_text(SEARCH_PART_FOUND, s->work->part_size);
                // With result 1, handle_result always returns true, so its value is ignored.
                handle_result(s, 1, x);
            }
            partition_record_copy(s->work, &primary);
        }
        if (!handle_result(s, result, x)) break;

        if (task_status_get_stop()) {
            // The stop flag is cleared so a later task does not stop at once.
            task_status_set_stop(0);
            break;
        }
        // Moves to the nearest progression term or probe above x, else by one sector, stopping
        // short of overflow. Example: x = 32256, track term 64512, probe 40000 gives x = 40000.
        uint64_t n = progression_next(&table, x);
        if (s->probes.count != 0 && (n == 0 || s->probes.at[0] < n)) n = s->probes.at[0];
        if (n > x)
            x = n;
        else if (x > UINT64_MAX - ss)
            break;
        else
            x += ss;
    }
    // Set to the end even after a stop or an early break.
    task_status_set_done(search_end);

    // Runs over the finished list, using the same window.
    if (fast_mode > 0) ntfs_research(s, &window);

    // The found list goes to the caller. The work record, the buffers and the out-of-range list
    // are freed here.
    partition_list_node* found = s->found;
    free(s->work);
    if (s->beyond) {
        log_size_hint(disk, s->beyond);
        partition_list_free(s->beyond);
    }
    free(backup_buffer);
    free(window.buffer);
    free(s);
    return found;
}

partition_list_node* run_search_part(disk_record* disk, const partition_list_node* known, int verbose,
                                     int dump, int fast_mode, int progress, int aligned) {
    // Forwards every argument unchanged.
    return search_part(disk, known, verbose, dump, fast_mode, progress, aligned);
}

}  // extern "C"

extern "C" {

}  // extern "C"

namespace {

// Frees the records of the given status (and their nodes); *order gets the
// order of the last one freed. Returns the list's new head.
partition_list_node* remove_records_of_status(partition_list_node* list, uint32_t status, uint32_t* order) {
    partition_list_node* head = list;
    for (partition_list_node* n = list; n;) {
        // next is saved before n may be freed. prev and next links are both mended, and head moves
        // when the first node goes.
        partition_list_node* next = n->next;
        if (n->part->status == status) {
            // Left untouched when nothing matches, so callers preset it.
            if (order) *order = n->part->order;
            if (n->prev) n->prev->next = next;
            if (next) next->prev = n->prev;
            if (head == n) head = next;
            free(n->part);
            free(n);
        }
        n = next;
    }
    return head;
}

}  // namespace

extern "C" {

partition_list_node* remove_deleted_records(partition_list_node* list) {
    return remove_records_of_status(list, STATUS_DELETED, NULL);
}

void set_single_bootable(partition_list_node* list, const partition_record* part) {
    // Nothing changes unless part itself is bootable. Other records are found by pointer, not by
    // equal content.
    if (part == NULL || part->status != STATUS_PRIM_BOOT) return;
    for (partition_list_node* n = list; n; n = n->next)
        if (n->part != part && n->part->status == STATUS_PRIM_BOOT) n->part->status = STATUS_PRIM;
}

int list_get_record(partition_list_node* list, partition_record** out, unsigned int n) {
    if (list == NULL || out == NULL || n == 0) return -1;
    // n counts from 1. Example: n = 2 returns the second node's record; a list of one gives -2.
    for (partition_list_node* at = list; at; at = at->next)
        if (--n == 0) {
            *out = at->part;
            return 0;
        }
    return -2;
}

int step_partition_status(const disk_record* disk, partition_record* part, int direction) {
    if (disk == NULL || part == NULL || (direction != 0 && direction != 1)) return -1;
    const partition_scheme* scheme = disk->scheme;
    // A record of another scheme, or a disk without a scheme, is left as it is and still returns
    // 0.
    if (scheme == NULL || (part->scheme != NULL && part->scheme != scheme)) return 0;
    void (*step)(const disk_record*, partition_record*) = direction == 0 ? scheme->next_status : scheme->previous_status;
    // A scheme without the matching callback changes nothing.
    if (step) step(disk, part);
    return 0;
}

int list_settable_types(const partition_record* part, settable_type* out) {
    if (part == NULL || out == NULL || part->scheme == NULL || part->scheme->set_type == NULL ||
        part->scheme->type_name == NULL)
        return 0;
    partition_record copy;
    partition_record_copy(&copy, part);
    int count = 0;
    // Every type 0..255 is tried on a copy, so part is never changed. A type is listed when
    // set_type accepts it and it has a name.
    for (uint32_t type = 0; type < 256; ++type) {
        if (part->scheme->set_type(&copy, type) != 0) continue;
        const char* name = part->scheme->type_name(&copy);
        if (name == NULL) continue;
        out[count].type = type;
        out[count].name = name;
        ++count;
    }
    return count;
}

int set_type_from_list(partition_record* part, int index, const settable_type* types) {
    if (part == NULL || types == NULL || index <= 0 || part->scheme == NULL || part->scheme->set_type == NULL)
        return -1;
    // types[index] is read as given; index must lie within the count list_settable_types returned.
    return part->scheme->set_type(part, types[index].type);
}

int test_list_structure(const disk_record* disk, const partition_list_node* list) {
    if (disk == NULL || disk->scheme == NULL || disk->scheme->test_structure == NULL) return -1;
    // -1 when the disk or its scheme has no test_structure; otherwise its result.
    return disk->scheme->test_structure(list);
}

namespace {

// The first unit boundary at or below offset.
uint64_t round_down(uint64_t offset, uint64_t unit) { return offset / unit * unit; }

// The last byte of the unit holding offset; offset itself when that byte
// would be past 64 bits.
uint64_t unit_end(uint64_t offset, uint64_t unit) {
    const uint64_t start = round_down(offset, unit);
    // Example: offset 10000 with unit 4096 gives start 8192 and end 12287.
    return start > UINT64_MAX - (unit - 1) ? offset : start + (unit - 1);
}

}  // namespace

partition_list_node* add_ext_part_i386(const disk_record* disk, partition_list_node* list, int max_ext, int align,
                                       int verbose) {
    if (disk == NULL) return list;
    uint32_t order = PARTITION_NO_ORDER;
    // Every extended record goes. The order of the last one removed passes to the new one, or
    // PARTITION_NO_ORDER when there was none.
    list = remove_records_of_status(list, STATUS_EXT, &order);
    partition_list_node* first = NULL;
    partition_list_node* last = NULL;
    uint32_t others = 0;
    for (partition_list_node* n = list; n; n = n->next) {
        if (n->part->status == STATUS_LOG) {
            // others counts the non-deleted, non-logical records, plus one for the whole run of
            // logicals. A count of 4 means no more primary slots are free.
            if (first == NULL) ++others;
            if (first == NULL) first = n;
            last = n;
        } else if (n->part->status != STATUS_DELETED) {
            ++others;
        }
    }
    if (first == NULL) return list;

    const uint64_t ss = disk->sector_size ? disk->sector_size : 512;
    const uint64_t track = (disk->sectors_per_track ? disk->sectors_per_track : 1) * ss;
    const uint64_t cylinder = (disk->head_count ? disk->head_count : 1) * track;
    const partition_record* before = NULL;
    for (partition_list_node* n = first->prev; n && before == NULL; n = n->prev)
        if (n->part->status != STATUS_DELETED) before = n->part;
    const partition_record* after = NULL;
    for (partition_list_node* n = last->next; n && after == NULL; n = n->next)
        if (n->part->status != STATUS_DELETED) after = n->part;
    const uint64_t log_first = first->part->part_offset;
    uint64_t log_end = last->part->part_offset + last->part->part_size - 1;
    // A last logical of size 0, or one whose end wraps, ends at its own offset.
    if (last->part->part_size == 0 || log_end < last->part->part_offset) log_end = last->part->part_offset;
    // The disk's last byte, or 0 for an empty disk.
    const uint64_t disk_end = disk->usable_size ? disk->usable_size - 1 : 0;

    uint64_t start;
    uint64_t end;
    if (max_ext != 0 || others == 4) {
        if (verbose > 1) clog_print(2, "add_ext_part_i386: max\n");
        // Max mode runs from the end of the previous non-deleted record, or from one track or one
        // sector into the disk, to just before the next record or the disk's end.
        if (before != NULL)
            start = before->part_offset + before->part_size;
        else
            start = align > 0 ? track : ss;
        end = after != NULL && after->part_offset > 0 ? after->part_offset - 1 : disk_end;
    } else {
        if (verbose > 1) clog_print(2, "add_ext_part_i386: min\n");
        // Min mode starts a sector before the first logical, rounded down to a track. Example:
        // log_first 1048576, ss 512, track 32256 gives 1032192.
        start = round_down(log_first >= ss ? log_first - ss : 0, track);
        if (before != NULL && start < before->part_offset + before->part_size)   // never into the one before
            start = before->part_offset + before->part_size;
        end = log_end;
        const uint64_t cyl_end = unit_end(log_end, cylinder);
        // The end grows to the cylinder's end only when that stays before the next record and
        // inside the disk.
        if ((after == NULL || cyl_end < after->part_offset) && cyl_end <= disk_end) end = cyl_end;
    }
    // The extended partition must hold its logicals whole.
    start = std::min(start, log_first >= ss ? log_first - ss : log_first);
    end = std::max(end, log_end);

    partition_record* ext = partition_record_new(&partition_i386);
    ext->part_offset = start;
    // Sizes are inclusive: end - start + 1.
    ext->part_size = end - start + 1;
    ext->status = STATUS_EXT;
    ext->order = order;
    // An end cylinder below 1024 gives type 0x05; anything else gives 0x0F.
    ext->part_type_mbr = offset_to_cylinder(disk, end) < 1024 ? 0x05 : 0x0F;
    ext->upart_type = UP_EXTENDED;
    int duplicate = 0;
    list = partition_list_insert(list, ext, 1, &duplicate);
    return list;
}

partition_list_node* table_from_search(const disk_record* disk, partition_list_node* list) {
    // Records still marked deleted are freed. The rest move, in order, into a new list, and the
    // old list's nodes go to partition_list_free_nodes.
    list = remove_deleted_records(list);
    partition_list_node* table = NULL;
    for (partition_list_node* n = list; n; n = n->next) {
        int duplicate = 0;
        table = partition_list_insert(table, n->part, 1, &duplicate);
    }
    partition_list_free_nodes(list);
    if (disk == NULL) return table;
    // First a maximal extended partition. When one exists and does not start at 0, a second pass
    // replaces it with a minimal one. Only the first extended record is checked.
    table = add_ext_part_i386(disk, table, 1, 2, 0);
    for (partition_list_node* n = table; n; n = n->next)
        if (n->part->status == STATUS_EXT) {
            if (n->part->part_offset != 0) table = add_ext_part_i386(disk, table, 0, 2, 0);
            break;
        }
    // Numbering is left to the scheme, when it offers a callback.
    if (disk->scheme && disk->scheme->number_partitions) table = disk->scheme->number_partitions(disk, table);
    return table;
}

int align_search_result(const disk_record* disk, partition_list_node* list, int* mode) {
    if (disk == NULL || list == NULL) return -1;
    const uint64_t ss = disk->sector_size ? disk->sector_size : 512;
    const bool mbr = disk->scheme == &partition_i386;
    uint64_t unit = ss;
    int chosen = 0;
    if (mbr) {
        // On MBR the unit is a MiB when every partition's offset and size are MiB multiples, a
        // sector when only some are, and a cylinder when none are. Other schemes use sectors, mode
        // 0.
        size_t aligned = 0;
        size_t count = 0;
        for (const partition_list_node* n = list; n; n = n->next, ++count) {
            const partition_record* p = n->part;
            if (p->part_offset % kMiB == 0 && p->part_size % kMiB == 0) ++aligned;
        }
        if (aligned == count) {
            unit = kMiB;
            chosen = 1;
        } else if (aligned != 0) {
            unit = ss;
            chosen = 0;
        } else {
            unit = (disk->head_count ? disk->head_count : 1) * (disk->sectors_per_track ? disk->sectors_per_track : 1) * ss;
            chosen = 2;
        }
    }
    if (mode) *mode = chosen;
    for (partition_list_node* n = list; n; n = n->next) {
        partition_record* p = n->part;
        // Zero-size records and records whose end would wrap are left as they are.
        if (p->part_size == 0 || p->part_offset > UINT64_MAX - (p->part_size - 1)) continue;
        const uint64_t last = p->part_offset + p->part_size - 1;
        // Example in cylinder mode, cylinder 8225280: offset 32256, size 8000000, last 8032255
        // gives end 8225279 and a new size of 8193024.
        uint64_t end = unit_end(last, unit);
        // Only partitions that ended inside the disk are capped at its last byte. Ones already
        // past it keep their unit end.
        if (disk->usable_size != 0 && last < disk->usable_size && end >= disk->usable_size)
            end = disk->usable_size - 1;   // never past the disk
        p->part_size = end - p->part_offset + 1;
    }
    if (disk->scheme && disk->scheme->init_structure) disk->scheme->init_structure(disk, list, 0);
    // The heads count comes from get_geometry_from_list_part on MBR; other schemes give 0.
    return mbr ? static_cast<int>(get_geometry_from_list_part(disk, list, 0)) : 0;
}

}  // extern "C"
