// "txt": any other text, found by its content, named by what it holds and
// ended where the text stops. The checks run on every block, so each one
// refuses on its first bytes.
#include <cstring>
#include <vector>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_text.h"
#include "libkrcore/common/KrNameRules.h"

namespace {

// An inclusive byte range, first through last, both ends counted as text.
struct Range {
    uint8_t first;
    uint8_t last;
};
// Form feed (0x0C) is the page break of licences and sources: part of the text.
const Range kPrintable[] = {{0x08, 0x0A}, {0x0C, 0x0D}, {0x20, 0x7E}, {0x80, 0x80}, {0x82, 0x8D}, {0x92, 0x99},
                            {0x9C, 0x9C}, {0xA0, 0xA3}, {0xA7, 0xA9}, {0xAB, 0xAB}, {0xAE, 0xAE}, {0xB0, 0xB0},
                            {0xB4, 0xB4}, {0xB7, 0xB7}, {0xBB, 0xBB}, {0xC0, 0xC0}, {0xC7, 0xC7}, {0xC9, 0xC9},
                            {0xD6, 0xD7}, {0xD9, 0xD9}, {0xDF, 0xE4}, {0xE6, 0xEB}, {0xED, 0xEF}, {0xF4, 0xF4},
                            {0xF6, 0xF6}, {0xF8, 0xFC}};

// A 256-entry lookup built from kPrintable. The value() initialiser zeroes every entry, so a byte
// outside all ranges stays false.
struct PrintableTable {
    bool value[256];
    PrintableTable() : value() {
        for (const Range& r : kPrintable)
            for (uint32_t v = r.first; v <= r.last; ++v) value[v] = true;
    }
};
// A function-local static, so the table is built on first use, including the calls register_txt
// makes while registering.
const PrintableTable& printable() {
    static const PrintableTable t;
    return t;
}

// The one-byte signatures of "txt": entry i holds i.
unsigned char g_byte_values[256];
// The converted text of the last header, kept between calls.
std::vector<unsigned char>& work_buffer() {
    // Grows as needed and is kept between calls, so each header check after the first reuses the
    // same storage.
    static std::vector<unsigned char> b;
    return b;
}
// header_check_txt looks at most at this many leading bytes of a block.
const uint32_t kTextWindow = 2048;
// Printable bytes that stand in for characters outside the code page.
const unsigned char kStandIns[16] = {0xC0, 0xC7, 0xC9, 0xD6, 0xD7, 0xD9, 0xDF, 0xE0,
                                     0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xE8, 0xE9};

// True when the pattern's bytes, without the terminator, occur anywhere in the first size bytes.
bool has(const unsigned char* text, uint32_t size, const char* pattern) {
    return find_bytes(text, size, pattern, std::strlen(pattern)) != nullptr;
}
// The search window is exactly n bytes long, so a match can only sit at buffer itself: a
// case-insensitive prefix test. It is false when fewer than n bytes are available.
bool starts_nocase(const unsigned char* buffer, uint32_t size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= n && find_bytes_nocase(buffer, n, text, n) == buffer;
}

// Every accepted text format goes through here. The record is reset first, then the data check is
// set (plain text unless told otherwise) and the end check is end_check_by_size.
int accept(carve_file_record* candidate, const char* extension, data_check_fn check = data_check_txt) {
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    candidate->data_check = check;
    candidate->end_check = end_check_by_size;
    return 1;
}

bool current_is(const carve_file_record* current, const format_hint* hint) { return carving_format(current, hint); }

// expected_size comes from the header: digits plus LF plus the byte count. A file shorter than
// that is dropped by setting its size to 0. A longer one is first cut to 2048 bytes past it, then
// searched for the closing plist line. For example, "1234\n" gives 1239, so a 5000-byte file is
// cut to 3287 before the footer search.
void end_check_emlx(carve_file_record* file) {
    if (file->file_size < file->expected_size) {
        file->file_size = 0;
        return;
    }
    if (file->file_size > file->expected_size + 2048) file->file_size = file->expected_size + 2048;
    static const unsigned char kPlist[] = "</plist>\n";
    search_footer(file, kPlist, 9, 0);
}

// Runs on the lower-cased text, so upper-case section names pass. After '[' it needs at least
// three letters, digits or spaces, then ']' within s. "[boot]" stops at i = 5 on ']' and is
// accepted; "[ab]" stops at i = 3 and is refused.
bool ini_section_head(const unsigned char* text, uint32_t s) {
    if (s == 0 || text[0] != '[') return false;
    uint32_t i = 1;
    while (i < s && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9') || text[i] == ' ')) ++i;
    return i >= 4 && i < s && text[i] == ']';
}

}  // namespace

// Values of 256 or more are refused before the table is indexed.
int text_byte_printable(uint32_t value) { return value < 256 && printable().value[value] ? 1 : 0; }

// Below 0xA0, code points use the same table as single bytes.
int text_value_printable(uint32_t value) {
    if (value < 0xA0) return text_byte_printable(value);
    // Noncharacters and the private-use planes are no one's text.
    if ((value & 0xFFFE) == 0xFFFE || (value >= 0xFDD0 && value <= 0xFDEF) || value >= 0xF0000) return 0;
    return 1;
}

// Counts leading text bytes. It stops at NUL, at the bytes tested next, or at the first
// unprintable character. For "ab\x01" it returns 2.
uint32_t utf8_text_length(const unsigned char* bytes, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
        const unsigned char c = bytes[i];
        if (c == 0 || c == 0xC0 || c == 0xC1 || c == 0xF7 || c > 0xFC) break;
        uint32_t value = 0;
        bool cut = false;
        // length is the byte length of the unit at i; value is its code point, or kKrNotUtf8 when
        // the bytes are not well-formed there.
        const size_t length = KrUtf8Unit(reinterpret_cast<const char*>(bytes + i), count - i, &value, &cut);
        // A character cut by the end of the data counts: the next block holds its rest.
        if (cut) return count;
        // Not a character of UTF-8: the byte alone, by the one-byte table.
        if (value == kKrNotUtf8) {
            // Lets single-byte text mixed into UTF-8 be measured byte by byte.
            if (!text_byte_printable(c)) break;
            ++i;
            continue;
        }
        if (!text_value_printable(value)) break;
        i += static_cast<uint32_t>(length);
    }
    return i;
}

// Each output byte consumes at least one input byte, so out never passes in. The return value
// counts input bytes consumed, not output written, which is why the caller takes the output length
// with strlen. "Ab" gives "ab" and returns 2.
uint32_t utf8_to_cp1252_lower(unsigned char* output, const unsigned char* input, uint32_t input_length) {
    uint32_t in = 0;
    uint32_t out = 0;
    while (in < input_length && out < input_length && input[in] != 0) {
        const unsigned char c = input[in];
        unsigned char written;
        uint32_t taken;
        // Continuation bytes are read only inside the input.
        if (c >= 0xE0 && c <= 0xEF && in + 2 < input_length && (input[in + 1] & 0xC0) == 0x80 &&
            (input[in + 2] & 0xC0) == 0x80) {
            const unsigned char b = input[in + 1];
            const unsigned char x = input[in + 2];
            written = 0;
            if (c == 0xE2 && b == 0x82 && x == 0xAC) written = 0x80;
            else if (c == 0xE2 && b == 0x84 && x == 0xA2) written = 0x99;
            else if (c == 0xE2 && b == 0x80) {
                // from[k] maps to to[k]. A byte not in from leaves written at 0.
                static const unsigned char from[] = {0x93, 0x94, 0x98, 0x99, 0x9A, 0x9C, 0x9D, 0x9E,
                                                     0xA0, 0xA1, 0xA2, 0xA6, 0xB0, 0xB9, 0xBA};
                static const unsigned char to[] = {0x96, 0x97, 0x91, 0x27, 0x82, 0x93, 0x94, 0x84,
                                                   0x86, 0x87, 0x95, 0x85, 0x89, 0x8B, 0x9B};
                for (size_t k = 0; k < sizeof from; ++k)
                    if (x == from[k]) written = to[k];
            }
            taken = 3;
        } else if (c >= 0xC0 && c <= 0xDF && in + 1 < input_length && (input[in + 1] & 0xC0) == 0x80) {
            const unsigned char b = input[in + 1];
            written = 0;
            // Two-byte forms are rebuilt arithmetically, not lower-cased. C2 followed by 0xA0
            // gives a space; other C2 bytes keep their low six bits with the top bit set, so C2 B0
            // gives 0xB0. C3 ORs in 0xC0, so C3 A9 gives 0xE9; C3 B3 is the exception and gives
            // 0xA2.
            if (c == 0xC2) written = b == 0xA0 ? 0x20 : ((b & 0x3F) | 0x80);
            else if (c == 0xC3) written = b == 0xB3 ? 0xA2 : (b | 0xC0);
            else if (c == 0xC5) {
                static const unsigned char from[] = {0x92, 0x93, 0xA0, 0xA1, 0xB8, 0xBD, 0xBE};
                static const unsigned char to[] = {0x8C, 0x9C, 0x8A, 0x9A, 0x8F, 0x8E, 0x9E};
                for (size_t k = 0; k < sizeof from; ++k)
                    if (b == from[k]) written = to[k];
            } else if (c == 0xC6 && b == 0x92) written = 0x83;
            else if (c == 0xCB && b == 0x86) written = 0x88;
            else if (c == 0xCB && b == 0x9C) written = 0x98;
            taken = 2;
        } else {
            // Only ASCII capitals are lowered. Any other single byte, including a lead byte whose
            // continuation bytes failed the tests above, passes through as it is.
            written = (c >= 'A' && c <= 'Z') ? c + 32 : c;
            taken = 1;
        }
        // For U+4E2D, value % 16 = 13, so kStandIns[13] (0xE7) is written. Characters with
        // different code points thus spread over several bytes, keeping the coincidence index
        // meaningful.
        if (c >= 0xC2 && (written == 0 || !text_byte_printable(written))) {
            // Text beyond this code page (Chinese, say): a stand-in byte that
            // spreads like the characters, so the measures below still tell
            // text from noise.
            uint32_t value = 0;
            // taken becomes the real sequence length, so four-byte characters advance by four.
            const size_t length = KrUtf8Unit(reinterpret_cast<const char*>(input + in), input_length - in, &value);
            if (value == kKrNotUtf8 || !text_value_printable(value)) break;
            written = kStandIns[value % sizeof kStandIns];
            taken = static_cast<uint32_t>(length);
        }
        // NUL, or a byte the table refuses, ends the conversion at in.
        if (written == 0 || !text_byte_printable(written)) break;
        output[out++] = written;
        in += taken;
    }
    // Needs room for out + 1 bytes; out is at most input_length.
    output[out] = 0;
    return in;
}

// buffer + half lines up with file->file_size, so sizes are counted from there. The function
// returns through data_check_end_at once the text stops inside the new half, and returns 1 while
// the whole half is text.
int data_check_txt(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint32_t half = buffer_size / 2;
    // A character that the previous block began ends in this one: measure
    // from its first byte.
    uint32_t from = half;
    // Only after the first block, it looks back up to three bytes before half. At the first
    // non-continuation byte, if a well-formed character starts there and is longer than the
    // distance back, it straddles half and measuring starts at its lead. For example, a three-byte
    // character whose lead is at half - 1 gives from = half - 1.
    for (uint32_t back = 1; file->file_size != 0 && back <= 3 && back <= half; ++back) {
        const unsigned char c = buffer[half - back];
        if ((c & 0xC0) != 0x80) {
            uint32_t value = 0;
            const size_t length =
                KrUtf8Unit(reinterpret_cast<const char*>(buffer + half - back), buffer_size - (half - back), &value);
            if (value != kKrNotUtf8 && length > back)
                from = half - back;
            break;
        }
    }
    const uint32_t measured = utf8_text_length(buffer + from, buffer_size - from);
    // n counts only the bytes past half; a stop inside the straddling character gives 0. With half
    // = 512, from = 510 and measured = 100, n = 98 and expected_size = file_size + 98.
    if (measured < buffer_size - from) {
        const uint32_t n = measured > half - from ? measured - (half - from) : 0;
        file->expected_size = file->file_size + n;
        return data_check_end_at(file, file->expected_size);
    }
    file->expected_size = file->file_size + half;
    return 1;
}

int data_check_html(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    // The search starts 8 bytes before half, so a tag split across the halves is found. On the
    // first block (file_size 0) the tag must end at or past half. Blanks and line ends after the
    // tag are counted into the page: with half = 512, a tag at j = 600 and then "\r\n", end = 609
    // and the size grows by 97. With no tag found, plain text measuring decides.
    const uint32_t half = buffer_size / 2;
    // The end tag may begin in the previous block; the line end and blanks
    // after it belong to the page.
    for (uint32_t j = buffer_size < 18 ? 0 : half - 8; j + 7 < buffer_size; ++j)
        if (find_bytes_nocase(buffer + j, 7, "</html>", 7) && file->file_size + j + 7 >= half) {
            uint32_t end = j + 7;
            while (end < buffer_size && (buffer[end] == '\r' || buffer[end] == '\n' || buffer[end] == ' ' ||
                                         buffer[end] == '\t'))
                ++end;
            file->expected_size = file->file_size + end - half;
            return data_check_end_at(file, file->expected_size);
        }
    return data_check_txt(buffer, buffer_size, file);
}

// Only 'A' to 'F', digits, space and LF continue the file. At the first other byte of the new
// half, the size is set to its distance from half, and 2 is returned directly without
// data_check_end_at.
int data_check_ttd(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint32_t half = buffer_size / 2;
    for (uint32_t i = half; i < buffer_size; ++i) {
        const unsigned char c = buffer[i];
        if (!((c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ' ' || c == '\n')) {
            file->expected_size = file->file_size + i - half;
            return 2;
        }
    }
    file->expected_size = file->file_size + half;
    return 1;
}

int header_check_txt(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate) {
    // Every measure below looks only at the first m bytes.
    const uint32_t m = buffer_size < kTextWindow ? buffer_size : kTextWindow;
    // 1. A byte count, LF and a mail header: an emlx message.
    {
        uint32_t d = 0;
        uint64_t number = 0;
        while (d < 10 && d < m && buffer[d] >= '0' && buffer[d] <= '9') number = number * 10 + (buffer[d++] - '0');
        // Up to ten digits, an LF, then one of the two mail header lines. It is skipped while an
        // "mbox" text-signature file is being carved, which keeps its messages inside it. For
        // "1234\nReturn-Path: " d is 4, so expected_size is 1239.
        if (d > 0 && d < m && buffer[d] == '\n' &&
            ((m - d - 1 >= 13 && std::memcmp(buffer + d + 1, "Return-Path: ", 13) == 0) ||
             (m - d - 1 >= 14 && std::memcmp(buffer + d + 1, "Received: from", 14) == 0)) &&
            !(current_is(current, &format_hint_txtsig) && current->extension && std::strcmp(current->extension, "mbox") == 0)) {
            carve_file_record_reset(candidate);
            candidate->extension = "emlx";
            candidate->expected_size = d + number + 1;
            candidate->end_check = end_check_emlx;
            return 1;
        }
    }
    // 2. Scripts known by their first words.
    if (starts_nocase(buffer, m, "@echo off")) return accept(candidate, "bat");
    if (starts_nocase(buffer, m, "<%@ language=\"vbscript")) return accept(candidate, "asp");
    if (starts_nocase(buffer, m, "version 4.00\r\nbegin")) return accept(candidate, "vb");
    if (starts_nocase(buffer, m, "begin:vcard")) return accept(candidate, "vcf");
    // Only the "#!" line is searched, up to 510 bytes or its LF. Perl is tested before python, and
    // python before ruby.
    if (m >= 2 && buffer[0] == '#' && buffer[1] == '!') {
        const uint32_t limit = m - 2 < 510 ? m - 2 : 510;
        const unsigned char* line = buffer + 2;
        const unsigned char* lf = static_cast<const unsigned char*>(std::memchr(line, '\n', limit));
        const uint32_t length = lf ? static_cast<uint32_t>(lf - line) : limit;
        if (has(line, length, "perl")) return accept(candidate, "pl");
        if (has(line, length, "python")) return accept(candidate, "py");
        if (has(line, length, "ruby")) return accept(candidate, "rb");
    }
    // 3. Inside a file being carved, text rarely starts a new one.
    if (safe) return 0;
    // Text may begin inside only a few carved formats, each with its own condition. Inside a jpg,
    // the jpg must have reached its minimum size, and no listed metadata marker may appear in the
    // window. Inside a zip, it must not be named .sh3d, and no local-header signature may appear.
    // Any other format refuses.
    if (current && current->stat) {
        if (current_is(current, &format_hint_doc)) {
            if (!std::strstr(current->filename, ".doc")) return 0;
        } else if (current_is(current, &format_hint_txtsig) || current_is(current, &format_hint_txt)) {
            if (!std::strstr(current->filename, ".html")) return 0;
        } else if (current_is(current, &format_hint_jpg)) {
            if (current->file_size < current->minimum_size) return 0;
            for (const char* marker : {"8BIM", "adobe", "exif:", "<rdf:", "<?xpacket", "<dict>", "xmp:CreatorTool>",
                                       "[camera info]"})
                if (has(buffer, m, marker)) return 0;
        } else if (current_is(current, &format_hint_zip)) {
            if (std::strstr(current->filename, ".sh3d") || find_bytes(buffer, m, "PK\x03\x04", 4)) return 0;
        } else {
            return 0;
        }
    }
    // 4. The converted text; what lies past its end is zero, so the measures
    // below do not depend on earlier calls.
    std::vector<unsigned char>& work = work_buffer();
    // Sized m + 16 and zeroed past the written text. s counts input bytes while the text may be
    // shorter, so the loops up to s, the six-byte memcmp past i and text[1] read zeros rather than
    // an earlier header's bytes.
    if (work.size() < m + 16) work.assign(m + 16, 0);
    const uint32_t s = utf8_to_cp1252_lower(work.data(), buffer, m);
    const size_t written = std::strlen(reinterpret_cast<const char*>(work.data()));
    std::memset(work.data() + written, 0, work.size() - written);
    // At least 10 input bytes must convert, and an LF must lie in the first 512 raw bytes or in
    // the converted part if shorter. Together these ensure s - 1 is nonzero for the index below.
    if (s < 10 || !std::memchr(buffer, '\n', s < 512 ? s : 512)) return 0;
    const unsigned char* text = work.data();
    // 5.
    if (starts_nocase(buffer, m, "rem ")) return accept(candidate, "bat");
    // 6. Measures.
    uint32_t k = 0;
    // k counts the lines that begin with six spaces.
    for (uint32_t i = 0; i + 7 <= s; ++i)
        if (text[i] == '\n' && std::memcmp(text + i + 1, "      ", 6) == 0) ++k;
    bool semicolons = true;
    uint32_t first_count = 0, count = 0, lines = 0;
    // The first line's ';' count is the reference; any later complete line with another count
    // stops the loop. It becomes "csv" only with at least one ';' per line and ten or more line
    // ends. A final line without an LF is never compared.
    for (uint32_t i = 0; i < s && semicolons; ++i) {
        if (text[i] == ';') ++count;
        if (text[i] == '\n') {
            if (lines == 0) first_count = count;
            else if (count != first_count) semicolons = false;
            ++lines;
            count = 0;
        }
    }
    semicolons = semicolons && first_count != 0 && lines > 9;
    // counts covers all s positions, zeros past the converted text included.
    uint64_t counts[256] = {0};
    for (uint32_t i = 0; i < s; ++i) counts[text[i]] += 1;
    double sum = 0;
    for (uint64_t c : counts) sum += static_cast<double>(c) * static_cast<double>(c > 0 ? c - 1 : 0);
    // The chance that two positions drawn at random hold the same byte: the sum of c(c - 1) over
    // s(s - 1). For "aab" this is (2·1 + 1·0) / 3 / 2 ≈ 0.33.
    const double ind = sum / s / (s - 1);
    // 7. The extension.
    const char* extension = nullptr;
    data_check_fn check = data_check_txt;
    // The first match in this order wins. Plain "txt" or "json" needs s ≥ 100 and an index between
    // 0.03 and 0.9; anything matching none of the tests is refused.
    if (has(text, s, "[autorun]")) extension = "inf";
    else if (buffer[0] == '[' && s > 50 && ini_section_head(text, s)) extension = "ini";
    else if (has(text, s, "<?php")) extension = "php";
    else if (semicolons) extension = "csv";
    else if (has(text, s, "\\begin{")) extension = "tex";
    else if (has(text, s, "#include")) extension = "c";
    else if (s > 20 && (has(text, s, "<%@") || has(text, s, "<%="))) extension = "jsp";
    else if (s > 20 && has(text, s, "<% ")) extension = "asp";
    else if (has(text, s, "<html")) extension = "html";
    else if (has(text, s, "private static") || has(text, s, "public interface") || (s >= 100 && has(text, s, "class")))
        extension = "java";
    else if (k > 10 && ind < 0.9 && has(text, s, "integer")) extension = "f";
    else if (has(text, s, "\\score {")) extension = "ly";
    else if (s > 50 && has(text, s, "/*")) extension = "h";
    else if (s >= 100 && ind >= 0.03 && ind <= 0.9) extension = (text[0] == '{' && text[1] == '"') ? "json" : "txt";
    else return 0;
    // 8.
    if (std::strcmp(extension, "txt") == 0 && (has(text, s, "<br>") || has(text, s, "<p>"))) extension = "html";
    // 9.
    if (current_is(current, &format_hint_doc)) {
        // Text starting inside a doc file must be varied enough, have no CR without LF after it,
        // and have two LFs in its first 512 bytes.
        if (ind > 0.2) return 0;
        for (uint32_t i = 0; i + 1 < s; ++i)
            if (text[i] == '\r' && text[i + 1] != '\n') return 0;
        uint32_t lfs = 0;
        for (uint32_t i = 0; i < (s < 512 ? s : 512); ++i) lfs += text[i] == '\n';
        if (lfs < 2) return 0;
    } else if (current_is(current, &format_hint_txtsig) || current_is(current, &format_hint_txt)) {
        // Inside carved text, a new file starts only where "<html" appears in the first 511 bytes.
        if (!has(text, s < 511 ? s : 511, "<html")) return 0;
    }
    // 10.
    if (std::strcmp(extension, "html") == 0) check = data_check_html;
    return accept(candidate, extension, check);
}

void register_txt(format_stat* stat) {
    // Signatures sit at offset 0, one for every printable byte and every lead byte from 0xC2 to
    // 0xF4. Each points at its own entry of g_byte_values, which lives as long as the program.
    for (uint32_t v = 0; v < 256; ++v) {
        g_byte_values[v] = static_cast<unsigned char>(v);
        // Every lead byte of UTF-8: a text may begin with any character.
        const bool lead = v >= 0xC2 && v <= 0xF4;
        if (text_byte_printable(v) || lead) register_header_signature(0, &g_byte_values[v], 1, header_check_txt, stat);
    }
}
