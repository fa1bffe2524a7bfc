// The document-to-text converter over untrusted document bytes: the ZIP
// reader and XML text of the OOXML forms, the compound-file reader and the
// Word, Excel and PowerPoint readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/office/office_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    kroffice::ConvertDocument(data, size, text);
    if (text.size() > kroffice::kOfficeMaxText)
        __builtin_trap();
    return 0;
}
