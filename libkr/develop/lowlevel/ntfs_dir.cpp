// Directory reading of the NTFS wrapper: the $I30 index root and its index
// blocks, every entry handed to a callback, hidden and system entries too.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

// Lists an NTFS directory into a filldir callback in resumable steps driven by the caller's
// position *pos. Values 0 and 1 are "." and "..", values below the MFT record size are byte
// offsets of entries in the resident index root, and higher values are the record size plus an
// entry's byte offset within the index allocation. NTFSReadDir walks the blocks marked in the
// index bitmap and checks each one; NTFSReadDeletedDir reads every allocated block and probes
// fixed offsets for entries left in slack. Both share WalkDotsAndRoot and OpenBlockWalk and pass
// entries through VisitEntry into NTFSFillDir. Both stop once the callback returns non-zero,
// leaving *pos on the refused entry so the next call offers it again.
const char kReadDir[] = "NTFSReadDir";
const char kReadDeletedDir[] = "NTFSReadDeletedDir";
// The index bitmap is read in pieces of at most this many bytes.
const s64 kBitmapPiece = 4096;
// Slack entries are looked for at these fixed steps from this offset.
const size_t kSlackStart = 64;
const size_t kSlackStep = 104;

// Smallest $FILE_NAME key and the room its name needs.
bool KeyHoldsName(const uint8_t* entry, size_t room) {
    // The key must hold the fixed 66-byte $FILE_NAME part after the 16-byte entry header, and then
    // the name itself. With a name length of 8 units that is 16 more bytes, so room must be at
    // least 98.
    if (room < kIeKey + kFnName) return false;
    const size_t nameBytes = 2u * entry[kIeKey + kFnNameLength];
    return nameBytes <= room - kIeKey - kFnName;
}

// Carries a walk's fixed inputs to VisitEntry through the visitor's void pointer. pos is the
// caller's position: VisitEntry reads it to skip entries and NTFSFillDir writes it.
struct WalkState {
    ntfs_inode* dirNi;
    s64* pos;
    uint8_t indexVcnBits;
    NTFSIndexKind kind;
    void* dirent;
    ntfs_filldir_t filldir;
    int result;   // the callback's last result
};

// Maps an entry to its *pos value. In the root it is the entry's offset within the root value. In
// a block it is the offset within the block, plus the block's stored VCN shifted to bytes, plus
// the MFT record size. Example: record size 1024, VCN 2, vcnBits 12 and an entry at 0x58 give 88 +
// 8192 + 1024 = 9304.
s64 EntryPosition(const WalkState& w, const uint8_t* base, size_t entryOffset) {
    if (w.kind == kIndexRoot) return static_cast<s64>(entryOffset);
    // Unsigned: a slack block's VCN is unchecked and may be anything.
    const uint64_t p = entryOffset + (LoadLE64(base + kIbVcn) << w.indexVcnBits) + w.dirNi->vol->mft_record_size;
    return static_cast<s64>(p);
}

int VisitEntry(void* context, const uint8_t* base, size_t entryOffset) {
    WalkState& w = *static_cast<WalkState*>(context);
    // Entries before the resume position were delivered by an earlier call. An entry equal to *pos
    // is the one the callback refused last time, so it is offered again.
    if (EntryPosition(w, base, entryOffset) < *w.pos) return 0;
    // Any non-zero result here makes NTFSWalkIndexEntries stop and return 1.
    w.result = NTFSFillDir(w.dirNi, w.pos, w.indexVcnBits, w.kind, base, base + entryOffset, w.dirent, w.filldir);
    return w.result;
}

// Resident value of the context's attribute inside its attribute and record.
const uint8_t* ResidentValue(const ntfs_attr_search_ctx* ctx, uint32_t recordSize, uint32_t* length) {
    // Bounds the value by the whole MFT record size, not its bytes in use. The result is null when
    // the attribute is non-resident or any part of it falls outside.
    return ResidentValueWithin(reinterpret_cast<const uint8_t*>(ctx->mrec), recordSize,
                               reinterpret_cast<const uint8_t*>(ctx->attr), length);
}

// Everything a walk opens, released on every way out with errno kept.
struct WalkResources {
    ntfs_attr* ia = nullptr;
    ntfs_attr* bmp = nullptr;
    ntfs_attr_search_ctx* ctx = nullptr;
    // Each member is null when the walk ended before opening it. The search context is released
    // before the two attributes.
    ~WalkResources() {
        ErrnoKeeper keep;
        if (ctx) ntfs_attr_put_search_ctx(ctx);
        if (bmp) ntfs_attr_close(bmp);
        if (ia) ntfs_attr_close(ia);
    }
};

// An index allocation larger than its volume is damage: walking it block by
// block could take hours.
bool AllocationFitsVolume(const char* name, const ntfs_volume* vol, s64 allocSize) {
    const s64 clusters = vol->nr_clusters;
    const int bits = vol->cluster_size_bits;
    // Volume bytes are clusters shifted by the cluster bits. When that shift would pass INT64_MAX,
    // no comparison is made and any allocation is accepted. Negative values, or bits outside
    // 0..62, count as not fitting. Example: 1,000,000 clusters with bits 12 allow at most
    // 4,096,000,000 bytes.
    const bool fits = allocSize >= 0 && clusters >= 0 && bits >= 0 && bits < 63 &&
                      (clusters > (INT64_MAX >> bits) || allocSize <= (clusters << bits));
    if (!fits)
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Index allocation larger than the volume.\n");
    return fits;
}

// Passing 0 keeps the errno that a failed library call left. The result is always -1.
int Fail(const char* name, int err) {
    if (err) errno = err;
    KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_TRACE, "failed.\n");
    return -1;
}

// The common first part of both walks: ".", "..", the index root. Returns 1
// when the walk goes on into the allocation, 0 when it has ended, -1 on failure.
int WalkDotsAndRoot(const char* name, ntfs_inode* dirNi, s64* pos, void* dirent, ntfs_filldir_t filldir,
                    WalkResources& res, uint32_t* blockSize, uint8_t* blockBits, uint8_t* vcnBits) {
    // Missing inputs are rejected with EINVAL before anything is opened.
    if (!dirNi || !pos || !filldir || !dirNi->vol || !dirNi->mrec) return Fail(name, EINVAL);
    ntfs_volume* vol = dirNi->vol;
    KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_TRACE, "Entering for inode 0x%llx, *pos 0x%llx.\n",
                   static_cast<unsigned long long>(dirNi->mft_no), static_cast<long long>(*pos));
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(dirNi->mrec);
    // The MFT record's directory flag must be set; any other inode fails with ENOTDIR.
    if (!(LoadLE16(rec + kMftFlags) & kMftFlagDirectory)) return Fail(name, ENOTDIR);

    res.ia = ntfs_attr_open(dirNi, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4);
    // A missing allocation (ENOENT) means all entries live in the root. Any other open error fails
    // the walk.
    if (!res.ia && errno != ENOENT) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_PERROR,
                       "Failed to open index allocation attribute. Directory inode 0x%llx is corrupt or bug",
                       static_cast<unsigned long long>(dirNi->mft_no));
        return Fail(name, 0);
    }
    const s64 allocSize = res.ia ? res.ia->data_size : 0;
    // Rejects sizes whose sum with the record size would overflow s64.
    if (allocSize < 0 || allocSize > INT64_MAX - vol->mft_record_size) return Fail(name, EIO);
    // The position space ends at the record size plus the allocation size. A position at or past
    // it means an earlier call finished, so nothing is delivered. Example: record size 1024 with
    // no allocation gives endPos 1024.
    const s64 endPos = vol->mft_record_size + allocSize;
    if (*pos >= endPos) return 0;

    // The directory's own reference, given for ".", combines its MFT number with the sequence
    // number from the record header.
    const MFT_REF self = MK_MREF(dirNi->mft_no, LoadLE16(rec + kMftSequence));
    if (*pos == 0) {
        static const ntfschar dot[1] = {const_cpu_to_le16('.')};
        // On a non-zero callback result *pos stays 0, so the next call offers "." again.
        if (filldir(dirent, dot, 1, FILE_NAME_POSIX, *pos, self, NTFS_DT_DIR)) return 0;
        ++*pos;
    }
    if (*pos == 1) {
        MFT_REF parent = ntfs_mft_get_parent_ref(dirNi);
        // The parent comes from the inode's $FILE_NAME attribute; without it the listing fails
        // with EIO.
        if (parent == ERR_MREF(-1)) {
            KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_PERROR, "Parent directory not found");
            return Fail(name, EIO);
        }
        static const ntfschar dotdot[2] = {const_cpu_to_le16('.'), const_cpu_to_le16('.')};
        if (filldir(dirent, dotdot, 2, FILE_NAME_POSIX, *pos, parent, NTFS_DT_DIR)) return 0;
        ++*pos;
    }

    res.ctx = ntfs_attr_get_search_ctx(dirNi, nullptr);
    if (!res.ctx) return Fail(name, 0);
    uint32_t rootLen = 0;
    const uint8_t* root = nullptr;
    // A failed lookup leaves root null and takes the EIO path below, as does a value shorter than
    // 32 bytes.
    if (!ntfs_attr_lookup(AT_INDEX_ROOT, NTFS_INDEX_I30, 4, CASE_SENSITIVE, 0, nullptr, 0, res.ctx))
        root = ResidentValue(res.ctx, vol->mft_record_size, &rootLen);
    if (!root || rootLen < kIrMinLength) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Index root attribute missing in directory inode 0x%llx.\n",
                       static_cast<unsigned long long>(dirNi->mft_no));
        return Fail(name, EIO);
    }
    *blockSize = LoadLE32(root + kIrBlockSize);
    // A power of two from 512 up to the largest record the volume allows:
    // the walk allocates one block of this size.
    if (*blockSize < kMinRecordSize || *blockSize > kMaxRecordSize || (*blockSize & (*blockSize - 1))) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Index block size %u is invalid.\n", *blockSize);
        return Fail(name, EIO);
    }
    *blockBits = static_cast<uint8_t>(NTFSFindFirstSet(*blockSize) - 1);
    *vcnBits = vol->cluster_size <= *blockSize ? vol->cluster_size_bits : vol->sector_size_bits;

    if (*pos < vol->mft_record_size) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "In index root, offset 0x%x.\n", static_cast<unsigned>(*pos));
        WalkState w{dirNi, pos, *vcnBits, kIndexRoot, dirent, filldir, 0};
        // Root entries start at least 32 bytes into the root value: 16 for the root fields and 16
        // for the index header. Their positions therefore never collide with 0 and 1.
        int rc = NTFSWalkIndexEntries(root, rootLen, kIrHeader, VisitEntry, &w);
        if (rc < 0) return Fail(name, EIO);
        // The callback stopped, and *pos already holds the position of the refused entry.
        if (rc > 0) return 0;
        // With no allocation, endPos equals the record size, so the next call returns at once.
        if (!res.ia) {
            *pos = endPos;
            return 0;
        }
        *pos = vol->mft_record_size;
    }
    // Reached with *pos at or above the record size, that is, inside the allocation.
    return 1;
}

// The part of both block walks before the first block: the allocation size
// checked against the volume, the index bitmap opened, the start block found
// inside it. 0, or -1 with errno set (the failure already logged).
int OpenBlockWalk(const char* name, ntfs_inode* dirNi, s64 pos, uint8_t blockBits, WalkResources& res,
                  s64* allocSize, s64* bmpSize, s64* blockNo) {
    ntfs_volume* vol = dirNi->vol;
    *allocSize = res.ia->data_size;
    if (!AllocationFitsVolume(name, vol, *allocSize)) return Fail(name, EIO);
    res.bmp = ntfs_attr_open(dirNi, AT_BITMAP, NTFS_INDEX_I30, 4);
    if (!res.bmp) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_PERROR, "Failed to open index bitmap attribute");
        return Fail(name, EIO);
    }
    *bmpSize = res.bmp->data_size;
    *blockNo = (pos - vol->mft_record_size) >> blockBits;
    // Each bitmap byte covers 8 blocks, and the start block's byte must exist. Example: *pos 9304
    // with record size 1024 and blockBits 12 gives block 2, byte 0.
    if (*bmpSize < 0 || (*blockNo >> 3) >= *bmpSize) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Current index position exceeds index bitmap size.\n");
        return Fail(name, EIO);
    }
    return 0;
}

}  // namespace

// Visits each entry of the index header at headerOffset in base, in order. It returns 0 at the end
// entry and 1 as soon as visit returns non-zero. It returns -1 with EIO on any header or entry
// that breaks the bounds. A null visitor only validates.
int NTFSWalkIndexEntries(const uint8_t* base, size_t baseSize, size_t headerOffset, NTFSIndexVisitor visit,
                         void* context) {
    if (!base || headerOffset > baseSize || baseSize - headerOffset < kIhSize) {
        errno = EIO;
        return -1;
    }
    const uint8_t* h = base + headerOffset;
    const uint32_t entriesOffset = LoadLE32(h + kIhEntriesOffset);
    const uint32_t indexLength = LoadLE32(h + kIhIndexLength);
    // The entries must start after the 16-byte header and lie within indexLength, and indexLength
    // must fit in the buffer after headerOffset.
    if (indexLength > baseSize - headerOffset || entriesOffset < kIhSize || entriesOffset > indexLength) {
        errno = EIO;
        return -1;
    }
    const size_t end = headerOffset + indexLength;
    size_t off = headerOffset + entriesOffset;
    // Every entry but the last is at least a header and a $FILE_NAME key long,
    // so the walk always advances and ends within the index.
    for (;;) {
        // Running out of room before an end entry counts as damage, not a normal end.
        if (end - off < kIeKey) break;
        const uint8_t* e = base + off;
        const uint16_t keyLength = LoadLE16(e + kIeKeyLength);
        if (keyLength > end - off - kIeKey) break;
        // The end entry is honoured before its length and key checks, so it needs no $FILE_NAME
        // key.
        if (LoadLE16(e + kIeFlags) & kIeFlagEnd) return 0;
        const uint16_t length = LoadLE16(e + kIeLength);
        // The length must cover the header and key, be a multiple of 8 and stay inside the index.
        // This also keeps off below end.
        if (length < kIeKey + static_cast<size_t>(keyLength) || (length & 7) || length > end - off) break;
        // The key must be a full $FILE_NAME with room for its name, because NTFSFillDir reads
        // both.
        if (keyLength < kFnName || !KeyHoldsName(e, kIeKey + keyLength)) break;
        if (visit && visit(context, base, off)) return 1;
        off += length;
    }
    errno = EIO;
    return -1;
}

// Validates a block already read with fix-ups applied. It needs the "INDX" magic and a stored VCN
// equal to expectedVcn. The header's allocated size plus the 24-byte block header must equal
// blockSize, and the index length must fit within that. It returns 0, or -1 with EIO. Example: a
// 4096-byte block must claim 4072 allocated bytes.
int NTFSIndexBlockCheck(const uint8_t* block, uint32_t blockSize, int64_t expectedVcn, uint64_t dirMftNo) {
    const char* name = kReadDir;
    if (!block || blockSize < kIbHeader + kIhSize) {
        errno = EIO;
        return -1;
    }
    const s64 vcn = LoadLES64(block + kIbVcn);
    if (std::memcmp(block + kRecMagic, "INDX", 4) != 0) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Index buffer (VCN 0x%llx) of directory inode 0x%llx is damaged.\n",
                       static_cast<long long>(expectedVcn), static_cast<unsigned long long>(dirMftNo));
        errno = EIO;
        return -1;
    }
    if (vcn != expectedVcn) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG,
                       "Actual VCN (0x%llx) of index buffer is different from expected VCN (0x%llx) in inode 0x%llx.\n",
                       static_cast<long long>(vcn), static_cast<long long>(expectedVcn),
                       static_cast<unsigned long long>(dirMftNo));
        errno = EIO;
        return -1;
    }
    const uint32_t allocated = LoadLE32(block + kIbHeader + kIhAllocatedSize);
    // The first test keeps the sum from wrapping around.
    if (allocated > blockSize || allocated + kIbHeader != blockSize) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG,
                       "Index buffer (VCN 0x%llx) of directory inode 0x%llx has a size (%u) differing from the "
                       "directory specified size (%u).\n",
                       static_cast<long long>(vcn), static_cast<unsigned long long>(dirMftNo), allocated + 24u,
                       blockSize);
        errno = EIO;
        return -1;
    }
    const uint32_t indexLength = LoadLE32(block + kIbHeader + kIhIndexLength);
    if (indexLength > blockSize - kIbHeader) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG,
                       "Size of index buffer (VCN 0x%llx) of directory inode 0x%llx exceeds maximum size.\n",
                       static_cast<long long>(vcn), static_cast<unsigned long long>(dirMftNo));
        errno = EIO;
        return -1;
    }
    return 0;
}

// Sets *pos to the entry's position before calling filldir, so a refusing callback leaves *pos on
// this entry. It returns filldir's result, 0 for the root's self entry, or -1 with EINVAL on
// missing input.
int NTFSFillDir(ntfs_inode* dirNi, s64* pos, uint8_t indexVcnBits, NTFSIndexKind kind, const uint8_t* base,
                const uint8_t* entry, void* dirent, ntfs_filldir_t filldir) {
    if (!dirNi || !pos || !base || !entry || !filldir || entry < base) {
        errno = EINVAL;
        return -1;
    }
    WalkState w{dirNi, pos, indexVcnBits, kind, dirent, filldir, 0};
    *pos = EntryPosition(w, base, static_cast<size_t>(entry - base));
    const MFT_REF mref = LoadLE64(entry + kIeFileRef);
    // The root folder lists itself; that entry is not a child.
    if (MREF(mref) == FILE_root) return 0;
    const uint8_t* key = entry + kIeKey;
    // Entries with the index-present attribute bit are reported as directories; all others are
    // reported as regular files.
    const unsigned type = (LoadLE32(key + kFnFileAttributes) & kFileAttrIndexPresent) ? NTFS_DT_DIR : NTFS_DT_REG;
    const int nameLength = key[kFnNameLength];
    // The name inside the buffer may sit at any even or odd address.
    ntfschar name[256];
    // The name is at most 255 units, which the 256-unit buffer holds. Callers have already checked
    // that the key contains them.
    std::memcpy(name, key + kFnName, static_cast<size_t>(nameLength) * 2);
    return filldir(dirent, name, nameLength, key[kFnNamespace], *pos, mref, type);
}

// Returns the parent reference stored in the inode's unnamed $FILE_NAME attribute that the lookup
// finds. On failure it returns ERR_MREF(-1) with errno set.
MFT_REF ntfs_mft_get_parent_ref(ntfs_inode* ni) {
    const char* name = "ntfs_mft_get_parent_ref";
    if (!ni || !ni->vol) {
        errno = EINVAL;
        return ERR_MREF(-1);
    }
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (!ctx) return ERR_MREF(-1);
    MFT_REF result = ERR_MREF(-1);
    if (ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "No file name found in inode 0x%llx. Corrupt inode.\n",
                       static_cast<unsigned long long>(ni->mft_no));
        errno = EIO;
    } else if (reinterpret_cast<const uint8_t*>(ctx->attr)[kAttrNonResident]) {
        KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "File name attribute must be resident. Corrupt inode 0x%llx.\n",
                       static_cast<unsigned long long>(ni->mft_no));
        errno = EIO;
    } else {
        uint32_t len = 0;
        const uint8_t* value = ResidentValue(ctx, ni->vol->mft_record_size, &len);
        // Only the first 8 bytes are read here, which hold the parent reference.
        if (!value || len < 8) {
            KRNTFS_LIB_LOG(name, NTFS_LOG_LEVEL_DEBUG, "Corrupt file name attribute in inode 0x%llx.\n",
                           static_cast<unsigned long long>(ni->mft_no));
            errno = EIO;
        } else {
            result = LoadLE64(value + kFnParent);
        }
    }
    // Releasing the context must not overwrite the EIO set above.
    ErrnoKeeper keep;
    ntfs_attr_put_search_ctx(ctx);
    return result;
}

// Continues a listing from *pos through the index root and then the in-use index blocks. It
// returns 0 when done or when the callback stopped, and -1 with errno on failure. After a full
// pass *pos equals endPos, so a further call returns 0 at once.
int NTFSReadDir(ntfs_inode* dirNi, s64* pos, void* dirent, ntfs_filldir_t filldir) {
    WalkResources res;
    uint32_t blockSize = 0;
    uint8_t blockBits = 0, vcnBits = 0;
    int rc = WalkDotsAndRoot(kReadDir, dirNi, pos, dirent, filldir, res, &blockSize, &blockBits, &vcnBits);
    if (rc <= 0) return rc;
    s64 allocSize = 0, bmpSize = 0, blockNo = 0;
    if (OpenBlockWalk(kReadDir, dirNi, *pos, blockBits, res, &allocSize, &bmpSize, &blockNo)) return -1;
    const s64 endPos = dirNi->vol->mft_record_size + allocSize;
    std::vector<uint8_t> block(blockSize);
    std::vector<uint8_t> bitmap;
    // A value of -1 means no piece is loaded yet.
    s64 pieceStart = -1;   // bitmap byte offset of the piece held
    for (; (blockNo >> 3) < bmpSize; ++blockNo) {
        // Blocks past the allocation do not exist, whatever their bits say.
        if (blockNo > ((allocSize - 1) >> blockBits)) break;
        const s64 byte = blockNo >> 3;
        // Reloads when the block's bitmap byte lies outside the held piece. The new piece starts
        // at that byte and runs for up to 4096 bytes or to the bitmap's end.
        if (pieceStart < 0 || byte < pieceStart || byte >= pieceStart + static_cast<s64>(bitmap.size())) {
            const s64 len = bmpSize - byte < kBitmapPiece ? bmpSize - byte : kBitmapPiece;
            bitmap.assign(static_cast<size_t>(len), 0);
            if (ntfs_attr_pread(res.bmp, byte, len, bitmap.data()) != len) {
                KRNTFS_LIB_LOG(kReadDir, NTFS_LOG_LEVEL_PERROR, "Failed to read from index bitmap attribute");
                return Fail(kReadDir, EIO);
            }
            pieceStart = byte;
        }
        const uint8_t bits = bitmap[static_cast<size_t>(byte - pieceStart)];
        if (bits == 0) {
            // Together with the loop's increment, this jumps to the next multiple of 8: block 10
            // becomes 15, then 16.
            blockNo |= 7;   // a byte of unused blocks: on to the next byte
            continue;
        }
        // Bit n of a byte marks block 8*byte+n as in use; block 10 is byte 1, bit 2.
        if (!(bits & (1u << (blockNo & 7)))) continue;

        const s64 blockPos = blockNo << blockBits;
        KRNTFS_LIB_LOG(kReadDir, NTFS_LOG_LEVEL_DEBUG, "Handling index block 0x%llx.\n",
                       static_cast<long long>(blockPos));
        // Reads one whole block through the multi-sector reader, so update-sequence fix-ups are
        // applied before the checks.
        if (ntfs_attr_mst_pread(res.ia, blockPos, 1, blockSize, block.data()) != 1) {
            KRNTFS_LIB_LOG(kReadDir, NTFS_LOG_LEVEL_PERROR, "Failed to read index block");
            return Fail(kReadDir, EIO);
        }
        // The block's stored VCN must match its place. Example: blockPos 8192 with vcnBits 12
        // expects VCN 2.
        if (NTFSIndexBlockCheck(block.data(), blockSize, blockPos >> vcnBits, dirNi->mft_no)) return Fail(kReadDir, EIO);
        KRNTFS_LIB_LOG(kReadDir, NTFS_LOG_LEVEL_DEBUG, "In index allocation, offset 0x%llx.\n",
                       static_cast<long long>(blockPos));
        WalkState w{dirNi, pos, vcnBits, kIndexAllocation, dirent, filldir, 0};
        int walk = NTFSWalkIndexEntries(block.data(), blockSize, kIbHeader, VisitEntry, &w);
        if (walk < 0) {
            KRNTFS_LIB_LOG(kReadDir, NTFS_LOG_LEVEL_DEBUG, "Index entry out of bounds in directory inode 0x%llx.\n",
                           static_cast<unsigned long long>(dirNi->mft_no));
            return Fail(kReadDir, EIO);
        }
        // The callback stopped on an entry, and *pos points at it for the next call.
        if (walk > 0) return 0;
    }
    *pos = endPos;
    return 0;
}

// Works like NTFSReadDir up to the blocks. It then reads every block up to the allocation's last
// one, ignoring the bitmap and skipping the INDX and VCN checks. In each block it probes offsets
// 64, 168, 272 and so on for entry-shaped bytes. Live entries at those offsets are delivered too,
// and end entries are skipped.
int NTFSReadDeletedDir(ntfs_inode* dirNi, s64* pos, void* dirent, ntfs_filldir_t filldir) {
    WalkResources res;
    uint32_t blockSize = 0;
    uint8_t blockBits = 0, vcnBits = 0;
    int rc = WalkDotsAndRoot(kReadDeletedDir, dirNi, pos, dirent, filldir, res, &blockSize, &blockBits, &vcnBits);
    if (rc <= 0) return rc;
    s64 allocSize = 0, bmpSize = 0, blockNo = 0;
    if (OpenBlockWalk(kReadDeletedDir, dirNi, *pos, blockBits, res, &allocSize, &bmpSize, &blockNo)) return -1;
    const s64 endPos = dirNi->vol->mft_record_size + allocSize;
    std::vector<uint8_t> block(blockSize);
    const s64 lastBlock = (allocSize - 1) >> blockBits;
    for (; (blockNo >> 3) < bmpSize && blockNo <= lastBlock; ++blockNo) {
        const s64 blockPos = blockNo << blockBits;
        if (ntfs_attr_mst_pread(res.ia, blockPos, 1, blockSize, block.data()) != 1) {
            KRNTFS_LIB_LOG(kReadDeletedDir, NTFS_LOG_LEVEL_PERROR, "Failed to read index block");
            return Fail(kReadDeletedDir, EIO);
        }
        const uint32_t allocated = LoadLE32(block.data() + kIbHeader + kIhAllocatedSize);
        // The scan covers the block's claimed allocated area when that fits the block, and the
        // whole block otherwise. Example: allocated 4072 in a 4096-byte block gives a limit of
        // 4096.
        const size_t limit = allocated > blockSize - kIbHeader ? blockSize : kIbHeader + allocated;
        WalkState w{dirNi, pos, vcnBits, kIndexAllocation, dirent, filldir, 0};
        for (size_t off = kSlackStart; off < limit; off += kSlackStep) {
            const uint8_t* e = block.data() + off;
            // A probe without room for a full $FILE_NAME key ends the scan of this block only; the
            // next block is still read.
            if (!KeyHoldsName(e, limit - off)) {
                KRNTFS_LIB_LOG(kReadDeletedDir, NTFS_LOG_LEVEL_DEBUG,
                               "Index entry out of bounds in directory inode 0x%llx.\n",
                               static_cast<unsigned long long>(dirNi->mft_no));
                break;
            }
            if (LoadLE16(e + kIeFlags) & kIeFlagEnd) continue;
            // A non-zero callback result ends the call with *pos on that entry.
            if (VisitEntry(&w, block.data(), off)) return 0;
        }
    }
    *pos = endPos;
    return 0;
}

}  // namespace krntfs
