// The committed sample documents of tests/fixtures/samples (made once by its
// make_samples.sh), and damaged copies of them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krtest {

// The sample's bytes; a name ending in ".gz" is unpacked. Empty when missing.
inline std::vector<uint8_t> SampleBytes(const std::string& name) {
    const std::string path = FixturePath("samples/" + name);
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".gz") != 0)
        return ReadFileBytes(path);
    std::vector<uint8_t> bytes;
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr)
        return bytes;
    unsigned char chunk[65536];
    int n;
    while ((n = gzread(in, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(in);
    return bytes;
}

// Copies of bytes cut short at every step-th length (never the whole).
inline std::vector<std::vector<uint8_t> > TruncatedCopies(const std::vector<uint8_t>& bytes, size_t step) {
    std::vector<std::vector<uint8_t> > copies;
    for (size_t n = 0; n < bytes.size(); n += step)
        copies.emplace_back(bytes.begin(), bytes.begin() + n);
    return copies;
}

// count copies with about one byte in a hundred set at random (seeded, so a
// failure repeats).
inline std::vector<std::vector<uint8_t> > DamagedCopies(const std::vector<uint8_t>& bytes, int count) {
    std::vector<std::vector<uint8_t> > copies;
    std::mt19937 random(12345);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> copy(bytes);
        for (size_t k = 0; k < copy.size() / 100 + 1; ++k)
            copy[random() % copy.size()] = static_cast<uint8_t>(random());
        copies.push_back(copy);
    }
    return copies;
}

}  // namespace krtest
