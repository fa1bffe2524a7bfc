// NTFS on-disk structures that the NTFS wrapper reads itself, as named byte
// offsets (little-endian), with the load helpers that read them. The boot
// sector's offsets are the detectors' (libkrcore/disk_part/ntfs_boot.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libkrcore/disk_part/ntfs_boot.h"

namespace krntfs {

inline uint16_t LoadLE16(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
inline int64_t LoadLES64(const void* p) { return static_cast<int64_t>(LoadLE64(p)); }
inline void StoreLE16(void* p, uint16_t v) {
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}

// Boot sector: OEM identifier (8 bytes "NTFS    ") and the fields the
// detectors' header does not name.
const size_t kBootSectorSize = 512;
const size_t kBootOemLength = 8;
const size_t kBootRootEntries = NTFS_BS_DIR_ENTRIES;   // u16
const size_t kBootSectors16 = NTFS_BS_SECTORS16;       // u16

// Update-sequence protected record header ("FILE", "INDX").
const size_t kRecMagic = 0;          // 4 bytes
const size_t kRecUsaOffset = 4;      // u16
const size_t kRecUsaCount = 6;       // u16, fix-ups + 1
const size_t kFixupBlock = 512;      // each 512-byte block ends in a fix-up

// MFT record header.
const size_t kMftSequence = 16;      // u16
const size_t kMftAttrsOffset = 20;   // u16, first attribute
const size_t kMftFlags = 22;         // u16
const size_t kMftBytesInUse = 24;    // u32
const size_t kMftBytesAllocated = 28;// u32
const size_t kMftRecordNumber = 44;  // u32 (NTFS 3.1)
const uint16_t kMftFlagInUse = 0x0001;
const uint16_t kMftFlagDirectory = 0x0002;

// Attribute record header.
const size_t kAttrType = 0;          // u32
const size_t kAttrLength = 4;        // u32
const size_t kAttrNonResident = 8;   // u8
const size_t kAttrNameLength = 9;    // u8, UTF-16 units; 0 for the unnamed attribute
const size_t kAttrFlags = 12;        // u16
const size_t kAttrHeaderMin = 24;
// resident
const size_t kAttrValueLength = 16;  // u32
const size_t kAttrValueOffset = 20;  // u16
// non-resident
const size_t kAttrLowestVcn = 16;    // s64
const size_t kAttrHighestVcn = 24;   // s64
const size_t kAttrMappingPairs = 32; // u16
const size_t kAttrCompressionUnit = 34; // u8, non-zero: compressed
const size_t kAttrAllocatedSize = 40;// s64
const size_t kAttrDataSize = 48;     // s64
const size_t kAttrInitializedSize = 56; // s64
const size_t kAttrCompressedSize = 64;  // s64, compressed attributes only
const size_t kAttrNonResidentMin = 64;
const uint16_t kAttrFlagCompressed = 0x0001;
const uint16_t kAttrFlagEncrypted = 0x4000;
const uint16_t kAttrFlagSparse = 0x8000;

// The value of the resident attribute at attr inside the record rec, when the
// attribute lies within the first limit bytes of the record and the value
// within the attribute; null otherwise (also for a non-resident attribute).
inline const uint8_t* ResidentValueWithin(const uint8_t* rec, uint32_t limit, const uint8_t* attr,
                                          uint32_t* length) {
    if (attr < rec) return nullptr;
    const size_t off = static_cast<size_t>(attr - rec);
    if (off > limit || limit - off < kAttrHeaderMin || attr[kAttrNonResident]) return nullptr;
    const uint32_t attrLen = LoadLE32(attr + kAttrLength);
    const uint32_t valLen = LoadLE32(attr + kAttrValueLength);
    const uint16_t valOff = LoadLE16(attr + kAttrValueOffset);
    if (attrLen > limit - off || valOff > attrLen || valLen > attrLen - valOff) return nullptr;
    *length = valLen;
    return attr + valOff;
}

// The same within the record's bytes in use (its first 28 bytes readable).
inline const uint8_t* ResidentValueIn(const uint8_t* rec, const uint8_t* attr, uint32_t* length) {
    return ResidentValueWithin(rec, LoadLE32(rec + kMftBytesInUse), attr, length);
}

// $STANDARD_INFORMATION value.
const size_t kSiCreationTime = 0;   // NTFS time
const size_t kSiDataChangeTime = 8; // NTFS time
const size_t kSiFileAttributes = 32; // u32

// $FILE_NAME value (also the key of a $I30 index entry).
const size_t kFnParent = 0;          // u64 file reference
const size_t kFnFileAttributes = 56; // u32
const size_t kFnNameLength = 64;     // u8, UTF-16 units
const size_t kFnNamespace = 65;      // u8
const size_t kFnName = 66;           // UTF-16LE name

// $VOLUME_INFORMATION value.
const size_t kViMajor = 8;           // u8
const size_t kViMinor = 9;           // u8
const size_t kViFlags = 10;          // u16
const size_t kViMinLength = 12;

// Index root value: the header of the entries starts at 16.
const size_t kIrBlockSize = 8;       // u32
const size_t kIrHeader = 16;
const size_t kIrMinLength = 32;
// Index block ("INDX"): its VCN and the header of the entries.
const size_t kIbVcn = 16;            // s64
const size_t kIbHeader = 24;
// Index header, offsets from its own start.
const size_t kIhEntriesOffset = 0;   // u32
const size_t kIhIndexLength = 4;     // u32
const size_t kIhAllocatedSize = 8;   // u32
const size_t kIhSize = 16;
// Index entry.
const size_t kIeFileRef = 0;         // u64
const size_t kIeLength = 8;          // u16
const size_t kIeKeyLength = 10;      // u16
const size_t kIeFlags = 12;          // u16
const size_t kIeKey = 16;
const uint16_t kIeFlagSubNode = 0x0001;
const uint16_t kIeFlagEnd = 0x0002;

const uint32_t kFileAttrCompressed = 0x0800;
const uint32_t kFileAttrEncrypted = 0x4000;
const uint32_t kFileAttrIndexPresent = 0x10000000;

}  // namespace krntfs
