// Canon CRW raw pictures ("crw" row): a CIFF heap; the end is found from the
// last 0A 30 record.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"

namespace {
const unsigned char kCrwLe[2] = {'I', 'I'};
const unsigned char kCrwBe[2] = {'M', 'M'};
const unsigned char kCrwFooter[2] = {0x0A, 0x30};
}  // namespace

int header_check_crw(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // Fourteen bytes cover the byte-order mark and the 8-byte tag at offset 6.
    if (buffer_size < 14) return 0;
    if (std::memcmp(buffer, kCrwLe, 2) != 0 && std::memcmp(buffer, kCrwBe, 2) != 0) return 0;
    if (std::memcmp(buffer + 6, "HEAPCCDR", 8) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "crw";
    // The header gives no size, so only the footer search ends the file.
    candidate->end_check = end_check_crw;
    return 1;
}

void end_check_crw(carve_file_record* file) { search_footer(file, kCrwFooter, 2, 12); }

// Both byte orders are registered at offset 0 and share one check, which then requires the heap
// tag.
void register_crw(format_stat* stat) {
    register_header_signature(0, kCrwLe, 2, header_check_crw, stat);
    register_header_signature(0, kCrwBe, 2, header_check_crw, stat);
}
