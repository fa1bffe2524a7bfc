// The rename of carved PE images over the input as the carved file: the
// resource walk and the version-string search, with every offset, count
// and length taken from the input. The version-string search also runs on
// the input directly, as the version data.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libkrcore/carve/format_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = pe_version_name([data, size](uint64_t offset, void* out, size_t length) {
        if (offset > size || size - offset < length) return false;
        memcpy(out, data + offset, length);
        return true;
    });
    if (name.size() > 128) __builtin_trap();
    pe_version_string_find(data, size, "OriginalFilename");
    return 0;
}
