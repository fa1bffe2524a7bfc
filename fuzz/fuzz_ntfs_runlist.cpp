// Run-list decoding of mapping pairs from untrusted attribute records.
// Input: 8 bytes lowest VCN, 8 highest VCN, 8 allocated size, 8 cluster count,
// 1 cluster-size shift, then the mapping pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"

namespace {

uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void Store(std::vector<uint8_t>& b, size_t off, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t kHead = 33;
    if (size < kHead || size > 4096) return 0;
    static ntfs_volume* vol = [] {
        kr_ntfs_quiet_log();
        return ntfs_volume_alloc();
    }();
    vol->cluster_size_bits = static_cast<uint8_t>(9 + data[32] % 8);
    vol->cluster_size = 1u << vol->cluster_size_bits;
    vol->nr_clusters = static_cast<s64>(Load64(data + 24) & 0x00FFFFFFFFFFFFFFull);

    // The record holds exactly its length in bytes, as a record buffer would.
    const size_t pairs = size - kHead;
    std::vector<uint8_t> attr(64 + pairs);
    Store(attr, 0, 0x80, 4);
    Store(attr, 4, attr.size(), 4);
    attr[8] = 1;
    std::memcpy(attr.data() + 16, data, 16);         // lowest and highest VCN
    Store(attr, 32, 64, 2);
    std::memcpy(attr.data() + 40, data + 16, 8);      // allocated size
    std::memcpy(attr.data() + 64, data + kHead, pairs);

    runlist_element* rl =
        krntfs::NTFSMappingPairsDecompress(vol, reinterpret_cast<const ATTR_RECORD*>(attr.data()), nullptr);
    if (rl) {
        // The list must end in a 0-length element inside its allocation, and
        // no run of a volume of known size may lie past its end.
        size_t n = 0;
        for (; rl[n].length; ++n)
            if (vol->nr_clusters > 0 && rl[n].lcn >= 0 &&
                (rl[n].lcn >= vol->nr_clusters || rl[n].length > vol->nr_clusters - rl[n].lcn))
                std::abort();
        std::free(rl);
    }
    return 0;
}
