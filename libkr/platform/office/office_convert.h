// The document-to-text converter: the text of Word, Excel and PowerPoint
// documents, both the OLE compound-file forms (.doc, .xls, .ppt) and the
// ZIP/XML forms (.docx, .xlsx, .pptx). Our own parsing over zlib; it runs no
// other program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
// Converts the file at path (zero-terminated; not changed) and hands the text,
// UTF-8 and at most kOfficeMaxText bytes, to callback once, on the calling
// thread, before it returns; a document without text gives no call. The two
// last arguments are unused. 0 on success; -1 for a file that cannot be read,
// is too large, encrypted, damaged or of no known form.
int All2TxtBufCvt(char* path, void (*callback)(const void* text, int length), int, int);
}

namespace kroffice {

// Most text handed over: a preview shows a few lines of it.
const size_t kOfficeMaxText = 65536;
// Most XML inflated from one ZIP/XML document, all its parts together. A
// preview shows about a thousand characters, which real documents give within
// their first parts; this is two parts at the per-part cap, a fraction of a
// second of work, so a document of repeated or empty parts ends soon.
const uint64_t kOfficeMaxXml = 32u << 20;
// Largest document read.
const uint64_t kOfficeMaxFile = 209715200;

// The converter over a document held in memory: true with the text, false
// for a document of no known form or one that is encrypted or damaged.
bool ConvertDocument(const uint8_t* data, size_t size, std::string& text);

}  // namespace kroffice
