// "pdf": PDF documents and Illustrator files. A linearized PDF carries its
// length; any other ends after the "%%EOF" line that no update section
// follows. The rename appends the document title to the carved name.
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
const unsigned char kEofLine[5] = {'%', '%', 'E', 'O', 'F'};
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
    candidate->data_check = data_check_pdf;
    return 1;
}

namespace {

bool pdf_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Compares the n bytes at q with word: 1 whole match, -1 the bytes end
// inside a match, 0 no match.
int pdf_word(const unsigned char* q, size_t n, const char* word) {
    const size_t length = std::strlen(word);
    const size_t k = n < length ? n : length;
    if (std::memcmp(q, word, k) != 0) return 0;
    return k == length ? 1 : -1;
}

// "N G obj" at q: 1 yes, 0 no, -1 the bytes end before it is known.
int pdf_object_head(const unsigned char* q, size_t n) {
    size_t k = 0;
    for (int number = 0; number < 2; ++number) {
        const size_t digits = k;
        while (k < n && std::isdigit(q[k])) ++k;
        if (k == n) return -1;
        if (k == digits || !pdf_space(q[k])) return 0;
        while (k < n && pdf_space(q[k])) ++k;
        if (k == n) return -1;
    }
    return pdf_word(q + k, n - k, "obj");
}

// What follows an end-of-file line (its end of line first, then the n - 1
// other bytes at q): 1 the document goes on (an update section, or the line
// was inside a stream), 0 it ends before q, -1 not known from these bytes.
// *eol gets the length of the line end.
int pdf_goes_on(const unsigned char* q, size_t n, uint32_t* eol) {
    *eol = 0;
    if (n == 0) return -1;
    if (q[0] == '\n') {
        *eol = 1;
    } else if (q[0] == '\r') {
        if (n < 2) return -1;
        *eol = q[1] == '\n' ? 2 : 1;
    }
    size_t k = *eol;
    while (k < n && pdf_space(q[k])) ++k;
    if (k == n) return -1;
    int unknown = 0;
    for (const char* word : {"xref", "trailer", "startxref", "endstream", "endobj"}) {
        const int r = pdf_word(q + k, n - k, word);
        if (r == 1) return 1;
        if (r < 0) unknown = 1;
    }
    const int object = pdf_object_head(q + k, n - k);
    if (object != 0) return object;
    return unknown ? -1 : 0;
}

}  // namespace

int data_check_pdf(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // buffer[0] is the file offset file_size - half; before the file's first
    // byte lies other data.
    const uint64_t first = file->file_size >= half ? 0 : half - file->file_size;
    // The search starts 4 bytes back so that a marker across the seam is found.
    uint64_t from = half >= 4 && half - 4 > first ? half - 4 : first;
    // expected_size: just after a "%%EOF" whose follow-up was not yet known.
    if (file->expected_size != 0) {
        if (file->expected_size + half < file->file_size) return data_check_end_at(file, file->expected_size);
        const uint64_t p = file->expected_size + half - file->file_size;
        uint32_t eol = 0;
        const int r = pdf_goes_on(buffer + p, buffer_size - p, &eol);
        // Still unknown after a whole block (blanks): the document ended there.
        if (r == 0 || (r < 0 && p < half)) return data_check_end_at(file, file->expected_size + eol);
        if (r < 0) return 1;
        file->expected_size = 0;
        if (p > from) from = p;
    }
    for (uint64_t i = from; i + sizeof kEofLine <= buffer_size; ++i) {
        // The marker is a line of its own.
        if (buffer[i] != '%' || i == first || (buffer[i - 1] != '\n' && buffer[i - 1] != '\r') ||
            std::memcmp(buffer + i, kEofLine, sizeof kEofLine) != 0)
            continue;
        const uint64_t p = i + sizeof kEofLine;
        uint32_t eol = 0;
        const int r = pdf_goes_on(buffer + p, buffer_size - p, &eol);
        if (r == 0) return data_check_end_at(file, file->file_size + p - half + eol);
        if (r < 0) {
            file->expected_size = file->file_size + p - half;
            return 1;
        }
        i = p - 1;
    }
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
