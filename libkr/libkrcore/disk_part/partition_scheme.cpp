#include "libkrcore/disk_part/partition_scheme.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

const uint32_t kBootSectorBytes = 512;
// A sector size taken from a table hint sizes a later read; anything outside
// what devices really use is ignored.
const uint32_t kMaxHintSectorSize = 65536;
const size_t kListLineSize = 200;

// Byte offsets of the volume serial numbers in the boot sectors.
enum {
    SERIAL_NTFS = 72,   // low half of the 64-bit NTFS serial
    SERIAL_FAT32 = 67,
    SERIAL_FAT16 = 39,
    SERIAL_EXFAT = 100,
};

bool text_contains(const char* text, size_t capacity, const char* needle) {
    size_t len = strnlen(text, capacity);
    size_t nlen = std::strlen(needle);
    if (nlen > len) return false;
    for (size_t i = 0; i + nlen <= len; ++i)
        if (std::memcmp(text + i, needle, nlen) == 0) return true;
    return false;
}

char status_letter(uint32_t status) {
    switch (status) {
        case STATUS_DELETED: return 'D';
        case STATUS_PRIM: return 'P';
        case STATUS_PRIM_BOOT: return '*';
        case STATUS_LOG: return 'L';
        case STATUS_EXT: return 'E';
        case STATUS_EXT_IN_EXT: return 'X';
        default: return ' ';
    }
}

// Appends to a fixed line buffer; a line that would not fit is cut.
void line_append(char* line, size_t* used, const char* format, ...) __attribute__((format(printf, 3, 4)));
void line_append(char* line, size_t* used, const char* format, ...) {
    if (*used >= kListLineSize - 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + *used, kListLineSize - *used, format, args);
    va_end(args);
    if (n < 0) return;
    *used += static_cast<size_t>(n);
    if (*used > kListLineSize - 1) *used = kListLineSize - 1;
}

// Tries the schemes in order (table-less first) and sets the disk's scheme
// to the first that gives a list, or back to what it was when none does.
// Hands back that list: detecting a scheme reads (and probes) its whole
// table, so the read that follows takes it rather than reading it again.
partition_list_node* detect_scheme_and_read(disk_record* disk) {
    if (!disk) return nullptr;
    const partition_scheme* previous = disk->scheme;
    int old_mask = clog_set_level_mask(0);
    partition_list_node* list = nullptr;

    disk->scheme = &partition_none;
    list = partition_none.read_table(disk, 0, 0);
    // The table-less reading always gives one record; it counts only when a
    // file system fills the device.
    if (list && (!list->part || list->part->upart_type == UP_UNK)) {
        partition_list_free(list);
        list = nullptr;
    }
    if (!list) {
        disk->scheme = &partition_gpt;
        if (partition_gpt.read_table) list = partition_gpt.read_table(disk, 0, 0);
    }
    if (!list) {
        disk->scheme = &partition_i386;
        if (partition_i386.read_table) list = partition_i386.read_table(disk, 0, 0);
    }
    if (!list) disk->scheme = previous;

    clog_set_level_mask(old_mask);
    clog_print(8, "Partition table type (auto): %s\n", disk->scheme ? disk->scheme->display_name : "");
    return list;
}

// The table of the detected scheme: the detection's own list, or, when no
// scheme gave one, what the disk's scheme reads.
partition_list_node* read_detected_table(disk_record* disk, partition_list_node* detected) {
    if (detected) return detected;
    if (!disk->scheme || !disk->scheme->read_table) return nullptr;
    return disk->scheme->read_table(disk, 0, 0);
}

}  // namespace

extern "C" {

void detect_partition_scheme(disk_record* disk) { partition_list_free(detect_scheme_and_read(disk)); }

partition_list_node* read_partition_table(disk_record* disk) {
    if (!disk) return nullptr;
    return read_detected_table(disk, detect_scheme_and_read(disk));
}

partition_list_node* read_partition_table_auto(disk_record* disk) {
    if (!disk) return nullptr;
    partition_list_node* list = detect_scheme_and_read(disk);
    choose_display_unit(disk);
    return read_detected_table(disk, list);
}

disk_record* update_geometry_from_table(disk_record* disk, const unsigned char* sector, int verbose) {
    if (!disk || !disk->scheme || !disk->scheme->geometry_from_table) return disk;
    disk_geometry geometry = {};
    disk->scheme->geometry_from_table(sector, verbose, &geometry);
    disk->geometry_guessed = 1;
    if (geometry.sectors_per_track > 0) {
        disk->head_count = geometry.heads;
        disk->sectors_per_track = geometry.sectors_per_track;
        if (geometry.bytes_per_sector > 0 && geometry.bytes_per_sector % 512 == 0 &&
            geometry.bytes_per_sector <= kMaxHintSectorSize) {
            disk->geometry_bytes_per_sector = geometry.bytes_per_sector;
            disk->sector_size = geometry.bytes_per_sector;
        }
    } else {
        disk->head_count = 255;
        disk->sectors_per_track = 63;
    }
    // A table that names sectors but no heads would leave a zero divisor below.
    if (disk->head_count == 0) disk->head_count = 1;
    uint64_t sector_size = disk->sector_size ? disk->sector_size : 512;
    uint64_t n = disk->usable_size / sector_size;
    uint64_t track = static_cast<uint64_t>(disk->head_count) * disk->sectors_per_track;
    disk->cylinder_count = static_cast<uint32_t>((track + n - 1) / disk->sectors_per_track / disk->head_count);
    return disk;
}

void refresh_disk_geometry(disk_record* disk, int use_first_head) {
    if (!disk || !disk->pread || disk->sector_size == 0 || disk->sector_size > kMaxHintSectorSize) return;
    if (disk->geometry_guessed) {
        auto* sector = static_cast<unsigned char*>(checked_malloc(disk->sector_size));
        if (disk->pread(disk, sector, disk->sector_size, 0) == static_cast<int>(disk->sector_size))
            update_geometry_from_table(disk, sector, 1);
        std::free(sector);
    }
    if (disk->cylinder_count == 0xFFFFFFFFu) return;
    chs_position past_end;
    past_end.cylinder = disk->cylinder_count;
    if (use_first_head) {
        past_end.head = 0;
        past_end.sector = 1;
    } else {
        past_end.head = disk->head_count ? disk->head_count - 1 : 0;
        past_end.sector = disk->sectors_per_track ? disk->sectors_per_track : 1;
    }
    uint64_t offset = chs_to_offset(disk, &past_end);
    auto* sector = static_cast<unsigned char*>(checked_malloc(disk->sector_size));
    if (disk->pread(disk, sector, disk->sector_size, offset) == static_cast<int>(disk->sector_size)) {
        disk->cylinder_count++;
        uint64_t size = static_cast<uint64_t>(disk->cylinder_count) * disk->head_count * disk->sectors_per_track *
                        disk->sector_size;
        if (size > disk->usable_size) disk->usable_size = size;
    }
    std::free(sector);
}

void refresh_disk_list_geometry(disk_list_node* list, int use_first_head) {
    for (disk_list_node* n = list; n; n = n->next) refresh_disk_geometry(n->disk, use_first_head);
}

disk_list_node* enumerate_disks_rw(disk_list_node* list) {
    if (list) {
        std::printf("Need a NULL pointer as input");
        return list;
    }
    // The device layer opens every device read-only whatever the mode asks.
    const int mode = DISK_MODE_RW | DISK_MODE_READAHEAD_8K;
    list = scan_devices_win32(nullptr, 0, &partition_i386, mode);
    for (disk_list_node* n = list; n; n = n->next) n->disk = disk_cache_new(n->disk, mode);
    refresh_disk_list_geometry(list, 0);
    return list;
}

disk_list_node* enumerate_disks_ro(disk_list_node* list) {
    // Records already listed are cached already; only the ones the scan adds
    // are refreshed and put behind a cache.
    disk_list_node* tail = list;
    while (tail && tail->next) tail = tail->next;
    list = scan_devices_win32(list, 0, &partition_none, DISK_MODE_READAHEAD_32K);
    disk_list_node* added = tail ? tail->next : list;
    for (disk_list_node* n = added; n; n = n->next) refresh_disk_geometry(n->disk, 0);
    for (disk_list_node* n = added; n; n = n->next) n->disk = disk_cache_new(n->disk, DISK_MODE_READAHEAD_32K);
    return list;
}

int print_disk_list(disk_list_node* list, int selected) {
    int number = 1;
    for (disk_list_node* n = list; n; n = n->next, ++number) {
        const char* text = (n->disk && n->disk->describe_short) ? n->disk->describe_short(n->disk) : "";
        std::printf(number == selected ? ">%s\n" : " %s\n", text ? text : "");
    }
    return 0;
}

int print_partition_list(disk_record* disk, const partition_list_node* list, int selected) {
    std::printf("\n%s", "     Partition\t\t\tStart        End    Size in sectors\n");
    if (!disk) return -1;
    const uint64_t sector_size = disk->sector_size ? disk->sector_size : 512;
    int number = 1;
    for (const partition_list_node* n = list; n; n = n->next, ++number) {
        const partition_record* p = n->part;
        if (!p->scheme) return -1;
        char line[kListLineSize];
        size_t used = 0;
        line[0] = '\0';
        line_append(line, &used, "%c", number == selected ? '>' : ' ');
        if (p->status == STATUS_EXT_IN_EXT || p->order == PARTITION_NO_ORDER)
            line_append(line, &used, "   ");
        else
            line_append(line, &used, "%2u ", p->order);
        line_append(line, &used, "%c", status_letter(p->status));
        const char* type_name = p->scheme->type_name ? p->scheme->type_name(p) : nullptr;
        if (type_name)
            line_append(line, &used, " %-20s ", type_name);
        else if (p->scheme->get_type)
            line_append(line, &used, " Sys=%02X               ", p->scheme->get_type(p));
        else
            line_append(line, &used, " Unknown              ");
        // The last byte of an empty record is its first.
        uint64_t last = p->part_size ? p->part_offset + (p->part_size - 1) : p->part_offset;
        if (disk->display_unit == 1) {
            line_append(line, &used, " %10llu %10llu ", static_cast<unsigned long long>(p->part_offset / sector_size),
                        static_cast<unsigned long long>(last / sector_size));
        } else {
            chs_position start;
            chs_position end;
            offset_to_chs(disk, p->part_offset, &start);
            offset_to_chs(disk, last, &end);
            line_append(line, &used, "%5u %3u %2u %5u %3u %2u ", start.cylinder, start.head, start.sector,
                        end.cylinder, end.head, end.sector);
        }
        line_append(line, &used, "%10llu", static_cast<unsigned long long>(p->part_size / sector_size));
        // Names from disk are shown as text only.
        if (p->name_text[0])
            line_append(line, &used, " [%.*s]", static_cast<int>(strnlen(p->name_text, sizeof p->name_text)),
                        p->name_text);
        if (p->fs_label[0])
            line_append(line, &used, " [%.*s]", static_cast<int>(strnlen(p->fs_label, sizeof p->fs_label)),
                        p->fs_label);
        std::puts(line);
    }
    return 0;
}

unsigned char* read_boot_sector(disk_record* disk, const partition_record* part) {
    if (!disk || !part || !disk->pread) return nullptr;
    // Zeroed, so a short read never hands back stale heap bytes.
    auto* buffer = static_cast<unsigned char*>(std::calloc(1, kBootSectorBytes));
    if (!buffer) return nullptr;
    disk->pread(disk, buffer, kBootSectorBytes, part->part_offset);
    return buffer;
}

uint32_t compare_part_serial(disk_record* disk, const partition_record* part) {
    if (!part) {
        std::printf("From compare_part_serial: invalid pointer.");
        return 0;
    }
    if (!disk || !disk->pread) return 0;
    size_t at;
    if (text_contains(part->info_text, sizeof part->info_text, "NTFS"))
        at = SERIAL_NTFS;
    else if (text_contains(part->info_text, sizeof part->info_text, "FAT32"))
        at = SERIAL_FAT32;
    else if (text_contains(part->info_text, sizeof part->info_text, "FAT16"))
        at = SERIAL_FAT16;
    else if (text_contains(part->info_text, sizeof part->info_text, "exFAT"))
        at = SERIAL_EXFAT;
    else
        return 0;
    unsigned char sector[kBootSectorBytes] = {};
    // A sector that cannot be read has no serial to compare.
    if (disk->pread(disk, sector, kBootSectorBytes, part->part_offset) != static_cast<int>(kBootSectorBytes))
        return 0;
    return fsd_le32(sector + at);
}

}  // extern "C"
