// "zip": ZIP archives and the documents built on them (OpenDocument, Office
// Open XML, Java archives...), named from their first members. The data check
// ends the file in the block that holds the end-of-central-directory record,
// exactly after the record's comment when the record is the archive's own;
// the end check and the rename walk the records of the carved file, every
// size checked against what the carved data holds.
#include <cstring>
#include <string>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_zip.h"

namespace {

// Start of a local member header.
const unsigned char kLocalSignature[4] = {'P', 'K', 3, 4};
// A "PK00" marker directly followed by a local header. header_check_zip accepts it without further
// tests.
const unsigned char kSplitSignature[8] = {'P', 'K', '0', '0', 'P', 'K', 3, 4};
// After a streamed member's data, the walk searches forward for this signature.
const unsigned char kDescriptorSignature[4] = {'P', 'K', 7, 8};

// The signatures read as little-endian 32-bit values, as zip_walk compares them. For example,
// 'P','K',3,4 reads as 0x04034B50.
const uint32_t kLocalHeader = 0x04034B50;
const uint32_t kCentralHeader = 0x02014B50;
const uint32_t kDigitalSignature = 0x05054B50;
const uint32_t kEndRecord = 0x06054B50;
const uint32_t kZip64EndRecord = 0x06064B50;
const uint32_t kZip64Locator = 0x07064B50;
const uint32_t kDataDescriptor = 0x08074B50;
// The fixed part of the end record. Its 16-bit comment length sits at offset 20 and the comment
// follows the record.
const uint32_t kEndRecordSize = 22;
// data_check_zip looks for this locator exactly this many bytes before an end record.
const uint32_t kZip64LocatorSize = 20;

// Local header fields, from the signature.
const uint32_t kLocalFlags = 6;
const uint32_t kLocalMethod = 8;
const uint32_t kLocalCompressed = 18;
const uint32_t kLocalNameLength = 26;
const uint32_t kLocalExtraLength = 28;
const uint32_t kLocalName = 30;
// 30 header bytes plus the 8 of the name "mimetype": the member's data begins here when the extra
// field is empty.
const uint32_t kMimetypeData = 38;

const uint32_t kMaxMemberName = 255;
const uint32_t kMimetypePeek = 128;

// A rule matches only when the member's stored size equals size and its data starts with text.
struct MimeRule {
    uint32_t size;
    const char* text;
    const char* extension;
};
const MimeRule kMimeTypes[] = {
    {16, "image/openraster", "ora"},
    {28, "application/vnd.sun.xml.calc", "sxc"},
    {28, "application/vnd.sun.xml.draw", "sxd"},
    {31, "application/vnd.sun.xml.impress", "sxi"},
    {30, "application/vnd.sun.xml.writer", "sxw"},
    {39, "application/vnd.oasis.opendocument.text", "odt"},
    {43, "application/vnd.oasis.opendocument.graphics", "odg"},
    {46, "application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {47, "application/vnd.oasis.opendocument.presentation", "odp"},
};
const char kKrita[] = "application/x-krita";

// Extension of a "mimetype" member from its size and text (text holds at
// least available bytes).
const char* mimetype_extension(uint32_t size, const unsigned char* text, size_t available) {
    for (const MimeRule& rule : kMimeTypes) {
        const size_t n = std::strlen(rule.text);
        if (size == rule.size && available >= n && std::memcmp(text, rule.text, n) == 0) return rule.extension;
    }
    if (available >= sizeof kKrita - 1 && std::memcmp(text, kKrita, sizeof kKrita - 1) == 0) return "kra";
    return "sxw";
}

bool name_is(const unsigned char* name, uint32_t length, const char* text) {
    // Exact, case-sensitive match of a name that is not zero-terminated.
    return length == std::strlen(text) && std::memcmp(name, text, length) == 0;
}

bool name_is_nocase(const unsigned char* name, uint32_t length, const char* text) {
    // Exact match ignoring case: the lengths must be equal and the match must begin at the name's
    // first byte.
    return length == std::strlen(text) && find_bytes_nocase(name, length, text, length) == name;
}

bool starts(const unsigned char* name, uint32_t length, const char* text) {
    // Prefix test. A name shorter than text never matches.
    const size_t n = std::strlen(text);
    return length >= n && std::memcmp(name, text, n) == 0;
}

// The walk state of one carved file.
struct ZipWalk {
    // The file being read, which is either the carved output or a reopened carved file.
    virtual_file* file;
    // Record whose file_size the walk advances as the read position and whose good_offset it moves
    // past each whole record.
    carve_file_record* record;
    // The first member's name, cut to 255 bytes and zero-terminated. An empty string means no
    // named member has been seen yet.
    char first_name[kMaxMemberName + 1];
    // Set when the first member is named "Home"; the second member "0" then names the file "sh3d".
    bool home_mark;
    // Set when the first member is "[Content_Types].xml"; the third member's folder then picks the
    // Office extension.
    bool content_types_mark;
    // Bytes found between a streamed member's header-stated data and its descriptor. The
    // descriptor's compressed size must equal this value.
    uint32_t expected_descriptor;
    // Any member, for documents whose "[Content_Types].xml" is not first.
    bool saw_content_types;
    // "docx", "xlsx" or "pptx", taken from the first member under word/, xl/ or ppt/.
    const char* office_kind;
};

// file_size grows by each successful read, so it always equals the read position in the file.
bool read_exact(ZipWalk& w, void* buffer, uint32_t size) {
    if (virtual_file_read(buffer, size, 1, w.file) != 1) return false;
    w.record->file_size += size;
    return true;
}

// Moves count bytes ahead: the file stays positioned at file_size.
bool skip(ZipWalk& w, uint64_t count) {
    const uint64_t to = w.record->file_size + count;
    // A count that would wrap the 64-bit offset fails instead of moving backwards.
    if (to < w.record->file_size) return false;
    // The end of the data is a valid place to stand.
    if (to != virtual_file_size(w.file) && virtual_file_seek64(w.file, to) != 0) return false;
    if (to == virtual_file_size(w.file)) w.file->position = to;
    w.record->file_size = to;
    return true;
}

}  // namespace

// Finds a pattern that begins within the first count bytes. It searches count + length - 1 bytes,
// so a match starting at count - 1 is still whole, and the caller must provide those extra bytes.
// Returns a pointer just past the match.
const unsigned char* find_pattern_end(const unsigned char* buffer, size_t count, const void* pattern, size_t length) {
    const unsigned char* at = find_bytes(buffer, count + length - 1, pattern, length);
    return at && static_cast<size_t>(at - buffer) < count ? at + length : nullptr;
}

// Scans ahead of the current position in 4096-byte windows. On a hit, the position is left at the
// pattern and the distance from the start is returned; otherwise -1.
int64_t zip_find_forward(virtual_file* file, const void* pattern, uint32_t length) {
    const uint64_t start = file->position;
    const uint64_t size = virtual_file_size(file);
    const uint32_t kWindow = 4096;
    unsigned char window[kWindow];
    for (uint64_t at = start; at < size;) {
        file->position = at;
        const size_t got = virtual_file_read_upto(window, kWindow, file);
        // A read too short to hold the pattern means the end of the data was reached without a
        // hit.
        if (got < length) return -1;
        if (const unsigned char* hit = find_bytes(window, got, pattern, length)) {
            file->position = at + static_cast<uint64_t>(hit - window);
            return static_cast<int64_t>(file->position - start);
        }
        if (at + got >= size) return -1;
        // Consecutive windows overlap by length - 1 bytes, so a pattern split across two reads is
        // still found. For example, with length 4, the next window starts 4093 bytes on.
        at += got - (length - 1);
    }
    return -1;
}

namespace {

int zip_parse_local_entry(ZipWalk& w, const char** extension, uint32_t index) {
    // The signature's 4 bytes (already read) then the 26 of the header, so
    // the offsets count from the signature.
    unsigned char head[30] = {};
    if (!read_exact(w, head + 4, 26)) return -1;
    const unsigned char* h = head;
    const uint32_t flags = fsd_le16(h + kLocalFlags);
    const uint32_t method = fsd_le16(h + kLocalMethod);
    uint64_t data_length = fsd_le32(h + kLocalCompressed);
    const uint32_t name_length = fsd_le16(h + kLocalNameLength);
    const uint32_t extra_length = fsd_le16(h + kLocalExtraLength);
    // Large enough for any 16-bit name length.
    unsigned char name[65536];
    if (name_length != 0) {
        if (!read_exact(w, name, name_length)) return -1;
        if (w.first_name[0] == 0) {
            const uint32_t n = name_length < kMaxMemberName ? name_length : kMaxMemberName;
            std::memcpy(w.first_name, name, n);
            w.first_name[n] = 0;
        }
        if (name_is(name, name_length, "[Content_Types].xml")) w.saw_content_types = true;
        // Recorded for every member until set, whatever the extension rules below decide.
        // file_rename_zip uses it as a fallback.
        if (!w.office_kind)
            w.office_kind = starts(name, name_length, "word/") ? "docx"
                            : starts(name, name_length, "xl/") ? "xlsx"
                            : starts(name, name_length, "ppt/") ? "pptx"
                                                                 : nullptr;
        // The extension is decided at most once. Later members only update the marks and
        // office_kind.
        if (!*extension) {
            if (index == 0) {
                w.home_mark = w.content_types_mark = false;
                // A "mimetype" member that carries an extra field is treated like any other first
                // name, because its text would not sit at the place the peek reads.
                if (!name_is(name, name_length, "mimetype") || extra_length != 0) {
                    if (name_is(name, name_length, "[Content_Types].xml")) w.content_types_mark = true;
                    else if (name_is(name, name_length, "doc.kml")) *extension = "kmz";
                    else if (name_is(name, name_length, "Home")) w.home_mark = true;
                } else {
                    unsigned char text[kMimetypePeek];
                    // The peek reads the member's data without counting it. The position is put
                    // back so that file_size and the position still agree.
                    const uint64_t back = w.file->position;
                    const size_t want = data_length < kMimetypePeek ? static_cast<size_t>(data_length) : kMimetypePeek;
                    const size_t got = virtual_file_read_upto(text, want, w.file);
                    w.file->position = back;
                    *extension = mimetype_extension(static_cast<uint32_t>(data_length), text, got);
                    if (std::strcmp(*extension, "kra") == 0) data_length = sizeof kKrita - 1;
                }
            } else if (index == 1 && w.home_mark) {
                if (name_is(name, name_length, "0")) *extension = "sh3d";
            } else if (index == 2 && w.content_types_mark) {
                *extension = starts(name, name_length, "word/") ? "docx"
                             : starts(name, name_length, "xl/") ? "xlsx"
                             : starts(name, name_length, "ppt/") ? "pptx"
                                                                  : "docx";
            }
            // These names set the extension at any index once the positional rules have given
            // none.
            if (!*extension) {
                if (name_is(name, name_length, "QuickLook/Thumbnail.jpg")) *extension = "pages";
                else if (name_is_nocase(name, name_length, "META-INF/MANIFEST.MF")) *extension = "jar";
                else if (name_is_nocase(name, name_length, "chrome.manifest")) *extension = "xpi";
                else if (name_is(name, name_length, "xsd/MindManagerApplication.xsd")) *extension = "mmap";
            }
        }
    }
    if (extra_length != 0) {
        // The first 32 bytes of the extra field are peeked, and the position is restored before
        // the field is skipped. A failed read leaves zeros, so the Zip64 test below fails.
        unsigned char extra[32] = {0};
        const uint64_t back = w.file->position;
        if (virtual_file_read(extra, sizeof extra, 1, w.file) != 1) std::memset(extra, 0, sizeof extra);
        w.file->position = back;
        if (!skip(w, extra_length)) return -1;
        // The Zip64 size marker in the header, together with an extra field of id 1, replaces the
        // length with the 64-bit compressed size found 12 bytes into the field.
        if (data_length == 0xFFFFFFFF && fsd_le16(extra) == 1) data_length = fsd_le64(extra + 12);
    }
    if (!skip(w, data_length)) return -1;
    w.expected_descriptor = 0;
    // Flag bit 3 with method 8 or 9 means the sizes follow the data. The descriptor signature is
    // searched for, and the distance d is counted into file_size, which keeps it equal to the
    // position that the search left at the signature.
    if ((flags & 8) && (method == 8 || method == 9)) {
        const int64_t d = zip_find_forward(w.file, kDescriptorSignature, sizeof kDescriptorSignature);
        if (d < 0) return -1;
        w.record->file_size += static_cast<uint64_t>(d);
        w.expected_descriptor = static_cast<uint32_t>(d);
    }
    return 0;
}

int zip_skip_central_entry(ZipWalk& w) {
    unsigned char head[40];
    // Skips the 2 bytes after the signature, then reads the next 40 bytes, which hold the three
    // variable lengths.
    if (!skip(w, 2) || !read_exact(w, head, 26) || !read_exact(w, head + 26, 14)) return -1;
    // name, extra and comment lengths at 24, 26 and 28 after the skipped two bytes
    return skip(w, static_cast<uint64_t>(fsd_le16(head + 22)) + fsd_le16(head + 24) + fsd_le16(head + 26)) ? 0 : -1;
}

int zip_skip_end_record(ZipWalk& w) {
    unsigned char head[18];
    // The 18 bytes after the signature end with the comment length at offset 16. Skipping the
    // comment leaves file_size just behind the archive.
    if (!read_exact(w, head, sizeof head)) return -1;
    return skip(w, fsd_le16(head + 16)) ? 0 : -1;
}

int zip_skip_zip64_end_record(ZipWalk& w) {
    unsigned char head[52];
    if (!read_exact(w, head, sizeof head)) return -1;
    const uint64_t length = fsd_le64(head);
    // The record length counts the 44 bytes after it that were read already.
    return length == 0 || length <= 44 || skip(w, length - 44) ? 0 : -1;
}

int zip_check_data_descriptor(ZipWalk& w) {
    unsigned char head[12];
    if (!read_exact(w, head, sizeof head)) return -1;
    // The descriptor's compressed size, after its 4-byte CRC, must equal the distance measured by
    // zip_parse_local_entry. The CRC is not compared.
    return fsd_le32(head + 4) == w.expected_descriptor ? 0 : -1;
}

int zip_skip_signature(ZipWalk& w) {
    unsigned char head[2];
    if (!read_exact(w, head, sizeof head)) return -1;
    // A 16-bit length, then that many bytes of signature data.
    return skip(w, fsd_le16(head)) ? 0 : -1;
}

int zip_skip_zip64_locator(ZipWalk& w) {
    // The locator has a fixed size, so its 16 remaining bytes are read and not examined.
    unsigned char head[16];
    return read_exact(w, head, sizeof head) ? 0 : -1;
}

// Walks the records from the start; 1 when an end record closed the walk,
// with file_size just behind it. The first local member's extension lands in
// extension.
int zip_walk(ZipWalk& w, const char** extension) {
    w.file->position = 0;
    w.record->file_size = 0;
    uint32_t local_index = 0;
    for (;;) {
        unsigned char sig[4];
        if (!read_exact(w, sig, sizeof sig)) return 0;
        // The offset just after this record's signature. Once the record parses whole, it becomes
        // good_offset.
        const uint64_t p = w.record->file_size;
        int result = -1;
        switch (fsd_le32(sig)) {
            case kLocalHeader: result = zip_parse_local_entry(w, extension, local_index++); break;
            case kCentralHeader: result = zip_skip_central_entry(w); break;
            case kEndRecord: return zip_skip_end_record(w) == 0 ? 1 : 0;
            case kZip64EndRecord: result = zip_skip_zip64_end_record(w); break;
            case kZip64Locator: result = zip_skip_zip64_locator(w); break;
            case kDigitalSignature: result = zip_skip_signature(w); break;
            case kDataDescriptor: result = zip_check_data_descriptor(w); break;
            // Any other signature leaves result at -1 and ends the walk with 0.
            default: break;
        }
        if (result != 0) return 0;
        w.record->good_offset = p;
    }
}

}  // namespace

int header_check_zip(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate) {
    // The split form is accepted on its 8 bytes alone, with the non-zero data check and the
    // walking end check.
    if (buffer_size >= sizeof kSplitSignature && std::memcmp(buffer, kSplitSignature, sizeof kSplitSignature) == 0) {
        carve_file_record_reset(candidate);
        candidate->extension = "zip";
        candidate->end_check = end_check_zip;
        candidate->data_check = data_check_nonzero;
        return 1;
    }
    // 86 bytes are required, so the 48 bytes of mimetype text after offset 38 are always in the
    // buffer.
    if (buffer_size < kMimetypeData + 48 || std::memcmp(buffer, kLocalSignature, 4) != 0) return 0;
    const uint32_t name_length = fsd_le16(buffer + kLocalNameLength);
    const unsigned char* name = buffer + kLocalName;
    // A "macrolog_1.mac" member found while a "doc" or "psmodel" file is being carved stays inside
    // that file.
    if (carving_format(current, &format_hint_doc) && current->extension &&
        (std::strcmp(current->extension, "doc") == 0 || std::strcmp(current->extension, "psmodel") == 0) &&
        std::memcmp(name, "macrolog_1.mac", 14) == 0)
        return 0;
    // A local header inside a ZIP file being carved starts a new file only when the third argument
    // is nonzero.
    if (carving_format(current, &format_hint_zip) && safe == 0) return 0;
    carve_file_record_reset(candidate);
    candidate->minimum_size = 21;
    candidate->end_check = end_check_zip;
    candidate->data_check = data_check_zip;
    if (name_length == 8 && std::memcmp(name, "mimetype", 8) == 0) {
        // The member's compressed size from the header, followed by the 48 bytes read from where
        // "mimetype" data begins.
        candidate->extension = mimetype_extension(fsd_le32(buffer + kLocalCompressed), buffer + kMimetypeData, 48);
    } else if (name_length == 19 && std::memcmp(name, "[Content_Types].xml", 19) == 0) {
        // "xl/" is looked for only in the first 2000 bytes, while "word/" and "ppt/" are looked
        // for in the whole buffer.
        const uint32_t head = buffer_size < 2000 ? buffer_size : 2000;
        candidate->extension = find_bytes(buffer, buffer_size, "word/", 5)  ? "docx"
                               : find_bytes(buffer, head, "xl/", 3)          ? "xlsx"
                               : find_bytes(buffer, buffer_size, "ppt/", 4) ? "pptx"
                                                                             : "docx";
        // The name may still be wrong at this point, so once the file is carved, file_rename_zip
        // walks all of it.
        candidate->rename_file = file_rename_zip;
    } else if (name_length == 8 && std::memcmp(name, "Song.xml", 8) == 0) {
        candidate->extension = "xrns";
    } else if (name_length == 4 && std::memcmp(name, "Home", 4) == 0) {
        candidate->extension = "sh3d";
    } else {
        candidate->extension = "zip";
        candidate->rename_file = file_rename_zip;
    }
    return 1;
}

int data_check_zip(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    // buffer[half] lies at offset file_size of the file, so index i maps to file offset file_size
    // + i - half. For example, with half 512, file_size 1024 and i 600, the offset is 1112.
    const uint32_t half = buffer_size / 2;
    // Before the file's first block lies another file's data: an end record
    // there is not this archive's.
    const uint32_t from = file->file_size >= half ? 0 : half - static_cast<uint32_t>(file->file_size);
    // A whole record in the first half was seen by the call before (and ended
    // the file): only one it cut at that buffer's end is looked for again.
    const uint32_t seam = half >= kEndRecordSize ? half - (kEndRecordSize - 1) : 0;
    for (uint32_t i = from > seam ? from : seam; i + 7 <= buffer_size; ++i) {
        if (!(buffer[i] == 'P' && buffer[i + 1] == 'K' && buffer[i + 2] == 5 && buffer[i + 3] == 6)) continue;
        // The record ends the file in this block; when it is the archive's
        // own, the archive ends exactly after its comment.
        const uint64_t at = file->file_size + i - half;
        // A record cut by the block's end is looked at whole in the next call.
        if (i + kEndRecordSize > buffer_size) return 1;
        const unsigned char* r = buffer + i;
        const uint32_t directory_size = fsd_le32(r + 12);
        const uint32_t directory_offset = fsd_le32(r + 16);
        // With any Zip64 marker, the 32-bit directory fields are not checked against the record's
        // position.
        const bool zip64 = directory_offset == 0xFFFFFFFF || directory_size == 0xFFFFFFFF ||
                           fsd_le16(r + 10) == 0xFFFF ||
                           (i >= from + kZip64LocatorSize && fsd_le32(r - kZip64LocatorSize) == kZip64Locator);
        // A record whose central directory does not end exactly at the record returns 2.
        if (!zip64 && uint64_t(directory_offset) + directory_size != at) return 2;
        // For example, a record at 1112 with a 10-byte comment gives an end of 1112 + 22 + 10 =
        // 1144.
        const uint64_t end = at + kEndRecordSize + fsd_le16(r + 20);
        if (end <= file->file_size + half) return data_check_end_at(file, end);
        // The comment runs on into the next blocks.
        file->expected_size = end;
        file->data_check = data_check_by_size;
        return 1;
    }
    return 1;
}

void end_check_zip(carve_file_record* file) {
    // The sizes are rebuilt from scratch by walking the carved output. Without an output, the file
    // is left at size 0.
    file->file_size = file->good_offset = file->error_offset = 0;
    if (!file->output) return;
    ZipWalk w = {file->output, file, {0}, false, false, 0, false, nullptr};
    const char* extension = nullptr;
    if (zip_walk(w, &extension) == 1) return;
    // The walk stops at its first bad or unknown record. Its read position becomes the error
    // offset, and the file size is cleared.
    file->error_offset = file->file_size;
    file->file_size = 0;
}

void file_rename_zip(carve_file_record* record) {
    // The carved file is reopened by name and walked with a scratch record, so the real record's
    // sizes stay untouched.
    virtual_file* file = virtual_file_open(record->filename, "rb");
    if (!file) return;
    carve_file_record scratch;
    carve_file_record_reset(&scratch);
    ZipWalk w = {file, &scratch, {0}, false, false, 0, false, nullptr};
    const char* extension = nullptr;
    // The whole walk: office documents written with "[Content_Types].xml"
    // last are still named by their parts.
    zip_walk(w, &extension);
    // office_kind is used only when a "[Content_Types].xml" member was seen somewhere in the walk.
    if (!extension && w.saw_content_types && w.office_kind) extension = w.office_kind;
    virtual_file_close(file);
    // The file is renamed only when some rule named it; otherwise it keeps its name.
    if (extension) rename_carved_file(record->filename, nullptr, 0, 0, extension, 0);
}

void register_zip(format_stat* stat) {
    // Both signatures go to header_check_zip, which tests the 8-byte split form first.
    register_header_signature(0, kLocalSignature, sizeof kLocalSignature, header_check_zip, stat);
    register_header_signature(0, kSplitSignature, sizeof kSplitSignature, header_check_zip, stat);
}
