/*
 * C-callable text and bit helpers: trimming copies of strings, bounded copies into caller buffers,
 * and power-of-two rounding built on a bit count.
 */
#include "libkrcore/disk_part/text_util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern "C" {

// The text pointer skips leading white space and n shrinks past trailing white space, so "  ab \n"
// gives a new "ab"; the caller owns the copy.
char* trim_dup_text(const char* text) {
    if (!text) return nullptr;
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    // Nothing, or a single character, is no text worth keeping.
    if (n <= 1) return nullptr;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// src must be non-null, and dst must hold n + 1 bytes, because a src of n or more characters puts
// the terminator at dst[n].
int copy_text_bounded(char* dst, const char* src, unsigned n) {
    unsigned i = 0;
    for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return static_cast<int>(i);
}

// Only 0x20 is stripped; tabs and other white space at the end stay.
void copy_text_trimmed(char* dst, const char* src, unsigned n) {
    size_t len = static_cast<size_t>(copy_text_bounded(dst, src, n));
    while (len > 0 && dst[len - 1] == ' ') dst[--len] = '\0';
}

// Counts shifts until n is zero: 5 (binary 101) gives 3, 0 gives 0.
uint32_t bit_length(uint32_t n) {
    uint32_t bits = 0;
    while (n) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

uint32_t round_up_power_of_two(uint32_t n) {
    if (n <= 1) return 1;
    // Using n - 1 keeps exact powers unchanged: 8 gives bit_length(7) = 3 and so 8, while 5 gives
    // bit_length(4) = 3 and also 8.
    const uint32_t bits = bit_length(n - 1);
    // Above 2^31 no 32-bit power of two is large enough.
    if (bits >= 32) return 0;
    return UINT32_C(1) << bits;
}

}  // extern "C"
