// Flash video ("flv" row): header only; the file grows to the next header.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"

namespace {
const unsigned char kFlv[4] = {'F', 'L', 'V', 0x01};
}

int header_check_flv(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 5 || std::memcmp(buffer, kFlv, 4) != 0) return 0;
    // Flags: audio (4) and/or video (1); FLVs always have video here.
    if (buffer[4] != 1 && buffer[4] != 5) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "flv";
    return 1;
}

void register_flv(format_stat* stat) { register_header_signature(0, kFlv, 4, header_check_flv, stat); }
