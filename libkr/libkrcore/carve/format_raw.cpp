// Contax raw pictures ("raw" row).
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"

namespace {
// Compared at kContaxOffset, not at the start of the block; registered at that offset so the index
// looks there.
const unsigned char kContax[7] = {'A', 'R', 'E', 'C', 'O', 'Y', 'K'};
const uint32_t kContaxOffset = 25;
}  // namespace

int header_check_raw(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The buffer must reach offset 32 to hold all seven signature bytes.
    if (buffer_size < kContaxOffset + 7 || std::memcmp(buffer + kContaxOffset, kContax, 7) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "raw";
    return 1;
}

void register_raw(format_stat* stat) { register_header_signature(kContaxOffset, kContax, 7, header_check_raw, stat); }
