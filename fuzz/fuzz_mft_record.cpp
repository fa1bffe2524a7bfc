// The MFT record parser on untrusted records: header, attributes, names,
// run lists and fix-ups. Input: 1 byte cluster-size shift, then the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "develop/lowlevel/KrNTFSMFTRecord.h"
#include "develop/lowlevel/KrNTFSWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8193) return 0;
    static ntfs_volume* vol = [] {
        kr_ntfs_quiet_log();
        return ntfs_volume_alloc();
    }();
    vol->cluster_size_bits = static_cast<uint8_t>(9 + data[0] % 8);
    vol->cluster_size = 1u << vol->cluster_size_bits;
    vol->mft_record_size = 1024;
    vol->mft_record_size_bits = 10;
    vol->nr_clusters = 1 << 20;
    // The record holds exactly its bytes, so a read past them is seen.
    std::vector<uint8_t> record(data + 1, data + size);
    KrNTFSMFTRecord parsed;
    parsed.Parse(record.data(), static_cast<uint32_t>(record.size()), 1 << 20, nullptr, vol);
    if (GetBlockListSize(parsed.mDataBlocks) > parsed.GetSize()) __builtin_trap();
    MFTRecordGetParentID(record.data(), static_cast<uint32_t>(record.size()));
    return 0;
}
