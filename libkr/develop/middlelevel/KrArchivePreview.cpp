/*
 * Builds name-list previews of ZIP and RAR archives without unpacking anything. For ZIP,
 * KrZipParse loads the whole file into memory. FindEOCDHead then scans backwards for the
 * end-of-central-directory record, ParseEOCD takes the entry count and directory offset from it,
 * and ParseCDArea walks the directory entries one after another to collect names. For RAR,
 * KrRarParse reads block heads straight from the file: it starts at the mark block at offset 0 and
 * steps by each block's size until the end block. Both previewers pass the gathered names to
 * AppendMemberList, while MemberListFull decides when no more names are kept.
 */
#include "develop/middlelevel/KrArchivePreview.h"

#include <cstring>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "libkrcore/common/logger.h"

namespace {

// Little-endian loads; callers must already know that two or four bytes exist at p.
uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether count bytes of the file's data start at offset.
bool FileHas(KrFileDescriptor* file, uint64_t offset, uint64_t count) {
    const uint64_t size = file->GetDataSize();
    // Testing count against size - offset, and not offset + count against size, keeps the sum from
    // wrapping; offset < size comes first so the subtraction cannot underflow. Example: size 100,
    // offset 98, count 4 gives 4 <= 2, so false.
    return offset < size && count <= size - offset;
}

bool ReadExact(KrFileDescriptor* file, uint64_t offset, void* buffer, uint32_t count) {
    // ReadData returns an int, so a negative error and a short read both count as failure.
    return file->ReadData(buffer, offset, count) == static_cast<int>(count);
}

}  // namespace

// ---- ZIP ----

KrZipParse::KrZipParse(KrFileDescriptor* file)
    : mpFile(file), mDataSize(file->GetDataSize()), mLoaded(false) {
    // An empty or oversized file leaves mLoaded false, and every later check on mLoaded then
    // refuses.
    if (mDataSize == 0 || mDataSize > kMaxDataSize)
        return;
    mData.resize(static_cast<size_t>(mDataSize));
    // The cast to int is safe because mDataSize is at most kMaxDataSize here.
    mLoaded = file->ReadData(mData.data(), 0, mDataSize) == static_cast<int>(mDataSize);
}

uint16_t KrZipParse::U16(uint64_t at) const { return LoadU16(&mData[static_cast<size_t>(at)]); }
uint32_t KrZipParse::U32(uint64_t at) const { return LoadU32(&mData[static_cast<size_t>(at)]); }

uint64_t KrZipParse::FindBitBackwards(uint8_t value, uint64_t start) {
    // A refusal returns 0, the same as a miss, so callers treat both alike.
    if (KrPreviewExtension(mpFile) != "ZIP" || start < 3 || start >= mDataSize || !mLoaded) {
        log_error(">>> KrZipParsse::FindBitBackwards: not a zip file or invalid offset.");
        return 0;
    }
    // The byte is compared before the zero test, so position 0 is examined and the unsigned index
    // never wraps below it.
    for (uint64_t i = start;; --i) {
        if (mData[static_cast<size_t>(i)] == value)
            return i;
        if (i == 0)
            return 0;
    }
}

bool KrZipParse::CheckSignature(uint64_t offset, uint64_t minimum, uint8_t third, uint8_t fourth,
                                const char* line) {
    // Offset 0 doubles as "not found", so it is refused. The minimum makes sure the whole fixed
    // record fits, which lets the parse functions read it without further checks.
    if (offset == 0 || !mLoaded || !HasBytes(offset, minimum)) {
        log_error(line);
        return false;
    }
    const uint8_t* p = &mData[static_cast<size_t>(offset)];
    // The signature is 'P', 'K', then 5, 6 for the end record or 1, 2 for a directory entry.
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

bool KrZipParse::CheckEODCHead(uint64_t offset) {
    return CheckSignature(offset, krzip::kEocdSize, 5, 6, ">>> KrZipParse::CheckEODCHead: invalid offset");
}

bool KrZipParse::CheckDCHead(uint64_t offset) {
    return CheckSignature(offset, krzip::kCdHeaderSize, 1, 2, ">>> KrZipParse::CheckDCHead: invalid offset");
}

uint64_t KrZipParse::FindEOCDHead() {
    if (mDataSize == 0)
        return 0;
    uint64_t position = mDataSize - 1;
    // Each round starts below the last hit, so the search ends.
    for (;;) {
        // Searches for byte 6, the last signature byte; the record would start three bytes
        // earlier.
        const uint64_t f = FindBitBackwards(6, position);
        if (f == 0)
            return 0;
        // Below 3 the candidate wraps to a huge offset, which the check refuses.
        if (CheckEODCHead(f - 3))
            return f - 3;
        // The next round begins one byte below the failed hit.
        position = f - 1;
        // Example: with 3,000,000 bytes of data, the search stops once position drops below
        // 902,848.
        if (mDataSize - position > krzip::kMaxEocdDistance) {
            log_warning(">>> KrZipParse::FindEOCDHead: max EOCD length reached, search stopped.");
            return 0;
        }
    }
}

int KrZipParse::ParseEOCD(uint64_t offset, Summary& summary) {
    if (!mLoaded || !HasBytes(offset, krzip::kEocdSize)) {
        log_error(">>> KrZipParse::ParseEOCD: invalid input.");
        return -1;
    }
    // Only the 16-bit count and the 32-bit offset are used.
    summary.entryCount = U16(offset + krzip::kEocdEntryCount);
    summary.cdOffset = U32(offset + krzip::kEocdCdOffset);
    return 0;
}

int KrZipParse::ParseCD(uint64_t offset, CDItem& item) {
    if (!mLoaded || !HasBytes(offset, krzip::kCdHeaderSize)) {
        log_error(">>> KrZipPreview::ParseCD: invalid input.");
        return -1;
    }
    item.nameLength = U16(offset + krzip::kCdNameLength);
    item.extraLength = U16(offset + krzip::kCdExtraLength);
    item.commentLength = U16(offset + krzip::kCdCommentLength);
    // The largest possible value is 46 + 3 × 65535.
    item.entrySize = krzip::kCdHeaderSize + item.nameLength + item.extraLength + item.commentLength;
    // A name running past the data fails the entry: it is never read beyond.
    if (!HasBytes(offset + krzip::kCdHeaderSize, item.nameLength) && item.nameLength != 0) {
        log_error(">>> KrZipPreview::ParseCD: invalid input.");
        return -1;
    }
    item.name.assign(reinterpret_cast<const char*>(&mData[static_cast<size_t>(offset + krzip::kCdHeaderSize)]),
                     item.nameLength);
    return 0;
}

int KrZipParse::ParseCDArea(const Summary& summary, std::list<std::string>& names, uint64_t maxLength) {
    // A directory at offset 0 is refused, because 0 also marks an unset Summary.
    if (summary.cdOffset == 0 || summary.entryCount == 0) {
        log_error(">>> KrZipParse::ParseCDArea: EOCD struct not correctly initialized.");
        return -1;
    }
    // 64 bits: 65535 entries of up to 196653 bytes each pass 2^32.
    uint64_t position = summary.cdOffset;
    uint64_t kept = 0, keptBytes = 0;
    // Every entry is parsed, even after the list is full, so one bad entry anywhere makes the
    // whole walk fail.
    for (uint32_t i = 0; i < summary.entryCount; ++i) {
        CDItem item;
        if (ParseCD(position, item) != 0) {
            log_error(">>> KrZipParse::ParseCDArea: parse cd item failed.");
            return -1;
        }
        if (!MemberListFull(kept, keptBytes, maxLength)) {
            ++kept;
            keptBytes += item.name.size();
            names.push_back(item.name);
        }
        // Steps past the name, extra field and comment to the next entry.
        position += item.entrySize;
    }
    return 0;
}

bool ZipFilePreview::CanPreview(const std::string& extension) { return extension == "ZIP"; }

int ZipFilePreview::GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) {
    if (KrPreviewExtension(file) != "ZIP")
        return -1;
    // Returns -2 for a file too large to load; every other failure returns -1.
    if (file->GetDataSize() > KrZipParse::kMaxDataSize)
        return -2;
    KrZipParse parse(file);
    if (!parse.IsLoaded())
        return -1;
    const uint64_t offset = parse.FindEOCDHead();
    if (offset == 0)
        return -1;
    KrZipParse::Summary summary;
    if (parse.ParseEOCD(offset, summary) != 0)
        return -1;
    std::list<std::string> names;
    // A negative maxLength is clamped to 0.
    if (parse.ParseCDArea(summary, names, static_cast<uint64_t>(maxLength < 0 ? 0 : maxLength)) != 0)
        return -1;
    AppendMemberList(names, maxLength, out);
    return 0;
}

// ---- RAR ----

int KrRarParse::ParseHeadStart(KrFileDescriptor* file, uint64_t position, BlockHead* head) {
    if (head == nullptr || !FileHas(file, position, krrar::kHeadSize)) {
        log_error(">>> KrRarParse::ParseHeadStart: invalid input.");
        return -1;
    }
    uint8_t bytes[krrar::kHeadSize];
    if (!ReadExact(file, position, bytes, krrar::kHeadSize)) {
        log_error(">>> KrRarParse::ParseHeadStart: invalid input.");
        return -1;
    }
    // The type byte selects the kind. An unknown type returns -1, which ends a walk.
    switch (bytes[krrar::kType]) {
    case 0x72: head->kind = kMark; break;
    case 0x73: head->kind = kArchive; break;
    case 0x74: head->kind = kFile; break;
    case 0x7B: head->kind = kEnd; break;
    default: head->kind = kOther; return -1;
    }
    head->flags = LoadU16(bytes + krrar::kFlags);
    head->blockSize = LoadU16(bytes + krrar::kHeadLength);
    // With this flag, a u32 at offset 7 is added to the head length.
    if (head->flags & krrar::kFlagAddSize) {
        uint8_t add[4];
        if (!FileHas(file, position, krrar::kAddSize + 4) || !ReadExact(file, position + krrar::kAddSize, add, 4)) {
            log_error(">>> KrRarParse::ParseHeadStart: file currupted.");
            return -1;
        }
        head->blockSize += LoadU32(add);
    }
    // In a file head, this flag means the high 32 bits of the packed size follow at offset 32.
    if (head->kind == kFile && (head->flags & krrar::kFlagLarge)) {
        uint8_t high[4];
        if (!FileHas(file, position, krrar::kFileHighPackSize + 4) ||
            !ReadExact(file, position + krrar::kFileHighPackSize, high, 4)) {
            log_error(">>> KrRarParse::ParseHeadStart: file currupted.");
            return -1;
        }
        // At most 2^48 + 2^33: no wrap in 64 bits.
        head->blockSize += static_cast<uint64_t>(LoadU32(high)) << 32;
    }
    return 0;
}

int KrRarParse::ParseFileHead(KrFileDescriptor* file, uint64_t position, BlockHead* head) {
    if (head == nullptr || !FileHas(file, position, krrar::kFileHeadMin)) {
        log_error(">>> KrRarParse::ParseFileHead: invalid input.");
        return -1;
    }
    // The head start is read again to get the flags and the full block size.
    if (ParseHeadStart(file, position, head) != 0 || head->kind != kFile) {
        log_error(">>> KrRarParse::ParseFileHead: not a valid file head.");
        return -1;
    }
    uint8_t size[2];
    if (!ReadExact(file, position + krrar::kFileNameSize, size, 2)) {
        log_error(">>> KrRarParse::ParseFileHead: file corrupted.");
        return -1;
    }
    head->nameSize = LoadU16(size);
    // The name starts at 32, or at 40 when the 8 bytes of high size fields are present.
    const uint64_t nameOffset = position + ((head->flags & krrar::kFlagLarge) ? 40 : krrar::kFileName);
    std::string name(head->nameSize, '\0');
    // The offset must fit the 32-bit nameOffset field. A zero-length name skips the bounds test,
    // and the read of 0 bytes has to return 0.
    if ((head->nameSize != 0 && !FileHas(file, nameOffset, head->nameSize)) || nameOffset > UINT32_MAX ||
        !ReadExact(file, nameOffset, &name[0], head->nameSize)) {
        log_error(">>> KrRarParse::ParseFileHead: file corrupted.");
        return -1;
    }
    head->nameOffset = static_cast<uint32_t>(nameOffset);
    // Only the part of the name before the first zero byte is kept.
    if (head->flags & krrar::kFlagUnicode) {
        const std::string::size_type zero = name.find('\0');
        if (zero != std::string::npos)
            name.resize(zero);
    }
    head->name = name;
    return 0;
}

int KrRarParse::ExtractRarNames(KrFileDescriptor* file, std::list<std::string>* names, uint64_t maxLength) {
    if (file == nullptr || names == nullptr || KrPreviewExtension(file) != "RAR") {
        log_error(">>> KrRarParse::ExtractRarNames: invalid output.");
        return -1;
    }
    const uint64_t dataSize = file->GetDataSize();
    uint64_t position = 0;
    uint64_t kept = 0, keptBytes = 0;
    // The walk is capped at kMaxBlocks, so a chain of tiny blocks cannot run forever.
    for (uint32_t blocks = 0; blocks < krrar::kMaxBlocks; ++blocks) {
        BlockHead head;
        if (ParseHeadStart(file, position, &head) != 0) {
            log_error(">>> KrRarParse::ExtractRarNames: parse head start failed.");
            return -1;
        }
        // The chain must open with a mark block at offset 0.
        if (position == 0 && head.kind != kMark) {
            log_error(">>> KrRarParse::ExtractRarNames: first block should be mark block.");
            return -1;
        }
        // Past a full list the names are not even read: a name may run over
        // the blocks after it, 64 KiB for each 32-byte head.
        if (head.kind == kFile && !MemberListFull(kept, keptBytes, maxLength)) {
            BlockHead fileHead;
            if (ParseFileHead(file, position, &fileHead) != 0) {
                // A bad file head is logged and skipped; the walk goes on using the block size
                // from the head start.
                log_error(">>> KrRarParse::ExtractRarNames: parse file head failed, skip.");
            } else {
                ++kept;
                keptBytes += fileHead.name.size();
                names->push_back(fileHead.name);
            }
        } else if (head.kind == kEnd) {
            // The end block returns success before its size is checked.
            return 0;
        }
        // A block is at least its 7-byte head and ends inside the data: a size
        // of 0 would stand still and a wrapped one would go back.
        if (head.blockSize < krrar::kHeadSize || head.blockSize > dataSize - position) {
            log_error(">>> KrRarParse::ExtractRarNames: block size out of range at " + std::to_string(position) + ".");
            return -1;
        }
        position += head.blockSize;
    }
    // Reaching the cap without an end block counts as failure.
    log_error(">>> KrRarParse::ExtractRarNames: too many blocks, walk stopped.");
    return -1;
}

bool RarFilePreview::CanPreview(const std::string& extension) { return extension == "RAR"; }

int RarFilePreview::GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) {
    KrRarParse parse;
    std::list<std::string> names;
    // A negative maxLength is clamped to 0; the extension check happens inside ExtractRarNames.
    if (parse.ExtractRarNames(file, &names, static_cast<uint64_t>(maxLength < 0 ? 0 : maxLength)) != 0)
        return -1;
    AppendMemberList(names, maxLength, out);
    return 0;
}
