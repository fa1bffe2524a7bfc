// The engine's own NTFS volume start-up, run-list, attribute-read and directory
// routines over libntfs-3g's volume, inode and attribute objects. They differ
// from the library's where recovery needs it: the start-up finds a volume from
// its backup boot sector, the mount is read-only and tolerant of a damaged
// $MFTMirr, compressed reads are bounded by the compression block, and the
// directory walk hands over every entry (hidden and system ones included).
//
// Everything lives in namespace krntfs so that routines named like the
// library's (ntfs_decompress, ntfs_compressed_attr_pread, ...) never replace
// the library's own exports. For NTFS .cpp files only: this header pulls in
// libntfs-3g through libkrcore/common/ntfs3g.h.
//
// Every routine returns -1 or null with errno set on failure and never throws.
// Values read from disk are bounded before use; the caps are below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libkrcore/common/ntfs3g.h"
#include "libkrcore/disk_part/ntfs_boot.h"

namespace krntfs {

// Flag bit 0 of the start-up and mount: read-only.
const unsigned long kMountReadOnly = 1;
// The backup boot-sector search reads at most this many sectors.
const int kBackupSearchSectors = 10000;
// Sizes the volume accepts from its boot sector (bytes).
const uint32_t kMinRecordSize = 512;
const uint32_t kMaxRecordSize = NTFS_MFT_RECORD_MAX;   // the detectors' label read shares it
// $UpCase must be exactly this many bytes (65536 UTF-16 units); any other size
// keeps the default table.
const int64_t kUpcaseBytes = 131072;
// $AttrDef is a few KiB; a larger one means a damaged volume.
const int64_t kMaxAttrDefBytes = 65536;
// $MFT's attribute list.
const int64_t kMaxMftAttrListBytes = 0x40000;
// A whole-value read (NTFSAttrReadAll) allocates at most this much.
const int64_t kMaxReadAllBytes = 16 * 1024 * 1024;
// $MFT extents followed by the loader.
const int kMaxMftExtents = 65536;
// The largest compression block accepted: 16 clusters of at most 4 KiB.
const uint32_t kMaxCompressionBlock = 65536;
// LZNT1 sub-blocks unpack to this many bytes.
const uint32_t kLznt1SubBlock = 4096;

// ---- boot sector and volume start-up ----

// 1-based position of the lowest set bit; 0 for 0.
int NTFSFindFirstSet(uint32_t value);
// 1 when the kBootSectorSize bytes at bootSector are a usable NTFS boot sector.
int NTFSBootSectorIsNTFS(const uint8_t* bootSector);
// Fills sizes, bits, cluster count and the $MFT/$MFTMirr locations from a boot
// sector that NTFSBootSectorIsNTFS accepted; seeks the device to the last
// sector. On the engine's own device the cluster count ends at the partition's
// end when the boot sector claims more. 0, or -1 (errno EINVAL).
int NTFSBootSectorParse(ntfs_volume* vol, const uint8_t* bootSector);
// The MFT zone and data-zone positions, from nr_clusters, cluster size and mft_lcn.
void NTFSSetupMftZone(ntfs_volume* vol);
// Opens the device and starts a volume: boot sector (or a backup found from the
// partition's last sector on), $MFT, then $MFTMirr (failure only logged).
// Release with NTFSVolumeRelease. Null with errno on failure; the device is
// then closed again and still owned by the caller.
ntfs_volume* NTFSVolumeStartup(struct ntfs_device* dev, unsigned long flags);
// Start-up plus $Bitmap, $UpCase, $Volume and $AttrDef. Returns the volume only
// when flags has kMountReadOnly; otherwise releases it and gives null (EROFS).
ntfs_volume* NTFSDeviceMount(struct ntfs_device* dev, unsigned long flags);
// Closes every inode and attribute of the volume, closes its device (which
// stays allocated: the caller frees it with ntfs_device_velquist_free or
// ntfs_device_free) and frees the volume. errno is kept. 0, or -1 for null.
int NTFSVolumeRelease(ntfs_volume* vol);
int NTFSMFTMirrLoad(ntfs_volume* vol);
int NTFSMFTLoad(ntfs_volume* vol);
// Checks one MFT record of vol->mft_record_size bytes. 0, or -1 (errno EIO).
int NTFSMFTRecordCheck(const ntfs_volume* vol, uint64_t mref, const uint8_t* record);
// True when the size bytes at record hold a header whose first-attribute
// offset and bytes in use lie inside them and whose attributes, each whole and
// consistent, lead to the end marker within the bytes in use: what the
// library's attribute walk needs to stay inside the buffer. Logs nothing.
bool NTFSMFTRecordIsSound(const uint8_t* record, uint32_t size, uint64_t mref);
// Copies the file attributes of $STANDARD_INFORMATION into ni->flags when readable.
void NTFSLoadStandardFlags(ntfs_inode* ni);

// ni->flags is the library's enum, which cannot hold every on-disk word
// (0xFA000020 is past its range: loading that as the enum is undefined). The
// engine reads and writes the field only as the unsigned word it is on disk.
static_assert(sizeof(FILE_ATTR_FLAGS) == sizeof(uint32_t), "file attribute word is 32 bits");
inline uint32_t NTFSInodeFlags(const ntfs_inode* ni) {
    uint32_t flags;
    std::memcpy(&flags, &ni->flags, sizeof flags);
    return flags;
}
inline void NTFSSetInodeFlags(ntfs_inode* ni, uint32_t flags) { std::memcpy(&ni->flags, &flags, sizeof flags); }

// ---- run lists and attribute reads ----

// Decodes the mapping pairs of a non-resident attribute record (the record's
// length bytes must be readable) into a run list, merged into oldRunList when
// given (which the merge then owns). Lengths and LCNs that overflow are
// rejected. A run past vol->nr_clusters (when it is above 0) is damage: the
// list ends before it, keeping the runs before, and *cut (when given) is set;
// otherwise *cut is cleared. A caller that lends the volume another cluster
// size for one call must lend a matching cluster count too, or 0 to skip that
// check.
runlist_element* NTFSMappingPairsDecompress(const ntfs_volume* vol, const ATTR_RECORD* attr,
                                            runlist_element* oldRunList, bool* cut = nullptr);
// Reads count bytes at pos of an open attribute. Bytes read (short at the data
// size or on a failure after some data), or -1.
// Zero-fills the part of [pos, pos + *count) past the initialised size and cuts
// *count to what lies before it. Returns the zero-filled byte count, or -1 when
// the whole range lies past the initialised size (then all of it is zeros).
s64 NTFSZeroPastInitialized(const ntfs_attr* na, s64 pos, s64* count, uint8_t* buffer);
s64 NTFSAttrPRead(ntfs_attr* na, s64 pos, s64 count, void* buffer);
// The same for the compressed unnamed $DATA attribute (LZNT1 blocks).
s64 ntfs_compressed_attr_pread(ntfs_attr* na, s64 pos, s64 count, void* buffer);
// True when the compression block starting at firstVcn (with run rl) is stored compressed.
bool NTFSIsCompressionBlockCompressed(ntfs_attr* na, runlist_element* rl, VCN firstVcn,
                                      s64 clustersPerBlock);
// Unpacks one LZNT1 compression block of blockSize bytes into destSize bytes.
// 0, or -1 with errno EOVERFLOW. Never reads or writes outside either buffer.
int ntfs_decompress(uint8_t* dest, uint32_t destSize, const uint8_t* block, uint32_t blockSize);
// Whole value of an attribute in a new buffer (free()); its size in *size when
// asked. Null on failure or above kMaxReadAllBytes.
void* NTFSAttrReadAll(ntfs_inode* ni, ATTR_TYPES type, ntfschar* name, uint32_t nameLength, s64* size);
// Reads count records of recordSize bytes and applies their fix-ups. Records
// read, or -1.
s64 NTFSAttrMSTPRead(ntfs_attr* na, s64 pos, s64 count, uint32_t recordSize, void* buffer);
// Update-sequence fix-ups of one record in place. 0; -1 with EINVAL for a bad
// layout, or with EIO (magic set to "BAAD") on a torn write.
int ntfs_mst_post_read_fixup(void* record, uint32_t size);

// ---- attribute look-up inside one record ----

// Next attribute of the given type, of any name, after the context's current
// position: successive calls on one context visit every such attribute, named
// streams included. Points into the context's record; null when there is no
// further one, or for a null context (errno EINVAL).
ATTR_RECORD* search_ctx_find_attr(uint32_t type, ntfs_attr_search_ctx* ctx);
// First attribute of the given type inside one MFT record held in memory (no
// inode, so an attribute list is never followed). Points into record; null
// when absent, for a null record (errno EINVAL) or when no search context can
// be made. The record's header offsets must already have been checked.
ATTR_RECORD* mft_record_find_attr(uint32_t type, MFT_RECORD* record);

// ---- directories ----

enum NTFSIndexKind { kIndexRoot = 0, kIndexAllocation = 1 };

// Walks the $I30 index of a folder from *pos, giving every entry to filldir
// (ntfs_filldir_t: context, name, length, namespace, position, reference,
// 4 folder / 8 file). 0 when the walk ended or filldir asked to stop (then
// *pos names that entry); -1 with errno on failure (*pos kept for a resume).
int NTFSReadDir(ntfs_inode* dirNi, s64* pos, void* dirent, ntfs_filldir_t filldir);
// The same walk, but every index block in the allocation is read whatever its
// bitmap bit and its slack is scanned in 104-byte steps (deleted entries).
int NTFSReadDeletedDir(ntfs_inode* dirNi, s64* pos, void* dirent, ntfs_filldir_t filldir);
// Hands one checked entry to filldir. base is the index root value (root) or
// the index block (allocation); entry points inside it.
int NTFSFillDir(ntfs_inode* dirNi, s64* pos, uint8_t indexVcnBits, NTFSIndexKind kind, const uint8_t* base,
                const uint8_t* entry, void* dirent, ntfs_filldir_t filldir);
// File reference of the folder's parent from its first $FILE_NAME, or -1 (errno).
MFT_REF ntfs_mft_get_parent_ref(ntfs_inode* ni);

// Index entry walk over one index header, shared by the walks above and the
// fuzzer. base..base+baseSize is the index root value or the index block;
// headerOffset the offset of its index header. visit gets each entry that is
// not the end entry (offset from base) and returns non-zero to stop.
// 0 walked to the end entry, 1 stopped by visit, -1 (errno EIO) damaged entry.
typedef int (*NTFSIndexVisitor)(void* context, const uint8_t* base, size_t entryOffset);
int NTFSWalkIndexEntries(const uint8_t* base, size_t baseSize, size_t headerOffset, NTFSIndexVisitor visit,
                         void* context);
// Checks an index block read from the allocation (after fix-ups): magic,
// VCN, size and entry area. 0, or -1 (errno EIO).
int NTFSIndexBlockCheck(const uint8_t* block, uint32_t blockSize, int64_t expectedVcn, uint64_t dirMftNo);

}  // namespace krntfs
