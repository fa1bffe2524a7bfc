// Index-block checks and the index-entry walk over untrusted index blocks and
// index root values. The input is the block (or value) itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"

namespace {

// Touches every byte of the name the walk hands over.
int Visit(void* context, const uint8_t* base, size_t entryOffset) {
    const uint8_t* key = base + entryOffset + krntfs::kIeKey;
    unsigned sum = 0;
    for (unsigned i = 0; i < 2u * key[krntfs::kFnNameLength]; ++i) sum += key[krntfs::kFnName + i];
    *static_cast<unsigned*>(context) += sum;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::vector<uint8_t> buf(data, data + size);
    unsigned sum = 0;
    // As an index root value: the header at 16.
    krntfs::NTFSWalkIndexEntries(buf.data(), buf.size(), krntfs::kIrHeader, Visit, &sum);
    // As an index block of its own size, checked first as the walk does.
    if (size >= 40) {
        const int64_t vcn = krntfs::LoadLES64(buf.data() + krntfs::kIbVcn);
        if (krntfs::NTFSIndexBlockCheck(buf.data(), static_cast<uint32_t>(size), vcn, 5) == 0)
            krntfs::NTFSWalkIndexEntries(buf.data(), buf.size(), krntfs::kIbHeader, Visit, &sum);
        // And unchecked, as the slack walk would see any block.
        krntfs::NTFSWalkIndexEntries(buf.data(), buf.size(), krntfs::kIbHeader, Visit, &sum);
    }
    return 0;
}
