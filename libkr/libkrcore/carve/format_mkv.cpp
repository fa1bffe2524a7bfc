// Matroska / WebM / other EBML files ("mkv" row): sized by the Segment.
#include <cstdlib>
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/common/core_log.h"

namespace {
// The EBML header ID, the Segment ID and the DocType element ID.
const unsigned char kEbml[4] = {0x1A, 0x45, 0xDF, 0xA3};
const unsigned char kSegment[4] = {0x18, 0x53, 0x80, 0x67};
const unsigned char kDocType[2] = {0x42, 0x82};
}  // namespace

// The length n is the position of the highest set bit in the first byte. That marker bit is
// cleared, and the other n - 1 bytes are appended big-endian. Example: 0x42 0x82 gives n = 2 and a
// value of 0x282 = 642. A zero first byte is rejected before the scan.
int ebml_read_size(const unsigned char* bytes, uint32_t count, uint64_t* value) {
    if (count == 0 || bytes[0] == 0) return -1;
    int n = 1;
    while (!(bytes[0] & (0x80 >> (n - 1)))) ++n;
    // The count must cover all n bytes of the number.
    if (count < static_cast<uint32_t>(n)) return -1;
    uint64_t v = bytes[0] & (0xFF >> n);
    for (int i = 1; i < n; ++i) v = (v << 8) | bytes[i];
    *value = v;
    return n;
}

int ebml_read_string(const unsigned char* bytes, uint32_t count, char** text) {
    uint64_t size = 0;
    const int n = ebml_read_size(bytes, count, &size);
    if (n < 0) return -1;
    // Checks that size + n fits in count without overflowing; a string that passes is copied into
    // a NUL-ended block that the caller frees.
    if (size > count || static_cast<uint64_t>(n) > count - size) return -1;
    char* s = static_cast<char*>(checked_malloc(size + 1));
    std::memcpy(s, bytes + n, size);
    s[size] = 0;
    *text = s;
    return static_cast<int>(n + size);
}

const unsigned char* ebml_find_id(const unsigned char* bytes, uint32_t count, const unsigned char* pattern,
                                  uint32_t pattern_length) {
    // When count is not larger than the pattern, no occurrence can be followed by data.
    if (pattern_length == 0 || count <= pattern_length) return nullptr;
    // An occurrence that ends exactly at the end leaves nothing to read.
    for (uint32_t i = 0; i + pattern_length < count; ++i)
        if (std::memcmp(bytes + i, pattern, pattern_length) == 0) return bytes + i + pattern_length;
    return nullptr;
}

int header_check_mkv(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The buffer must hold the EBML ID plus at least one size byte.
    if (buffer_size < 8 || std::memcmp(buffer, kEbml, 4) != 0) return 0;
    uint64_t h = 0;
    const int hl = ebml_read_size(buffer + 4, buffer_size - 4, &h);
    if (hl < 0) return 0;
    const uint64_t body = 4 + uint64_t(hl);
    // Bounding h by buffer_size keeps s and the casts below within 32 bits.
    if (h > buffer_size) return 0;
    const uint64_t s = body + h;
    // The Segment must directly follow the EBML header, with its ID and a size byte inside the
    // buffer.
    if (s + 4 >= buffer_size || std::memcmp(buffer + s, kSegment, 4) != 0) return 0;
    uint64_t segment = 0;
    const int sl = ebml_read_size(buffer + s + 4, static_cast<uint32_t>(buffer_size - s - 4), &segment);
    if (sl < 0) return 0;
    const uint64_t data_start = s + 4 + uint64_t(sl);
    // All ones: size unknown.
    if (segment == (uint64_t(1) << (7 * sl)) - 1) segment = 0;
    // DocType is searched only in the EBML header body, before the Segment.
    const unsigned char* id = ebml_find_id(buffer + body, static_cast<uint32_t>(h), kDocType, 2);
    if (!id) return 0;
    char* doctype = nullptr;
    const uint64_t used = static_cast<uint64_t>(id - buffer);
    // The string may run at most to the Segment's start.
    if (ebml_read_string(id, static_cast<uint32_t>(s - used), &doctype) < 0) return 0;
    const char* extension = std::strcmp(doctype, "matroska") == 0 ? "mkv"
                            : std::strcmp(doctype, "webm") == 0   ? "webm"
                                                                  : "ebml";
    std::free(doctype);
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    // With no known size, only the extension is set, and the data and end checks stay as the reset
    // left them.
    if (segment != 0) {
        candidate->expected_size = data_start + segment;
        candidate->data_check = data_check_by_size;
        candidate->end_check = end_check_by_size;
    }
    return 1;
}

// Only the EBML ID at offset 0 is registered; the Segment and DocType are checked in the header
// check.
void register_mkv(format_stat* stat) { register_header_signature(0, kEbml, 4, header_check_mkv, stat); }
