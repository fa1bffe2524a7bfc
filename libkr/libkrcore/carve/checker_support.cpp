/*
 * Helpers the format checkers share. A case-sensitive byte search lets memchr jump to each
 * possible first byte before memcmp confirms the match. A slower search folds ASCII letters byte
 * by byte. The rest convert a local date through mktime and parse fixed-width decimals. Nothing
 * here keeps state between calls.
 */
#include "libkrcore/carve/checker_support.h"

#include <cstring>
#include <ctime>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/carved_files.h"

const unsigned char* find_bytes(const unsigned char* data, size_t data_length, const void* pattern,
                                size_t pattern_length) {
    if (pattern_length == 0) return data;
    if (pattern_length > data_length) return nullptr;
    const unsigned char first = *static_cast<const unsigned char*>(pattern);
    // last is the final start where the whole pattern still fits: 10 bytes of data and a 3-byte
    // pattern allow starts 0 to 7.
    const unsigned char* last = data + (data_length - pattern_length);
    for (const unsigned char* p = data; p <= last; ++p) {
        // memchr searches only up to last, so p never passes it; after a failed compare the loop's
        // ++p resumes one byte further on.
        p = static_cast<const unsigned char*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (std::memcmp(p, pattern, pattern_length) == 0) return p;
    }
    return nullptr;
}

namespace {
// Folds only A to Z; every other byte, including those above 127, must match exactly.
inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

const unsigned char* find_bytes_nocase(const unsigned char* data, size_t data_length, const char* pattern,
                                       size_t pattern_length) {
    if (pattern_length == 0) return data;
    if (pattern_length > data_length) return nullptr;
    for (size_t i = 0; i + pattern_length <= data_length; ++i) {
        size_t k = 0;
        while (k < pattern_length && lower(data[i + k]) == lower(static_cast<unsigned char>(pattern[k]))) ++k;
        if (k == pattern_length) return data + i;
    }
    return nullptr;
}

uint32_t carve_local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    // The mktime failure value -1 becomes 0, which callers read as no time.
    return t == static_cast<time_t>(-1) ? 0 : static_cast<uint32_t>(t);
}

int carve_digits(const unsigned char* text, int n) {
    int v = 0;
    // No digit check is made here: "0427" with n 4 gives 427.
    for (int i = 0; i < n; ++i) v = v * 10 + (text[i] - '0');
    return v;
}
