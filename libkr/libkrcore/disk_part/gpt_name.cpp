// GPT entry names: 36 UTF-16LE units on disk, display text in the engine. The
// engine's text is UTF-8, so the units up to U+00FF that are kept are written as
// UTF-8; anything beyond becomes '?'. The name is only ever shown.
#include <cstring>

#include "libkrcore/disk_part/gpt.h"

extern "C" void gpt_name_to_text(const unsigned char* name, char* out, size_t out_size) {
    if (out_size == 0) return;
    size_t pos = 0;
    for (unsigned i = 0; i < GPT_NAME_UNITS; i++) {
        const unsigned unit = name[2 * i] | (name[2 * i + 1] << 8);
        if (unit == 0) break;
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

extern "C" void text_to_gpt_name(const char* text, unsigned char* name) {
    std::memset(name, 0, 2 * GPT_NAME_UNITS);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (unsigned units = 0; *p != 0 && units < GPT_NAME_UNITS; units++) {
        unsigned unit = p[0];
        size_t used = 1;
        if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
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
