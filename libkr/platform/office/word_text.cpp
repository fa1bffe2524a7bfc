// Text of Word 97-2003 documents: the piece table (CLX) of the table stream
// says where each run of characters lies in the WordDocument stream, 8-bit
// (Windows Western) or UTF-16. Field codes are dropped, their results kept.
#include <string>

#include "platform/office/ole_file.h"
#include "platform/office/office_readers.h"

namespace kroffice {

namespace {

// FIB offsets of the WordDocument stream.
const size_t kFibIdent = 0x00;        // u16 0xA5EC
const size_t kFibFlags = 0x0A;        // u16
const size_t kFibFcMin = 0x18;        // u32: text start of files without a piece table
const size_t kFibFcMac = 0x1C;        // u32
const size_t kFibCcpText = 0x4C;      // u32: characters of the main text
const size_t kFibFcClx = 0x1A2;       // u32: piece table in the table stream
const size_t kFibLcbClx = 0x1A6;      // u32
const size_t kFibMinSize = 0x1AA;
const uint16_t kWordIdent = 0xA5EC;
const uint16_t kFlagEncrypted = 0x0100;
const uint16_t kFlagTable1 = 0x0200;
// Streams read whole: larger ones are cut here.
const size_t kMaxStream = 64u << 20;

// Turns Word's control characters into text: paragraph and cell marks into
// line breaks, and hides field instructions (between 0x13 and 0x14).
class WordChars {
public:
    explicit WordChars(TextOut& out) : mOut(out) {}
    void Put(uint32_t c) {
        if (c == 0x13) {
            ++mFieldDepth;
            mInCode = true;
            return;
        }
        if (c == 0x14) {
            mInCode = false;
            return;
        }
        if (c == 0x15) {
            if (mFieldDepth > 0)
                --mFieldDepth;
            mInCode = false;
            return;
        }
        if (mInCode)
            return;
        if (c == 0x0D || c == 0x0B || c == 0x0C)
            mOut.Append("\n");
        else if (c == 0x07 || c == 0x09)
            mOut.Append("\t");
        else if (c >= 0x20)
            mOut.AppendChar(c);
    }

private:
    TextOut& mOut;
    unsigned mFieldDepth = 0;
    bool mInCode = false;
};

}  // namespace

bool WordText(const OleFile& ole, TextOut& out) {
    std::string doc;
    if (!ole.ReadStream("WordDocument", kMaxStream, doc) || doc.size() < kFibMinSize)
        return false;
    const uint8_t* fib = reinterpret_cast<const uint8_t*>(doc.data());
    if (U16(fib + kFibIdent) != kWordIdent)
        return false;
    const uint16_t flags = U16(fib + kFibFlags);
    if (flags & kFlagEncrypted)
        return false;
    const uint32_t ccpText = U32(fib + kFibCcpText);
    WordChars chars(out);

    std::string table;
    const uint32_t fcClx = U32(fib + kFibFcClx), lcbClx = U32(fib + kFibLcbClx);
    if (lcbClx == 0 || !ole.ReadStream((flags & kFlagTable1) ? "1Table" : "0Table", kMaxStream, table) ||
        !Fits(fcClx, lcbClx, table.size())) {
        // No piece table: the text is 8-bit between fcMin and fcMac.
        const uint32_t fcMin = U32(fib + kFibFcMin), fcMac = U32(fib + kFibFcMac);
        if (fcMac <= fcMin || !Fits(fcMin, fcMac - fcMin, doc.size()))
            return false;
        for (uint32_t i = fcMin; i < fcMac && !out.Full(); ++i)
            chars.Put(Cp1252(fib[i]));
        return true;
    }
    const uint8_t* clx = reinterpret_cast<const uint8_t*>(table.data()) + fcClx;
    size_t at = 0;
    // Formatting blocks (Prc) come first.
    while (at < lcbClx && clx[at] == 0x01) {
        if (!Fits(at + 1, 2, lcbClx))
            return false;
        at += 3 + U16(clx + at + 1);
    }
    if (!Fits(at, 5, lcbClx) || clx[at] != 0x02)
        return false;
    const uint32_t lcb = U32(clx + at + 1);
    at += 5;
    if (lcb < 4 || !Fits(at, lcb, lcbClx))
        return false;
    const uint8_t* plc = clx + at;
    const uint32_t pieces = (lcb - 4) / 12;
    // Each character of the text lies once in the stream: pieces that go over
    // it again (overlapping, or out of order) end the walk once that many have
    // been visited, since characters that give no text never fill the output.
    uint64_t visited = 0;
    for (uint32_t i = 0; i < pieces && !out.Full() && visited < doc.size(); ++i) {
        uint32_t cpStart = U32(plc + 4 * i), cpEnd = U32(plc + 4 * (i + 1));
        if (cpStart >= ccpText)
            break;
        if (cpEnd > ccpText)
            cpEnd = ccpText;
        if (cpEnd <= cpStart)
            continue;
        const uint8_t* pcd = plc + 4 * (pieces + 1) + 8 * i;
        const uint32_t fc = U32(pcd + 2);
        const uint64_t count = cpEnd - cpStart;
        visited += count;
        if (fc & 0x40000000u) {
            const uint64_t offset = (fc & 0x3FFFFFFFu) / 2;
            if (!Fits(offset, count, doc.size()))
                return false;
            for (uint64_t k = 0; k < count && !out.Full(); ++k)
                chars.Put(Cp1252(fib[offset + k]));
        } else {
            if (!Fits(fc, count * 2, doc.size()))
                return false;
            for (uint64_t k = 0; k < count && !out.Full(); ++k) {
                const uint16_t unit = U16(fib + fc + 2 * k);
                // Surrogate pairs of the text are rare; a lone half becomes U+FFFD.
                if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < count) {
                    const uint16_t low = U16(fib + fc + 2 * (k + 1));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        chars.Put(0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u));
                        ++k;
                        continue;
                    }
                }
                chars.Put(unit);
            }
        }
    }
    return true;
}

}  // namespace kroffice
