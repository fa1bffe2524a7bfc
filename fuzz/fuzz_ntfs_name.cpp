// Feeds arbitrary bytes as UTF-16LE names to NTFSUcsToMbs, both into a
// library-allocated result and into a caller buffer of a size taken from the
// input, and checks the result is UTF-8 that decodes cleanly.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "libkrcore/common/ntfs_name.h"

namespace {

// True when text[0..length) is well-formed UTF-8 without surrogate code points.
bool well_formed_utf8(const unsigned char* text, int length) {
    int i = 0;
    while (i < length) {
        unsigned char c = text[i];
        int extra;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (extra > length - i - 1)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

// The failure warnings go to standard output; libFuzzer reports on standard
// error, so nothing of value is lost and the run is not slowed by the console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;  // without /dev/null the lines merely reach the console
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // First byte: the caller buffer's size; the rest: the name.
    const int bufferSize = data[0];
    ++data;
    --size;
    std::vector<uint16_t> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const int count = static_cast<int>(units.size());

    char* allocated = nullptr;
    int n = NTFSUcsToMbs(units.data(), count, &allocated, 0);
    if (n >= 0) {
        if (allocated == nullptr || strlen(allocated) != static_cast<size_t>(n) ||
            !well_formed_utf8(reinterpret_cast<unsigned char*>(allocated), n))
            abort();
    }
    free(allocated);

    std::vector<char> buffer(bufferSize + 1, 'Z');
    char* out = buffer.data();
    int m = NTFSUcsToMbs(units.data(), count, &out, bufferSize);
    if (m >= 0 && (out != buffer.data() || m >= bufferSize || buffer[bufferSize] != 'Z'))
        abort();
    return 0;
}
