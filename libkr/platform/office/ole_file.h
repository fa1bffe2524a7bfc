// An OLE compound file held in memory: its sector allocation table, its
// directory and the bytes of a named stream below the root storage. Every
// chain walk is bounded by the number of sectors, so a chain that loops ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kroffice {

// Header offsets.
namespace ole {
const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const size_t kHeaderSize = 512;
const size_t kSectorShift = 0x1E;      // u16: 9 (512-byte) or 12 (4096-byte sectors)
const size_t kMiniSectorShift = 0x20;  // u16: 6
const size_t kFatSectorCount = 0x2C;   // u32
const size_t kFirstDirSector = 0x30;   // u32
const size_t kMiniCutoff = 0x38;       // u32: smaller streams live in the mini stream
const size_t kFirstMiniFat = 0x3C;     // u32
const size_t kFirstDifat = 0x44;       // u32
const size_t kDifatCount = 0x48;       // u32
const size_t kHeaderDifat = 0x4C;      // 109 u32 FAT sector numbers
const size_t kHeaderDifatEntries = 109;
const size_t kDirEntrySize = 128;
const size_t kDirNameLength = 0x40;    // u16, bytes with the terminating zero
const size_t kDirType = 0x42;          // u8: 1 storage, 2 stream, 5 root
const size_t kDirLeft = 0x44;
const size_t kDirRight = 0x48;
const size_t kDirChild = 0x4C;
const size_t kDirStart = 0x74;
const size_t kDirSize = 0x78;          // u32 (the high half is ignored)
const uint32_t kEndOfChain = 0xFFFFFFFE;
const uint32_t kNoStream = 0xFFFFFFFF;
}  // namespace ole

class OleFile {
public:
    static bool HasSignature(const uint8_t* data, size_t size);
    // Reads the header, the allocation tables and the directory: false when
    // any of them is damaged.
    bool Open(const uint8_t* data, size_t size);
    // The bytes of the stream of that name directly below the root storage,
    // at most cap of them: false when there is none or its chain is damaged.
    bool ReadStream(const std::string& name, size_t cap, std::string& out) const;
    bool HasStream(const std::string& name) const { return FindEntry(name) != SIZE_MAX; }

private:
    struct Entry {
        std::string name;  // UTF-8
        uint8_t type = 0;
        uint32_t left = 0, right = 0, child = 0;
        uint32_t start = 0;
        uint32_t size = 0;
    };

    // Sector n's bytes, zero-filled where the file is cut short.
    bool Sector(uint32_t n, std::vector<uint8_t>& out) const;
    // A chain of the big-sector table, joined; at most cap bytes.
    bool Chain(uint32_t start, size_t cap, std::string& out) const;
    size_t FindEntry(const std::string& name) const;

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    uint32_t mSectorSize = 512;
    uint32_t mSectorCount = 0;
    uint32_t mMiniCutoff = 4096;
    std::vector<uint32_t> mFat;
    std::vector<uint32_t> mMiniFat;
    std::vector<Entry> mEntries;
    std::string mMiniStream;
};

}  // namespace kroffice
