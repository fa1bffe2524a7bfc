// The ZIP member-list preview over untrusted archive bytes: the end-record
// search and the central-directory walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_preview_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    FuzzPreview<ZipFilePreview>("fuzz.zip", data, size, 1024, out);
    return 0;
}
