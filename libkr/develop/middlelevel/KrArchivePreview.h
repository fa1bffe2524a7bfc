// Readers of archive member names for the previews: the ZIP central directory
// and the block chain of RAR archives (versions 1.5 to 4, 7-byte mark block).
// Nothing is decompressed and no checksum is checked.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class KrFileDescriptor;

// ZIP layout, little-endian.
namespace krzip {
const uint32_t kEocdSize = 22;           // end of central directory, without comment
const uint32_t kEocdEntryCount = 10;     // u16 total number of entries
const uint32_t kEocdCdOffset = 16;       // u32 offset of the central directory
const uint32_t kCdHeaderSize = 46;       // fixed part of a central-directory entry
const uint32_t kCdNameLength = 28;       // u16
const uint32_t kCdExtraLength = 30;      // u16
const uint32_t kCdCommentLength = 32;    // u16
// The end record is searched no further back than this from the end.
const uint64_t kMaxEocdDistance = 2097152;
}  // namespace krzip

// The archive's whole data in memory, for one preview.
class KrZipParse {
public:
    struct CDItem {
        uint16_t nameLength = 0;
        uint16_t extraLength = 0;
        uint16_t commentLength = 0;
        // 46 plus the three lengths; kept in 32 bits, since the sum does not
        // fit 16.
        uint32_t entrySize = 0;
        std::string name;
    };
    struct Summary {
        uint16_t entryCount = 0;
        uint32_t cdOffset = 0;
    };

    // Reads the file's data; IsLoaded() tells whether all of it came.
    explicit KrZipParse(KrFileDescriptor* file);
    bool IsLoaded() const { return mLoaded; }

    // Last position at or before start holding value; 0 when none (or the
    // hit is at 0) or when the call is refused.
    uint64_t FindBitBackwards(uint8_t value, uint64_t start);
    bool CheckEODCHead(uint64_t offset);
    bool CheckDCHead(uint64_t offset);
    // Offset of the end of central directory; 0 when none is found.
    uint64_t FindEOCDHead();
    int ParseEOCD(uint64_t offset, Summary& summary);
    int ParseCD(uint64_t offset, CDItem& item);
    // Appends the names of all entries, or of the first ones up to a full
    // member list of maxLength (the rest are still walked): 0, or -1.
    int ParseCDArea(const Summary& summary, std::list<std::string>& names, uint64_t maxLength = UINT64_MAX);

    // The whole archive is held in memory: larger files are not read.
    static const uint64_t kMaxDataSize = 104857600;

private:
    bool HasBytes(uint64_t offset, uint64_t count) const {
        return offset < mDataSize && count <= mDataSize - offset;
    }
    uint16_t U16(uint64_t at) const;
    uint32_t U32(uint64_t at) const;
    bool CheckSignature(uint64_t offset, uint64_t minimum, uint8_t third, uint8_t fourth, const char* line);

    KrFileDescriptor* mpFile;
    uint64_t mDataSize;
    std::vector<uint8_t> mData;
    bool mLoaded;
};

// RAR block head offsets, little-endian.
namespace krrar {
const uint32_t kHeadSize = 7;            // checksum u16, type u8, flags u16, head size u16
const uint32_t kType = 2;
const uint32_t kFlags = 3;
const uint32_t kHeadLength = 5;
const uint32_t kAddSize = 7;             // u32, with kFlagAddSize
const uint32_t kFileNameSize = 26;       // u16, file head
const uint32_t kFileHighPackSize = 32;   // u32, file head with kFlagLarge
const uint32_t kFileName = 32;           // or 40 with kFlagLarge
const uint32_t kFileHeadMin = 32;
const uint16_t kFlagAddSize = 0x8000;
const uint16_t kFlagLarge = 0x100;
const uint16_t kFlagUnicode = 0x200;
// A walk visits at most this many blocks, so a file of tiny blocks ends fast.
const uint32_t kMaxBlocks = 1000000;
}  // namespace krrar

class KrRarParse {
public:
    enum Kind { kMark = 0, kArchive = 1, kFile = 2, kEnd = 3, kOther = 4 };
    struct BlockHead {
        int kind = kOther;
        uint16_t flags = 0;
        uint64_t blockSize = 0;   // head, plus added size, plus high packed size << 32
        uint32_t nameOffset = 0;  // from the start of the file
        uint16_t nameSize = 0;
        std::string name;
    };

    // Appends the names of all file blocks, or of the first ones up to a full
    // member list of maxLength (the rest of the blocks are still walked): 0,
    // or -1 (then names gathered so far are left in the list; the previewer
    // drops them).
    int ExtractRarNames(KrFileDescriptor* file, std::list<std::string>* names, uint64_t maxLength = UINT64_MAX);
    int ParseHeadStart(KrFileDescriptor* file, uint64_t position, BlockHead* head);
    int ParseFileHead(KrFileDescriptor* file, uint64_t position, BlockHead* head);
};
