// GPT read side, file-system check and structure operations. The header and the
// array are outside input: every size and count is bounded before it sizes a
// buffer or a loop, and every LBA × sector-size product is overflow-checked.
#include "libkrcore/disk_part/gpt.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/probe_budget.h"

namespace {

// Largest sector size we read a header with; anything larger is not a disk we know.
const uint32_t kMaxSectorSize = 65536;

// a × b when it fits in 64 bits.
bool mul_u64(uint64_t a, uint64_t b, uint64_t* out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    *out = a * b;
    return true;
}

bool guid_is_zero(const unsigned char* g) {
    for (int i = 0; i < 16; i++)
        if (g[i] != 0) return false;
    return true;
}

void log_header(const disk_record* disk, const unsigned char* h) {
    const uint64_t ss = disk->sector_size;
    const uint64_t expected_alt = disk->usable_size > 0 ? (disk->usable_size - 1) / ss : 0;
    clog_print(8, "hdr_size=%" PRIu64 "\n", static_cast<uint64_t>(fsd_le32(h + GPT_H_SIZE)));
    clog_print(8, "hdr_lba_self=%" PRIu64 "\n", fsd_le64(h + GPT_H_MY_LBA));
    clog_print(8, "hdr_lba_alt=%" PRIu64 " (expected %" PRIu64 ")\n", fsd_le64(h + GPT_H_ALTERNATE_LBA),
               expected_alt);
    clog_print(8, "hdr_lba_start=%" PRIu64 "\n", fsd_le64(h + GPT_H_FIRST_USABLE));
    clog_print(8, "hdr_lba_end=%" PRIu64 "\n", fsd_le64(h + GPT_H_LAST_USABLE));
    clog_print(8, "hdr_lba_table=%" PRIu64 "\n", fsd_le64(h + GPT_H_ENTRIES_LBA));
    clog_print(8, "hdr_entries=%" PRIu64 "\n", static_cast<uint64_t>(fsd_le32(h + GPT_H_ENTRY_COUNT)));
    clog_print(8, "hdr_entsz=%" PRIu64 "\n", static_cast<uint64_t>(fsd_le32(h + GPT_H_ENTRY_SIZE)));
}

// The header checks, in order; on success the array's place and size.
bool header_is_valid(const disk_record* disk, unsigned char* h, uint64_t* array_offset, uint32_t* array_size) {
    const uint32_t ss = disk->sector_size;
    const uint32_t header_size = fsd_le32(h + GPT_H_SIZE);
    if (header_size < GPT_HEADER_MIN_SIZE || header_size > ss) return false;

    // The CRC covers the header with its own CRC field zero.
    const uint32_t stored_crc = fsd_le32(h + GPT_H_CRC);
    unsigned char saved[4];
    std::memcpy(saved, h + GPT_H_CRC, 4);
    std::memset(h + GPT_H_CRC, 0, 4);
    const uint32_t crc = gpt_crc32(h, header_size);
    std::memcpy(h + GPT_H_CRC, saved, 4);
    if (crc != stored_crc) return false;

    // A header elsewhere (say a copy of the backup) does not describe this place.
    const uint64_t self_lba = fsd_le64(h + GPT_H_MY_LBA);
    if (self_lba != 1) return false;
    const uint64_t first_usable = fsd_le64(h + GPT_H_FIRST_USABLE);
    if (first_usable >= fsd_le64(h + GPT_H_LAST_USABLE)) return false;

    const uint32_t count = fsd_le32(h + GPT_H_ENTRY_COUNT);
    const uint32_t entry_size = fsd_le32(h + GPT_H_ENTRY_SIZE);
    if (count < 1 || count > GPT_MAX_ENTRY_COUNT) return false;
    if (entry_size < GPT_ENTRY_MIN_SIZE || entry_size > GPT_MAX_ENTRY_SIZE || entry_size % 8 != 0) return false;
    // Both bounded by 4096, so the product fits in 32 bits (at most 16 MiB).
    const uint32_t size = count * entry_size;
    if (size < GPT_MIN_ARRAY_SIZE) return false;

    // The array lies after the header and before the first usable sector.
    uint64_t header_offset, offset, first_usable_offset;
    if (!mul_u64(self_lba, ss, &header_offset)) return false;
    if (!mul_u64(fsd_le64(h + GPT_H_ENTRIES_LBA), ss, &offset)) return false;
    if (header_offset + header_size - 1 >= offset) return false;
    // A first usable LBA too large to multiply lies past any array offset.
    if (mul_u64(first_usable, ss, &first_usable_offset) && first_usable_offset <= offset) return false;

    // An array past the end of the device cannot be read whole; don't allocate for it.
    if (disk->device_size != 0 && (size > disk->device_size || offset > disk->device_size - size)) return false;
    *array_offset = offset;
    *array_size = size;
    return true;
}

// One entry to a new record, or null when the entry is unused or its range is
// empty, reversed or beyond 64-bit byte arithmetic.
partition_record* record_from_entry(const disk_record* disk, const unsigned char* e, uint32_t index) {
    if (guid_is_zero(e + GPT_E_TYPE_GUID)) return nullptr;
    const uint64_t first = fsd_le64(e + GPT_E_FIRST_LBA);
    const uint64_t last = fsd_le64(e + GPT_E_LAST_LBA);
    // first < last, so last - first + 1 wraps only for the whole 64-bit range.
    if (first >= last || last - first == UINT64_MAX) return nullptr;
    uint64_t offset, size;
    if (!mul_u64(first, disk->sector_size, &offset) || !mul_u64(last - first + 1, disk->sector_size, &size))
        return nullptr;
    if (size > UINT64_MAX - offset) return nullptr;

    partition_record* part = partition_record_new(&partition_gpt);
    part->part_offset = offset;
    part->part_size = size;
    guid_copy(part->part_type_guid, e + GPT_E_TYPE_GUID);
    guid_copy(part->part_guid, e + GPT_E_PART_GUID);
    gpt_name_to_text(e + GPT_E_NAME, part->name_text, sizeof part->name_text);
    part->status = STATUS_PRIM;
    part->order = index + 1;
    return part;
}

// True when the two byte ranges share a byte; written without a + size.
bool overlaps(const partition_record* a, const partition_record* b) {
    if (b->part_offset < a->part_offset) std::swap(a, b);
    if (a->part_size == 0) return b->part_offset == a->part_offset;
    return b->part_offset - a->part_offset <= a->part_size - 1;
}

}  // namespace

extern "C" {

partition_list_node* read_table_gpt(disk_record* disk, int verbose, int save_header) {
    const uint32_t ss = disk->sector_size;
    if (ss < GPT_HEADER_MIN_SIZE || ss > kMaxSectorSize) return nullptr;
    auto* header = static_cast<unsigned char*>(checked_malloc(ss));
    if (disk->pread(disk, header, ss, ss) != static_cast<int>(ss) ||
        std::memcmp(header + GPT_H_SIGNATURE, "EFI PART", 8) != 0) {
        std::free(header);
        return nullptr;
    }
    if (verbose > 0) log_header(disk, header);

    uint64_t array_offset = 0;
    uint32_t array_size = 0;
    if (!header_is_valid(disk, header, &array_offset, &array_size)) {
        std::free(header);
        return nullptr;
    }
    auto* array = static_cast<unsigned char*>(checked_malloc(array_size));
    if (disk->pread(disk, array, array_size, array_offset) != static_cast<int>(array_size) ||
        gpt_crc32(array, array_size) != fsd_le32(header + GPT_H_ENTRIES_CRC)) {
        std::free(array);
        std::free(header);
        return nullptr;
    }

    const uint32_t count = fsd_le32(header + GPT_H_ENTRY_COUNT);
    const uint32_t entry_size = fsd_le32(header + GPT_H_ENTRY_SIZE);
    partition_list_node* list = nullptr;
    probe_budget budget;
    disk_record* probes = probe_budget_start(&budget, disk, PROBE_BUDGET_TABLE_BYTES);
    for (uint32_t i = 0; i < count; i++) {
        partition_record* part = record_from_entry(disk, array + static_cast<size_t>(i) * entry_size, i);
        if (!part) continue;
        part->scheme->check_partition(probes, verbose, part, save_header);
        int duplicate = 0;
        list = partition_list_insert(list, part, 0, &duplicate);
        if (duplicate) std::free(part);
    }
    std::free(array);
    std::free(header);
    return list;
}

int check_part_gpt(disk_record* disk, int verbose, partition_record* part, int save_header) {
    (void)save_header;
    const int old_mask = clog_set_level_mask(0);
    int ret = -1;
    if (gpt_type_is_probed(part->part_type_guid)) {
        ret = check_FAT(disk, part, verbose);
        if (ret != 0) ret = check_exFAT(disk, part);
        if (ret != 0) ret = check_NTFS(disk, part, verbose, 0);
        if (ret != 0) ret = check_linux_fs(disk, part, verbose);
    }
    clog_set_level_mask(old_mask);
    if (ret != 0) clog_print(128, "check_part_gpt failed for partition\n");
    return ret;
}

partition_list_node* init_part_order_gpt(const disk_record* disk, partition_list_node* list) {
    (void)disk;
    uint32_t order = 1;
    for (partition_list_node* n = list; n; n = n->next)
        if (n->part->part_size != 0 && !guid_is_zero(n->part->part_type_guid)) n->part->order = order++;
    return list;
}

void toggle_status_gpt(const disk_record* disk, partition_record* part) {
    (void)disk;
    part->status = part->status == STATUS_DELETED ? STATUS_PRIM : STATUS_DELETED;
}

int test_structure_gpt(const partition_list_node* list) {
    // The copy shares the records; only its nodes are freed.
    partition_list_node* used = partition_list_copy_non_deleted(const_cast<partition_list_node*>(list));
    const int bad = partition_list_overlap(used);
    partition_list_free_nodes(used);
    return bad ? 1 : 0;
}

void init_structure_gpt(const disk_record* disk, partition_list_node* list, int verbose) {
    (void)disk;
    (void)verbose;
    for (partition_list_node* a = list; a; a = a->next)
        for (partition_list_node* b = a->next; b; b = b->next)
            if (overlaps(a->part, b->part)) a->to_be_removed = b->to_be_removed = 1;

    partition_list_node* kept = nullptr;
    for (partition_list_node* n = list; n; n = n->next) {
        if (n->to_be_removed) {
            n->to_be_removed = 0;
            continue;
        }
        n->part->status = STATUS_PRIM;
        int duplicate = 0;
        kept = partition_list_insert(kept, n->part, 1, &duplicate);
    }
    if (test_structure_gpt(kept) != 0)
        for (partition_list_node* n = kept; n; n = n->next) n->part->status = STATUS_DELETED;
    partition_list_free_nodes(kept);
}

const char* type_name_gpt(const partition_record* part) { return gpt_type_name_of(part->part_type_guid); }

int is_known_type_gpt(const partition_record* part) { return guid_is_zero(part->part_type_guid) ? 0 : 1; }

const partition_scheme partition_gpt = {
    "EFI GPT",
    "partition_gpt",
    "                P=Primary  D=Deleted",
    read_table_gpt,
    write_table_gpt,
    init_part_order_gpt,
    nullptr,
    check_part_gpt,
    nullptr,
    toggle_status_gpt,
    toggle_status_gpt,
    test_structure_gpt,
    nullptr,
    nullptr,
    init_structure_gpt,
    nullptr,
    type_name_gpt,
    is_known_type_gpt,
};

}  // extern "C"
