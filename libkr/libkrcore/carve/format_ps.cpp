// "ps": PostScript, ended by "%%EOF", and Encapsulated PostScript.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_pdf.h"

namespace {

const unsigned char kPsSignature[11] = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-'};
const unsigned char kPsEof[5] = {'%', '%', 'E', 'O', 'F'};

int header_check_ps(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                    carve_file_record* candidate) {
    // At least 24 bytes are needed because the "EPSF-" scan reads five bytes from index 19 at
    // most, up to index 23.
    if (buffer_size < 24 || std::memcmp(buffer, kPsSignature, sizeof kPsSignature) != 0) return 0;
    // The scan runs from just after the signature and stops at the first newline. An EPS match
    // gets only its extension: no data or end check.
    for (uint32_t i = 11; i <= 19 && buffer[i] != '\n'; ++i)
        if (std::memcmp(buffer + i, "EPSF-", 5) == 0) {
            carve_file_record_reset(candidate);
            candidate->extension = "eps";
            return 1;
        }
    carve_file_record_reset(candidate);
    candidate->extension = "ps";
    candidate->data_check = data_check_ps;
    candidate->end_check = end_check_by_size;
    return 1;
}

}  // namespace

// The search starts 4 bytes before the current block, so a marker that straddles the block
// boundary is still found. buffer_size > 8 keeps half - 4 from going below zero. Example: marker
// at half + 10 followed by CRLF gives end = half + 17, so expected_size = file_size + 17.
int data_check_ps(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint32_t half = buffer_size / 2;
    if (buffer_size > 8)
        for (uint32_t i = half - 4; i + 4 < buffer_size; ++i)
            if (std::memcmp(buffer + i, kPsEof, sizeof kPsEof) == 0) {
                // The marker may begin in the previous block (i < half); the
                // line end after it is the document's last byte.
                uint32_t end = i + 5;
                if (end < buffer_size && buffer[end] == '\r') ++end;
                if (end < buffer_size && buffer[end] == '\n') ++end;
                file->expected_size = file->file_size + end - half;
                return data_check_end_at(file, file->expected_size);
            }
    // No marker in this window: the document grows by one whole block.
    file->expected_size = file->file_size + half;
    return 1;
}

void register_ps(format_stat* stat) {
    register_header_signature(0, kPsSignature, sizeof kPsSignature, header_check_ps, stat);
}
