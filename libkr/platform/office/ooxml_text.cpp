// Text of the ZIP/XML documents: the runs of word/document.xml, the cells of
// the worksheets (shared strings looked up), and the runs of the slides in
// slide order. A small tag scanner: no DTDs, no entities beyond the five
// predefined ones and character references.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/office/office_convert.h"
#include "platform/office/office_text.h"
#include "platform/office/office_readers.h"
#include "platform/office/zip_archive.h"

namespace kroffice {

namespace {

// Most bytes inflated from one XML member.
const size_t kMaxMemberBytes = 16u << 20;
// Longest entity reference looked for, "&" and ";" included.
const size_t kMaxEntity = 11;
// Shared strings kept for cell look-ups.
const size_t kMaxSharedStrings = 65536;
// Worksheets or slides read.
const size_t kMaxParts = 256;

// One tag of the XML text.
struct Tag {
    std::string name;    // without the namespace prefix
    bool closing = false;
    bool empty = false;  // <x/>
    std::string attributes;
};

// Decodes the predefined entities and character references of XML text.
void AppendXmlText(const std::string& xml, size_t begin, size_t end, std::string& out) {
    for (size_t i = begin; i < end; ++i) {
        if (xml[i] != '&') {
            out += xml[i];
            continue;
        }
        // An entity is short: looking further for its ";" would make a text
        // of many "&" quadratic.
        const size_t window = end - i < kMaxEntity ? end - i : kMaxEntity;
        const void* found = std::memchr(xml.data() + i, ';', window);
        const size_t semi = found ? static_cast<const char*>(found) - xml.data() : std::string::npos;
        if (semi == std::string::npos) {
            out += '&';
            continue;
        }
        const std::string entity = xml.substr(i + 1, semi - i - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const unsigned long cp = std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            out += Utf8(static_cast<uint32_t>(cp > 0x10FFFF ? 0xFFFD : cp));
        } else {
            out += '&';
            continue;
        }
        i = semi;
    }
}

// Walks the tags of xml; for each, onTag(tag, textAfterTag) where the text is
// the decoded character data up to the next tag.
template <class OnTag>
void ScanXml(const std::string& xml, OnTag onTag) {
    size_t at = xml.find('<');
    std::string text;
    while (at != std::string::npos) {
        size_t close = xml.find('>', at);
        if (close == std::string::npos)
            return;
        Tag tag;
        size_t p = at + 1;
        if (p < close && (xml[p] == '?' || xml[p] == '!')) {
            // Declarations and comments carry no text (a comment holding ">"
            // is read on to its "-->").
            if (xml.compare(p, 3, "!--") == 0) {
                close = xml.find("-->", p);
                if (close == std::string::npos)
                    return;
                close += 2;
            }
            at = xml.find('<', close);
            continue;
        }
        if (p < close && xml[p] == '/') {
            tag.closing = true;
            ++p;
        }
        size_t nameEnd = p;
        while (nameEnd < close && xml[nameEnd] != ' ' && xml[nameEnd] != '/' && xml[nameEnd] != '\t' &&
               xml[nameEnd] != '\r' && xml[nameEnd] != '\n')
            ++nameEnd;
        std::string name = xml.substr(p, nameEnd - p);
        const size_t colon = name.find(':');
        tag.name = colon == std::string::npos ? name : name.substr(colon + 1);
        tag.empty = close > at && xml[close - 1] == '/';
        tag.attributes = xml.substr(nameEnd, close - nameEnd);
        const size_t next = xml.find('<', close);
        text.clear();
        AppendXmlText(xml, close + 1, next == std::string::npos ? xml.size() : next, text);
        if (!onTag(tag, text))
            return;
        at = next;
    }
}

// The value of attribute name="..." in a tag's attribute text.
std::string Attribute(const std::string& attributes, const std::string& name) {
    size_t at = 0;
    while ((at = attributes.find(name + "=", at)) != std::string::npos) {
        if (at == 0 || attributes[at - 1] == ' ' || attributes[at - 1] == '\t' || attributes[at - 1] == '\n') {
            const size_t open = at + name.size() + 1;
            if (open >= attributes.size())
                return std::string();
            const char quote = attributes[open];
            const size_t end = attributes.find(quote, open + 1);
            if (end == std::string::npos)
                return std::string();
            return attributes.substr(open + 1, end - open - 1);
        }
        at += name.size();
    }
    return std::string();
}

// Paragraph text of Word and PowerPoint XML: runs "t", breaks, tabs,
// paragraph ends.
void RunText(const std::string& xml, TextOut& out) {
    bool inRun = false;
    ScanXml(xml, [&](const Tag& tag, const std::string& text) {
        if (tag.name == "t") {
            inRun = !tag.closing && !tag.empty;
            if (inRun)
                out.Append(text);
        } else if (tag.name == "tab" && !tag.closing && tag.attributes.find("w:pos") == std::string::npos) {
            out.Append("\t");
        } else if ((tag.name == "br" || tag.name == "cr") && !tag.closing) {
            out.Append("\n");
        } else if (tag.name == "p" && tag.closing) {
            out.EndLine();
        }
        return !out.Full();
    });
}

// Members named prefix + number + ".xml", in number order.
std::vector<const ZipMember*> NumberedParts(const ZipArchive& zip, const std::string& prefix) {
    std::vector<std::pair<unsigned long, const ZipMember*> > found;
    for (const ZipMember& member : zip.Members()) {
        const std::string& n = member.name;
        if (n.size() <= prefix.size() + 4 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".xml") != 0)
            continue;
        const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        found.push_back(std::make_pair(std::strtoul(digits.c_str(), nullptr, 10), &member));
    }
    std::sort(found.begin(), found.end(),
              [](const std::pair<unsigned long, const ZipMember*>& a,
                 const std::pair<unsigned long, const ZipMember*>& b) { return a.first < b.first; });
    std::vector<const ZipMember*> parts;
    for (size_t i = 0; i < found.size() && i < kMaxParts; ++i)
        parts.push_back(found[i].second);
    return parts;
}

// The XML members of one document, each read at most once and all of them
// together no more than kOfficeMaxXml bytes.
class XmlReader {
public:
    explicit XmlReader(const ZipArchive& zip) : mZip(zip) {}
    // False for a damaged member, or one read already (several names may
    // point at the same bytes), or when the budget is spent.
    bool Read(const ZipMember& member, std::string& xml) {
        if (mLeft == 0 || !mRead.insert(member.localOffset).second)
            return false;
        if (!mZip.Extract(member, mLeft < kMaxMemberBytes ? static_cast<size_t>(mLeft) : kMaxMemberBytes, xml))
            return false;
        mLeft -= xml.size();
        return true;
    }

private:
    const ZipArchive& mZip;
    uint64_t mLeft = kOfficeMaxXml;
    std::set<uint64_t> mRead;
};

std::vector<std::string> SharedStrings(const ZipArchive& zip, XmlReader& reader) {
    std::vector<std::string> strings;
    const ZipMember* member = zip.Find("xl/sharedStrings.xml");
    std::string xml;
    if (member == nullptr || !reader.Read(*member, xml))
        return strings;
    std::string current;
    bool inText = false, inPhonetic = false;
    ScanXml(xml, [&](const Tag& tag, const std::string& text) {
        if (tag.name == "si") {
            if (tag.closing || tag.empty)
                strings.push_back(current);
            current.clear();
        } else if (tag.name == "rPh") {
            inPhonetic = !tag.closing && !tag.empty;  // reading aids, not cell text
        } else if (tag.name == "t") {
            inText = !tag.closing && !tag.empty;
            if (inText && !inPhonetic)
                current += text;
        }
        return strings.size() < kMaxSharedStrings;
    });
    return strings;
}

void SheetText(const std::string& xml, const std::vector<std::string>& shared, TextOut& out) {
    std::string type;
    bool inInline = false, cellHasText = false;
    ScanXml(xml, [&](const Tag& tag, const std::string& text) {
        if (tag.name == "c") {
            if (!tag.closing) {
                type = Attribute(tag.attributes, "t");
                cellHasText = false;
            }
            if ((tag.closing || tag.empty) && cellHasText)
                out.Append("\t");
        } else if (tag.name == "v" && !tag.closing && !tag.empty) {
            if (type == "s") {
                const unsigned long index = std::strtoul(text.c_str(), nullptr, 10);
                if (index < shared.size()) {
                    out.Append(shared[index]);
                    cellHasText = true;
                }
            } else if (!text.empty()) {
                out.Append(text);
                cellHasText = true;
            }
        } else if (tag.name == "is") {
            inInline = !tag.closing && !tag.empty;
        } else if (tag.name == "t" && inInline && !tag.closing && !tag.empty) {
            out.Append(text);
            cellHasText = true;
        } else if (tag.name == "row" && (tag.closing || tag.empty)) {
            out.EndLine();
        }
        return !out.Full();
    });
}


}  // namespace

bool OoxmlText(const uint8_t* data, size_t size, TextOut& out) {
    ZipArchive zip;
    if (!zip.Open(data, size))
        return false;
    XmlReader reader(zip);
    std::string xml;
    if (const ZipMember* document = zip.Find("word/document.xml")) {
        if (!reader.Read(*document, xml))
            return false;
        RunText(xml, out);
        return true;
    }
    std::vector<const ZipMember*> sheets = NumberedParts(zip, "xl/worksheets/sheet");
    if (!sheets.empty()) {
        const std::vector<std::string> shared = SharedStrings(zip, reader);
        for (const ZipMember* sheet : sheets) {
            if (out.Full() || !reader.Read(*sheet, xml))
                continue;
            SheetText(xml, shared, out);
        }
        return true;
    }
    std::vector<const ZipMember*> slides = NumberedParts(zip, "ppt/slides/slide");
    if (!slides.empty()) {
        for (const ZipMember* slide : slides) {
            if (out.Full() || !reader.Read(*slide, xml))
                continue;
            RunText(xml, out);
        }
        return true;
    }
    return false;
}

}  // namespace kroffice
