// RealMedia ("rm" row): header only.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"

namespace {
const unsigned char kRm[9] = {'.', 'R', 'M', 'F', 0x00, 0x00, 0x00, 0x12, 0x00};
}

int header_check_rm(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                    carve_file_record* candidate) {
    // Only the extension is set; no data or end check is attached.
    if (buffer_size < 9 || std::memcmp(buffer, kRm, 9) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "rm";
    return 1;
}

void register_rm(format_stat* stat) { register_header_signature(0, kRm, 9, header_check_rm, stat); }
