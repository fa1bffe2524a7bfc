// LZNT1 unpacking of untrusted compression blocks. The first byte picks the
// destination size (1..16 sub-blocks of 4096 bytes); the rest is the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65537) return 0;
    static bool quiet = (kr_ntfs_quiet_log(), true);
    (void)quiet;
    const uint32_t destSize = (1u + data[0] % 16) * krntfs::kLznt1SubBlock - (data[0] & 0x80 ? 1 : 0);
    // Exact-size buffers so that the sanitizer sees any byte outside them.
    std::vector<uint8_t> block(data + 1, data + size);
    std::vector<uint8_t> dest(destSize);
    krntfs::ntfs_decompress(dest.data(), destSize, block.data(), static_cast<uint32_t>(block.size()));
    return 0;
}
