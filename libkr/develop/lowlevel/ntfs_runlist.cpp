// Run lists from the mapping pairs of non-resident attributes.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

const char kName[] = "NTFSMappingPairsDecompress";
// Run-list arrays grow by this many bytes, the step the library's own
// run-list code assumes when it reallocates them.
const size_t kGrowBytes = 4096;

// Signed little-endian integer of 1..8 bytes; the top byte carries the sign.
int64_t LoadSigned(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Bytes are read from the highest address down, so p[0] ends up as the least significant byte.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    // Sign extension: for bytes = 2 and p = {0x00, 0xFF}, v is 0xFF00 and the top byte has 0x80
    // set, so the upper six bytes fill with ones and the result is -256. At 8 bytes the value
    // already fills the word.
    if (bytes < 8 && (p[bytes - 1] & 0x80)) v |= ~0ull << (bytes * 8);
    return static_cast<int64_t>(v);
}

// A growable malloc-owned array of runlist_element, filled in order. It frees what it holds when
// destroyed, so every early return in the decoder drops a partial list. Take hands the array to
// the caller and leaves the object empty.
class RunArray {
public:
    ~RunArray() { std::free(mRl); }
    // Room for at least `free` more elements; false (ENOMEM) when it cannot grow.
    bool Reserve(size_t free) {
        // Each call grows by one kGrowBytes step, not in a loop, so a request is met only while
        // one step adds that many elements. mCapacity is recomputed from the byte size, rounding
        // down.
        if (mCapacity - mCount >= free) return true;
        size_t bytes = (mCapacity * sizeof(runlist_element)) + kGrowBytes;
        void* p = std::realloc(mRl, bytes);
        // On failure the old array stays in place and stays owned, so nothing is lost.
        if (!p) {
            errno = ENOMEM;
            return false;
        }
        mRl = static_cast<runlist_element*>(p);
        mCapacity = bytes / sizeof(runlist_element);
        return true;
    }
    bool Push(VCN vcn, LCN lcn, s64 length) {
        if (!Reserve(1)) return false;
        mRl[mCount].vcn = vcn;
        mRl[mCount].lcn = lcn;
        mRl[mCount].length = length;
        ++mCount;
        return true;
    }
    size_t Count() const { return mCount; }
    const runlist_element* Data() const { return mRl; }
    // After this the destructor frees a null pointer, so the caller alone owns the returned array.
    runlist_element* Take() {
        runlist_element* p = mRl;
        mRl = nullptr;
        mCapacity = mCount = 0;
        return p;
    }

private:
    runlist_element* mRl = nullptr;
    size_t mCapacity = 0;
    size_t mCount = 0;
};

// Logs the message, sets errno to EIO and yields null, so a caller can report corruption in one
// return statement.
runlist_element* Corrupt(const char* message) {
    EngineError(message);
    errno = EIO;
    return nullptr;
}

}  // namespace

runlist_element* NTFSMappingPairsDecompress(const ntfs_volume* vol, const ATTR_RECORD* attrRecord,
                                            runlist_element* oldRunList, bool* cut) {
    // Cleared first so a caller sees false on every failure path; it is set from pastEnd only once
    // a list is complete.
    if (cut) *cut = false;
    const uint8_t* attr = reinterpret_cast<const uint8_t*>(attrRecord);
    if (!vol || !attr) {
        errno = EINVAL;
        return nullptr;
    }
    KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_TRACE, "Entering for attr 0x%x.\n", LoadLE32(attr + kAttrType));
    const uint32_t attrLength = LoadLE32(attr + kAttrLength);
    // The non-resident header must be whole before its fields are read.
    if (attrLength < kAttrNonResidentMin) return Corrupt("Corrupt attribute.\n");
    const s64 lowestVcn = LoadLES64(attr + kAttrLowestVcn);
    // A resident attribute has no mapping pairs, and a negative lowest VCN cannot start a list.
    // Both are argument errors (EINVAL), not corruption.
    if (!attr[kAttrNonResident] || lowestVcn < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const uint16_t mpOffset = LoadLE16(attr + kAttrMappingPairs);
    // Only the start of the pairs is checked here; each pair is checked against end as it is read.
    if (mpOffset > attrLength) return Corrupt("Corrupt attribute.\n");

    const uint8_t* buf = attr + mpOffset;
    const uint8_t* const end = attr + attrLength;
    const s64 nrClusters = vol->nr_clusters;
    RunArray rl;
    VCN vcn = lowestVcn;
    LCN lcn = 0;
    // An extent starting past VCN 0 gets a leading not-mapped run over VCNs 0 to lowestVcn-1, so
    // the list always begins at VCN 0.
    if (vcn > 0 && !rl.Push(0, LCN_RL_NOT_MAPPED, vcn)) return nullptr;

    // Set where a run passes the volume's end: the list stops before it.
    bool pastEnd = false;
    // Each pair starts with a header byte. Its low nibble is the byte count of the run length and
    // its high nibble that of the signed LCN delta. A zero header byte ends the array.
    while (buf < end && *buf) {
        // Makes room for this run, a possible not-mapped tail and the terminator, so the Push
        // below needs no check.
        if (!rl.Reserve(3)) return nullptr;
        // Example: with three bytes left from buf and header 0x12, lengthBytes is 2 and lcnBytes
        // 1. The delta would need a fourth byte, so the bounds test rejects the pair.
        const int lengthBytes = *buf & 0x0F;
        const int lcnBytes = (*buf >> 4) & 0x0F;
        // Header, length and delta must all lie inside the attribute.
        if (lengthBytes > end - buf - 1 || lcnBytes > end - buf - 1 - lengthBytes)
            return Corrupt("Corrupt attribute.\n");
        s64 length;
        if (lengthBytes) {
            // Counts over 8 cannot fit in s64 and become -1, which the length test then rejects.
            length = lengthBytes > 8 ? -1 : LoadSigned(buf + 1, lengthBytes);
        } else {
            EngineError("Missing length entry in mapping pairs array.\n");
            length = -1;
        }
        // A zero-length run would read as the end of the list to every walker.
        if (length <= 0) return Corrupt("Invalid length in mapping pairs array.\n");
        // Keeps vcn + length, and so every later VCN, from overflowing.
        if (vcn > INT64_MAX - length) return Corrupt("Invalid length in mapping pairs array.\n");
        // A pair with no delta bytes is a sparse run with no clusters on disk, and it leaves lcn
        // unchanged.
        LCN runLcn = LCN_HOLE;
        if (lcnBytes) {
            if (lcnBytes > 8) return Corrupt("Corrupt attribute.\n");
            const s64 delta = LoadSigned(buf + 1 + lengthBytes, lcnBytes);
            // The delta is relative to the previous run's LCN. The sum is range-checked before it
            // is formed, so the signed addition never overflows.
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
                return Corrupt("Invalid LCN < -1 in mapping pairs array.\n");
            lcn += delta;
            if (lcn < -1) return Corrupt("Invalid LCN < -1 in mapping pairs array.\n");
            runLcn = lcn;
            // A run past the end of a known volume is damage, not data: no
            // byte of it is read, and nothing after it can be placed.
            if (nrClusters > 0 && runLcn >= 0 && (runLcn >= nrClusters || length > nrClusters - runLcn)) {
                // Example: a volume of 100 clusters and a run at LCN 90 of length 11. Since 11 >
                // 100 - 90, the run is dropped and the list ends at the previous run. A volume
                // size of 0 skips this test.
                EngineError("Run beyond the end of the volume in mapping pairs array.\n");
                pastEnd = true;
                break;
            }
        }
        rl.Push(vcn, runLcn, length);
        vcn += length;
        buf += 1 + lengthBytes + lcnBytes;
    }
    // Reaching end without meeting the zero header byte is corruption. A cut list is exempt, since
    // its loop was left by break.
    if (!pastEnd && buf >= end) return Corrupt("Corrupt attribute.\n");

    const s64 highestVcn = LoadLES64(attr + kAttrHighestVcn);
    // A nonzero highest VCN must be the last VCN the runs cover. With lowest 0 and runs totalling
    // 16, vcn is 16, so highestVcn must be 15.
    if (!pastEnd && highestVcn && vcn - 1 != highestVcn)
        return Corrupt("Corrupt mapping pairs array in non-resident attribute.\n");

    LCN endLcn;
    // Only the first extent (lowest VCN 0) is checked against the allocated size. Other extents
    // end with a not-mapped terminator so a later extent can be merged in.
    if (!lowestVcn) {
        const s64 allocated = LoadLES64(attr + kAttrAllocatedSize);
        if (allocated < 0) return Corrupt("Corrupt attribute.\n");
        const uint8_t bits = vol->cluster_size_bits;
        // Rounds up to whole clusters: 5000 bytes with bits 12 (4096-byte clusters) give 1 + 1 = 2
        // clusters and a maxCluster of 1.
        const s64 clusters = (allocated >> bits) + ((allocated & ((static_cast<s64>(1) << bits) - 1)) ? 1 : 0);
        const s64 maxCluster = clusters - 1;
        if (!pastEnd && highestVcn && highestVcn < maxCluster) {
            EngineError("More extents to follow; deltaxcn = 0x%llx, max_cluster = 0x%llx\n");
            // Further extents hold the rest, so a not-mapped run covers VCNs highestVcn+1 through
            // maxCluster.
            if (!rl.Push(vcn, LCN_RL_NOT_MAPPED, maxCluster - highestVcn)) return nullptr;
            vcn += maxCluster - highestVcn;
        } else if (highestVcn && highestVcn > maxCluster) {
            return Corrupt("Corrupt attribute. deltaxcn = 0x%llx, max_cluster = 0x%llx\n");
        }
        endLcn = LCN_ENOENT;
    } else {
        endLcn = LCN_RL_NOT_MAPPED;
    }
    // A zero-length terminator at the first VCN the list does not cover.
    if (!rl.Push(vcn, endLcn, 0)) return nullptr;
    if (cut) *cut = pastEnd;

    if (oldRunList) {
        runlist_element* fresh = rl.Take();
        // fresh has already left rl, so rl's destructor cannot free it; on failure it is freed
        // here.
        runlist_element* merged = ntfs_runlists_merge(oldRunList, fresh);
        if (!merged) {
            // Keeps the merge's errno through the log call and the free.
            ErrnoKeeper keep;
            EngineError("Failed to merge runlists.\n");
            std::free(fresh);
            return nullptr;
        }
        return merged;
    }
    // The per-run debug dump covers only a list that was not merged.
    for (size_t i = 0; i < rl.Count(); ++i)
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_DEBUG, "VCN 0x%llx LCN 0x%llx length 0x%llx\n",
                       static_cast<long long>(rl.Data()[i].vcn), static_cast<long long>(rl.Data()[i].lcn),
                       static_cast<long long>(rl.Data()[i].length));
    return rl.Take();
}

}  // namespace krntfs
