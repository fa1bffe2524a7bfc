// LZNT1, the compression of NTFS compressed attributes: a compression block is
// a chain of sub-blocks, each unpacking to at most 4096 bytes.
#include <cerrno>
#include <cstring>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

const char kName[] = "ntfs_decompress";
const uint16_t kSubBlockSizeMask = 0x0FFF;   // stored size - 3 (header included)
const uint16_t kSubBlockCompressed = 0x8000;
const size_t kSubBlockHeader = 2;
const size_t kMinSubBlock = 6;   // fewer bytes left in the block cannot start a sub-block

int Overflow() {
    errno = EOVERFLOW;
    KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_PERROR, "Failed to decompress file");
    return -1;
}

}  // namespace

int ntfs_decompress(uint8_t* dest, uint32_t destSize, const uint8_t* block, uint32_t blockSize) {
    if ((!dest && destSize) || (!block && blockSize)) {
        errno = EINVAL;
        return -1;
    }
    KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_TRACE, "Entering, cb_size = 0x%x.\n", blockSize);
    size_t in = 0;    // position in block
    size_t out = 0;   // position in dest
    for (;;) {
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Beginning sub-block at offset = 0x%x in the cb.\n",
                       static_cast<unsigned>(in));
        // The end of the block, a 0 header (fewer than two bytes left count as
        // one) or a full destination ends the data.
        if (blockSize - in < kSubBlockHeader || !LoadLE16(block + in) || out == destSize) {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Completed. Returning success (0).\n");
            return 0;
        }
        const uint16_t header = LoadLE16(block + in);
        const size_t outStart = out;
        const size_t outEnd = out + kLznt1SubBlock;
        if (outEnd > destSize) return Overflow();
        if (blockSize - in < kMinSubBlock) return Overflow();
        const size_t sbLength = static_cast<size_t>(header & kSubBlockSizeMask) + 3;
        if (sbLength > blockSize - in) return Overflow();
        const size_t sbEnd = in + sbLength;
        in += kSubBlockHeader;

        if (!(header & kSubBlockCompressed)) {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Found uncompressed sub-block.\n");
            if (sbEnd - in != kLznt1SubBlock) return Overflow();
            std::memcpy(dest + out, block + in, kLznt1SubBlock);
            in = sbEnd;
            out = outEnd;
            continue;
        }

        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Found compressed sub-block.\n");
        while (in < sbEnd) {
            uint8_t tag = block[in++];
            for (int token = 0; token < 8 && in < sbEnd; ++token, tag >>= 1) {
                if (!(tag & 1)) {
                    // Literal byte.
                    if (out >= outEnd) return Overflow();
                    dest[out++] = block[in++];
                    continue;
                }
                // Back-reference: never the sub-block's first token, and the
                // two token bytes must lie inside the sub-block.
                if (out == outStart || sbEnd - in < 2) return Overflow();
                size_t lengthBits = 0;
                for (size_t d = out - outStart - 1; d >= 0x10; d >>= 1) ++lengthBits;
                const uint16_t pt = LoadLE16(block + in);
                in += 2;
                const size_t distance = static_cast<size_t>(pt >> (12 - lengthBits)) + 1;
                size_t length = static_cast<size_t>(pt & (0xFFF >> lengthBits)) + 3;
                if (distance > out - outStart) return Overflow();
                if (length > outEnd - out) return Overflow();
                // Copy byte by byte: an overlapping reference repeats what it writes.
                size_t from = out - distance;
                while (length--) dest[out++] = dest[from++];
            }
        }
        if (out < outEnd) {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Filling incomplete sub-block with zeroes.\n");
            std::memset(dest + out, 0, outEnd - out);
            out = outEnd;
        }
    }
}

}  // namespace krntfs
