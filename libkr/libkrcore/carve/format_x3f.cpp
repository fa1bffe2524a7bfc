// Sigma/Foveon X3F raw pictures ("x3f" row).
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
// Four-byte magic registered at offset 0 by register_x3f.
const unsigned char kX3f[4] = {'F', 'O', 'V', 'b'};
}

int header_check_x3f(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // 40 bytes are needed so that the little-endian 32-bit word at offset 36 can be read. The file
    // is accepted only when that word is 0, 90, 180 or 270.
    if (buffer_size < 40 || std::memcmp(buffer, kX3f, 4) != 0) return 0;
    const uint32_t rotation = fsd_le32(buffer + 36);
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "x3f";
    return 1;
}

void register_x3f(format_stat* stat) { register_header_signature(0, kX3f, 4, header_check_x3f, stat); }
