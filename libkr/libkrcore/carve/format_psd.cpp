// Photoshop images ("psd" row): the three length-prefixed sections after the
// header are walked; the image data that follows has no end marker.
#include <vector>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

const unsigned char kPsd[6] = {'8', 'B', 'P', 'S', 0x00, 0x01};
// Set by the first data check of each PSD file, read by its end check.
thread_local uint64_t t_image_data_size = 0;
// Rows of the image data (channels x height): one length each when packed.
thread_local uint64_t t_image_rows = 0;
// A packed image with more rows than this keeps running to the next header.
const uint64_t kMaxPackedRows = 1u << 22;
const uint64_t kUnknownEnd = UINT64_MAX;

// Steps over one section (32-bit big-endian length + data) and hands over to next.
int section_step(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file, data_check_fn next) {
    const uint64_t half = buffer_size / 2;
    if (!(file->expected_size + half >= file->file_size && file->expected_size + 16 < file->file_size + half)) return 1;
    const uint64_t p = file->expected_size + half - file->file_size;
    const uint32_t length = fsd_be32(buffer + p);
    if (length >= 4294967292u) return 2;
    file->expected_size += uint64_t(length) + 4;
    file->data_check = next;
    return next(buffer, buffer_size, file);
}

}  // namespace

uint64_t psd_image_data_size() { return t_image_data_size; }

int data_check_psd(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    if (file->file_size == 0 && half >= 26) {
        // channels x height x width x depth / 8, in unsigned arithmetic wide
        // enough for every header value.
        const unsigned char* h = buffer + half;
        const unsigned __int128 bits =
            (unsigned __int128)fsd_be16(h + 12) * fsd_be32(h + 14) * fsd_be32(h + 18) * h[23] / 8;
        t_image_data_size = bits > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bits);
        t_image_rows = uint64_t(fsd_be16(h + 12)) * fsd_be32(h + 14);
    }
    return section_step(buffer, buffer_size, file, data_check_psd_resources);
}

int data_check_psd_resources(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return section_step(buffer, buffer_size, file, data_check_psd_layers);
}

int data_check_psd_layers(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return section_step(buffer, buffer_size, file, data_check_psd_done);
}

int data_check_psd_done(const unsigned char*, uint32_t buffer_size, carve_file_record* file) {
    file->end_check = nullptr;
    const uint64_t have = file->file_size + buffer_size / 2;
    // extra: the image data's end once known (kUnknownEnd: it cannot be).
    if (file->extra != 0) return have >= file->extra ? data_check_end_at(file, file->extra) : 1;
    // The image data: a compression word, then raw planes, or a table of
    // row lengths followed by the packed rows.
    const uint64_t data = file->expected_size;
    unsigned char word[2];
    if (!file->output || data > UINT64_MAX - 2 || have < data + 2) return 1;
    if (virtual_file_seek64(file->output, data) != 0 || virtual_file_read(word, 2, 1, file->output) != 1) return 1;
    const uint32_t compression = fsd_be16(word);
    uint64_t end = kUnknownEnd;
    if (compression == 0) {
        if (t_image_data_size <= UINT64_MAX - data - 2) end = data + 2 + t_image_data_size;
    } else if (compression == 1 && t_image_rows != 0 && t_image_rows <= kMaxPackedRows) {
        const uint64_t table = 2 * t_image_rows;
        if (have < data + 2 + table) return 1;
        if (!carve_read_budget_take(file, table)) {
            file->extra = kUnknownEnd;
            return 1;
        }
        std::vector<unsigned char> lengths(static_cast<size_t>(table));
        if (virtual_file_read(lengths.data(), lengths.size(), 1, file->output) != 1) return 1;
        end = data + 2 + table;
        for (uint64_t i = 0; i < t_image_rows; ++i) end += fsd_be16(&lengths[2 * i]);
    }
    file->extra = end;
    return have >= end ? data_check_end_at(file, end) : 1;
}

void end_check_psd(carve_file_record* file) {
    if (file->file_size < file->expected_size) {
        file->file_size = 0;
        return;
    }
    const uint64_t room = UINT64_MAX - file->expected_size;
    const uint64_t limit = file->expected_size + (t_image_data_size > room ? room : t_image_data_size);
    if (file->file_size > limit) file->file_size = limit;
}

int header_check_psd(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 26) return 0;
    for (int i = 0; i < 6; ++i)
        if (buffer[i] != kPsd[i]) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "psd";
    candidate->minimum_size = 70;
    candidate->expected_size = 26;
    candidate->data_check = data_check_psd;
    candidate->end_check = end_check_psd;
    return 1;
}

void register_psd(format_stat* stat) { register_header_signature(0, kPsd, 6, header_check_psd, stat); }
