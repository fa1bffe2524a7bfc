// Text of PowerPoint 97-2003 documents: the text atoms (UTF-16 and 8-bit)
// found anywhere in the record tree of the PowerPoint Document stream.
#include <string>

#include "platform/office/ole_file.h"
#include "platform/office/office_readers.h"

namespace kroffice {

namespace {

const uint16_t kTextCharsAtom = 0x0FA0;
const uint16_t kTextBytesAtom = 0x0FA8;
// Masters, notes pages and the handout hold placeholder texts, not the
// document's.
const uint16_t kMainMaster = 0x03F8;
const uint16_t kNotes = 0x03F0;
const uint16_t kHandout = 0x0FC9;
const size_t kRecordHeader = 8;   // u16 version/instance, u16 type, u32 length
const int kMaxDepth = 16;         // containers nest a few levels deep
const size_t kMaxStream = 64u << 20;

// Paragraph ends of text atoms are CR.
void TextAtom(const uint8_t* data, size_t size, bool wide, TextOut& out) {
    const size_t count = wide ? size / 2 : size;
    for (size_t i = 0; i < count && !out.Full(); ++i) {
        const uint32_t c = wide ? U16(data + 2 * i) : Cp1252(data[i]);
        if (c == 0x0D || c == 0x0B)
            out.Append("\n");
        else if (c == 0x09 || c >= 0x20)
            out.AppendChar(c);
    }
    out.EndLine();
}

// Each record's length is bounded by its parent's, so the walk stays inside
// the stream and every level makes progress.
void Records(const uint8_t* data, size_t size, int depth, TextOut& out) {
    size_t at = 0;
    while (Fits(at, kRecordHeader, size) && !out.Full()) {
        const uint16_t version = U16(data + at) & 0x0F;
        const uint16_t type = U16(data + at + 2);
        const uint32_t length = U32(data + at + 4);
        const size_t body = at + kRecordHeader;
        const size_t inside = length <= size - body ? length : size - body;
        if (type == kMainMaster || type == kNotes || type == kHandout)
            ;
        else if (version == 0x0F && depth < kMaxDepth)
            Records(data + body, inside, depth + 1, out);
        else if (type == kTextCharsAtom)
            TextAtom(data + body, inside, true, out);
        else if (type == kTextBytesAtom)
            TextAtom(data + body, inside, false, out);
        at = body + inside;
    }
}

}  // namespace

bool PowerPointText(const OleFile& ole, TextOut& out) {
    std::string stream;
    if (!ole.ReadStream("PowerPoint Document", kMaxStream, stream))
        return false;
    Records(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), 0, out);
    return true;
}

}  // namespace kroffice
