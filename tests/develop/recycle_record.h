// "$I" records of the recycle bin, as the bin writes them, for the tests of
// the bin step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krtest {

inline std::vector<uint16_t> Utf16(const std::u16string& text) {
    return std::vector<uint16_t>(text.begin(), text.end());
}

// Newer layout: version 2, size, deletion time, unit count (zero included), path.
inline std::vector<uint8_t> RecordV2(const std::u16string& path) {
    std::vector<uint16_t> units = Utf16(path);
    std::vector<uint8_t> bytes(28 + 2 * (units.size() + 1), 0);
    PutLE(bytes, 0, 2, 8);
    PutLE(bytes, 8, 777, 8);
    PutLE(bytes, 24, units.size() + 1, 4);
    for (size_t i = 0; i < units.size(); ++i)
        PutLE(bytes, 28 + 2 * i, units[i], 2);
    return bytes;
}

}  // namespace krtest
