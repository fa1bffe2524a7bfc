// Text of Excel 97-2003 workbooks: the BIFF8 records of the Workbook stream.
// Cells come out in record order (a tab after each, a line per row); the
// shared-string table is read across its CONTINUE records, where every
// continued piece of characters starts with its own flags byte.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "platform/office/ole_file.h"
#include "platform/office/office_readers.h"

namespace kroffice {

namespace {

// Record types as they appear in the 2-byte type field that opens each BIFF8 record.
const uint16_t kFilePass = 0x002F;
const uint16_t kSst = 0x00FC;
const uint16_t kContinue = 0x003C;
const uint16_t kLabelSst = 0x00FD;
const uint16_t kLabel = 0x0204;
const uint16_t kNumber = 0x0203;
const uint16_t kRk = 0x027E;
const uint16_t kMulRk = 0x00BD;
const uint16_t kEof = 0x000A;
// The stream is read up to 64 MiB, and the shared-string table keeps at most 65536 strings.
const size_t kMaxStream = 64u << 20;
const size_t kMaxStrings = 65536;

// The bytes of one record and its CONTINUE records, piece by piece.
class Pieces {
public:
    // Stores pointers into the caller's buffer, so that buffer must outlive the Pieces.
    void Add(const uint8_t* data, size_t size) { mPieces.push_back(std::make_pair(data, size)); }
    bool AtEnd() const { return mIndex >= mPieces.size(); }
    // The next byte; false at the end.
    bool Byte(uint8_t& b) {
        if (!Normalise())
            return false;
        // Normalise has already moved past exhausted and empty pieces, so mAt lies inside the
        // current piece.
        b = mPieces[mIndex].first[mAt++];
        return true;
    }
    bool Bytes(size_t n, uint8_t* out) {
        for (size_t i = 0; i < n; ++i)
            if (!Byte(out[i]))
                return false;
        return true;
    }
    // Crosses piece boundaries; fails when fewer than n bytes remain.
    bool Skip(uint64_t n) {
        while (n > 0) {
            if (!Normalise())
                return false;
            const size_t left = mPieces[mIndex].second - mAt;
            const size_t step = n < left ? static_cast<size_t>(n) : left;
            mAt += step;
            n -= step;
        }
        return true;
    }
    // Whether the next byte starts a new piece (its characters then begin
    // with a fresh flags byte).
    bool AtPieceStart() {
        Normalise();
        // The first piece is excluded because the string header's flags already cover its
        // characters; only a CONTINUE piece opens with a new flags byte.
        return mAt == 0 && mIndex > 0 && !AtEnd();
    }

private:
    bool Normalise() {
        while (mIndex < mPieces.size() && mAt >= mPieces[mIndex].second) {
            ++mIndex;
            mAt = 0;
        }
        return mIndex < mPieces.size();
    }
    std::vector<std::pair<const uint8_t*, size_t> > mPieces;
    size_t mIndex = 0;
    size_t mAt = 0;
};

// One XLUnicodeRichExtendedString of the shared-string table.
bool SstString(Pieces& in, std::string& text) {
    uint8_t head[3];
    if (!in.Bytes(3, head))
        return false;
    // The header holds a 2-byte character count and a flags byte: 0x08 adds a 2-byte rich-run
    // count, 0x04 adds a 4-byte extension size, and 0x01 marks two-byte characters.
    const uint16_t cch = U16(head);
    uint8_t flags = head[2];
    uint16_t runs = 0;
    uint32_t ext = 0;
    uint8_t b[4];
    if (flags & 0x08) {
        if (!in.Bytes(2, b))
            return false;
        runs = U16(b);
    }
    if (flags & 0x04) {
        if (!in.Bytes(4, b))
            return false;
        ext = U32(b);
    }
    TextOut out(static_cast<size_t>(cch) * 4 + 4);
    for (uint16_t i = 0; i < cch; ++i) {
        // The new flags byte replaces flags for the characters that remain; with cch 5 and three
        // one-byte characters left in the first piece, a CONTINUE starting with 0x01 makes the
        // last two characters two bytes each.
        if (in.AtPieceStart()) {
            if (!in.Byte(flags))
                return false;
        }
        if (flags & 0x01) {
            if (!in.Bytes(2, b))
                return false;
            out.AppendUtf16(b, 1);
        } else {
            if (!in.Byte(b[0]))
                return false;
            out.AppendChar(b[0]);  // the low bytes of UTF-16 units: Latin-1
        }
    }
    text = out.Text();
    // Rich runs, 4 bytes each, and then ext bytes follow the characters; with runs 2, 8 bytes are
    // skipped.
    return in.Skip(4ull * runs) && in.Skip(ext);
}

void AppendNumber(double value, TextOut& out) {
    char buffer[64];
    // Writes the shortest text that reads back as the same double; if that fails, nothing is
    // appended and the cell stays empty.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (r.ec == std::errc())
        out.Append(std::string(buffer, r.ptr));
}

double RkValue(uint32_t rk) {
    double value;
    if (rk & 0x02) {
        // With bit 0x02 set, the upper 30 bits form a signed integer: rk 0x0A gives 2, and 0x0B
        // (bit 0x01 also set) gives 0.02.
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // Otherwise the upper 30 bits become the high bits of an IEEE double whose low 32 bits are
        // zero.
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100.0 : value;
}

// Cells in record order: a tab after each cell, a line break when the row changes.
class Cells {
public:
    explicit Cells(TextOut& out) : mOut(out) {}
    void Start(uint16_t row) {
        // End adds a tab after every cell, so cells A and B in one row and C in the next come out
        // as "A\tB\t\nC\t".
        if (mAny && row != mRow)
            mOut.Append("\n");
        mRow = row;
        mAny = true;
    }
    void End() { mOut.Append("\t"); }
    bool Any() const { return mAny; }

private:
    TextOut& mOut;
    uint16_t mRow = 0;
    bool mAny = false;
};

}  // namespace

bool ExcelText(const OleFile& ole, TextOut& out) {
    std::string stream;
    // Tries the "Workbook" stream first, then "Book".
    if (!ole.ReadStream("Workbook", kMaxStream, stream) && !ole.ReadStream("Book", kMaxStream, stream))
        return false;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t size = stream.size();
    std::vector<std::string> strings;
    Cells cells(out);
    size_t at = 0;
    // Each record is a 2-byte type, a 2-byte length and its body; the loop stops at a truncated
    // record or once out is full.
    while (Fits(at, 4, size) && !out.Full()) {
        const uint16_t type = U16(data + at);
        const uint16_t length = U16(data + at + 2);
        const size_t body = at + 4;
        if (!Fits(body, length, size))
            break;
        const uint8_t* rec = data + body;
        size_t next = body + length;
        if (type == kFilePass)
            return false;  // encrypted
        // The first 8 bytes of the SST body are counts and are skipped. The CONTINUE records that
        // follow are gathered, and next moves past them so the main loop never handles them.
        if (type == kSst && length >= 8) {
            Pieces pieces;
            pieces.Add(rec + 8, length - 8);
            while (Fits(next, 4, size) && U16(data + next) == kContinue) {
                const uint16_t more = U16(data + next + 2);
                if (!Fits(next + 4, more, size))
                    break;
                pieces.Add(data + next + 4, more);
                next += 4 + more;
            }
            std::string text;
            // Stops at the first string that does not parse; strings stay in table order so that
            // LABELSST indexes match them.
            while (!pieces.AtEnd() && strings.size() < kMaxStrings && SstString(pieces, text))
                strings.push_back(text);
        } else if (type == kLabelSst && length >= 10) {
            // The body holds the row at 0, the column at 2, the format at 4 and the string index
            // at 6; an index beyond the table leaves the cell empty.
            const uint32_t index = U32(rec + 6);
            cells.Start(U16(rec));
            if (index < strings.size())
                out.Append(strings[index]);
            cells.End();
        } else if (type == kLabel && length >= 9) {
            const uint16_t cch = U16(rec + 6);
            const bool wide = rec[8] & 0x01;
            const size_t need = static_cast<size_t>(cch) * (wide ? 2 : 1);
            cells.Start(U16(rec));
            // The characters are written only when they fit inside the record; otherwise the cell
            // is empty.
            if (Fits(9, need, length)) {
                if (wide)
                    out.AppendUtf16(rec + 9, cch);
                else
                    for (uint16_t i = 0; i < cch; ++i) out.AppendChar(rec[9 + i]);
            }
            cells.End();
        } else if (type == kNumber && length >= 14) {
            double value;
            // The 8-byte double at offset 6 is copied out because it may not be aligned.
            std::memcpy(&value, rec + 6, sizeof value);
            cells.Start(U16(rec));
            AppendNumber(value, out);
            cells.End();
        } else if (type == kRk && length >= 10) {
            cells.Start(U16(rec));
            AppendNumber(RkValue(U32(rec + 6)), out);
            cells.End();
        } else if (type == kMulRk && length >= 6) {
            // row, first column, (xf, rk) pairs, last column
            const size_t pairs = (length - 6) / 6;
            // The body is 6 bytes plus 6 per pair, with each rk 2 bytes into its pair; a length of
            // 20 gives 2 pairs, with rks at offsets 6 and 12.
            for (size_t i = 0; i < pairs; ++i) {
                cells.Start(U16(rec));
                AppendNumber(RkValue(U32(rec + 4 + 6 * i + 2)), out);
                cells.End();
            }
        } else if (type == kEof && cells.Any()) {
            // BIFF8 ends each substream with EOF; a line break is added only once some cell has
            // been written.
            out.EndLine();
        }
        at = next;
    }
    // A workbook whose cells were not found still shows its strings.
    if (!cells.Any())
        for (const std::string& s : strings) {
            // Each string goes on its own line.
            out.Append(s);
            out.EndLine();
        }
    return true;
}

}  // namespace kroffice
