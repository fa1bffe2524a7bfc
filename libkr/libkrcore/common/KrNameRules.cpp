/*
 * Cleans names by walking them one UTF-8 unit at a time. KrUtf8Unit decodes or measures each unit,
 * Stripped keeps valid characters that are neither controls nor bidi controls and turns each
 * broken unit into a single underscore, and the public functions judge or replace what Stripped
 * returns.
 */
#include "libkrcore/common/KrNameRules.h"

namespace {

std::string Stripped(const std::string& name) {
    std::string clean;
    clean.reserve(name.size());
    // KrUtf8Unit always returns at least 1, so the loop always advances, and name.size() - i is
    // never 0 when it is called.
    for (size_t i = 0; i < name.size();) {
        uint32_t code = 0;
        const size_t n = KrUtf8Unit(name.data() + i, name.size() - i, &code);
        // Dropping the bytes of a broken sequence one by one would join its
        // neighbours into a character ("E2 80 01 AE" into U+202E).
        if (code == kKrNotUtf8)
            clean += '_';
        else if (!KrIsControl(code) && !KrIsBidiControl(code))
            clean.append(name, i, n);
        i += n;
    }
    return clean;
}

bool IsBlank(const std::string& clean) { return clean.empty() || clean == "." || clean == ".."; }

}  // namespace

bool KrIsBidiControl(uint32_t codePoint) {
    return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool KrIsControl(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

// Decoding "E2 80 AE": the lead E2 gives trail 2 and code 2; then (2 << 6) | 0x00 = 0x80, then
// (0x80 << 6) | 0x2E = 0x202E, and 3 is returned.
size_t KrUtf8Unit(const char* text, size_t length, uint32_t* codePoint, bool* cut) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    *codePoint = kKrNotUtf8;
    if (cut != nullptr)
        *cut = false;
    const unsigned char lead = b[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t trail;
    uint32_t code;
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        code = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        code = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    // For "E2 80 01", byte 80 passes but 01 fails, so 2 is returned; the caller then reads 01 as
    // its own unit.
    for (size_t i = 1; i <= trail; ++i) {
        if (i >= length && cut != nullptr)
            *cut = true;
        if (i >= length || b[i] < low || b[i] > high)
            return i;
        code = (code << 6) | (b[i] & 0x3Fu);
        // Only the first trail byte has the narrowed range; any later trail byte may be anything
        // from 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    *codePoint = code;
    return trail + 1;
}

// The "." and ".." check runs before stripping. "\x01." strips to ".", so it becomes "_", while
// "." itself is returned unchanged.
std::string KrCleanName(const std::string& name) {
    if (name == "." || name == "..")
        return name;
    const std::string clean = Stripped(name);
    return IsBlank(clean) ? "_" : clean;
}

bool KrNameIsBlank(const std::string& name) { return IsBlank(Stripped(name)); }
