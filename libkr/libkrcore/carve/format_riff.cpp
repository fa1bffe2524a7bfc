// RIFF containers ("riff" row): WAV, AVI and the other RIFF forms, sized by
// the RIFF header; AVIs follow their AVIX extensions or their frame chunks.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

const unsigned char kRiff[4] = {'R', 'I', 'F', 'F'};
// Compared with the 12 bytes just before the RIFF's declared end to pick the frame walk for an
// AVI.
const unsigned char kEmptyMovi[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'm', 'o', 'v', 'i'};
// riff_check_list returns at once from this nesting depth, so deeper LIST chunks are not checked.
const uint32_t kMaxListDepth = 6;

// A form tag compared over its first length bytes, and the extension it selects.
struct RiffForm {
    const char* form;
    uint32_t length;
    const char* extension;
};
const RiffForm kForms[] = {
    {"CDDA", 4, "cda"}, {"CDR", 3, "cdr"},   {"cdr6", 4, "cdr"},     {"RMP3", 4, "wav"},
    {"WAVE", 4, "wav"}, {"RMID", 4, "mid"}, {"IDF LIST", 8, "idf"}, {"ACON", 4, "ani"},
};

}  // namespace

int header_check_riff(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                      carve_file_record* candidate) {
    if (buffer_size < 16 || std::memcmp(buffer, kRiff, 4) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    // The declared size excludes the 8 bytes of "RIFF" and the size field itself. Example: size
    // 1000 gives 1008.
    candidate->expected_size = uint64_t(fsd_le32(buffer + 4)) + 8;
    const unsigned char* form = buffer + 8;
    if (std::memcmp(form, "NUND", 4) == 0) {
        candidate->extension = "cpr";
        // This form's size is read big-endian and 12 bytes are added instead.
        candidate->expected_size = uint64_t(fsd_be32(buffer + 4)) + 12;
        return 1;
    }
    if (std::memcmp(form, "AVI ", 4) == 0) {
        candidate->extension = "avi";
        const uint64_t e = candidate->expected_size;
        // The 12 bytes before the end must lie in the buffer too.
        if (e >= 12 && e + 4 < buffer_size && std::memcmp(buffer + e - 12, kEmptyMovi, 12) == 0 &&
            buffer[e + 2] == 'd' && buffer[e + 3] == 'b') {
            candidate->data_check = data_check_avi_frames;
        } else {
            candidate->data_check = data_check_avix;
            candidate->end_check = end_check_riff;
        }
        return 1;
    }
    // A form missing from kForms keeps "avi" and is sized only by the RIFF header.
    candidate->extension = "avi";
    for (const RiffForm& f : kForms)
        if (std::memcmp(form, f.form, f.length) == 0) {
            candidate->extension = f.extension;
            break;
        }
    return 1;
}

// This uses the same buffer indexing as the PNG walk. Each RIFF that follows must have AVIX as its
// form. The first one that does not ends the file where it begins.
int data_check_avix(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    while (file->expected_size + half >= file->file_size && file->expected_size + 12 < file->file_size + half) {
        const uint64_t p = file->expected_size + half - file->file_size;
        if (std::memcmp(buffer + p, kRiff, 4) != 0 || std::memcmp(buffer + p + 8, "AVIX", 4) != 0) {
            // The AVI ends where its RIFF lists stop, also exactly at a block end.
            return data_check_end_at(file, file->expected_size);
        }
        file->expected_size += uint64_t(fsd_le32(buffer + p + 4)) + 8;
    }
    return 1;
}

// Each chunk after the RIFF must have "db" at type bytes 2 and 3; any other chunk returns 2 to
// stop with file_size left as it is.
int data_check_avi_frames(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    while (file->expected_size + half >= file->file_size && file->expected_size + 8 < file->file_size + half) {
        const uint64_t p = file->expected_size + half - file->file_size;
        if (buffer[p + 2] != 'd' || buffer[p + 3] != 'b') return 2;
        file->expected_size += uint64_t(fsd_le32(buffer + p + 4)) + 8;
    }
    return 1;
}

// The chunk headers are read back from the written output file. A failed read sets error_offset
// and stops every level above. Chunks are padded to even offsets. Example: a chunk at 12 with size
// 5 ends at 25, so the next one starts at 26.
void riff_check_list(carve_file_record* file, uint32_t depth, uint64_t start, uint64_t end) {
    if (depth >= kMaxListDepth) return;
    for (uint64_t pos = start; pos < end;) {
        unsigned char header[12];
        if (virtual_file_seek64(file->output, pos) != 0 || virtual_file_read(header, sizeof header, 1, file->output) != 1) {
            file->error_offset = pos;
            return;
        }
        const uint64_t size = fsd_le32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            riff_check_list(file, depth + 1, pos + 12, pos + 8 + size - 1);
            if (file->error_offset != 0) return;
        }
        pos += 8 + size;
        if (pos & 1) ++pos;
    }
}

// The file is measured again from offset 0 as a chain of RIFF chunks, with each one's nested lists
// checked. The first header that is not "RIFF" ends the file at its offset. A failed read or a bad
// nested list sets the size to 0.
void end_check_riff(carve_file_record* file) {
    file->file_size = 0;
    file->error_offset = 0;
    file->good_offset = 0;
    for (uint64_t q = 0;;) {
        unsigned char header[12];
        if (!file->output || virtual_file_seek64(file->output, q) != 0 ||
            virtual_file_read(header, sizeof header, 1, file->output) != 1) {
            file->file_size = 0;
            return;
        }
        if (std::memcmp(header, kRiff, 4) != 0) {
            file->error_offset = q;
            file->file_size = q;
            return;
        }
        const uint64_t size = fsd_le32(header + 4);
        riff_check_list(file, 1, q + 12, q + 8 + size - 1);
        if (file->error_offset != 0) {
            file->file_size = 0;
            return;
        }
        file->file_size = q + 8 + size;
        q = file->file_size;
    }
}

void register_riff(format_stat* stat) { register_header_signature(0, kRiff, 4, header_check_riff, stat); }
