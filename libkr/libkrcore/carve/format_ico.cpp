// Windows icons with one image ("ico" row): sized by the image's entry.
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
const unsigned char kIco[6] = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
}

// Accepts only an icon directory with reserved 0, type 1 and exactly one entry; the entry starts
// at byte 6.
int header_check_ico(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 22) return 0;
    if (fsd_le16(buffer) != 0 || fsd_le16(buffer + 2) != 1 || fsd_le16(buffer + 4) != 1) return 0;
    // Byte 9 of the buffer is the entry's reserved byte; only 0 and 255 pass.
    if (buffer[9] != 0 && buffer[9] != 255) return 0;
    const uint16_t planes = fsd_le16(buffer + 10);
    // The width (byte 6) must equal the height (byte 7) and be at least 16, and planes may be only
    // 0 or 1.
    if (planes > 1 || buffer[6] != buffer[7] || buffer[6] < 16) return 0;
    const uint16_t bpp = fsd_le16(buffer + 12);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32) return 0;
    const uint32_t image_offset = fsd_le32(buffer + 18);
    // The image cannot start before the 6-byte header and the single 16-byte entry end.
    if (image_offset < 16 * 1 + 6) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "ico";
    // The image's byte count sits at entry offset 8. Example: offset 22 plus 1128 bytes gives
    // 1150.
    candidate->expected_size = uint64_t(image_offset) + fsd_le32(buffer + 14);
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    return 1;
}

void register_ico(format_stat* stat) { register_header_signature(0, kIco, 6, header_check_ico, stat); }
