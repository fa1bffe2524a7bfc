// "tar": POSIX and GNU tar archives, by the magic of their first header. A
// tar inside a tar being carved belongs to the outer file.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"

namespace {

const unsigned char kUstar[6] = {'u', 's', 't', 'a', 'r', 0};
const unsigned char kGnuTar[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};
const uint32_t kMagicOffset = 257;

int header_check_tar(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (carving_format(current, &format_hint_tar)) return 0;
    if (buffer_size < kMagicOffset + sizeof kGnuTar) return 0;
    if (std::memcmp(buffer + kMagicOffset, kUstar, sizeof kUstar) != 0 &&
        std::memcmp(buffer + kMagicOffset, kGnuTar, sizeof kGnuTar) != 0)
        return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "tar";
    return 1;
}

}  // namespace

void register_tar(format_stat* stat) {
    register_header_signature(kMagicOffset, kUstar, sizeof kUstar, header_check_tar, stat);
    register_header_signature(kMagicOffset, kGnuTar, sizeof kGnuTar, header_check_tar, stat);
}
