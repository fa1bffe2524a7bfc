// Volume start-up of the NTFS wrapper: boot sector (or its backup), $MFT and
// $MFTMirr, and the release of a volume that leaves its device to the caller.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"

namespace krntfs {

namespace {

// Nulls the field after closing, so the fail paths and NTFSVolumeRelease can both run over the
// same volume without closing anything twice.
void CloseAttr(ntfs_attr*& na) {
    if (na) ntfs_attr_close(na);
    na = nullptr;
}

// Same rule as CloseAttr, for inodes.
void CloseInode(ntfs_inode*& ni) {
    if (ni) ntfs_inode_close(ni);
    ni = nullptr;
}

// Releases the volume unless disarmed; the device stays with the caller.
class VolumeGuard {
public:
    // Guards a volume during start-up: every early return in NTFSVolumeStartup releases it through
    // NTFSVolumeRelease, and Release hands it out on success. The device struct itself is never
    // freed here.
    explicit VolumeGuard(ntfs_volume* vol) : mVol(vol) {}
    ~VolumeGuard() {
        if (mVol) NTFSVolumeRelease(mVol);
    }
    ntfs_volume* Release() {
        ntfs_volume* v = mVol;
        mVol = nullptr;
        return v;
    }
    VolumeGuard(const VolumeGuard&) = delete;
    VolumeGuard& operator=(const VolumeGuard&) = delete;

private:
    ntfs_volume* mVol;
};

// Every entry of an attribute list lies inside it and carries its own name.
bool AttrListOk(const uint8_t* list, size_t size) {
    // The fixed part of an entry: its length sits at offset 4, the name length at 6 and the name
    // offset at 7.
    const size_t kEntryMin = 26;   // type, length, name length/offset, VCN, reference, instance
    size_t off = 0;
    while (off < size) {
        if (size - off < kEntryMin) return false;
        uint16_t len = LoadLE16(list + off + 4);
        uint8_t nameLen = list[off + 6];
        uint8_t nameOff = list[off + 7];
        // An entry shorter than its fixed part, or one reaching past the list, fails the list.
        // Since len is at least 26, each step advances and the loop ends.
        if (len < kEntryMin || len > size - off) return false;
        // Names take two bytes per character. An entry of length 32 with name offset 26 holds at
        // most 3 characters, so a name length of 4 fails.
        if (nameLen && (nameOff > len || static_cast<size_t>(nameLen) * 2 > static_cast<size_t>(len - nameOff)))
            return false;
        off += len;
    }
    return true;
}

// Searches for a boot sector that passes the test from the partition's last
// sector on; true with the sector in bs.
bool FindBackupBootSector(struct ntfs_device* dev, uint8_t* bs) {
    // Only our own device carries a disk and a partition to search.
    if (dev->d_ops != &ntfs_device_velquist_io_ops || !dev->d_private) {
        errno = EINVAL;
        return false;
    }
    const auto* st = static_cast<const ntfs_device_disk_state*>(dev->d_private);
    // The search needs the disk's read routine and the partition's bounds.
    if (!st->disk || !st->partition || !st->disk->pread) {
        errno = EINVAL;
        return false;
    }
    // A sector size of 0 is taken as 512.
    const uint64_t sectorSize = st->disk->sector_size ? st->disk->sector_size : 512;
    uint64_t end = st->partition->part_offset;
    // The partition end saturates at UINT64_MAX rather than wrapping.
    end = st->partition->part_size > UINT64_MAX - end ? UINT64_MAX : end + st->partition->part_size;
    // Starts at the partition's last sector and steps forward one sector per try, for up to
    // kBackupSearchSectors tries.
    uint64_t pos = end >= sectorSize ? end - sectorSize : 0;
    for (int i = 0; i < kBackupSearchSectors; ++i) {
        // A read whose end would wrap is counted as a short read.
        int got = pos <= UINT64_MAX - kBootSectorSize
                      ? st->disk->pread(st->disk, bs, static_cast<uint32_t>(kBootSectorSize), pos)
                      : 0;
        // A short or failed read ends the whole search, not just this try.
        if (got < static_cast<int>(kBootSectorSize)) {
            EngineDebug("Reach the end of the disk?");
            errno = EINVAL;
            return false;
        }
        if (NTFSBootSectorIsNTFS(bs)) {
            EngineDebug("Find a ntfs boot sector");
            EngineDebug("Try to mount using this backup!");
            return true;
        }
        if (pos > UINT64_MAX - sectorSize) break;
        pos += sectorSize;
    }
    // A sector that failed the test is never used as a boot sector.
    EngineError("No NTFS backup boot sector found.\n");
    errno = EINVAL;
    return false;
}

}  // namespace

bool NTFSMFTRecordIsSound(const uint8_t* m, uint32_t size, uint64_t mref) {
    // The record must reach past the bytes-allocated field that NTFSMFTRecordCheck reads.
    if (!m || size < kMftBytesAllocated + 4) return false;
    // attrs is the first attribute's offset and inUse the bytes in use. The first attribute must
    // be 8-aligned and leave at least 8 bytes before the in-use end.
    const uint32_t attrs = LoadLE16(m + kMftAttrsOffset);
    const uint32_t inUse = LoadLE32(m + kMftBytesInUse);
    // The library walks attributes up to bytes in use: the walk must meet an
    // end marker there, each attribute whole and consistent.
    bool ok = attrs < size && (attrs & 7) == 0 && inUse <= size && attrs <= inUse && inUse - attrs >= 8;
    uint32_t off = attrs;
    // Each step moves on by at least a header, so the walk ends within the record.
    while (ok) {
        // Four bytes are needed for the type, which may be the 0xFFFFFFFF end marker that ends the
        // walk as sound.
        if (inUse - off < 4) { ok = false; break; }
        if (LoadLE32(m + off + kAttrType) == 0xFFFFFFFFu) break;
        if (inUse - off < kAttrHeaderMin) { ok = false; break; }
        uint32_t len = LoadLE32(m + off + kAttrLength);
        // An attribute must hold its header, be 8-aligned, fit inside the in-use bytes and pass
        // the library's own consistency test.
        if (len < kAttrHeaderMin || (len & 7) || len > inUse - off ||
            ntfs_attr_inconsistent(reinterpret_cast<const ATTR_RECORD*>(m + off), mref)) {
            ok = false;
            break;
        }
        off += len;
    }
    return ok;
}

// Returns 0 when the record has the FILE magic, a bytes-allocated value equal to the volume's
// record size and a sound attribute walk. Otherwise it returns -1 with errno EIO, or EINVAL for
// null input.
int NTFSMFTRecordCheck(const ntfs_volume* vol, uint64_t mref, const uint8_t* m) {
    if (!vol || !m) {
        errno = EINVAL;
        return -1;
    }
    if (std::memcmp(m + kRecMagic, "FILE", 4) != 0) {
        EngineError("Record %llu has no FILE magic (0x%x)\n(unsigned long long)MREF(mref), *(le32 *)m");
        errno = EIO;
        return -1;
    }
    const uint32_t size = vol->mft_record_size;
    if (LoadLE32(m + kMftBytesAllocated) != size) {
        EngineError("Record %llu has corrupt allocation size (%u <> %u)\n unsigned long long)MREF(mref),"
                    "vol->mft_record_size,le32_to_cpu(m->bytes_allocated)");
        errno = EIO;
        return -1;
    }
    if (!NTFSMFTRecordIsSound(m, size, mref)) {
        EngineError("Record %llu is corrupt\n");
        errno = EIO;
        return -1;
    }
    return 0;
}

// Copies the file attribute flags of $STANDARD_INFORMATION into the inode. A missing or too-short
// value leaves the inode untouched, with no error reported.
void NTFSLoadStandardFlags(ntfs_inode* ni) {
    if (!ni) return;
    s64 size = 0;
    void* value = NTFSAttrReadAll(ni, AT_STANDARD_INFORMATION, AT_UNNAMED, 0, &size);
    if (!value) return;
    if (size >= static_cast<s64>(kSiFileAttributes + 4))
        NTFSSetInodeFlags(ni, LoadLE32(static_cast<uint8_t*>(value) + kSiFileAttributes));
    std::free(value);
}

int NTFSMFTLoad(ntfs_volume* vol) {
    if (!vol || !vol->dev) {
        errno = EINVAL;
        return -1;
    }
    ntfs_attr_search_ctx* ctx = nullptr;
    // Shared failure path: an explicit err wins, then any errno already set, then EIO. ErrnoKeeper
    // holds that errno while the search context and the $MFT objects are released in reverse order
    // and nulled, so a later NTFSVolumeRelease finds nothing to close.
    auto fail = [&](const char* message, int err) {
        if (message) EngineError(message);
        if (err) errno = err;
        if (!errno) errno = EIO;
        ErrnoKeeper keep;
        if (ctx) ntfs_attr_put_search_ctx(ctx);
        CloseAttr(vol->mftbmp_na);
        CloseAttr(vol->mft_na);
        CloseInode(vol->mft_ni);
        return -1;
    };
    // Cleared so that a failure which sets no errno is reported as EIO.
    errno = 0;
    vol->mft_ni = ntfs_inode_allocate(vol);
    uint8_t* mb = static_cast<uint8_t*>(std::malloc(vol->mft_record_size));
    if (!vol->mft_ni || !mb) {
        std::free(mb);
        return fail("Error allocating memory for $MFT", ENOMEM);
    }
    vol->mft_ni->mft_no = 0;
    vol->mft_ni->mrec = reinterpret_cast<MFT_RECORD*>(mb);
    // Cleared again so a failed read that sets errno keeps it; a short read, or one without errno,
    // becomes EIO.
    errno = 0;
    // Record 0 sits at $MFT's first cluster, at byte offset mft_lcn shifted by cluster_size_bits.
    // The multi-sector read undoes the record's fixups.
    s64 got = ntfs_mst_pread(vol->dev, vol->mft_lcn << vol->cluster_size_bits, 1, vol->mft_record_size, mb);
    if (got != 1) return fail("Error reading $MFT", got == -1 && errno ? 0 : EIO);
    if (NTFSMFTRecordCheck(vol, 0, mb)) return fail(nullptr, EIO);

    ctx = ntfs_attr_get_search_ctx(vol->mft_ni, nullptr);
    if (!ctx) return fail(nullptr, ENOMEM);
    // ENOENT means $MFT has no attribute list, which is allowed; any other lookup error is
    // corruption.
    if (ntfs_attr_lookup(AT_ATTRIBUTE_LIST, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        if (errno != ENOENT) return fail("$MFT has corrupt attribute list.\n", EIO);
    } else {
        NInoSetAttrList(vol->mft_ni);
        s64 l = ntfs_get_attribute_value_length(ctx->attr);
        // The length is bounded before it sizes a buffer.
        if (l <= 0 || l > kMaxMftAttrListBytes) return fail("$MFT/$ATTR_LIST invalid length (%lld).\n", EIO);
        vol->mft_ni->attr_list_size = static_cast<u32>(l);
        vol->mft_ni->attr_list = static_cast<u8*>(std::malloc(static_cast<size_t>(l)));
        if (!vol->mft_ni->attr_list) return fail(nullptr, ENOMEM);
        s64 read = ntfs_get_attribute_value(vol, ctx->attr, vol->mft_ni->attr_list);
        if (!read) return fail("Failed to get value of $MFT/$ATTR_LIST.\n", EIO);
        if (read != l) return fail("Partial read of $MFT/$ATTR_LIST (%lld != %u).\n", EIO);
        // Every entry is checked before the lookups below walk the list.
        if (!AttrListOk(vol->mft_ni->attr_list, static_cast<size_t>(l)))
            return fail("$MFT has corrupt attribute list.\n", EIO);
    }

    NTFSLoadStandardFlags(vol->mft_ni);
    vol->mft_na = ntfs_attr_open(vol->mft_ni, AT_DATA, AT_UNNAMED, 0);
    if (!vol->mft_na) return fail("Failed to open ntfs attribute", 0);

    // The cluster count of $MFT's data: 0x40000 allocated bytes with 4096-byte clusters give 64,
    // so the final highest VCN must be 63.
    const s64 lastVcn = vol->mft_na->allocated_size >> vol->cluster_size_bits;
    s64 highestVcn = 0;
    s64 nextVcn = 0;
    bool found = false;
    ntfs_attr_reinit_search_ctx(ctx);
    // Looks up each $DATA extent by the VCN it must start at. The loop ends when no extent starts
    // there.
    for (int extents = 0; !ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, nextVcn, nullptr, 0, ctx);) {
        // Caps the number of extents so a looping list cannot run on without end.
        if (++extents > kMaxMftExtents) return fail("$MFT has corrupt attribute list.\n", EIO);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(ctx->attr);
        found = true;
        if (!a[kAttrNonResident]) return fail("$MFT must be non-resident.\n", EIO);
        if (LoadLE16(a + kAttrFlags) & (ATTR_COMPRESSION_MASK | kAttrFlagEncrypted))
            return fail("$MFT must be uncompressed and unencrypted.\n", EIO);
        bool cut = false;
        // Passing mft_na->rl makes each later extent merge into the runs already decoded. The
        // result is stored at once, so the fail path releases it with the attribute.
        runlist_element* rl = NTFSMappingPairsDecompress(vol, ctx->attr, vol->mft_na->rl, &cut);
        if (!rl) return fail("ntfs_mapping_pairs_decompress() failed", EIO);
        vol->mft_na->rl = rl;
        // Every record is found by its place in $MFT's runs, and records past
        // a cut would be looked for where the last run ends: only a whole
        // list will do.
        if (cut) return fail("ntfs_mapping_pairs_decompress() failed", EIO);
        const s64 lowest = LoadLES64(a + kAttrLowestVcn);
        highestVcn = LoadLES64(a + kAttrHighestVcn);
        nextVcn = highestVcn + 1;   // the decoder has already checked highest_vcn
        // A negative highest VCN leaves no further extent to look for.
        if (nextVcn <= 0) break;
        // A next extent must start past this one, or the walk would not end.
        if (nextVcn <= lowest) return fail("$MFT has corrupt attribute list.\n", EIO);
    }
    if (!found) return fail("$MFT/$DATA attribute not found.\n", EIO);
    // A nonzero final highest VCN must match the allocated size, so the runs reach the end of
    // $MFT.
    if (highestVcn && highestVcn != lastVcn - 1) {
        EngineError("Failed to load runlist for $MFT/$DATA.\n");
        return fail("highest_vcn = 0x%llx, last_vcn - 1 = 0x%llx\n(long long)highest_vcn, (long long)last_vcn - 1",
                    EIO);
    }
    // Freed and nulled before the bitmap open, so fail does not put it a second time.
    ntfs_attr_put_search_ctx(ctx);
    ctx = nullptr;
    vol->mftbmp_na = ntfs_attr_open(vol->mft_ni, AT_BITMAP, AT_UNNAMED, 0);
    if (!vol->mftbmp_na) return fail("Failed to open $MFT/$BITMAP", 0);
    return 0;
}

int NTFSMFTMirrLoad(ntfs_volume* vol) {
    if (!vol || !vol->mft_na) {
        // The library reads every inode through $MFT's $DATA.
        EngineError("Failed to open inode $MFTMirr");
        errno = EINVAL;
        return -1;
    }
    ntfs_inode* ni = ntfs_inode_open(vol, FILE_MFTMirr);
    if (!ni) {
        EngineError("Failed to open inode $MFTMirr");
        return -1;
    }
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    // On failure this releases the $MFTMirr attribute and inode and keeps errno. Nothing is stored
    // in vol until every check passes.
    auto fail = [&](const char* message, int err) {
        EngineError(message);
        if (err) errno = err;
        ErrnoKeeper keep;
        CloseAttr(na);
        CloseInode(ni);
        return -1;
    };
    if (!na) return fail("Failed to open $MFTMirr/$DATA", 0);
    if (ntfs_attr_map_whole_runlist(na) < 0) return fail("Failed to map runlist of $MFTMirr/$DATA", 0);
    const s64 cs = vol->cluster_size;
    // Clusters needed for mftmirr_size records, rounded up: 4 records of 1024 bytes in 4096-byte
    // clusters give (4096 + 4095) / 4096 = 1.
    const s64 len = (static_cast<s64>(vol->mftmirr_size) * vol->mft_record_size + cs - 1) / cs;
    const runlist_element* rl = na->rl;
    // The mirror must be exactly one run of that length at the volume's mftmirr_lcn, followed by
    // the LCN_ENOENT terminator.
    if (!rl || rl[0].vcn != 0 || rl[0].lcn != vol->mftmirr_lcn || rl[0].length != len || rl[1].vcn != len ||
        rl[1].lcn != LCN_ENOENT || rl[1].length != 0)
        return fail("Error: $MFTMirr location mismatch! Run chkdsk.", EIO);
    // From here vol owns both objects, and NTFSVolumeRelease closes them.
    vol->mftmirr_ni = ni;
    vol->mftmirr_na = na;
    return 0;
}

ntfs_volume* NTFSVolumeStartup(struct ntfs_device* dev, unsigned long flags) {
    if (!dev || !dev->d_ops || !dev->d_name) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<uint8_t> bs(kBootSectorSize);
    ntfs_volume* vol = ntfs_volume_alloc();
    if (!vol) return nullptr;
    // From here every early return releases vol through the guard.
    VolumeGuard guard(vol);
    // Builds the default upcase table; a zero length or a null table counts as an allocation
    // failure.
    vol->upcase_len = ntfs_upcase_build_default(&vol->upcase);
    if (!vol->upcase_len || !vol->upcase) {
        errno = ENOMEM;
        return nullptr;
    }
    if (flags & kMountReadOnly) NVolSetReadOnly(vol);
    // Read-only mounts open the device O_RDONLY, others O_RDWR.
    if (dev->d_ops->open(dev, NVolReadOnly(vol) ? O_RDONLY : O_RDWR)) {
        EngineError("Failed to open the NTFS device");
        return nullptr;
    }
    // NTFSVolumeRelease syncs and closes the device through this field while it is open.
    vol->dev = dev;

    // Cleared so that a short read which sets no errno is reported as EINVAL.
    errno = 0;
    s64 got = ntfs_pread(dev, 0, static_cast<s64>(kBootSectorSize), bs.data());
    if (got != static_cast<s64>(kBootSectorSize)) {
        if (got != -1 || !errno) errno = EINVAL;
        EngineError(got == 0 ? "Failed to read bootsector (size=0)\n" : "Error reading bootsector");
        return nullptr;
    }
    // A primary sector that fails the NTFS test sends the search to the backup, which overwrites
    // bs with the sector it finds.
    if (!NTFSBootSectorIsNTFS(bs.data())) {
        EngineDebug("Try to read the ntfs boot sector backup !");
        if (!FindBackupBootSector(dev, bs.data())) return nullptr;
    }
    if (NTFSBootSectorParse(vol, bs.data()) < 0) return nullptr;

    // A failed block-size change is only logged.
    if (ntfs_device_block_size_set(vol->dev, vol->sector_size))
        EngineDebug("Failed to set the device block size to the sector size.  This may affect performance but "
                    "should be harmless otherwise.  Error: %s\n");
    NTFSSetupMftZone(vol);

    // $MFT first: the library opens every inode, $MFTMirr's too, through it.
    if (NTFSMFTLoad(vol) < 0) {
        EngineError("Failed to load $MFT");
        return nullptr;
    }
    // A $MFTMirr failure is only logged: the volume is still returned, without mftmirr_ni and
    // mftmirr_na.
    if (NTFSMFTMirrLoad(vol) < 0) EngineError("Failed to load $MFTMirr");
    // errno reads 0 on success, even after the logged failures above.
    errno = 0;
    return guard.Release();
}

int NTFSVolumeRelease(ntfs_volume* vol) {
    if (!vol) {
        errno = EINVAL;
        return -1;
    }
    // Keeps the caller's errno through the closes.
    ErrnoKeeper keep;
    // Each attribute is closed before its inode, and $MFT's objects come last.
    CloseInode(vol->vol_ni);
    CloseAttr(vol->lcnbmp_na);
    CloseInode(vol->lcnbmp_ni);
    CloseAttr(vol->mftmirr_na);
    CloseInode(vol->mftmirr_ni);
    CloseAttr(vol->mftbmp_na);
    CloseAttr(vol->mft_na);
    CloseInode(vol->mft_ni);
    // The device is synced, when it has a sync routine, and closed only while open; the device
    // struct itself is not freed.
    if (vol->dev && NDevOpen(vol->dev)) {
        if (vol->dev->d_ops->sync) vol->dev->d_ops->sync(vol->dev);
        vol->dev->d_ops->close(vol->dev);
    }
    std::free(vol->vol_name);
    std::free(vol->upcase);
    std::free(vol->locase);
    std::free(vol->attrdef);
    std::free(vol);
    return 0;
}

}  // namespace krntfs
