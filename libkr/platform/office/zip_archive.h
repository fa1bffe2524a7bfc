// A ZIP archive held in memory, as the converter reads OOXML documents: the
// central directory's members, and one member's bytes (stored or deflated),
// never more than a cap whatever size the archive claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kroffice {

struct ZipMember {
    std::string name;
    uint16_t method = 0;           // 0 stored, 8 deflated
    uint16_t flags = 0;            // bit 0: encrypted
    uint64_t compressedSize = 0;
    uint64_t localOffset = 0;      // of the member's local header
};

class ZipArchive {
public:
    // Reads the central directory: false when there is none or it is damaged.
    bool Open(const uint8_t* data, size_t size);
    const std::vector<ZipMember>& Members() const { return mMembers; }
    const ZipMember* Find(const std::string& name) const;
    // The member's bytes, at most cap of them: false for an encrypted member,
    // another method, a member outside the data or a damaged stream (a stream
    // cut at the cap is not damaged).
    bool Extract(const ZipMember& member, size_t cap, std::string& out) const;

private:
    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    std::vector<ZipMember> mMembers;
};

}  // namespace kroffice
