// The NTFS volume lister over the engine's NTFS mount (namespace krntfs) and
// device operations. Only open and close serve the deep scan; the listing and
// the copy are complete but have no caller.
#include "libkrcore/carve/ntfs_lister.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/middlelevel/KrSafePath.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"

// Per-mount state, held in lister->private_state. entry_list holds the entries of the most recent
// listing, and startup_only is 1 when the volume could only be started, not mounted.
struct ntfs_lister_state {
    td_list_link entry_list;
    ntfs_volume* mounted_volume;
    struct ntfs_device* device;     // owns the ntfs_device_disk_state
    iconv_t name_converter;         // (iconv_t)-1 when none
    int startup_only;
};

namespace {

// iconv_open reports failure with this value, so it marks a state that has no converter.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
// The distance from the NTFS epoch to the Unix epoch, counted in NTFS 100-nanosecond ticks.
const int64_t kNtfsEpochOffset = 116444736000000000LL;
// Entries one listing keeps at most: a damaged index cannot exhaust memory.
const size_t kMaxListing = 1000000;

// A null lister yields a null state, which every public entry point checks before going further.
ntfs_lister_state* state_of(const dir_lister* lister) { return lister ? lister->private_state : nullptr; }

// Passed through NTFSReadDir as the opaque dirent pointer into list_one. count enforces
// kMaxListing across one listing, and error makes ntfs_dir return null.
struct ListContext {
    dir_lister* lister;
    ntfs_volume* vol;
    size_t count;
    int error;
};

// snprintf cuts names longer than entry_name and always terminates them. The three timestamps come
// from the inode's little-endian NTFS times, converted by ntfs_time_to_unix.
ntfs_dir_entry* new_entry(const std::string& name, uint64_t mft, uint32_t mode, uint64_t size,
                          const ntfs_inode* ni) {
    auto* e = static_cast<ntfs_dir_entry*>(checked_malloc(sizeof(ntfs_dir_entry)));
    td_list_init(&e->link);
    std::snprintf(e->entry_name, sizeof e->entry_name, "%s", name.c_str());
    e->status.st_ino = mft;
    e->status.st_mode = mode;
    e->status.st_nlink = 1;
    e->status.st_size = size;
    e->status.access_time = ntfs_time_to_unix(sle64_to_cpu(ni->last_access_time));
    e->status.modify_time = ntfs_time_to_unix(sle64_to_cpu(ni->last_data_change_time));
    e->status.create_time = ntfs_time_to_unix(sle64_to_cpu(ni->creation_time));
    return e;
}

// Name of a named attribute, when it lies inside the attribute record.
bool attribute_name(const ATTR_RECORD* a, std::string* out) {
    // The name must lie wholly inside the record. For example, with length 0x48, name_offset 0x40
    // and 4 UTF-16 units, 8 bytes fit exactly. The copy has one extra zero unit, so the name
    // passed to ntfs_ucstombs is terminated.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(a);
    const uint32_t length = le32_to_cpu(a->length);
    const uint32_t name_offset = le16_to_cpu(a->name_offset);
    const uint32_t units = a->name_length;
    if (name_offset > length || units * 2u > length - name_offset) return false;
    std::vector<ntfschar> name(units + 1u, 0);
    std::memcpy(name.data(), base + name_offset, units * 2u);
    char* text = nullptr;
    if (ntfs_ucstombs(name.data(), static_cast<int>(units), &text, 0) < 0 || !text) return false;
    *out = text;
    free(text);
    return true;
}

// Called once per index entry by NTFSReadDir. Returning -1 stops the walk, either at the
// kMaxListing cap or when an inode fails to open; returning 0 skips the entry or moves on to the
// next one.
int list_one(void* dirent, const ntfschar* name, const int name_len, const int name_type, const s64,
             const MFT_REF mref, const unsigned) {
    auto* ctx = static_cast<ListContext*>(dirent);
    ntfs_lister_state* state = ctx->lister->private_state;
    if (ctx->count >= kMaxListing) return -1;
    char buffer[1024];
    char* out = buffer;
    std::string file_name;
    // iconv is tried first, into a 1024-byte buffer. If there is no converter, or the conversion
    // fails or overflows, ntfs_ucstombs converts through the locale instead, and an entry that
    // fails both ways is skipped.
    if (ntfs_ucstoutf8(state->name_converter, reinterpret_cast<const uint16_t*>(name), name_len, &out,
                       sizeof buffer) == 0) {
        file_name = buffer;
    } else {
        char* converted = nullptr;
        if (ntfs_ucstombs(name, name_len, &converted, 0) < 0 || !converted) {
            clog_print(128, "Cannot represent filename in current locale.\n");
            return 0;
        }
        file_name = converted;
        free(converted);
    }
    const uint64_t mft = MREF(mref);
    // DOS-namespace names are skipped, so a file that also has a short name is not listed twice.
    if (name_type == FILE_NAME_DOS) return 0;
    // Among the first 16 MFT records, the volume's metadata files, any name starting with '$' is
    // hidden.
    if (mft <= 15 && !file_name.empty() && file_name[0] == '$') return 0;
    ntfs_inode* ni = ntfs_inode_open(ctx->vol, static_cast<MFT_REF>(mft));
    if (!ni) {
        ctx->error = 1;
        return -1;
    }
    if (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) {
        // Mode 0x416D passes ntfs_dir_entry_compare's directory test (0xF000 bits equal to
        // 0x4000), so directories sort first.
        td_list_insert_before(&new_entry(file_name, mft, 0x416D, 0, ni)->link, &state->entry_list);
        ++ctx->count;
    }
    if (ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(ni, nullptr)) {
        // Each data attribute (type 0x80) becomes one file entry. A directory with no data
        // attribute therefore yields only its directory entry, and a file with named streams
        // yields one entry per stream.
        while (ATTR_RECORD* a = krntfs::search_ctx_find_attr(0x80, search)) {
            if (ctx->count >= kMaxListing) break;
            // The size comes from data_size for non-resident attributes and from value_length for
            // resident ones.
            const uint64_t size = a->non_resident ? static_cast<uint64_t>(sle64_to_cpu(a->data_size))
                                                  : le32_to_cpu(a->value_length);
            std::string entry_name = file_name;
            if (a->name_length) {
                std::string stream;
                if (attribute_name(a, &stream)) {
                    // Named streams are listed as file:stream. ntfs_copy later finds the stream
                    // name after the last ':' in current_directory.
                    entry_name += ":" + stream;
                } else {
                    clog_print(128, "ERROR: Cannot translate name into current locale.\n");
                    entry_name += ":???";
                }
            }
            // 0x8124 fails the directory test in ntfs_dir_entry_compare, so these sort after
            // directories.
            td_list_insert_before(&new_entry(entry_name, mft, 0x8124, size, ni)->link, &state->entry_list);
            ++ctx->count;
        }
        ntfs_attr_put_search_ctx(search);
    }
    ntfs_inode_close(ni);
    return 0;
}

}  // namespace

// Tries a full read-only mount first. If that fails, it falls back to NTFSVolumeStartup and sets
// startup_only. When both fail, the device is freed and -1 is returned, with the lister left
// untouched.
int ntfs_lister_open(disk_record* disk, partition_record* part, dir_lister* lister, int verbosity) {
    ntfs_log_set_levels(NTFS_LOG_LEVEL_VERBOSE);
    ntfs_log_set_handler(ntfs_log_handler_stderr);
    struct ntfs_device* dev = ntfs_device_velquist_new(disk, part);
    if (!dev) return -1;
    int startup_only = 0;
    ntfs_volume* vol = krntfs::NTFSDeviceMount(dev, krntfs::kMountReadOnly);
    if (!vol) {
        vol = krntfs::NTFSVolumeStartup(dev, krntfs::kMountReadOnly);
        if (vol) {
            startup_only = 1;
            clog_print(64, "NTFS filesystem need to be repaired.\n");
        }
    }
    if (!vol) {
        ntfs_device_velquist_free(dev);
        return -1;
    }
    // Bit 0 of the volume flags is only logged, as a dirty volume; it does not stop the open.
    if (le16_to_cpu(vol->flags) & 0x0001) clog_print(64, "NTFS Volume is dirty.\n");
    auto* state = static_cast<ntfs_lister_state*>(checked_malloc(sizeof(ntfs_lister_state)));
    td_list_init(&state->entry_list);
    state->mounted_volume = vol;
    state->device = dev;
    state->startup_only = startup_only;
    // A failure here is only logged: list_one still converts names through ntfs_ucstombs.
    state->name_converter = iconv_open("UTF-8", "UTF-16LE");
    if (state->name_converter == kNoConverter) clog_print(128, "ntfs_ucstoutf8: iconv_open failed\n");
    std::strcpy(lister->current_directory, "/");
    // Listing starts at MFT record 5, the root directory of an NTFS volume.
    lister->current_record = 5;
    lister->verbosity = verbosity;
    lister->param_flags = 0;
    lister->capability_flags = 0;
    lister->list_op = ntfs_dir;
    lister->copy_op = ntfs_copy;
    lister->close_op = ntfs_lister_close;
    lister->local_directory = nullptr;
    lister->private_state = state;
    return 0;
}

// Safe to call twice: the second call finds private_state null. The order matters, because the
// entries go first, then the volume (which closes the device), and only then the device object
// that owns the disk state.
void ntfs_lister_close(dir_lister* lister) {
    ntfs_lister_state* state = state_of(lister);
    if (!state) return;
    ntfs_dir_entries_free(&state->entry_list);
    // Releasing the volume closes the device; freeing it frees its disk state.
    krntfs::NTFSVolumeRelease(state->mounted_volume);
    ntfs_device_velquist_free(state->device);
    if (state->name_converter != kNoConverter) iconv_close(state->name_converter);
    free(state);
    lister->private_state = nullptr;
}

void* ntfs_lister_volume(const dir_lister* lister) {
    ntfs_lister_state* state = state_of(lister);
    return state ? state->mounted_volume : nullptr;
}

int ntfs_lister_startup_only(const dir_lister* lister) {
    ntfs_lister_state* state = state_of(lister);
    return state ? state->startup_only : 0;
}

// Each call first frees the previous listing, so a returned list stays valid only until the next
// ntfs_dir or close. It returns null if the directory inode will not open or list_one hit an
// error.
td_list_link* ntfs_dir(disk_record*, const partition_record*, dir_lister* lister, uint32_t directory_record) {
    ntfs_lister_state* state = state_of(lister);
    if (!state) return nullptr;
    ntfs_dir_entries_free(&state->entry_list);
    ntfs_inode* dir = ntfs_inode_open(state->mounted_volume, directory_record);
    if (!dir) {
        clog_print(128, "ntfs_dir: ntfs_inode_open failed\n");
        return nullptr;
    }
    ListContext ctx = {lister, state->mounted_volume, 0, 0};
    if (!(dir->mrec->flags & MFT_RECORD_IS_DIRECTORY)) {
        // A record that is not a directory is only logged. The call still returns the emptied
        // list, not null.
        clog_print(512, "ntfs_readdir BUG not MFT_RECORD_IS_DIRECTORY\n");
    } else {
        s64 pos = 0;
        if (krntfs::NTFSReadDir(dir, &pos, &ctx, list_one) != 0) clog_print(128, "ntfs_readdir failed\n");
    }
    ntfs_inode_close(dir);
    if (ctx.error) return nullptr;
    return &state->entry_list;
}

// Copies one entry's unnamed data stream, or the named stream after the last ':' in
// current_directory, into a local file under local_directory (or "." when unset). It returns -1 if
// the inode is unavailable, -3 if the stream cannot be opened, -4 if the output cannot be created,
// and otherwise 0.
int ntfs_copy(disk_record*, const partition_record*, dir_lister* lister, const ntfs_dir_entry* entry) {
    ntfs_lister_state* state = state_of(lister);
    if (!state || !entry) return -1;
    ntfs_inode* ni = ntfs_inode_open(state->mounted_volume, entry->status.st_ino);
    if (!ni) {
        clog_print(128, "ntfs_copy: ntfs_inode_open failed\n");
        return -1;
    }
    std::vector<char> buffer(4096);
    const char* colon = std::strrchr(lister->current_directory, ':');
    ntfs_attr* na = nullptr;
    if (colon) {
        ntfschar* stream = nullptr;
        const int units = ntfs_mbstoucs(colon + 1, &stream);
        if (units < 0) {
            clog_print(128, "ntfs_mbstoucs failed\n");
        } else {
            na = ntfs_attr_open(ni, AT_DATA, stream, units);
        }
        free(stream);
    } else {
        na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    }
    if (!na) {
        clog_print(128, "Cannot find attribute type 0x%lx.\n", 0x80ul);
        ntfs_inode_close(ni);
        return -3;
    }
    char* path = nullptr;
    FILE* out = ntfs_open_output_file(&path, lister->local_directory ? lister->local_directory : ".",
                                      lister->current_directory);
    if (!out) {
        clog_print(512, "Can't create file %s: %s\n", path ? path : "", std::strerror(errno));
        free(path);
        ntfs_attr_close(na);
        ntfs_inode_close(ni);
        return -4;
    }
    const uint32_t record_size = state->mounted_volume->mft_record_size;
    const bool mst = entry->status.st_ino <= 1 && record_size > 0 && record_size <= krntfs::kMaxRecordSize;
    if (mst) buffer.resize(record_size);
    s64 pos = 0;
    while (true) {
        s64 got = mst ? krntfs::NTFSAttrMSTPRead(na, pos, 1, record_size, buffer.data())
                      : krntfs::NTFSAttrPRead(na, pos, static_cast<s64>(buffer.size()), buffer.data());
        if (mst && got > 0) got = record_size;
        if (got == 0) break;
        if (got < 0) {
            clog_print(128, "ERROR: Couldn't read file");
            break;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            clog_print(128, "ERROR: Couldn't output all data!");
            break;
        }
        pos += got;
    }
    std::fclose(out);
    // The access and modification times are restored after the file is closed, so the writes above
    // do not overwrite them.
    struct utimbuf times = {static_cast<time_t>(entry->status.access_time), static_cast<time_t>(entry->status.modify_time)};
    utime(path, &times);
    free(path);
    ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return 0;
}

// out_left keeps one byte back for the terminator. For example, length 5 gives 10 input bytes, and
// out_size 1024 allows at most 1023 output bytes. The first iconv call resets the converter's
// shift state before each name.
int ntfs_ucstoutf8(void* converter, const uint16_t* name, int length, char** out, int out_size) {
    iconv_t cd = static_cast<iconv_t>(converter);
    if (cd == kNoConverter || !out || !*out || out_size <= 0 || length < 0) return -1;
    char* in = reinterpret_cast<char*>(const_cast<uint16_t*>(name));
    size_t in_left = static_cast<size_t>(length) * 2;
    char* to = *out;
    size_t out_left = static_cast<size_t>(out_size) - 1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1)) {
        clog_print(128, "ntfs_ucstoutf8: iconv failed\n");
        return -1;
    }
    *to = '\0';
    return 0;
}

// Ticks are converted to seconds by dividing by 10000000, after moving from the NTFS epoch to the
// Unix epoch.
uint32_t ntfs_time_to_unix(int64_t ntfs_time) {
    return static_cast<uint32_t>((ntfs_time - kNtfsEpochOffset) / 10000000LL);
}

// Reads the index root attribute (type 0x90) from the inode's own record. It returns 0 if there is
// no inode or record, if the attribute is missing or non-resident, or if the value is too short.
uint32_t ntfs_index_block_size(struct _ntfs_inode* inode) {
    if (!inode || !inode->mrec) return 0;
    const ATTR_RECORD* a = krntfs::mft_record_find_attr(0x90, inode->mrec);
    if (!a || a->non_resident) return 0;
    const uint32_t length = le32_to_cpu(a->length);
    const uint32_t value_offset = le16_to_cpu(a->value_offset);
    const uint32_t value_length = le32_to_cpu(a->value_length);
    // The block size is the u32 at 8 of the value: the value must hold it.
    if (value_offset > length || value_length > length - value_offset || value_length < 12) return 0;
    const uint8_t* value = reinterpret_cast<const uint8_t*>(a) + value_offset;
    return krntfs::LoadLE32(value + 8);
}

// Control characters and the listed punctuation become '_'. Bytes of 0x80 and above pass through,
// so UTF-8 sequences stay intact.
unsigned char ntfs_name_char_sanitize(unsigned char c) {
    if (c < 0x20) return '_';
    switch (c) {
    case '"': case '*': case '+': case ',': case ':': case ';': case '<': case '=': case '>': case '?':
    case '[': case '\\': case ']': case '|':
        return '_';
    default:
        return c;
    }
}

// Copies at most length bytes, stopping at a NUL, then trims trailing spaces and dots. A name that
// trims to nothing becomes "_": ".." and "..." both give "_", and "a. " gives "a". out needs room
// for length + 1 bytes.
uint32_t ntfs_name_sanitize(char* out, const char* in, uint32_t length) {
    uint32_t n = 0;
    while (n < length && in[n]) {
        out[n] = static_cast<char>(ntfs_name_char_sanitize(static_cast<unsigned char>(in[n])));
        ++n;
    }
    const uint32_t whole = n;
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '.')) --n;
    if (n == 0 && whole > 0) out[n++] = '_';
    out[n] = '\0';
    return n;
}

FILE* ntfs_open_output_file(char** path_out, const char* prefix, const char* name) {
    // Every component is made safe and "/" only separates: the volume's names
    // never steer the file out of prefix.
    std::string path = prefix;
    std::string component;
    std::vector<std::string> parts;
    // Splits on '/' and drops empty components, so "//a//b/" yields "a" and "b".
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (!component.empty()) parts.push_back(component);
            component.clear();
            if (*p == '\0') break;
        } else {
            component += *p;
        }
    }
    FILE* file = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::vector<char> safe(parts[i].size() + 2);
        ntfs_name_sanitize(safe.data(), parts[i].c_str(), static_cast<uint32_t>(parts[i].size()));
        std::string part = KrSafeName(safe.data());
        path += "/" + part;
        // Only intermediate components become directories; mkdir's failure on an existing
        // directory is ignored.
        if (i + 1 < parts.size()) mkdir(path.c_str(), 0775);
    }
    // Opens the file only if there was at least one component and KrPathIsUnder accepts the built
    // path.
    if (!parts.empty() && KrPathIsUnder(path, prefix)) file = std::fopen(path.c_str(), "wb");
    // The path is returned even when opening fails, so the caller can log it, and the caller must
    // free it.
    if (path_out) *path_out = strdup(path.c_str());
    return file;
}

const char* ntfs_lister_library_version() { return "9:0:0"; }

// Orders directories before files, then "." before ".." before every other name, then by strcmp.
// For example, "." (dir) comes before "zz" (dir), which comes before "a" (file).
int ntfs_dir_entry_compare(const ntfs_dir_entry* a, const ntfs_dir_entry* b) {
    const bool a_dir = (a->status.st_mode & 0xF000) == 0x4000;
    const bool b_dir = (b->status.st_mode & 0xF000) == 0x4000;
    if (a_dir != b_dir) return a_dir ? -1 : 1;
    auto rank = [](const char* n) { return std::strcmp(n, ".") == 0 ? 0 : std::strcmp(n, "..") == 0 ? 1 : 2; };
    const int ra = rank(a->entry_name), rb = rank(b->entry_name);
    if (ra != rb) return ra - rb;
    return std::strcmp(a->entry_name, b->entry_name);
}

// Each entry is one checked_malloc block whose link is its first member, so freeing the link frees
// the entry. It returns how many entries were freed.
int ntfs_dir_entries_free(td_list_link* head) {
    int n = 0;
    while (!td_list_empty(head)) {
        td_list_link* e = head->next;
        td_list_unlink(e);
        free(e);
        ++n;
    }
    return n;
}
