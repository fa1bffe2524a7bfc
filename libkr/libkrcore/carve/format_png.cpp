// PNG, MNG and JNG ("png" row): chunk walk to IEND / MEND.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// The eight signature bytes at offset 0 for each of the three forms; header_check_png compares the
// whole eight bytes, so a shorter match is not enough.
const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char kMng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char kJng[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// ASCII letters only; PNG chunk types made of anything else stop the walk.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks chunks (length, type, data, CRC) until the closing chunk `last`.
int chunk_walk(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file, const char* last,
               bool letters_only) {
    // The buffer holds the previous block then the current one, and the current block starts at
    // file offset file_size, so file offset x sits at buffer index x + half - file_size. The loop
    // runs while the next chunk's 8-byte length and type lie inside the buffer. Each chunk adds
    // its length plus 12 for the length, type and CRC fields. Example: half 512, file_size 512,
    // expected_size 8 gives p = 8; a length of 13 moves expected_size to 33. Returning 2 stops the
    // data checks; returning 1 asks for the next block.
    const uint64_t half = buffer_size / 2;
    while (file->expected_size + half >= file->file_size && file->expected_size + 8 < file->file_size + half) {
        const uint64_t p = file->expected_size + half - file->file_size;
        file->expected_size += uint64_t(fsd_be32(buffer + p)) + 12;
        if (std::memcmp(buffer + p + 4, last, 4) == 0) {
            // The closing chunk ends the file exactly.
            file->file_size = file->expected_size;
            return 2;
        }
        // A chunk type with a non-letter stops the walk with file_size left as it is.
        if (letters_only)
            for (int k = 4; k < 8; ++k)
                if (!is_letter(buffer[p + k])) return 2;
    }
    return 1;
}

// True when the file being carved is a "doc" hint record named sld or sldprt.
bool in_solid_drawing(const carve_file_record* current) {
    return current && current->stat && current->stat->hint == &format_hint_doc && current->extension &&
           (std::strcmp(current->extension, "sld") == 0 || std::strcmp(current->extension, "sldprt") == 0);
}

}  // namespace

int data_check_png(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return chunk_walk(buffer, buffer_size, file, "IEND", true);
}

int data_check_mng(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return chunk_walk(buffer, buffer_size, file, "MEND", false);
}

int header_check_png(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    // All eight signature bytes must be present.
    if (buffer_size < 8) return 0;
    const char* extension;
    data_check_fn check = data_check_png;
    // JNG and MNG are tested before the drawing test, so only a plain PNG inside such a drawing is
    // skipped.
    if (std::memcmp(buffer, kJng, 8) == 0) {
        extension = "jng";
    } else if (std::memcmp(buffer, kMng, 8) == 0) {
        extension = "mng";
        check = data_check_mng;
    } else if (in_solid_drawing(current)) {
        return 0;   // the preview picture inside such a drawing
    } else if (std::memcmp(buffer, kPng, 8) == 0) {
        extension = "png";
    } else {
        return 0;
    }
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    candidate->data_check = check;
    // The walk starts at the first chunk, just after the eight signature bytes.
    candidate->expected_size = 8;
    candidate->end_check = end_check_by_size;
    return 1;
}

void register_png(format_stat* stat) {
    // All three signatures share one header check, which tells them apart.
    register_header_signature(0, kPng, 8, header_check_png, stat);
    register_header_signature(0, kMng, 8, header_check_png, stat);
    register_header_signature(0, kJng, 8, header_check_png, stat);
}
