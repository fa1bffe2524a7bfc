// GPT entry names: 36 UTF-16LE units on disk, display text in the engine. The
// engine's text is UTF-8, converted like every other UTF-16 name (the NTFS
// name conversion). The name is only ever shown.
#include <cstdlib>
#include <cstring>

#include "libkrcore/common/ntfs_name.h"
#include "libkrcore/disk_part/gpt.h"

namespace {

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Copies text into out, cut on a character boundary, always terminated.
void copy_whole_characters(const char* text, size_t length, char* out, size_t out_size) {
    size_t pos = 0;
    while (pos < length) {
        const size_t need = sequence_length(static_cast<unsigned char>(text[pos]));
        if (need > length - pos || need > out_size - 1 - pos) break;
        pos += need;
    }
    std::memcpy(out, text, pos);
    out[pos] = '\0';
}

// Fallback when no UTF-8 conversion is at hand: units up to U+00FF as UTF-8,
// anything beyond as '?'.
void latin1_to_text(const uint16_t* units, unsigned count, char* out, size_t out_size) {
    size_t pos = 0;
    for (unsigned i = 0; i < count; i++) {
        const unsigned unit = units[i];
        unsigned char bytes[2];
        size_t need = 1;
        if (unit < 0x80) {
            bytes[0] = static_cast<unsigned char>(unit);
        } else if (unit < 0x100) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            need = 2;
        } else {
            bytes[0] = '?';
        }
        if (need > out_size - 1 - pos) break;
        std::memcpy(out + pos, bytes, need);
        pos += need;
    }
    out[pos] = '\0';
}

}  // namespace

extern "C" void gpt_name_to_text(const unsigned char* name, char* out, size_t out_size) {
    if (out_size == 0) return;
    uint16_t units[GPT_NAME_UNITS];
    unsigned count = 0;
    for (; count < GPT_NAME_UNITS; count++) {
        units[count] = static_cast<uint16_t>(name[2 * count] | (name[2 * count + 1] << 8));
        if (units[count] == 0) break;
    }
    out[0] = '\0';
    if (count == 0) return;
    // The conversion takes little-endian units, as stored on disk.
    uint16_t stored[GPT_NAME_UNITS];
    std::memcpy(stored, name, 2 * count);
    char* text = nullptr;
    const int length = NTFSUcsToMbs(stored, static_cast<int>(count), &text, 0);
    if (length > 0 && text)
        copy_whole_characters(text, static_cast<size_t>(length), out, out_size);
    else
        latin1_to_text(units, count, out, out_size);
    std::free(text);
}

extern "C" void text_to_gpt_name(const char* text, unsigned char* name) {
    std::memset(name, 0, 2 * GPT_NAME_UNITS);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (unsigned units = 0; *p != 0 && units < GPT_NAME_UNITS; units++) {
        unsigned unit = p[0];
        size_t used = 1;
        if ((p[0] & 0xF8) == 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
            const unsigned v = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                // A surrogate pair, written only whole.
                if (units + 2 > GPT_NAME_UNITS) break;
                const unsigned high = 0xD800 + ((v - 0x10000) >> 10);
                name[2 * units] = static_cast<unsigned char>(high);
                name[2 * units + 1] = static_cast<unsigned char>(high >> 8);
                units++;
                unit = 0xDC00 + ((v - 0x10000) & 0x3FF);
                used = 4;
            }
        } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            const unsigned v = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            if (v >= 0x80) {
                unit = v;
                used = 2;
            }
        } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const unsigned v = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                unit = v;
                used = 3;
            }
        }
        name[2 * units] = static_cast<unsigned char>(unit);
        name[2 * units + 1] = static_cast<unsigned char>(unit >> 8);
        p += used;
    }
}
