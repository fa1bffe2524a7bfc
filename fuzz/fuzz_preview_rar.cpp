// The RAR member-list preview over untrusted archive bytes: the block walk
// and the file heads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_preview_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    FuzzPreview<RarFilePreview>("fuzz.rar", data, size, 1024, out);
    return 0;
}
