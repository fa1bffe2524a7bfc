// ASF / WMA / WMV ("asf" row): sized by the File Properties object.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
// Only the first four bytes are registered as the signature; all sixteen are compared inside the
// check.
const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// Compared with the first 16 bytes of each header object to find the one that carries the file
// size.
const unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Header objects are small; a larger size means the walk is off track.
const uint64_t kMaxHeaderObject = 1048576;
// The object count read at offset 24 ends at 28, and the first header object starts at 30.
const uint32_t kFirstObject = 30;
}  // namespace

int header_check_asf(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // Four matching bytes are enough to claim the block. When the remaining twelve differ, an asf
    // candidate is still returned, but without a size.
    if (buffer_size < kFirstObject || std::memcmp(buffer, kAsfHeader, 4) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "asf";
    if (std::memcmp(buffer, kAsfHeader, 16) != 0) return 1;
    const uint32_t objects = fsd_le32(buffer + 24);
    uint64_t pos = kFirstObject;
    // pos + 56 < buffer_size keeps the reads at pos + 16 and pos + 40, each 8 bytes long, inside
    // the buffer.
    for (uint32_t i = 0; i < objects && pos + 56 < buffer_size; ++i) {
        if (std::memcmp(buffer + pos, kFileProperties, 16) == 0) {
            // The 64-bit value at offset 40 of that object becomes the size that the by-size data
            // and end checks cut the file at.
            candidate->expected_size = fsd_le64(buffer + pos + 40);
            candidate->data_check = data_check_by_size;
            candidate->end_check = end_check_by_size;
            return 1;
        }
        const uint64_t size = fsd_le64(buffer + pos + 16);
        // A zero size would leave the walk in place, and a larger one means it has lost track.
        // Either way the candidate stays, unsized.
        if (size == 0 || size > kMaxHeaderObject) return 1;
        pos += size;
    }
    return 1;
}

void register_asf(format_stat* stat) { register_header_signature(0, kAsfHeader, 4, header_check_asf, stat); }
