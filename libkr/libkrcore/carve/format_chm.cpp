// "chm": compiled help files, sized by their header.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"

namespace {

const unsigned char kItsf[16] = {'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0};
const uint32_t kFileSize = 104;

int header_check_chm(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < kFileSize + 4 || std::memcmp(buffer, kItsf, sizeof kItsf) != 0) return 0;
    carve_file_record_reset(candidate);
    // Signed and widened: a size of 2^31 or more lets the format's limit end the file.
    candidate->expected_size =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(fsd_le32(buffer + kFileSize))));
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    candidate->extension = "chm";
    return 1;
}

}  // namespace

void register_chm(format_stat* stat) { register_header_signature(0, kItsf, sizeof kItsf, header_check_chm, stat); }
