// The PDF preview over untrusted file bytes: the stream search, the inflate
// of each stream and the text-object reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_preview_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    FuzzPreview<PDFFilePreview>("fuzz.pdf", data, size, 1 + (size % 1024), out);
    // The text reader alone, on the raw bytes as one decompressed stream.
    PDFFilePreview pdf;
    std::string text;
    pdf.ExtractText(text, reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
    return 0;
}
