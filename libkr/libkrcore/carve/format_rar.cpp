// "rar": RAR archives of the 1.5 to 4.x block format. The file ends at the
// next header of any format; the end check (unless the headers are
// encrypted) cuts it behind the last end block.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"

namespace {

const unsigned char kRarSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
const unsigned char kRarEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
// Low byte of the archive header's flags; bit 7: headers encrypted.
const uint32_t kArchiveFlags = 10;

void end_check_rar(carve_file_record* file) { search_footer(file, kRarEndBlock, sizeof kRarEndBlock, 0); }

int header_check_rar(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size <= kArchiveFlags || std::memcmp(buffer, kRarSignature, sizeof kRarSignature) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->minimum_size = 70;
    candidate->extension = "rar";
    if ((buffer[kArchiveFlags] & 0x80) == 0) candidate->end_check = end_check_rar;
    return 1;
}

}  // namespace

void register_rar(format_stat* stat) {
    register_header_signature(0, kRarSignature, sizeof kRarSignature, header_check_rar, stat);
}
