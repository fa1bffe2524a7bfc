// TIFF and TIFF-based camera raw files: maker-named extension, Exif time,
// and the length from the image file directories.
#include "libkrcore/carve/format_tif.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// The big-endian ("MM") and little-endian ("II") headers with 42 as the version. The byte order
// they name decides every later read.
const unsigned char kTiffBe[4] = {0x4D, 0x4D, 0x00, 0x2A};
const unsigned char kTiffLe[4] = {0x49, 0x49, 0x2A, 0x00};
// One IFD read by the walks.
const uint32_t kIfdReadSize = 8192;
// (kIfdReadSize - 6) / 12 = 682 entries is the most one IFD read can hold together with its count
// and next link.
const uint32_t kIfdEntrySize = 12;
const uint32_t kMaxDepth = 5;
const uint32_t kMaxChainPosition = 16;
const uint32_t kMaxSubIfds = 32;

// Every field is read through these, in the header's byte order.
uint16_t rd16(const unsigned char* p, bool be) { return be ? fsd_be16(p) : fsd_le16(p); }
uint32_t rd32(const unsigned char* p, bool be) { return be ? fsd_be32(p) : fsd_le32(p); }

// Looks tag up in the IFD at ifd; *next receives the offset stored after the
// last entry examined (0 when outside the data).
int find_in_ifd(const unsigned char* tiff, uint32_t size, bool be, uint32_t ifd, uint16_t tag, uint32_t* value,
                uint32_t* bad_entry, uint32_t* exif, uint32_t* next) {
    // Cleared first, so every early return leaves *next at 0.
    if (next) *next = 0;
    // The count and one entry must fit.
    if (ifd >= size || size - ifd < 14) return 0;
    const uint32_t count = rd16(tiff + ifd, be);
    uint32_t e = ifd + 2;
    // Entries past the end of the data are not examined.
    for (uint32_t i = 0; i < count && e <= size - kIfdEntrySize; ++i, e += kIfdEntrySize) {
        // Keeps the smallest position, at offset 3 of its entry, among entries whose type code
        // exceeds 18.
        if (rd16(tiff + e + 2, be) > 18 && (*bad_entry == kTiffNoEntry || e + 3 < *bad_entry)) *bad_entry = e + 3;
        const uint16_t t = rd16(tiff + e, be);
        if (t == tag) {
            *value = rd32(tiff + e + 8, be);
            return 1;
        }
        // The value of tag 34665 is handed out as *exif, for the caller's second search.
        if (exif && t == 34665) *exif = rd32(tiff + e + 8, be);
    }
    // The next link is read only when no entry matched and four bytes remain.
    if (next && e <= size - 4) *next = rd32(tiff + e, be);
    return 0;
}

// The walks of one end check: IFDs already read (and their result), and
// how many reads remain. A file can point many entries at the same IFDs.
struct WalkState {
    // Result of each IFD already walked, by offset, so IFDs named again cost no read.
    std::map<uint32_t, uint64_t> done;
    // IFDs on the current path, so a pointer back into one of them ends that branch with 0.
    std::map<uint32_t, bool> active;
    uint32_t reads_left = kTiffMaxIfdReads;
    // While carving: an IFD, array or chain link not yet carved fails the walk
    // rather than shortening it.
    bool strict = false;
    // Where the first piece that was not carved yet ends (0: none was missing).
    uint64_t need = 0;
    // The IFD cap or the file's read budget ran out: no later walk can do better.
    bool gave_up = false;
};

// Only the first missing piece is kept; it is where the next strict walk is worth trying.
void missing(WalkState& state, uint64_t end) {
    if (state.need == 0) state.need = end;
}

// Charges bytes to the file's read budget. A refusal marks the state as given up.
bool take(carve_file_record* file, WalkState& state, uint64_t bytes) {
    if (carve_read_budget_take(file, bytes)) return true;
    state.gave_up = true;
    return false;
}

// Strips (or tiles) of one IFD named by arrays: the end of the furthest one.
// Arrays of one entry hold the value itself. 0 with *failed when an array
// cannot be read, or is longer than is read at all: its strips' end is unknown.
const uint32_t kMaxStrips = 1u << 20;
// Each array is read from the carved output, and the end is the furthest offset plus length among
// the non-zero lengths. Offsets {100, 500} with lengths {300, 50} give 550. A failed read records
// the furthest end of the two arrays as missing.
uint64_t strips_end(carve_file_record* file, WalkState& state, bool be, uint16_t type, uint32_t count,
                    uint32_t offsets, uint16_t length_type, uint32_t lengths, bool* failed) {
    if (count == 1) return uint64_t(offsets) + lengths;
    if (count == 0) return 0;
    if (count > kMaxStrips) {
        *failed = true;
        return 0;
    }
    // Type 3 entries are 2 bytes each; any other type is read as 4.
    const uint32_t offset_size = type == 3 ? 2 : 4;
    const uint32_t length_size = length_type == 3 ? 2 : 4;
    std::vector<unsigned char> a(static_cast<size_t>(count) * offset_size);
    std::vector<unsigned char> b(static_cast<size_t>(count) * length_size);
    if (!take(file, state, a.size() + b.size())) {
        *failed = true;
        return 0;
    }
    if (virtual_file_seek64(file->output, offsets) != 0 || virtual_file_read(a.data(), a.size(), 1, file->output) != 1 ||
        virtual_file_seek64(file->output, lengths) != 0 || virtual_file_read(b.data(), b.size(), 1, file->output) != 1) {
        missing(state, std::max(uint64_t(offsets) + a.size(), uint64_t(lengths) + b.size()));
        *failed = true;
        return 0;
    }
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = offset_size == 2 ? rd16(&a[2 * i], be) : rd32(&a[4 * i], be);
        const uint64_t n = length_size == 2 ? rd16(&b[2 * i], be) : rd32(&b[4 * i], be);
        if (n != 0 && at + n > end) end = at + n;
    }
    return end;
}

uint64_t walk(carve_file_record* file, uint32_t offset, uint32_t depth, uint32_t chain_position, bool be,
              WalkState& state);

// Walks the sub-IFD(s) of an entry; 0 when one of them fails.
uint64_t walk_sub_ifds(carve_file_record* file, uint32_t value, uint64_t data_size, uint32_t count, uint32_t depth,
                       bool be, WalkState& state) {
    uint64_t end = 0;
    // With four bytes of data, the value is itself the one sub-IFD offset. Otherwise it points at
    // an array of offsets, capped at 32. Each sub-IFD starts a new chain one level deeper, and any
    // failure fails them all.
    if (data_size == 4) return walk(file, value, depth + 1, 0, be, state);
    const uint32_t n = count > kMaxSubIfds ? kMaxSubIfds : count;
    unsigned char offsets[kMaxSubIfds * 4];
    if (!take(file, state, 4 * n)) return 0;
    if (virtual_file_seek64(file->output, value) != 0 || virtual_file_read(offsets, 4 * n, 1, file->output) != 1) {
        missing(state, uint64_t(value) + 4 * n);
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = walk(file, rd32(offsets + 4 * i, be), depth + 1, 0, be, state);
        if (r == 0) return 0;
        if (r > end) end = r;
    }
    return end;
}

uint64_t walk_one(carve_file_record* file, uint32_t offset, uint32_t depth, bool be, WalkState& state,
                  uint32_t* next) {
    *next = 0;
    // The budget is charged for the full 8192 bytes even when fewer are read.
    if (!take(file, state, kIfdReadSize)) return 0;
    std::vector<unsigned char> ifd(kIfdReadSize);
    const uint32_t got = virtual_file_seek64(file->output, offset) != 0
                             ? 0 : virtual_file_read_upto(ifd.data(), kIfdReadSize, file->output);
    if (got < 2) {
        missing(state, uint64_t(offset) + 2);
        return 0;
    }
    uint32_t entries = rd16(ifd.data(), be);
    // In strict mode, a directory that would fit in one read but is cut short by the carved data
    // is not carved yet. Its end is recorded and the walk fails. Otherwise the entry count is
    // clamped to what was read.
    if (state.strict && entries < (kIfdReadSize - 6) / kIfdEntrySize && got < 2 + entries * kIfdEntrySize + 4) {
        missing(state, uint64_t(offset) + 2 + entries * kIfdEntrySize + 4);
        return 0;
    }
    if (entries > (got - 2) / kIfdEntrySize) entries = (got - 2) / kIfdEntrySize;
    if (entries == 0) return 0;
    // The directory itself and its next-IFD link are part of the file.
    uint64_t end = uint64_t(offset) + 2 + entries * kIfdEntrySize + 4;
    uint32_t strip_offset = 0, strip_count = 0, jpeg_offset = 0, jpeg_length = 0;
    uint32_t strips = 0, tiles = 0, tile_offset = 0, tile_count = 0;
    uint16_t strip_type = 4, strip_length_type = 4, tile_type = 4, tile_length_type = 4;
    uint32_t image_offset = 0, image_count = 0, alpha_offset = 0, alpha_count = 0;
    const bool arw = file->extension && std::strcmp(file->extension, "arw") == 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const unsigned char* e = ifd.data() + 2 + i * kIfdEntrySize;
        const uint16_t tag = rd16(e, be);
        const uint32_t count = rd32(e + 4, be);
        const uint32_t value = rd32(e + 8, be);
        // Data over four bytes lives at value, so the file must reach value + data_size.
        const uint64_t data_size = static_cast<uint64_t>(tiff_type_size(rd16(e + 2, be))) * count;
        if (data_size > 4 && value + data_size > end) end = value + data_size;
        switch (tag) {
        case 273: strip_offset = value; strips = count; strip_type = rd16(e + 2, be); break;
        case 279: strip_count = value; strip_length_type = rd16(e + 2, be); break;
        case 324: tile_offset = value; tiles = count; tile_type = rd16(e + 2, be); break;
        case 325: tile_count = value; tile_length_type = rd16(e + 2, be); break;
        case 513: jpeg_offset = value; break;
        case 514: jpeg_length = value; break;
        case 48320: image_offset = value; break;
        case 48321: image_count = value; break;
        case 48322: alpha_offset = value; break;
        case 48323: alpha_count = value; break;
        default: break;
        }
        // Tags 34665 and 33424 always lead to sub-IFDs. Tag 330 does too, except in little-endian
        // arw files, where its value only raises end, and only while end is below 4 GiB.
        const bool sub_ifd = tag == 34665 || tag == 33424 || (tag == 330 && (be || !arw));
        if (sub_ifd && data_size >= 4) {
            const uint64_t r = walk_sub_ifds(file, value, data_size, count, depth, be, state);
            if (r == 0) return 0;
            if (r > end) end = r;
        } else if (tag == 330 && !be && arw && data_size == 4 && end < (uint64_t(1) << 32) && end < value) {
            end = value;
        }
    }
    // Each offset and length pair counts only when its length is non-zero.
    if (alpha_count != 0 && uint64_t(alpha_offset) + alpha_count > end) end = uint64_t(alpha_offset) + alpha_count;
    if (image_count != 0 && uint64_t(image_offset) + image_count > end) end = uint64_t(image_offset) + image_count;
    if (jpeg_length != 0 && uint64_t(jpeg_offset) + jpeg_length > end) end = uint64_t(jpeg_offset) + jpeg_length;
    if (strips > 1 || tiles > 1) {
        // Many strips or tiles: their places and lengths are arrays.
        bool failed = false;
        const uint64_t a = strips > 1 ? strips_end(file, state, be, strip_type, strips, strip_offset,
                                                   strip_length_type, strip_count, &failed) : 0;
        const uint64_t b = tiles > 1 ? strips_end(file, state, be, tile_type, tiles, tile_offset, tile_length_type,
                                                  tile_count, &failed) : 0;
        // Not strict: a failed array contributes 0 and the rest of end stands.
        if (failed && state.strict) return 0;
        end = std::max(end, std::max(a, b));
    } else if (strip_count != 0 && strip_offset != UINT32_MAX && uint64_t(strip_offset) + strip_count > end) {
        end = uint64_t(strip_offset) + strip_count;
    }
    const uint32_t after = 2 + entries * kIfdEntrySize;
    // The link is read only when it lies inside the bytes read; otherwise the chain ends here.
    if (after <= got - 4) *next = rd32(ifd.data() + after, be);
    return end;
}

uint64_t walk(carve_file_record* file, uint32_t offset, uint32_t depth, uint32_t chain_position, bool be,
              WalkState& state) {
    uint64_t end = 0;
    // The chain is followed in a loop; sub-IFDs recurse at most kMaxDepth deep.
    for (bool first = true; offset != 0 && depth < kMaxDepth && chain_position <= kMaxChainPosition;
         ++chain_position, first = false) {
        uint64_t r = 0;
        uint32_t next = 0;
        auto done = state.done.find(offset);
        if (done != state.done.end()) {
            // A cached IFD gives back its end but not its next link, so a chain is not walked a
            // second time.
            r = done->second;   // read before: same data, same next IFD
            next = 0;
        } else if (state.active.count(offset)) {
            r = 0;   // a loop back into an IFD being walked
        } else if (state.reads_left == 0) {
            state.gave_up = true;   // too many IFDs
        } else {
            --state.reads_left;
            state.active[offset] = true;
            r = walk_one(file, offset, depth, be, state, &next);
            state.active.erase(offset);
            state.done[offset] = r;
        }
        // A failed first IFD fails the walk; with strict set, so does any failed IFD. Otherwise a
        // failed IFD's next is 0, so the chain just stops.
        if ((first || state.strict) && r == 0) return 0;
        if (r > end) end = r;
        offset = next;
    }
    return end;
}

// The word must be followed by NUL. Requiring n < room keeps text[n] inside the data.
int text_is(const unsigned char* text, uint32_t room, const char* word) {
    const size_t n = std::strlen(word);
    return n < room && std::memcmp(text, word, n) == 0 && text[n] == 0;
}

int header_check_tif_impl(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* candidate) {
    if (buffer_size < 8 || (std::memcmp(buffer, kTiffBe, 4) != 0 && std::memcmp(buffer, kTiffLe, 4) != 0)) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "tif";
    uint32_t value = 0, bad = kTiffNoEntry;
    // Bytes 8 to 10 are tested first. The maker text, found through tag 271's value, must start at
    // least 20 bytes before the end. An exact "SONY" gives sr2, while any longer "SONY " text
    // gives arw.
    if (buffer_size > 10 && buffer[8] == 'C' && buffer[9] == 'R' && buffer[10] == 2) {
        candidate->extension = "cr2";
    } else if (tiff_find_tag(buffer, buffer_size, 50706, &value, &bad)) {
        candidate->extension = "dng";
    } else if (tiff_find_tag(buffer, buffer_size, 271, &value, &bad) && buffer_size >= 20 &&
               value < buffer_size - 20) {
        const unsigned char* make = buffer + value;
        const uint32_t room = buffer_size - value;
        if (text_is(make, room, "PENTAX Corporation ") || text_is(make, room, "PENTAX             "))
            candidate->extension = "pef";
        else if (text_is(make, room, "NIKON CORPORATION"))
            candidate->extension = "nef";
        else if (text_is(make, room, "Kodak"))
            candidate->extension = "dcr";
        else if (text_is(make, room, "SONY"))
            candidate->extension = "sr2";
        else if (std::memcmp(make, "SONY ", 5) == 0)
            candidate->extension = "arw";
    }
    // Both checks are set for every extension, raw ones included.
    candidate->file_time = tiff_date(buffer, buffer_size);
    candidate->data_check = data_check_tif;
    candidate->end_check = end_check_tif;
    return 1;
}

}  // namespace

// Bytes per element of a field type; any unknown type counts as 1.
uint32_t tiff_type_size(uint32_t type) {
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
    }
}

// Searches only the in-memory header: IFD 0, then the IFD its exif entry points to, then the IFD
// after IFD 0.
int tiff_find_tag(const unsigned char* tiff, uint32_t size, uint16_t tag, uint32_t* value, uint32_t* bad_entry) {
    if (size < 8) return 0;
    bool be;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        be = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        be = false;
    else
        return 0;
    const uint32_t ifd0 = rd32(tiff + 4, be);
    // IFD 0 must begin inside the data and leave room for its count and one entry.
    if (uint64_t(ifd0) + 12 > size) return 0;
    if (ifd0 >= size || size - ifd0 < 14) return 0;
    uint32_t exif = 0, next = 0;
    if (find_in_ifd(tiff, size, be, ifd0, tag, value, bad_entry, &exif, &next)) return 1;
    if (exif > 0 && find_in_ifd(tiff, size, be, exif, tag, value, bad_entry, nullptr, nullptr)) return 1;
    if (next > 0 && find_in_ifd(tiff, size, be, next, tag, value, bad_entry, nullptr, nullptr)) return 1;
    return 0;
}

uint32_t tiff_date(const unsigned char* tiff, uint32_t size) {
    static const uint16_t kDateTags[3] = {36867, 36868, 306};
    // Tags are tried in order. The first one found with 19 bytes of room decides, even when mktime
    // then fails, and later tags are not tried.
    for (uint16_t tag : kDateTags) {
        uint32_t value = 0, bad = kTiffNoEntry;
        if (!tiff_find_tag(tiff, size, tag, &value, &bad)) continue;
        // "YYYY:MM:DD HH:MM:SS" must lie whole inside the data.
        if (value >= size || size - value < 19) continue;
        const unsigned char* d = tiff + value;
        auto two = [d](int i) { return (d[i] - '0') * 10 + (d[i + 1] - '0'); };
        struct tm tm;
        std::memset(&tm, 0, sizeof tm);
        // Digit pairs at 0, 2, 5, 8, 11, 14 and 17 form the year, month, day and time. The time is
        // local, and tm_isdst of -1 lets mktime choose daylight saving.
        tm.tm_year = two(0) * 100 + two(2) - 1900;
        tm.tm_mon = two(5) - 1;
        tm.tm_mday = two(8);
        tm.tm_hour = two(11);
        tm.tm_min = two(14);
        tm.tm_sec = two(17);
        tm.tm_isdst = -1;
        const time_t t = mktime(&tm);
        // Times that fail, fall before the epoch or exceed 32 bits give 0.
        return t == static_cast<time_t>(-1) || t < 0 || t > UINT32_MAX ? 0 : static_cast<uint32_t>(t);
    }
    return 0;
}

uint64_t tiff_walk_le(carve_file_record* file, uint32_t ifd_offset, uint32_t depth, uint32_t chain_position,
                      bool strict) {
    // Each call gets a fresh state and read count; the byte order is fixed by the function called.
    WalkState state;
    state.strict = strict;
    return walk(file, ifd_offset, depth, chain_position, false, state);
}

uint64_t tiff_walk_be(carve_file_record* file, uint32_t ifd_offset, uint32_t depth, uint32_t chain_position,
                      bool strict) {
    WalkState state;
    state.strict = strict;
    return walk(file, ifd_offset, depth, chain_position, true, state);
}

namespace {

// The end that the IFD walk from the carved header gives; 0 when it fails,
// with state telling why.
uint64_t tiff_end(carve_file_record* file, WalkState& state) {
    // Reads the 8-byte header of the carved output. When it is not there yet, 8 bytes are recorded
    // as missing.
    unsigned char head[8];
    if (!file->output || virtual_file_seek(file->output, 0) != 0 ||
        virtual_file_read(head, sizeof head, 1, file->output) != 1) {
        missing(state, sizeof head);
        return 0;
    }
    const bool be = head[0] == 'M' && head[1] == 'M';
    if (!be && !(head[0] == 'I' && head[1] == 'I')) return 0;
    // IFD 0's offset sits at bytes 4 to 7.
    return walk(file, be ? fsd_be32(head + 4) : fsd_le32(head + 4), 0, 0, be, state);
}

}  // namespace

int header_check_tif(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // safe and current are not used: a TIFF header is accepted anywhere.
    return header_check_tif_impl(buffer, buffer_size, candidate);
}

int data_check_tif(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    // The file's data starts at buffer + half, so have is what will be carved after this block.
    const uint64_t half = buffer_size / 2;
    const uint64_t have = file->file_size + half;
    // Once the size is known, it only waits until that much is carved.
    if (file->expected_size != 0)
        return have >= file->expected_size ? data_check_end_at(file, file->expected_size) : 1;
    // extra: where the next walk is worth trying (first: once IFD 0 is carved).
    if (file->file_size == 0 && half >= 8) {
        const unsigned char* h = buffer + half;
        file->extra = uint64_t(h[0] == 'M' ? fsd_be32(h + 4) : fsd_le32(h + 4)) + 2;
    }
    if (have < file->extra) return 1;
    WalkState state;
    state.strict = true;
    const uint64_t computed = tiff_end(file, state);
    if (computed == 0) {
        // Once what was missing is carved; a walk that failed on carved data
        // or ran out of reads will not do better later.
        file->extra = state.need > have && !state.gave_up ? state.need : UINT64_MAX;
        return 1;
    }
    file->expected_size = computed;
    return have >= computed ? data_check_end_at(file, computed) : 1;
}

// A size check at the end of carving. It walks without strict mode, so unreadable pieces shorten
// the result instead of failing it.
void end_check_tif(carve_file_record* file) {
    unsigned char head[8];
    if (!file->output || virtual_file_seek(file->output, 0) != 0 ||
        virtual_file_read(head, sizeof head, 1, file->output) != 1) {
        file->file_size = 0;
        return;
    }
    WalkState state;
    const uint64_t computed = tiff_end(file, state);
    // A file shorter than its IFDs describe is dropped by setting its size to 0. When the walk
    // fails, computed is 0 and this check passes.
    if (file->file_size < computed) {
        file->file_size = 0;
        return;
    }
    static const char* const kCut[] = {"cr2", "dcr", "nef", "pef", "sr2", "wdp"};
    const char* ext = file->extension ? file->extension : "";
    // The listed extensions, and tif files over 2^30 bytes, are cut to the computed end; other
    // files keep their carved size. When computed is 0, a cut extension gets size 0.
    bool cut = std::strcmp(ext, "tif") == 0 && computed > 1073741824;
    for (const char* e : kCut) cut = cut || std::strcmp(ext, e) == 0;
    if (cut) file->file_size = computed;
}

void register_tif(format_stat* stat) {
    // Both byte orders are registered at offset 0 with the same check.
    register_header_signature(0, kTiffBe, 4, header_check_tif, stat);
    register_header_signature(0, kTiffLe, 4, header_check_tif, stat);
}
