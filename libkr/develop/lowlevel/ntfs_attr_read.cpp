// Plain attribute reads of the NTFS wrapper: resident values, run-list walks,
// whole values and multi-sector-protected records.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

const char kName[] = "NTFSAttrPRead";

bool IsUnnamedData(const ntfs_attr* na) { return na->type == AT_DATA && na->name_len == 0; }

// Looks the attribute up afresh in its MFT record and copies count bytes from pos of the resident
// value; returns count, or -1 when the look-up or the bounds check fails. The caller has already
// clipped count to data_size.
s64 ReadResident(ntfs_attr* na, s64 pos, s64 count, uint8_t* b) {
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(na->ni, nullptr);
    if (!ctx) return -1;
    s64 result = -1;
    if (!ntfs_attr_lookup(na->type, na->name, na->name_len, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(ctx->mrec);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(ctx->attr);
        const uint32_t size = na->ni->vol->mft_record_size;
        const size_t off = static_cast<size_t>(a - rec);
        const uint32_t attrLen = LoadLE32(a + kAttrLength);
        const uint32_t valLen = LoadLE32(a + kAttrValueLength);
        const uint16_t valOff = LoadLE16(a + kAttrValueOffset);
        // The value must lie inside the attribute and the record, and the
        // range asked for inside the value.
        if (a < rec || off > size || attrLen > size - off || valOff > attrLen || valLen > attrLen - valOff ||
            pos > valLen || count > static_cast<s64>(valLen) - pos) {
            errno = EIO;
            KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_PERROR, "%s: Sanity check failed", kName);
        } else {
            std::memcpy(b, a + valOff + pos, static_cast<size_t>(count));
            result = count;
        }
    }
    ErrnoKeeper keep;
    ntfs_attr_put_search_ctx(ctx);
    return result;
}

// Bytes of a run, saturated; false when the run cannot be addressed.
bool RunBytes(s64 clusters, uint8_t bits, s64* out) {
    if (clusters < 0) return false;
    *out = clusters > (INT64_MAX >> bits) ? INT64_MAX : clusters << bits;
    return true;
}

}  // namespace

// Zeroes the part of the buffer at or past initialized_size and shortens *count to the part still
// to be read. Returns -1 when the whole range lies past it (buffer all zeros, *count unchanged),
// otherwise the zeroed tail to add to the bytes read. Example: initialized 1000, pos 900, count
// 300 gives tail 200, *count 100, and buffer[100..300) zeroed.
s64 NTFSZeroPastInitialized(const ntfs_attr* na, s64 pos, s64* count, uint8_t* buffer) {
    if (pos >= na->initialized_size) {
        std::memset(buffer, 0, static_cast<size_t>(*count));
        return -1;
    }
    s64 zeroTail = 0;
    if (*count > na->initialized_size - pos) {
        zeroTail = *count - (na->initialized_size - pos);
        *count -= zeroTail;
        std::memset(buffer + *count, 0, static_cast<size_t>(zeroTail));
    }
    return zeroTail;
}

// Clips the request to data_size, reads a resident value from its record, and for a non-resident
// one walks the run list from the run holding pos, zero-filling holes and reading mapped runs from
// the device. Returns bytes delivered, a partial count after a later failure, or -1 with errno.
s64 NTFSAttrPRead(ntfs_attr* na, s64 pos, s64 count, void* buffer) {
    if (!na || !na->ni || !na->ni->vol || !buffer || pos < 0 || count < 0) {
        errno = EINVAL;
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_ERROR, "%s: na=%p  b=%p  pos=%lld  count=%lld", kName,
                       static_cast<void*>(na), buffer, static_cast<long long>(pos), static_cast<long long>(count));
        return -1;
    }
    KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_TRACE, "Entering for inode %lld attr 0x%x pos %lld count %lld  flags: 0x%x\n",
                   static_cast<long long>(na->ni->mft_no), static_cast<unsigned>(na->type),
                   static_cast<long long>(pos), static_cast<long long>(count), NTFSInodeFlags(na->ni));
    // Only the unnamed data stream is sent to the compressed reader or refused as encrypted; named
    // streams and other types always read plainly.
    if (IsUnnamedData(na) && NAttrNonResident(na)) {
        // The attribute's own flag says how the value is stored; an inode
        // marked compressed over a plain attribute reads plainly.
        if ((NTFSInodeFlags(na->ni) & kFileAttrCompressed) && (na->data_flags & ATTR_COMPRESSION_MASK))
            return ntfs_compressed_attr_pread(na, pos, count, buffer);
        if (NTFSInodeFlags(na->ni) & kFileAttrEncrypted) {
            errno = EACCES;
            return -1;
        }
    }
    // A zero count returns 0 before the end-of-value test. Clip example: data_size 5000, pos 4096,
    // count 4096 leaves count 904.
    if (!count) return 0;
    if (pos >= na->data_size) return 0;
    if (count > na->data_size - pos) count = na->data_size - pos;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    if (!NAttrNonResident(na)) return ReadResident(na, pos, count, b);

    // Past the initialized size the value reads as zeros.
    const s64 zeroTail = NTFSZeroPastInitialized(na, pos, &count, b);
    if (zeroTail < 0) return count;

    ntfs_volume* vol = na->ni->vol;
    const uint8_t bits = vol->cluster_size_bits;
    runlist_element* rl = ntfs_attr_find_vcn(na, pos >> bits);
    if (!rl) {
        if (errno == ENOENT) errno = EIO;
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_PERROR, "%s: Failed to find VCN #1", kName);
        return -1;
    }
    s64 total = 0;
    // Once some bytes are in the buffer, a failure returns their count instead of -1 so they are
    // not lost; errno is EIO either way.
    auto runFailure = [&](const char* format, long long value) -> s64 {
        errno = EIO;
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_PERROR, format, kName, value);
        return total ? total : -1;
    };
    // ofs is relative to the found run: with 4 KiB clusters, pos 10000 and a run starting at VCN
    // 2, ofs is 10000 - 8192 = 1808.
    s64 ofs = pos - (rl->vcn << bits);
    // Each step consumes one run element; a corrupt list ends at its first
    // element of length 0, so the walk is bounded by the list.
    for (; count; ++rl, ofs = 0) {
        // A run not yet mapped is loaded by the look-up, which may return an element starting at
        // another VCN, so ofs is recomputed from the absolute position pos + total.
        if (rl->lcn == LCN_RL_NOT_MAPPED) {
            rl = ntfs_attr_find_vcn(na, rl->vcn);
            if (!rl) return runFailure("%s: Failed to find VCN #2", 0);
            ofs = pos + total - (rl->vcn << bits);
        }
        if (!rl->length) return runFailure("%s: Zero run length", 0);
        // Negative markers below a hole name no clusters and cannot be read.
        if (rl->lcn < LCN_HOLE) return runFailure("%s: Bad run (%lld)", static_cast<long long>(rl->lcn));
        s64 runBytes;
        // ofs must fall inside the run; otherwise the list does not cover the position asked for.
        if (!RunBytes(rl->length, bits, &runBytes) || ofs < 0 || ofs >= runBytes)
            return runFailure("%s: Bad run (%lld)", static_cast<long long>(rl->lcn));
        s64 toRead = runBytes - ofs < count ? runBytes - ofs : count;
        if (rl->lcn == LCN_HOLE) {
            std::memset(b, 0, static_cast<size_t>(toRead));
            total += toRead;
            count -= toRead;
            b += toRead;
            continue;
        }
        // Keeps lcn << bits plus ofs from overflowing a signed 64-bit byte position.
        if (rl->lcn > ((INT64_MAX - ofs) >> bits))
            return runFailure("%s: Bad run (%lld)", static_cast<long long>(rl->lcn));
        const s64 at = (rl->lcn << bits) + ofs;
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_TRACE, "Reading 0x%llx bytes from vcn 0x%llx, lcn 0x%llx, ofs 0x%llx.\n",
                       static_cast<long long>(toRead), static_cast<long long>(rl->vcn),
                       static_cast<long long>(rl->lcn), static_cast<long long>(ofs));
        s64 br;
        // Retries reads interrupted by a signal; errno is cleared first so a zero-byte read with
        // no error can be reported as EIO below.
        do {
            errno = 0;
            br = ntfs_pread(vol->dev, at, toRead, b);
        } while (br == -1 && errno == EINTR);
        if (br > 0) {
            total += br;
            count -= br;
            b += br;
        }
        if (br == toRead) continue;
        if (total) return total;
        if (!br) errno = EIO;
        KRNTFS_LIB_LOG(kName, NTFS_LOG_LEVEL_PERROR, "%s: ntfs_pread failed", kName);
        return -1;
    }
    // The zero-filled tail counts as bytes delivered.
    return total + zeroTail;
}

// Opens the attribute, allocates a buffer of its data_size with malloc and reads the whole value
// into it; the caller frees it. *size is set only on success, and null is returned with errno on
// any failure.
void* NTFSAttrReadAll(ntfs_inode* ni, ATTR_TYPES type, ntfschar* name, uint32_t nameLength, s64* size) {
    KRNTFS_LIB_LOG("NTFSAttrReadAll", NTFS_LOG_LEVEL_TRACE, "Entering\n");
    if (!ni) {
        errno = EINVAL;
        return nullptr;
    }
    ntfs_attr* na = ntfs_attr_open(ni, type, name, nameLength);
    if (!na) {
        EngineError("ntfs_attr_open failed");
        return nullptr;
    }
    void* data = nullptr;
    // The value's size comes from disk: bounded before it sizes a buffer.
    if (na->data_size < 0 || na->data_size > kMaxReadAllBytes) {
        errno = EFBIG;
    } else {
        // One byte for an empty value keeps a zero-size malloc from looking like an allocation
        // failure.
        data = std::malloc(na->data_size ? static_cast<size_t>(na->data_size) : 1);
        if (!data) {
            errno = ENOMEM;
        } else if (NTFSAttrPRead(na, 0, na->data_size, data) != na->data_size) {
            EngineError("NTFSAttrPRead failed");
            std::free(data);
            data = nullptr;
            if (!errno) errno = EIO;
        } else if (size) {
            *size = na->data_size;
        }
    }
    ErrnoKeeper keep;
    ntfs_attr_close(na);
    return data;
}

// Undoes multi-sector protection: on disk, the last u16 of each fixup block holds the sequence
// number, and the array after it keeps the original words. Example: a record of four blocks needs
// usaCount 5, the number plus four saved words.
int ntfs_mst_post_read_fixup(void* record, uint32_t size) {
    uint8_t* r = static_cast<uint8_t*>(record);
    if (!r || !size || size % kFixupBlock) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t usaOffset = LoadLE16(r + kRecUsaOffset);
    const uint32_t usaCount = LoadLE16(r + kRecUsaCount);
    // The array holds the sequence number plus one saved u16 per block.
    if ((usaOffset & 1) || usaCount != size / kFixupBlock + 1 || usaOffset > size || usaCount * 2 > size - usaOffset) {
        errno = EINVAL;
        return -1;
    }
    const uint8_t* usn = r + usaOffset;
    // Every block tail is checked before any is restored, so a failing record keeps its other
    // bytes and only gets the BAAD magic.
    for (uint32_t i = 1; i < usaCount; ++i) {
        const uint8_t* tail = r + i * kFixupBlock - 2;
        if (LoadLE16(tail) != LoadLE16(usn)) {
            std::memcpy(r + kRecMagic, "BAAD", 4);
            errno = EIO;
            return -1;
        }
    }
    for (uint32_t i = 1; i < usaCount; ++i) std::memcpy(r + i * kFixupBlock - 2, usn + 2 * i, 2);
    return 0;
}

// Reads count records of recordSize from pos and applies the fixup to each whole record read;
// returns the number of whole records. A trailing partial record is not counted, and a failed
// fixup shows only as a BAAD magic in that record.
s64 NTFSAttrMSTPRead(ntfs_attr* na, s64 pos, s64 count, uint32_t recordSize, void* buffer) {
    if (!na || !buffer || pos < 0 || count < 0 || !recordSize || recordSize % kFixupBlock ||
        count > INT64_MAX / recordSize) {
        errno = EINVAL;
        return -1;
    }
    s64 got = NTFSAttrPRead(na, pos, count * recordSize, buffer);
    if (got <= 0) return got;
    s64 records = got / recordSize;
    for (s64 i = 0; i < records; ++i)
        ntfs_mst_post_read_fixup(static_cast<uint8_t*>(buffer) + i * recordSize, recordSize);
    return records;
}

}  // namespace krntfs
