#include "libkrcore/common/KrNameRules.h"

bool KrIsBidiControl(uint32_t codePoint) {
    return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

size_t KrBidiControlBytes(const char* text, size_t length) {
    if (length < 3)
        return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    // Three-byte UTF-8 form of U+2000-U+20BF: E2 80-82 xx.
    if (b[0] != 0xE2 || (b[1] != 0x80 && b[1] != 0x81) || (b[2] & 0xC0) != 0x80)
        return 0;
    const uint32_t codePoint = 0x2000u | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
    return KrIsBidiControl(codePoint) ? 3 : 0;
}

std::string KrCleanName(const std::string& name) {
    std::string clean;
    clean.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char u = static_cast<unsigned char>(name[i]);
        if (const size_t bidi = KrBidiControlBytes(name.data() + i, name.size() - i)) {
            i += bidi;
            continue;
        }
        if (u >= 0x20 && u != 0x7F)
            clean += name[i];
        ++i;
    }
    return clean;
}
