// The readers of the converter, one per document family; each appends the
// document's text and returns false for a document it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/office/office_text.h"

namespace kroffice {

class OleFile;

// .docx, .xlsx, .pptx: a ZIP of XML parts.
bool OoxmlText(const uint8_t* data, size_t size, TextOut& out);
// .doc: the WordDocument stream's pieces.
bool WordText(const OleFile& ole, TextOut& out);
// .xls: the BIFF8 records of the Workbook stream.
bool ExcelText(const OleFile& ole, TextOut& out);
// .ppt: the text atoms of the PowerPoint Document stream.
bool PowerPointText(const OleFile& ole, TextOut& out);

}  // namespace kroffice
