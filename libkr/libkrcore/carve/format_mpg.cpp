// MPEG-1/2 program and video streams ("mpg" row): ended by the program end code.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_media.h"

namespace {

// Registered at offset 0, so every 00 00 01 in the data reaches header_check_mpg.
const unsigned char kStartCode[3] = {0x00, 0x00, 0x01};
// Four 0xFF stuffing bytes, then the program end code.
const unsigned char kStuffedEnd[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xB9};
// A 0xB7 start code directly followed by the program end code.
const unsigned char kSequenceEnd[8] = {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB9};

// The first pack of an MPEG-1 or MPEG-2 program stream.
bool first_pack(const unsigned char* b) {
    // Reads b[3] to b[8], so the caller must provide at least 9 bytes.
    if (b[3] != 0xBA) return false;
    // Accepts two alternative pack headers: one where b[4] masked with 0xF1 is 0x21, and one where
    // b[4] is 0x44; each also needs fixed values in the following bytes.
    return ((b[4] & 0xF1) == 0x21 && b[5] == 0 && b[6] == 1 && b[7] == 0 && b[8] == 1) ||
           (b[4] == 0x44 && b[5] == 0 && b[6] == 4 && b[7] == 0 && (b[8] & 0xFC) == 4);
}

// Accepts only start codes 0xBA, 0xBB, 0xB3 and 0xB5, checking a few bits of each.
bool plausible_start(const unsigned char* b) {
    switch (b[3]) {
    case 0xBA:
        return ((b[4] & 0xF1) == 0x21 && (b[6] & 1) && (b[8] & 1)) ||
               ((b[4] & 0xC4) == 0x44 && (b[6] & 4) && (b[8] & 4));
    case 0xBB: return (b[6] & 0x80) && (b[8] & 1);
    case 0xB3: {
        // Both dimensions are 12 bits: b[4]=0x16, b[5]=0x01, b[6]=0x20 gives width 0x160 = 352 and
        // height 0x120 = 288.
        const unsigned width = (b[4] << 4) + (b[5] >> 4);
        const unsigned height = ((b[5] & 0x0F) << 8) + b[6];
        const unsigned aspect = b[7] >> 4;
        return width != 0 && height != 0 && aspect != 0 && aspect != 15;
    }
    case 0xB5: return (b[4] & 0xF0) == 0x80;
    default: return false;
    }
}

}  // namespace

int header_check_mpg(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (buffer_size < 9 || std::memcmp(buffer, kStartCode, 3) != 0) return 0;
    if (!first_pack(buffer)) {
        // While an mpg file is being carved, start codes inside it are not taken as a new file
        // unless they are a first pack.
        if (current && current->stat && current->stat->hint == &format_hint_mpg) return 0;
        if (!plausible_start(buffer)) return 0;
    }
    // Sets no expected size, so only data_check_mpg ends the file.
    carve_file_record_reset(candidate);
    candidate->extension = "mpg";
    candidate->data_check = data_check_mpg;
    candidate->end_check = end_check_by_size;
    return 1;
}

int data_check_mpg(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // buffer[half] is file offset file_size. Stuffing in the old half and the end code in the new
    // half end the file 4 bytes into the new data.
    if (buffer_size >= 8 && half >= 4 && std::memcmp(buffer + half - 4, kStuffedEnd, 8) == 0) {
        file->expected_size = file->file_size + 4;
        file->file_size = file->expected_size;
        return 2;
    }
    if (buffer_size > 13) {
        // Starting 7 bytes before the seam finds a marker whose last byte only is new.
        for (uint64_t i = half >= 7 ? half - 7 : 0; i + 8 <= buffer_size; ++i) {
            if (std::memcmp(buffer + i, kSequenceEnd, 8) == 0) {
                // Ends just after the program end code.
                file->expected_size = file->file_size + i + 8 - half;
                file->file_size = file->expected_size;
                return 2;
            }
        }
    }
    // No end marker: the whole new half belongs to the file, and the caller is asked for more.
    file->expected_size = file->file_size + half;
    return 1;
}

void register_mpg(format_stat* stat) { register_header_signature(0, kStartCode, 3, header_check_mpg, stat); }
