/*
 * Reads a ZIP archive held in memory without copying it, so the buffer given to Open must stay
 * alive while the archive is used. Open scans backwards from the end for the end record, then
 * walks the central directory it points to and keeps each member's name, method, flags, compressed
 * size and local header offset. Find searches those names in order. Extract goes through a
 * member's local header and either copies stored bytes or inflates raw deflate data with
 * RawInflater, never past cap bytes.
 */
#include "platform/office/zip_archive.h"

#include <zlib.h>

#include <cstring>

#include "platform/office/office_text.h"

namespace kroffice {

namespace {

const uint32_t kEocdSignature = 0x06054B50;
const uint32_t kCdSignature = 0x02014B50;
const uint32_t kLocalSignature = 0x04034B50;
const size_t kEocdSize = 22;
const size_t kCdHeaderSize = 46;
const size_t kLocalHeaderSize = 30;
// The archive comment is at most 65535 bytes, so the end record lies within
// this distance of the end.
const size_t kEocdSearch = kEocdSize + 65535;

// One member's inflate state, ended on every path.
class RawInflater {
public:
    // Zeroing leaves zalloc, zfree and opaque null, which zlib takes as its default allocators.
    RawInflater() { std::memset(&mStream, 0, sizeof mStream); }
    ~RawInflater() {
        if (mReady)
            inflateEnd(&mStream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool Run(const uint8_t* input, uint64_t inputSize, size_t cap, std::string& out) {
        // A negative window size selects raw deflate with no zlib header, as ZIP members store it.
        if (inflateInit2(&mStream, -MAX_WBITS) != Z_OK)
            return false;
        mReady = true;
        unsigned char chunk[16384];
        uint64_t left = inputSize;
        const uint8_t* next = input;
        for (;;) {
            if (mStream.avail_in == 0 && left > 0) {
                // avail_in is a uInt, so input longer than 1 GiB is fed in slices of 0x40000000
                // bytes.
                const uInt take = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
                mStream.next_in = const_cast<Bytef*>(next);
                mStream.avail_in = take;
                next += take;
                left -= take;
            }
            mStream.next_out = chunk;
            mStream.avail_out = sizeof chunk;
            const int status = inflate(&mStream, Z_NO_FLUSH);
            const size_t produced = sizeof chunk - mStream.avail_out;
            // This never underflows: Run returns as soon as out reaches cap. With cap 100, out at
            // 90 and 16384 bytes produced, 10 are appended and the call returns true.
            const size_t room = cap - out.size();
            out.append(reinterpret_cast<const char*>(chunk), produced < room ? produced : room);
            if (out.size() >= cap || status == Z_STREAM_END)
                return true;
            // Any status other than Z_OK, such as a data error, fails the member.
            if (status != Z_OK)
                return false;
            // No input left and no progress: the stream is cut short.
            if (mStream.avail_in == 0 && left == 0 && produced == 0)
                return false;
        }
    }

private:
    z_stream mStream;
    bool mReady = false;
};

}  // namespace

bool ZipArchive::Open(const uint8_t* data, size_t size) {
    mData = data;
    mSize = size;
    mMembers.clear();
    if (size < kEocdSize)
        return false;
    const size_t lowest = size > kEocdSearch ? size - kEocdSearch : 0;
    size_t eocd = SIZE_MAX;
    // The first candidate is size - 22, so a whole end record fits. The test-then-decrement runs
    // at down to lowest inclusive; for size 22 only offset 0 is checked.
    for (size_t at = size - kEocdSize + 1; at-- > lowest;) {
        if (U32(data + at) == kEocdSignature) {
            eocd = at;
            break;
        }
    }
    if (eocd == SIZE_MAX)
        return false;
    // The entry count is at offset 10 and the directory's start at offset 16, both inside the 22
    // bytes found.
    const uint16_t count = U16(data + eocd + 10);
    uint64_t position = U32(data + eocd + 16);
    for (uint32_t i = 0; i < count; ++i) {
        // A damaged entry ends the walk, but the members read before it are kept.
        if (!Fits(position, kCdHeaderSize, size) || U32(data + position) != kCdSignature)
            return !mMembers.empty();
        const uint8_t* h = data + position;
        ZipMember member;
        member.flags = U16(h + 8);
        member.method = U16(h + 10);
        member.compressedSize = U32(h + 20);
        const uint16_t nameLength = U16(h + 28);
        // The entry is the fixed header plus the name, extra field and comment lengths, summed in
        // 64 bits.
        const uint64_t entrySize = kCdHeaderSize + static_cast<uint64_t>(nameLength) + U16(h + 30) + U16(h + 32);
        member.localOffset = U32(h + 42);
        if (!Fits(position + kCdHeaderSize, nameLength, size))
            return !mMembers.empty();
        member.name.assign(reinterpret_cast<const char*>(h + kCdHeaderSize), nameLength);
        mMembers.push_back(member);
        position += entrySize;
    }
    return !mMembers.empty();
}

const ZipMember* ZipArchive::Find(const std::string& name) const {
    for (const ZipMember& member : mMembers)
        if (member.name == name)
            return &member;
    return nullptr;
}

bool ZipArchive::Extract(const ZipMember& member, size_t cap, std::string& out) const {
    out.clear();
    if ((member.flags & 1) || !Fits(member.localOffset, kLocalHeaderSize, mSize))
        return false;
    const uint8_t* h = mData + member.localOffset;
    if (U32(h) != kLocalSignature)
        return false;
    // The local header's own name and extra lengths, at 26 and 28, are used because they may
    // differ from the central directory's.
    const uint64_t start = member.localOffset + kLocalHeaderSize + U16(h + 26) + U16(h + 28);
    if (start > mSize)
        return false;
    // A size past the data (or the 32-bit marker of a ZIP64 member) is cut to
    // what is there; the inflater stops at the stream's own end.
    uint64_t available = mSize - start;
    const uint64_t length = member.compressedSize < available ? member.compressedSize : available;
    if (member.method == 0) {
        out.assign(reinterpret_cast<const char*>(mData + start), length < cap ? length : cap);
        return true;
    }
    if (member.method != 8)
        return false;
    RawInflater inflater;
    // For the 32-bit marker, all the data after the header goes to the inflater.
    return inflater.Run(mData + start, member.compressedSize == 0xFFFFFFFFu ? available : length, cap, out);
}

}  // namespace kroffice
