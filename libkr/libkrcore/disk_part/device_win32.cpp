// Opening devices as disk_records, the device queries and the device list.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libkrcore/common/core_log.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/text_util.h"
#include "platform/disk_map.h"

namespace {

// A device reports at most this many bytes per sector (16 MiB).
constexpr uint32_t kMaxSectorSize = 0x1000000;
// Identity texts are cut here, as the fixed query buffer of a device would.
constexpr size_t kMaxIdentityText = 10239;

// Why the last file_test_availability_win32 of this thread gave no record.
thread_local std::string t_open_failure;

// Copies text with its terminator into a checked_malloc block. free_texts releases such copies
// held by a record.
char* dup_text(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(checked_malloc(n + 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Only spaces are removed; tabs and other blanks stay.
void remove_trailing_blanks(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// Absent and empty texts both give nullptr. Otherwise the result points into the optional and is
// valid while it lives.
const std::string* nonempty(const std::optional<std::string>& text) {
    return text && !text->empty() ? &*text : nullptr;
}

void free_texts(disk_record* disk) {
    std::free(disk->device_path);
    std::free(disk->model_text);
    std::free(disk->serial_text);
    std::free(disk->firmware_text);
    // Cleared after freeing, so a second call frees nothing twice.
    disk->device_path = disk->model_text = disk->serial_text = disk->firmware_text = nullptr;
}

bool accepted_sector_size(uint32_t ss) { return ss >= 1 && ss <= kMaxSectorSize; }

// Numbered disk paths, "\\.\PhysicalDrive0" onward; 32 bytes hold any unsigned number.
std::string physical_drive_path(unsigned n) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%u", n);
    return path;
}

// Six characters and a terminator, "\\.\C:" for 'C'.
std::string volume_path(char letter) {
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    return path;
}

void warn_skipped(const std::string& path, const std::string& source) {
    // The reason is whatever the last failed file_test_availability_win32 on this thread stored,
    // so this must follow that call directly.
    log_warning("Disk map entry " + path + " (" + source + ") skipped: " + t_open_failure);
}

}  // namespace

extern "C" {

// Clears the write flag, the sizes, the bounce buffers and the identity texts, and sets
// display_unit to 2. Null bounce pointers make grow_bounce start at 64 KiB on the first transfer
// that needs one.
void disk_record_init(disk_record* disk) {
    disk->was_written = 0;
    disk->geometry_guessed = 0;
    disk->usable_size = 0;
    disk->reserved[0] = disk->reserved[1] = disk->reserved[2] = 0;
    disk->base_offset = 0;
    disk->read_bounce = nullptr;
    disk->write_bounce = nullptr;
    disk->read_bounce_size = 0;
    disk->write_bounce_size = 0;
    disk->model_text = nullptr;
    disk->serial_text = nullptr;
    disk->firmware_text = nullptr;
    disk->description_text[0] = '\0';
    disk->display_unit = 2;
}

// Null is ignored. The record's own close_and_free runs first, then its texts and the record
// itself are freed, after which the pointer is invalid.
void disk_record_release(disk_record* disk) {
    if (!disk) return;
    if (disk->close_and_free) disk->close_and_free(disk);
    free_texts(disk);
    std::free(disk);
}

// Opens path and builds a record whose reads go through the aligned path, or returns nullptr with
// the reason left in t_open_failure. Write access is requested only when mode has DISK_MODE_RW. A
// record opened that way gets the aligned writer; any other gets the refusing one.
disk_record* file_test_availability_win32(const char* path, int verbose, const partition_scheme* scheme, int mode) {
    kr_device* handle = nullptr;
    int access = WIN32_ACCESS_READ;
    if (mode & DISK_MODE_RW) {
        // The platform refuses every write open; there is no read-only retry.
        handle = krplat::device_open(path, true);
        if (!handle && verbose > 1) clog_print(128, "file_test_availability_win32 RW failed %s\n", path);
        access = WIN32_ACCESS_READ_WRITE;
    } else {
        mode &= ~DISK_MODE_RW;
        handle = krplat::device_open(path, false);
        if (!handle && verbose > 1) clog_print(128, "file_test_availability_win32 RO %s error\n", path);
    }
    if (!handle) {
        t_open_failure = "cannot be opened: " + krplat::error_text(krplat::last_error());
        return nullptr;
    }
    // From here the handle belongs to the record's state, so the failure path below releases the
    // record instead of closing the handle directly.
    auto* disk = static_cast<disk_record*>(checked_malloc(sizeof(disk_record)));
    disk_record_init(disk);
    disk->scheme = scheme;
    disk->device_path = dup_text(path);
    auto* state = static_cast<win32_device_state*>(checked_malloc(sizeof(win32_device_state)));
    state->handle = handle;
    state->access = access;
    disk->private_data = state;
    disk->describe = file_win32_describe;
    disk->describe_short = file_win32_describe_short;
    disk->read_view = file_win32_read_view;
    disk->pread = file_win32_pread_aligned;
    disk->pwrite = access == WIN32_ACCESS_READ_WRITE ? file_win32_pwrite_aligned : file_win32_nopwrite;
    disk->flush = file_win32_flush;
    disk->close_and_free = file_win32_close_and_free;
    disk->open_mode = mode;

    // The order matters. Geometry may fall back to 1 head and 1 sector per track, and the size
    // comes next. disk_fix_size then derives cylinders from size, heads, sectors and sector size,
    // so it must run after all of them.
    disk->sector_size = disk_get_sector_size_win32(handle);
    disk_get_geometry_win32(disk, handle, path, verbose);
    disk->device_size = disk_get_size_win32(handle, path, verbose);
    disk_get_model_win32(handle, disk, verbose);
    disk_fix_size(disk);
    // Zero means every source in disk_get_size_win32 reported nothing; such a record is dropped.
    if (disk->device_size == 0) {
        clog_print(64, "Warning: can't get size for %s\n", path);
        t_open_failure = "reports no size";
        disk_record_release(disk);   // closes the handle and frees the state
        return nullptr;
    }
    return disk;
}

// Tries the extended geometry query, then the plain one, each accepted only for 1 byte to 16 MiB
// per sector. It then probes by reads and finally assumes 512.
uint32_t disk_get_sector_size_win32(kr_device* handle) {
    krplat::DeviceGeometry g;
    uint64_t size = 0;
    if (krplat::device_query_geometry_ex(handle, &g, &size) && accepted_sector_size(g.bytes_per_sector))
        return g.bytes_per_sector;
    if (krplat::device_query_geometry(handle, &g) && accepted_sector_size(g.bytes_per_sector))
        return g.bytes_per_sector;
    const uint32_t probed = disk_probe_sector_size(handle);
    return probed ? probed : 512;
}

// Tries 512, 1024, 2048 and 4096 bytes in turn and returns the first size read in full, or 0 when
// none is.
uint32_t disk_probe_sector_size(kr_device* handle) {
    unsigned char buffer[4096];
    for (uint32_t size = 512; size <= 4096; size *= 2)
        if (krplat::device_read(handle, buffer, size) == static_cast<int64_t>(size)) return size;
    return 0;
}

void disk_get_geometry_win32(disk_record* disk, kr_device* handle, const char* path, int verbose) {
    // A record that already has sectors_per_track keeps its geometry.
    if (disk->sectors_per_track != 0) return;
    krplat::DeviceGeometry g;
    uint64_t size = 0;
    const char* query = nullptr;
    // A query counts only if it succeeds with nonzero sectors per track; the name of the query
    // used goes into the verbose log.
    if (krplat::device_query_geometry_ex(handle, &g, &size) && g.sectors_per_track != 0)
        query = "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
    else if (krplat::device_query_geometry(handle, &g) && g.sectors_per_track != 0)
        query = "IOCTL_DISK_GET_DRIVE_GEOMETRY";
    // Without a usable geometry the disk counts as one head with one sector per track, so
    // disk_fix_size later makes each sector a cylinder. A 1 GiB disk with 512-byte sectors gets
    // 2097152 cylinders.
    if (!query) {
        disk->cylinder_count = 0;
        disk->head_count = 1;
        disk->sectors_per_track = 1;
        return;
    }
    // The cylinder count is cut to 32 bits.
    disk->cylinder_count = static_cast<uint32_t>(g.cylinders);
    disk->head_count = g.heads;
    disk->sectors_per_track = g.sectors_per_track;
    if (verbose > 1)
        clog_print(16, "%s %s Ok (%lu, %u, %u)\n", query, path, static_cast<unsigned long>(disk->cylinder_count),
                   disk->head_count, disk->sectors_per_track);
}

// Logs and returns 0 on failure, so callers read 0 as no size.
uint64_t filewin32_getfilesize(kr_device* handle, const char* path) {
    uint64_t size = 0;
    if (!krplat::device_file_size(handle, &size)) {
        clog_print(128, "filewin32_getfilesize(%s) GetFileSize err %s\n", path,
                   krplat::error_text(krplat::last_error()).c_str());
        return 0;
    }
    clog_print(16, "filewin32_getfilesize(%s)=%" PRIu64 "\n", path, size);
    return size;
}

uint64_t filewin32_setfilepointer(kr_device* handle, const char* path) {
    uint64_t end = 0;
    if (!krplat::device_seek_end(handle, &end)) {
        clog_print(128, "filewin32_setfilepointer(%s) SetFilePointer err %s\n", path,
                   krplat::error_text(krplat::last_error()).c_str());
        return 0;
    }
    clog_print(16, "filewin32_setfilepointer(%s)=%" PRIu64 "\n", path, end);
    return end;
}

// Five sources are tried in turn and the first nonzero one wins: the length query, the file size,
// the volume total for "\\.\X:" paths, the extended geometry size, and the end position from a
// seek. It returns 0 when the last source also yields 0.
uint64_t disk_get_size_win32(kr_device* handle, const char* path, int verbose) {
    uint64_t size = 0;
    if (krplat::device_query_length(handle, &size) && size != 0) {
        clog_print(8, "disk_get_size_win32 IOCTL_DISK_GET_LENGTH_INFO(%s)=%" PRIu64 "\n", path, size);
        return size;
    }
    size = filewin32_getfilesize(handle, path);
    if (size != 0) return size;
    // The free-space query names a volume by "C:", the path without "\\.\".
    if (std::strlen(path) >= 5) {
        const char* root = path + 4;
        if (std::strlen(root) == 2 && root[1] == ':' && krplat::volume_total_bytes(root[0], &size) && size != 0) {
            if (verbose > 1) clog_print(8, "disk_get_size_win32 GetDiskFreeSpaceEx %s: %" PRIu64 "\n", path, size);
            return size;
        }
    }
    krplat::DeviceGeometry g;
    if (krplat::device_query_geometry_ex(handle, &g, &size) && size != 0) {
        if (verbose > 1)
            clog_print(8, "disk_get_size_win32 IOCTL_DISK_GET_DRIVE_GEOMETRY_EX %s: %" PRIu64 "\n", path, size);
        return size;
    }
    return filewin32_setfilepointer(handle, path);
}

// Makes the cylinder count agree with the device size, or derives the size from CHS when there is
// none. Example: 1 GiB with 255 heads, 63 sectors and 512-byte sectors gives 1073741824 / 8225280
// = 130 cylinders, with the remainder dropped.
void disk_fix_size(disk_record* disk) {
    // A zero divisor can only come from a hand-made record; count it as one.
    const uint64_t heads = disk->head_count ? disk->head_count : 1;
    const uint64_t sectors = disk->sectors_per_track ? disk->sectors_per_track : 1;
    const uint64_t ss = disk->sector_size ? disk->sector_size : 1;
    if (disk->device_size != 0) {
        // Truncated to 32 bits like cylinder_count. A quotient of 0, a size smaller than one
        // cylinder, leaves the reported count.
        const auto computed = static_cast<uint32_t>(disk->device_size / heads / sectors / ss);
        if (computed != 0 && computed != disk->cylinder_count) {
            clog_print(1, "Fix cylinder count for %s: number of cylinders %lu !=  %lu (calculated)\n",
                       disk->device_path ? disk->device_path : "",
                       static_cast<unsigned long>(disk->cylinder_count), static_cast<unsigned long>(computed));
            disk->cylinder_count = computed;
        }
    } else if (disk->cylinder_count != 0) {
        clog_print(64, "Fix disk size using CHS\n");
        // A product that does not fit in 64 bits is no size at all.
        uint64_t size = 0;
        if (!__builtin_mul_overflow(heads, sectors, &size) && !__builtin_mul_overflow(size, ss, &size) &&
            !__builtin_mul_overflow(size, static_cast<uint64_t>(disk->cylinder_count), &size))
            disk->device_size = size;
    }
    // At least one cylinder; usable_size then starts equal to device_size.
    if (disk->cylinder_count == 0) disk->cylinder_count = 1;
    disk->usable_size = disk->device_size;
}

void disk_get_model_win32(kr_device* handle, disk_record* disk, int verbose) {
    krplat::StorageIdentity id;
    if (!krplat::device_query_identity(handle, &id)) return;
    // Each identity text is cut to kMaxIdentityText characters.
    auto cut = [](std::optional<std::string>& text) {
        if (text && text->size() > kMaxIdentityText) text->resize(kMaxIdentityText);
    };
    cut(id.vendor);
    cut(id.product);
    cut(id.revision);
    cut(id.serial);
    if (verbose > 1) {
        clog_print(8, "IOCTL_STORAGE_QUERY_PROPERTY:\n");
        std::string all;
        // The hex dump shows the four fields in order, each followed by a NUL; an absent field
        // appears as a lone NUL.
        for (const auto* t : {&id.vendor, &id.product, &id.revision, &id.serial}) {
            if (*t) all += **t;
            all.push_back('\0');
        }
        clog_hex_dump(all.data(), static_cast<unsigned>(all.size()));
    }
    // Serial and firmware are taken whenever the query returned them. The model below needs a
    // nonempty vendor or product.
    if (id.serial) disk->serial_text = trim_dup_text(id.serial->c_str());
    if (id.revision) disk->firmware_text = trim_dup_text(id.revision->c_str());
    const std::string* vendor = nonempty(id.vendor);
    const std::string* product = nonempty(id.product);
    if (!vendor && !product) return;
    // Room for both texts, the joining space and the terminator.
    const size_t cap = (vendor ? vendor->size() : 0) + (product ? product->size() : 0) + 2;
    char* model = static_cast<char*>(checked_malloc(cap));
    model[0] = '\0';
    // Example: vendor "ABC   " and product "Disk 1  " give "ABC Disk 1". A vendor of only spaces
    // adds no space, so the model is the product alone.
    if (vendor) {
        std::memcpy(model, vendor->c_str(), vendor->size() + 1);
        remove_trailing_blanks(model);
        if (model[0] != '\0') std::strcat(model, " ");
    }
    if (product) {
        std::strcat(model, product->c_str());
        remove_trailing_blanks(model);
    }
    // A model that was all spaces is freed, leaving model_text null.
    if (model[0] == '\0') {
        std::free(model);
        return;
    }
    disk->model_text = model;
}

// Size of a drive letter's volume through a temporary read-only handle, or 0 when the volume
// cannot be opened.
uint64_t drive_letter_size_win32(char letter) {
    const std::string path = volume_path(letter);
    kr_device* handle = krplat::device_open(path.c_str(), false);
    if (!handle) return 0;
    const uint64_t size = disk_get_size_win32(handle, path.c_str(), 0);
    krplat::device_close(handle);
    return size;
}

// Takes ownership of disk. If the path is already listed, the new record is released and the old
// one kept. Returns the head, which is the new node when list was empty; a null disk changes
// nothing.
disk_list_node* disk_list_append(disk_list_node* list, disk_record* disk) {
    if (!disk) return list;
    disk_list_node* last = nullptr;
    for (disk_list_node* n = list; n; n = n->next) {
        if (n->disk->device_path && disk->device_path && std::strcmp(n->disk->device_path, disk->device_path) == 0) {
            disk_record_release(disk);
            return list;
        }
        last = n;
    }
    auto* node = static_cast<disk_list_node*>(checked_malloc(sizeof(disk_list_node)));
    node->disk = disk;
    node->prev = last;
    node->next = nullptr;
    if (!last) return node;
    last->next = node;
    return list;
}

disk_list_node* disk_list_append_unique(disk_list_node* list, disk_record* disk, const char* path, int verbose) {
    if (!disk) return list;
    bool duplicate = false;
    for (disk_list_node* n = list; n && !duplicate; n = n->next) {
        const disk_record* listed = n->disk;
        // Two records match only when they share a sector size and either the same model text or,
        // both lacking a model, the same usable size. One with a model and one without never
        // match.
        if (listed->sector_size != disk->sector_size) continue;
        if (!listed->model_text && !disk->model_text)
            duplicate = listed->usable_size == disk->usable_size;
        else if (listed->model_text && disk->model_text)
            duplicate = std::strcmp(listed->model_text, disk->model_text) == 0;
    }
    // Only 512-byte-sector records are rejected as duplicates. Others still go to
    // disk_list_append, which drops only same-path entries.
    if (duplicate && disk->sector_size == 512) {
        if (verbose > 1) clog_print(16, "%s is available but reject it to avoid duplicate disk.\n", path);
        disk_record_release(disk);
        return list;
    }
    return disk_list_append(list, disk);
}

int disk_list_free(disk_list_node* list) {
    int written = 0;
    while (list) {
        disk_list_node* next = list->next;
        // The result is nonzero when any released record was written.
        written |= list->disk->was_written;
        disk_record_release(list->disk);
        std::free(list);
        list = next;
    }
    return written;
}

// Tries every physical drive number and then the letters A to Z, appending each record that opens.
// Warnings are logged only for drives and volumes listed in the disk map that fail to open.
disk_list_node* scan_devices_win32(disk_list_node* list, int verbose, const partition_scheme* scheme, int mode) {
    const krplat::DiskMap map = krplat::load_disk_map();
    for (const std::string& problem : map.problems) log_warning(problem);
    // Taken once. When the scan starts with an empty list, no physical drive is filtered as a
    // duplicate. Volumes are filtered against everything gathered so far unless
    // DISK_MODE_KEEP_DUPLICATES is set.
    const bool was_empty = list == nullptr;
    for (unsigned n = 0; n < krplat::kMaxPhysicalDrives; ++n) {
        const std::string path = physical_drive_path(n);
        disk_record* disk = file_test_availability_win32(path.c_str(), verbose, scheme, mode);
        // A listed disk that fails keeps its number; the ones after it are not renumbered.
        if (!disk && n < map.disks.size()) warn_skipped(path, map.disks[n].source);
        if (was_empty || (mode & DISK_MODE_KEEP_DUPLICATES))
            list = disk_list_append(list, disk);
        else
            list = disk_list_append_unique(list, disk, path.c_str(), verbose);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string path = volume_path(letter);
        disk_record* disk = file_test_availability_win32(path.c_str(), verbose, scheme, mode);
        if (!disk) {
            // Each mapped volume with this letter gets its own warning.
            for (const krplat::VolumeMapEntry& v : map.volumes)
                if (v.letter == letter) warn_skipped(path, "volume of disk " + std::to_string(v.disk_index));
        }
        if (mode & DISK_MODE_KEEP_DUPLICATES)
            list = disk_list_append(list, disk);
        else
            list = disk_list_append_unique(list, disk, path.c_str(), verbose);
    }
    return list;
}

}  // extern "C"
