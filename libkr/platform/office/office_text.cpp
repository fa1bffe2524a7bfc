/*
 * Provides UTF-8 encoding and the TextOut accumulator. Each Append helper decodes its source units
 * into code points, encodes them with Utf8 and passes the bytes through Append, which alone
 * enforces the byte cap and marks the output full. Once full, every append is a no-op, so readers
 * can stop early by checking Full.
 */
#include "platform/office/office_text.h"

namespace kroffice {

namespace {

// 0x80..0x9F of the Windows Western code page; 0 where it has no character.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

// Surrogates and values past U+10FFFF become U+FFFD first, so the branches below only see
// encodable values; for example, U+20AC gives E2 82 AC.
std::string Utf8(uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Only 0x80..0x9F differ from Latin-1. The five bytes there with no character give U+FFFD, and
// every other byte is its own code point.
uint32_t Cp1252(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return kCp1252High[byte - 0x80] ? kCp1252High[byte - 0x80] : 0xFFFD;
    return byte;
}

void TextOut::Append(const std::string& utf8) {
    if (Full())
        return;
    if (mText.size() + utf8.size() <= mCap) {
        mText += utf8;
        return;
    }
    // Here utf8 does not fit, so n is the room left and is smaller than utf8.size(). A
    // continuation byte at utf8[n] means the cut would split a character, so n moves back to that
    // character's lead byte. Example: cap 10, 9 bytes held, appending C3 A9 gives n=1, which backs
    // up to n=0.
    size_t n = mCap - mText.size();
    // Back up to the start of a character.
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80)
        --n;
    mText.append(utf8, 0, n);
    // The flag is set even when nothing fit, so a later, shorter string cannot slip in after a
    // dropped character.
    mFull = true;
}

void TextOut::AppendChar(uint32_t codePoint) { Append(Utf8(codePoint)); }

void TextOut::AppendUtf16(const uint8_t* data, size_t units) {
    for (size_t i = 0; i < units && !Full(); ++i) {
        const uint16_t u = U16(data + 2 * i);
        // A high half waits in mHighSurrogate across units and across calls. A second high half
        // replaces it, and a non-surrogate clears it, dropping the unmatched half.
        if (u >= 0xD800 && u <= 0xDBFF) {
            mHighSurrogate = u;
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) {
            if (mHighSurrogate)
                AppendChar(0x10000 + ((mHighSurrogate - 0xD800) << 10) + (u - 0xDC00));
            mHighSurrogate = 0;
            continue;
        }
        mHighSurrogate = 0;
        AppendChar(u);
    }
}

void TextOut::AppendCp1252(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count && !Full(); ++i)
        AppendChar(Cp1252(data[i]));
}

void TextOut::EndLine() {
    if (!mText.empty() && mText.back() != '\n')
        Append("\n");
}

}  // namespace kroffice
