// Text gathered by the document readers: UTF-8, capped, with helpers for the
// code units the formats store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kroffice {

class TextOut {
public:
    explicit TextOut(size_t cap) : mCap(cap) {}
    bool Full() const { return mFull || mText.size() >= mCap; }
    // Appends UTF-8 bytes, cut at the cap (on a character boundary).
    void Append(const std::string& utf8);
    void AppendChar(uint32_t codePoint);
    // One UTF-16LE code unit stream; surrogate pairs joined, lone halves dropped.
    void AppendUtf16(const uint8_t* data, size_t units);
    // Bytes in the Windows Western code page.
    void AppendCp1252(const uint8_t* data, size_t count);
    // A line break unless the text is empty or already ends in one.
    void EndLine();
    const std::string& Text() const { return mText; }

private:
    size_t mCap;
    std::string mText;
    uint16_t mHighSurrogate = 0;
    bool mFull = false;
};

// Encodes one code point as UTF-8 (U+FFFD for an invalid one).
std::string Utf8(uint32_t codePoint);
// The character of a Windows Western code page byte.
uint32_t Cp1252(uint8_t byte);

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether count bytes start at offset within size, without overflow.
inline bool Fits(uint64_t offset, uint64_t count, uint64_t size) {
    return offset <= size && count <= size - offset;
}

}  // namespace kroffice
