// BMP ("bmp" row): sized by its file header.
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {
const unsigned char kBmp[2] = {'B', 'M'};

// Accepted values of the byte at offset 14. The three bytes after it must be zero, so the field is
// read as a small 32-bit length.
bool known_dib_size(unsigned char size) {
    return size == 12 || size == 64 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}
}  // namespace

int header_check_bmp(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The four bytes at offset 6 must be zero. Eighteen bytes cover every field this check reads.
    if (buffer_size < 18 || buffer[0] != 'B' || buffer[1] != 'M' || fsd_le32(buffer + 6) != 0) return 0;
    if (!known_dib_size(buffer[14]) || buffer[15] != 0 || buffer[16] != 0 || buffer[17] != 0) return 0;
    // The pixels start inside the file.
    if (fsd_le32(buffer + 10) >= fsd_le32(buffer + 2)) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "bmp";
    candidate->minimum_size = 65;
    // The 32-bit length at offset 2 is the whole file, so the by-size checks end the file there.
    candidate->expected_size = fsd_le32(buffer + 2);
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    return 1;
}

void register_bmp(format_stat* stat) { register_header_signature(0, kBmp, 2, header_check_bmp, stat); }
