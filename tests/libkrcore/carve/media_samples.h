// The committed picture, audio and video samples (tests/fixtures/samples/media,
// made once by make_media_samples.sh).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace mediatest {

inline std::vector<uint8_t> Sample(const std::string& name) {
    return krtest::ReadFileBytes(krtest::FixturePath("samples/media/" + name));
}

}  // namespace mediatest
