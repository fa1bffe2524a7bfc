// PCX ("pcx" row): recognised by its header; the file has no end marker.
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
const unsigned char kPcx[1] = {0x0A};
}

int header_check_pcx(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The header is 128 bytes, so every offset read below is inside the buffer.
    if (buffer_size < 128 || buffer[0] != 0x0A) return 0;
    // Byte 1 may be 0, 2, 3, 4 or 5; byte 2 may only be 0 or 1.
    if (buffer[1] >= 6 || buffer[1] == 1 || buffer[2] >= 2) return 0;
    const unsigned char bpp = buffer[3];
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return 0;
    if (buffer[62] != 0) return 0;
    // The 16-bit values at 4 and 6 must not exceed those at 8 and 10.
    if (fsd_le16(buffer + 4) > fsd_le16(buffer + 8) || fsd_le16(buffer + 6) > fsd_le16(buffer + 10)) return 0;
    const uint16_t bytes_per_line = fsd_le16(buffer + 64);
    if (bytes_per_line == 0 || (bytes_per_line & 1) != 0) return 0;
    if (buffer[72] != 0 || buffer[73] != 0 || buffer[126] != 0 || buffer[127] != 0) return 0;
    // No size or end check is set, since the format has no end marker.
    carve_file_record_reset(candidate);
    candidate->extension = "pcx";
    return 1;
}

void register_pcx(format_stat* stat) { register_header_signature(0, kPcx, 1, header_check_pcx, stat); }
