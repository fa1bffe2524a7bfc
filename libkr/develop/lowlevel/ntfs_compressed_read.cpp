// Reads of compressed attributes: the value is stored in compression blocks of
// 16 clusters, each sparse (zeros), stored as is, or LZNT1-compressed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

const char kName[] = "ntfs_compressed_attr_pread";
// NTFSIsCompressionBlockCompressed re-looks runs up at most this often.
const int kMaxRunSteps = 1024;

// For the time of a raw read the attribute looks uncompressed and fully
// initialized; everything is put back on every way out.
class RawReadScope {
public:
    explicit RawReadScope(ntfs_attr* na)
        : mNa(na), mFlags(NTFSInodeFlags(na->ni)), mData(na->data_size), mInit(na->initialized_size) {
        NTFSSetInodeFlags(na->ni, mFlags & ~kFileAttrCompressed);
        na->data_size = na->initialized_size = na->allocated_size;
    }
    ~RawReadScope() {
        NTFSSetInodeFlags(mNa->ni, mFlags);
        mNa->data_size = mData;
        mNa->initialized_size = mInit;
    }
    RawReadScope(const RawReadScope&) = delete;
    RawReadScope& operator=(const RawReadScope&) = delete;

private:
    ntfs_attr* mNa;
    uint32_t mFlags;
    s64 mData;
    s64 mInit;
};

// Reads up to count stored bytes at pos; bytes read, or -1 when nothing was read.
s64 ReadStored(ntfs_attr* na, s64 pos, s64 count, uint8_t* b) {
    RawReadScope raw(na);
    s64 done = 0;
    while (done < count) {
        s64 br = NTFSAttrPRead(na, pos + done, count - done, b + done);
        if (br <= 0) return done ? done : -1;
        done += br;
    }
    return done;
}

}  // namespace

bool NTFSIsCompressionBlockCompressed(ntfs_attr* na, runlist_element* rl, VCN vcn, s64 clusters) {
    if (!na || !rl) return true;
    int steps = 0;
restart:
    if (++steps > kMaxRunSteps) return true;
    clusters -= rl->length - (vcn - rl->vcn);
    while (clusters > 0) {
        if (++steps > kMaxRunSteps) return true;
        ++rl;
        if (rl->lcn < LCN_HOLE || !rl->length) {
            vcn = rl->vcn;
            rl = ntfs_attr_find_vcn(na, rl->vcn);
            if (!rl || rl->lcn < LCN_HOLE || !rl->length) return true;
            // Runs merged by the look-up: count again from the merged run.
            if (rl->vcn < vcn) goto restart;
        }
        if (rl->lcn == LCN_HOLE) return true;
        if (rl->length >= clusters) return false;
        clusters -= rl->length;
    }
    return false;
}

s64 ntfs_compressed_attr_pread(ntfs_attr* na, s64 pos, s64 count, void* buffer) {
    if (!na || !na->ni || !na->ni->vol || !buffer || pos < 0 || count < 0 || na->type != AT_DATA ||
        na->name_len != 0 || !(NTFSInodeFlags(na->ni) & kFileAttrCompressed)) {
        errno = EINVAL;
        return -1;
    }
    if (NTFSInodeFlags(na->ni) & kFileAttrEncrypted) {
        errno = EACCES;
        return -1;
    }
    KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_TRACE, "Entering for inode 0x%llx, attr 0x%x, pos 0x%llx, count 0x%llx.\n",
                   static_cast<unsigned long long>(na->ni->mft_no), static_cast<unsigned>(na->type),
                   static_cast<long long>(pos), static_cast<long long>(count));
    if (!count) return 0;
    if (pos >= na->data_size) return 0;
    if (count > na->data_size - pos) count = na->data_size - pos;
    if (!NAttrNonResident(na)) {
        // A resident value is never compressed: read it as it is.
        RawReadScope raw(na);
        return NTFSAttrPRead(na, pos, count, buffer);
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    const s64 zeroTail = NTFSZeroPastInitialized(na, pos, &count, b);
    if (zeroTail < 0) return count;

    ntfs_volume* vol = na->ni->vol;
    const uint8_t bits = vol->cluster_size_bits;
    const uint32_t cbSize = na->compression_block_size;
    // NTFS compresses 16-cluster blocks of clusters up to 4 KiB; any other
    // geometry is damage and would size the buffers below from disk data.
    if (vol->cluster_size > 4096 || cbSize != (static_cast<uint32_t>(16) << bits) || cbSize > kMaxCompressionBlock) {
        errno = EIO;
        return -1;
    }
    const s64 cbClusters = cbSize >> bits;
    std::vector<uint8_t> stored(cbSize);
    std::vector<uint8_t> unpacked(cbSize);

    VCN vcn = (pos & ~static_cast<s64>(cbSize - 1)) >> bits;
    s64 ofs = pos & (cbSize - 1);
    s64 total = 0;
    while (count > 0) {
        runlist_element* rl = ntfs_attr_find_vcn(na, vcn);
        if (!rl || rl->lcn < LCN_HOLE) {
            if (total) return total;
            errno = EIO;
            return -1;
        }
        const s64 toCopy = count < cbSize - ofs ? count : cbSize - ofs;
        if (rl->lcn == LCN_HOLE) {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Found sparse compression block.\n");
            std::memset(b, 0, static_cast<size_t>(toCopy));
        } else if (!NTFSIsCompressionBlockCompressed(na, rl, vcn, cbClusters)) {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Found uncompressed compression block.\n");
            s64 got = ReadStored(na, (vcn << bits) + ofs, toCopy, b);
            if (got != toCopy) {
                if (got > 0) total += got;
                if (total) return total;
                if (!errno) errno = EIO;
                return -1;
            }
        } else {
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Found compressed compression block.\n");
            s64 got = ReadStored(na, vcn << bits, cbSize, stored.data());
            if (got <= 0) {
                if (total) return total;
                if (!errno) errno = EIO;
                return -1;
            }
            // Ends the sub-block chain right after the bytes read.
            if (got + 2 <= static_cast<s64>(cbSize)) StoreLE16(stored.data() + got, 0);
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "Successfully read the compression block.\n");
            // A chain that ends early leaves zeros, never the previous block.
            std::memset(unpacked.data(), 0, cbSize);
            if (ntfs_decompress(unpacked.data(), cbSize, stored.data(), cbSize) < 0) {
                if (total) return total;
                errno = EOVERFLOW;
                return -1;
            }
            std::memcpy(b, unpacked.data() + ofs, static_cast<size_t>(toCopy));
        }
        b += toCopy;
        count -= toCopy;
        total += toCopy;
        ofs = 0;
        vcn += cbClusters;
    }
    return total + zeroTail;
}

}  // namespace krntfs
