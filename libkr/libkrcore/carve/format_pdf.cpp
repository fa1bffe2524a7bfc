// "pdf": PDF documents and Illustrator files. A linearized PDF carries its
// length; the rename appends the document title to the carved name.
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_pdf.h"

namespace {

const unsigned char kPdfSignature[6] = {'%', 'P', 'D', 'F', '-', '1'};
const char kIllustrator[] = "<</Illustrator ";
const char kLinearized[] = "Linearized";
const unsigned char kEof[4] = {'%', 'E', 'O', 'F'};
const char kCreateDate[] = "xap:CreateDate";
const unsigned char kTitle[6] = {'/', 'T', 'i', 't', 'l', 'e'};
// The linearization dictionary lies in the first bytes.
const uint32_t kLinearWindow = 512;
const uint32_t kTitleWindow = 512;
const uint32_t kDateChunk = 4096;

}  // namespace

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int header_check_pdf(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < sizeof kPdfSignature || std::memcmp(buffer, kPdfSignature, sizeof kPdfSignature) != 0) return 0;
    carve_file_record_reset(candidate);
    if (find_bytes(buffer, buffer_size, kIllustrator, sizeof kIllustrator - 1)) {
        candidate->extension = "ai";
    } else {
        candidate->extension = "pdf";
        candidate->rename_file = file_rename_pdf;
    }
    const uint32_t window = buffer_size < kLinearWindow ? buffer_size : kLinearWindow;
    if (const unsigned char* lin = find_bytes(buffer, window, kLinearized, sizeof kLinearized - 1)) {
        for (uint32_t i = static_cast<uint32_t>(lin - buffer) + sizeof kLinearized - 1; i + 1 < window; ++i) {
            if (buffer[i] == '>') break;
            if (buffer[i] != '/' || buffer[i + 1] != 'L') continue;
            uint32_t j = i + 2;
            while (j < window && (buffer[j] == ' ' || buffer[j] == '\t' || buffer[j] == '\n' || buffer[j] == '\r')) ++j;
            uint64_t size = 0;
            // Past 2^41 the carving limit holds the file anyway.
            for (; j < window && buffer[j] >= '0' && buffer[j] <= '9' && size < (1ULL << 50); ++j)
                size = size * 10 + static_cast<uint64_t>(buffer[j] - '0');
            candidate->expected_size = size;
            candidate->data_check = data_check_by_size;
            candidate->end_check = end_check_pdf_linearized;
            return 1;
        }
    }
    candidate->end_check = end_check_pdf;
    return 1;
}

void pdf_read_create_date(carve_file_record* file) {
    virtual_file* out = file->output;
    if (!out) return;
    out->position = 0;
    unsigned char chunk[kDateChunk];
    size_t matched = 0;
    for (uint64_t at = 0; at < file->file_size; at += kDateChunk) {
        if (virtual_file_read(chunk, kDateChunk, 1, out) != 1) return;
        for (uint32_t i = 0; i < kDateChunk; ++i) {
            if (chunk[i] == static_cast<unsigned char>(kCreateDate[matched])) {
                if (++matched < sizeof kCreateDate - 1) continue;
                unsigned char date[22];
                if (virtual_file_seek64(out, at + i + 1) != 0 || virtual_file_read(date, sizeof date, 1, out) != 1) return;
                const unsigned char* d;
                if (date[0] == '=' && (date[1] == '"' || date[1] == '\''))
                    d = date + 2;
                else if (date[0] == '>')
                    d = date + 1;
                else
                    return;
                // Only digits make a date; anything else leaves the time unknown.
                const int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
                for (int k : digits)
                    if (!std::isdigit(d[k])) return;
                if (uint32_t t = carve_local_time(carve_digits(d, 4), carve_digits(d + 5, 2), carve_digits(d + 8, 2),
                                                  carve_digits(d + 11, 2), carve_digits(d + 14, 2), carve_digits(d + 17, 2)))
                    file->file_time = t;
                return;
            }
            // A broken match starts over with the next byte.
            matched = 0;
        }
    }
}

void end_check_pdf_linearized(carve_file_record* file) {
    if (file->file_size < file->expected_size || !file->output || file->expected_size < 20) {
        file->file_size = 0;
        return;
    }
    file->file_size = file->expected_size;
    unsigned char tail[20];
    if (virtual_file_seek64(file->output, file->file_size - 20) != 0 ||
        virtual_file_read(tail, sizeof tail, 1, file->output) != 1) {
        file->file_size = 0;
        return;
    }
    for (int i = static_cast<int>(sizeof tail - sizeof kEof); i >= 0; --i)
        if (std::memcmp(tail + i, kEof, sizeof kEof) == 0) {
            pdf_read_create_date(file);
            return;
        }
    file->file_size = 0;
}

void end_check_pdf(carve_file_record* file) {
    search_footer(file, kEof, sizeof kEof, 0);
    allow_trailing_newline(file, 7);
    pdf_read_create_date(file);
}

std::string pdf_title_from(unsigned char* buffer, uint32_t size) {
    uint32_t i = 0;
    while (i < size && buffer[i] == ' ') ++i;
    if (i >= size) return std::string();
    if (buffer[i] == '<') {
        // Decoded in place behind the '(' that replaces the '<'.
        buffer[i] = '(';
        uint32_t in = i + 1;
        uint32_t out = i + 1;
        while (in + 1 < size && buffer[in] != '>') {
            const int high = hex_digit_value(buffer[in]);
            const int low = hex_digit_value(buffer[in + 1]);
            buffer[out++] = static_cast<unsigned char>(high < 0 ? 0xF0 | (low < 0 ? 0 : low)
                                                                : low < 0 ? 0xFF : (high << 4) | low);
            in += 2;
        }
        if (out < size) buffer[out] = ')';
    }
    if (buffer[i] != '(') return std::string();
    std::string title;
    uint32_t p = i + 1;
    const uint32_t left = size - p;
    if (left > 9 && std::memcmp(buffer + p, "\\376\\377", 8) == 0) {
        for (p += 8; p < size && buffer[p] != ')';) {
            if (buffer[p] == '\\' && size - p >= 5 && std::isdigit(buffer[p + 1]) && std::isdigit(buffer[p + 2]) &&
                std::isdigit(buffer[p + 3])) {
                p += 4;
                continue;
            }
            title += static_cast<char>(buffer[p++]);
        }
    } else if (left > 3 && buffer[p] == 0xFE && buffer[p + 1] == 0xFF && buffer[p + 2] == 0) {
        for (p += 2; p + 1 < size && buffer[p] != ')'; p += 2) title += static_cast<char>(buffer[p + 1]);
    } else {
        while (p < size && buffer[p] != ')') title += static_cast<char>(buffer[p++]);
    }
    auto ends = [&title](const char* s) {
        const size_t n = std::strlen(s);
        return title.size() >= n && title.compare(title.size() - n, n, s) == 0;
    };
    if (title.size() >= 5 && (ends(".doc") || ends(".xls")))
        title.resize(title.size() - 4);
    else if (title.size() > 5 && (ends(".docx") || ends(".xlsx")))
        title.resize(title.size() - 5);
    return title;
}

void file_rename_pdf(carve_file_record* record) {
    virtual_file* file = virtual_file_open(record->filename, "rb");
    if (!file) return;
    const uint64_t at = search_backward(file, virtual_file_size(file), kTitle, sizeof kTitle);
    if (at == 0) return;
    unsigned char buffer[kTitleWindow];
    if (virtual_file_seek64(file, at + sizeof kTitle) != 0 || virtual_file_read(buffer, sizeof buffer, 1, file) != 1)
        return;
    virtual_file_close(file);
    const std::string title = pdf_title_from(buffer, sizeof buffer);
    if (title.empty()) return;
    // The title may hold zero bytes: the suffix is every byte collected.
    std::string text(title);
    for (char& c : text)
        if (c == 0) c = '_';
    rename_carved_file(record->filename, reinterpret_cast<const unsigned char*>(text.c_str()),
                       static_cast<uint32_t>(text.size() + 1), 0, nullptr, 0);
}

void register_pdf(format_stat* stat) {
    register_header_signature(0, kPdfSignature, sizeof kPdfSignature, header_check_pdf, stat);
}
