// "dwg": drawings, by the version text at their start; they end at the next
// header of any format or at the format's 20 MiB limit.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"

namespace {

const unsigned char kVersions[8][11] = {
    {'A', 'C', '1', '0', '1', '2', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '1', '3', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '1', '4', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '1', '5', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '1', '8', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '2', '1', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '2', '3', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '2', '4', 0, 0, 0, 0, 0},
};

int header_check_dwg(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < sizeof kVersions[0]) return 0;
    for (const auto& version : kVersions)
        if (std::memcmp(buffer, version, sizeof version) == 0) {
            carve_file_record_reset(candidate);
            candidate->extension = "dwg";
            return 1;
        }
    return 0;
}

}  // namespace

void register_dwg(format_stat* stat) {
    for (const auto& version : kVersions) register_header_signature(0, version, sizeof version, header_check_dwg, stat);
}
