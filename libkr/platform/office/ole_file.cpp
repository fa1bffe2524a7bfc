/*
 * Parses an OLE compound file held in the caller's buffer, which must outlive the object because
 * sectors are read from it directly. Open checks the header, collects the FAT sector numbers from
 * the header and the DIFAT chain, and loads the FAT. It then reads the directory chain into Entry
 * records and loads the mini FAT and the mini stream the root entry points at. Open must succeed
 * before HasStream or ReadStream, which find a stream at the root's level and follow either the
 * FAT or the mini FAT.
 */
#include "platform/office/ole_file.h"

#include <cstring>

#include "platform/office/office_text.h"

namespace kroffice {

namespace {

// Streams below the cutoff are read as 64-byte mini sectors of the mini stream.
const uint32_t kMiniSectorSize = 64;
// Directory chains beyond this many entries are not read: documents have a
// few dozen.
const size_t kMaxDirEntries = 65536;

// The name field is UTF-16LE, and its stored length counts the terminating zero. The length is
// clamped to the 64-byte field, halved to units, and the zero unit is dropped; for example, length
// 26 reads 12 units.
std::string EntryName(const uint8_t* entry) {
    uint16_t bytes = U16(entry + ole::kDirNameLength);
    if (bytes > 64)
        bytes = 64;
    TextOut name(256);
    size_t units = bytes / 2;
    if (units > 0)
        --units;  // the terminating zero
    name.AppendUtf16(entry, units);
    return name.Text();
}

}  // namespace

bool OleFile::HasSignature(const uint8_t* data, size_t size) {
    return size >= ole::kHeaderSize && std::memcmp(data, ole::kSignature, sizeof ole::kSignature) == 0;
}

// Sector n starts at (n+1) times the sector size because the header fills the first slot, so
// 512-byte sectors put sector 3 at 2048. Bytes past the end of the file stay zero.
bool OleFile::Sector(uint32_t n, std::vector<uint8_t>& out) const {
    if (n >= mSectorCount)
        return false;
    out.assign(mSectorSize, 0);
    const uint64_t offset = (static_cast<uint64_t>(n) + 1) * mSectorSize;
    if (offset < mSize) {
        const uint64_t have = mSize - offset < mSectorSize ? mSize - offset : mSectorSize;
        std::memcpy(out.data(), mData + offset, static_cast<size_t>(have));
    }
    return true;
}

bool OleFile::Chain(uint32_t start, size_t cap, std::string& out) const {
    out.clear();
    std::vector<uint8_t> sector;
    uint32_t n = start;
    // A chain visits each sector at most once: a longer one loops.
    for (uint32_t steps = 0; n != ole::kEndOfChain && out.size() < cap; ++steps) {
        // A looping chain is stopped by the step count. A sector number outside the FAT or the
        // file fails the whole chain instead of returning part of it.
        if (steps >= mSectorCount || n >= mFat.size() || !Sector(n, sector))
            return false;
        // The last piece is cut so that out never grows past cap.
        const size_t take = cap - out.size() < mSectorSize ? cap - out.size() : mSectorSize;
        out.append(reinterpret_cast<const char*>(sector.data()), take);
        n = mFat[n];
    }
    return true;
}

bool OleFile::Open(const uint8_t* data, size_t size) {
    if (!HasSignature(data, size))
        return false;
    mData = data;
    mSize = size;
    const uint16_t shift = U16(data + ole::kSectorShift);
    if (shift != 9 && shift != 12)
        return false;
    mSectorSize = 1u << shift;
    if (size <= mSectorSize)
        return false;
    // This counts the sectors after the header slot, rounding up a partial last one; for example,
    // 512-byte sectors and a 1300-byte file give (788 + 511) / 512 = 2. The cap keeps the count
    // below kEndOfChain and kNoStream.
    const uint64_t sectors = (size - mSectorSize + mSectorSize - 1) / mSectorSize;
    mSectorCount = sectors > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(sectors);
    mMiniCutoff = U32(data + ole::kMiniCutoff);

    // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
    const uint32_t fatSectors = U32(data + ole::kFatSectorCount);
    // A FAT larger than the file's sector count cannot be valid and would only lengthen the loops
    // below.
    if (fatSectors == 0 || fatSectors > mSectorCount)
        return false;
    std::vector<uint32_t> fatList;
    for (size_t i = 0; i < ole::kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
        fatList.push_back(U32(data + ole::kHeaderDifat + 4 * i));
    std::vector<uint8_t> sector;
    uint32_t difat = U32(data + ole::kFirstDifat);
    // Each DIFAT sector holds sector size / 4 - 1 FAT sector numbers and ends with the number of
    // the next DIFAT sector; 512-byte sectors give 127 of them.
    const uint32_t perDifat = mSectorSize / 4 - 1;
    for (uint32_t steps = 0; fatList.size() < fatSectors; ++steps) {
        if (steps >= mSectorCount || !Sector(difat, sector))
            return false;
        for (uint32_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(sector.data() + 4 * i));
        difat = U32(sector.data() + 4 * perDifat);
    }
    mFat.clear();
    // Each FAT sector adds one entry per file sector, so mFat is indexed directly by sector
    // number.
    mFat.reserve(static_cast<size_t>(fatSectors) * (mSectorSize / 4));
    for (uint32_t s : fatList) {
        if (!Sector(s, sector))
            return false;
        for (uint32_t i = 0; i < mSectorSize / 4; ++i)
            mFat.push_back(U32(sector.data() + 4 * i));
    }

    std::string dir;
    // Any trailing partial entry in the directory bytes is skipped by the loop below.
    if (!Chain(U32(data + ole::kFirstDirSector), kMaxDirEntries * ole::kDirEntrySize, dir))
        return false;
    mEntries.clear();
    for (size_t at = 0; at + ole::kDirEntrySize <= dir.size(); at += ole::kDirEntrySize) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(dir.data()) + at;
        Entry entry;
        entry.name = EntryName(e);
        entry.type = e[ole::kDirType];
        entry.left = U32(e + ole::kDirLeft);
        entry.right = U32(e + ole::kDirRight);
        entry.child = U32(e + ole::kDirChild);
        entry.start = U32(e + ole::kDirStart);
        entry.size = U32(e + ole::kDirSize);
        mEntries.push_back(entry);
    }
    // Entry 0 must be the root, type 5. Its child starts the tree that FindEntry walks, and its
    // start and size locate the mini stream.
    if (mEntries.empty() || mEntries[0].type != 5)
        return false;

    // The mini stream and its table; a file without small streams has none.
    mMiniFat.clear();
    mMiniStream.clear();
    const uint32_t miniFatStart = U32(data + ole::kFirstMiniFat);
    // With either end marker there is no mini FAT. mMiniFat then stays empty, so reading any
    // non-empty small stream fails.
    if (miniFatStart != ole::kEndOfChain && miniFatStart != ole::kNoStream) {
        std::string table;
        // The mini FAT chain may run up to the whole file's size in sectors.
        if (!Chain(miniFatStart, static_cast<size_t>(mSectorCount) * mSectorSize, table))
            return false;
        for (size_t at = 0; at + 4 <= table.size(); at += 4)
            mMiniFat.push_back(U32(reinterpret_cast<const uint8_t*>(table.data()) + at));
        // The mini stream itself is stored in ordinary sectors, starting at the root's start, with
        // the root's size.
        if (!Chain(mEntries[0].start, mEntries[0].size, mMiniStream))
            return false;
    }
    return true;
}

size_t OleFile::FindEntry(const std::string& name) const {
    // Walk the root's children (a tree of left/right links), visiting each
    // entry once.
    std::vector<bool> seen(mEntries.size(), false);
    std::vector<uint32_t> pending;
    pending.push_back(mEntries[0].child);
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        // Out-of-range ids, including an absent link's kNoStream, are skipped, and seen stops
        // cycles. Child links are not followed, so only the root's own level is searched, and only
        // type 2 entries match.
        if (id >= mEntries.size() || seen[id])
            continue;
        seen[id] = true;
        const Entry& entry = mEntries[id];
        if (entry.type == 2 && entry.name == name)
            return id;
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return SIZE_MAX;
}

bool OleFile::ReadStream(const std::string& name, size_t cap, std::string& out) const {
    out.clear();
    const size_t id = FindEntry(name);
    if (id == SIZE_MAX)
        return false;
    const Entry& entry = mEntries[id];
    // A huge declared size still reads no more than cap.
    const size_t want = entry.size < cap ? entry.size : cap;
    // Streams at or above the cutoff, 4096 unless the header says otherwise, use ordinary sectors.
    // A result shorter than want means the chain ended early.
    if (entry.size >= mMiniCutoff) {
        if (!Chain(entry.start, want, out))
            return false;
        return out.size() == want;
    }
    // Small streams: 64-byte sectors of the mini stream, chained by the mini
    // table. A chain visits each mini sector at most once: a longer one loops
    // (and would copy a few bytes of the file over and over).
    const size_t miniSectors = mMiniStream.size() / kMiniSectorSize;
    uint32_t n = entry.start;
    for (size_t steps = 0; out.size() < want; ++steps) {
        // Mini sector n lies at n times 64 within the mini stream, so n=5 is offset 320. The step
        // limit is the mini stream's sector count.
        const uint64_t offset = static_cast<uint64_t>(n) * kMiniSectorSize;
        if (steps >= miniSectors || n >= mMiniFat.size() || !Fits(offset, kMiniSectorSize, mMiniStream.size()))
            return false;
        const size_t take = want - out.size() < kMiniSectorSize ? want - out.size() : kMiniSectorSize;
        out.append(mMiniStream, static_cast<size_t>(offset), take);
        n = mMiniFat[n];
    }
    return true;
}

}  // namespace kroffice
