// Flash movies ("swf" row): sized by the header's length field.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
// The compressed and plain forms differ only in their first byte.
const unsigned char kCompressed[3] = {'C', 'W', 'S'};
const unsigned char kPlain[3] = {'F', 'W', 'S'};
}  // namespace

int header_check_swf(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // Byte 8 is read for the compressed form's zlib method.
    if (buffer_size < 9) return 0;
    // The version must be 6 to 20 for the compressed form and 1 to 20 for the plain one.
    const unsigned version = buffer[3];
    const char* extension;
    // A zlib stream (deflate method) follows the compressed form's header.
    if (std::memcmp(buffer, kCompressed, 3) == 0 && version >= 6 && version <= 20 && (buffer[8] & 0x0F) == 8)
        extension = "swc";
    else if (std::memcmp(buffer, kPlain, 3) == 0 && version >= 1 && version <= 20)
        extension = "swf";
    else
        return 0;
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    // The length field at offset 4 is used as the whole file's size, with nothing added.
    candidate->expected_size = fsd_le32(buffer + 4);
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    return 1;
}

void register_swf(format_stat* stat) {
    // Both prefixes share one header check, which tells them apart.
    register_header_signature(0, kCompressed, 3, header_check_swf, stat);
    register_header_signature(0, kPlain, 3, header_check_swf, stat);
}
