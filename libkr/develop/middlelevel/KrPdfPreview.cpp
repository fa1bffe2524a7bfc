// PDF preview: every "stream ... endstream" pair is inflated (zlib header
// expected) and the literal strings inside its text objects (BT ... ET) are
// taken, with TD line moves and large text-array gaps turned into breaks,
// tabs and blanks.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "libkrcore/common/logger.h"

namespace {

const char kStream[] = "stream";

bool IsPdfSpace(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool IsNumberByte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Reads digits with at most one decimal point, as "%f" reads them, but
// without the process locale (another thread may switch LC_NUMERIC).
bool ParseDecimal(const char* text, size_t length, float* value) {
    double whole = 0.0, scale = 1.0;
    bool point = false, digits = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!IsNumberByte(c))
            break;
        if (c == '.') {
            if (point)
                break;
            point = true;
            continue;
        }
        digits = true;
        if (point) {
            scale /= 10.0;
            whole += (c - '0') * scale;
        } else {
            whole = whole * 10.0 + (c - '0');
        }
    }
    if (!digits)
        return false;
    *value = static_cast<float>(whole);
    return true;
}

// One stream's inflate state, ended on every path.
class Inflater {
public:
    Inflater() : mReady(false) { std::memset(&mStream, 0, sizeof mStream); }
    ~Inflater() {
        if (mReady)
            inflateEnd(&mStream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates input into output in one call; bytes produced, or -1 when zlib
    // refuses (not a zlib stream, damaged, or larger than the output).
    int64_t Run(const char* input, uint32_t inputSize, std::vector<char>& output) {
        if (inflateInit(&mStream) != Z_OK)
            return -1;
        mReady = true;
        mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
        mStream.avail_in = inputSize;
        mStream.next_out = reinterpret_cast<Bytef*>(output.data());
        mStream.avail_out = static_cast<uInt>(output.size());
        if (inflate(&mStream, Z_FINISH) < 0)
            return -1;
        return static_cast<int64_t>(output.size() - mStream.avail_out);
    }

private:
    z_stream mStream;
    bool mReady;
};

}  // namespace

bool PDFFilePreview::CanPreview(const std::string& extension) { return extension == "PDF"; }

bool PDFFilePreview::IsOperator(const char* twoLetters, const char* window) {
    return window[12] == twoLetters[0] && window[13] == twoLetters[1] && IsPdfSpace(window[11]) &&
           IsPdfSpace(window[14]);
}

float PDFFilePreview::ReadNumberBefore(const char* window, int position) {
    if (position <= 0 || position >= mWindowSize)
        return -1.0f;
    int i = position;
    while (i > 0 && window[i] == ' ')
        --i;
    while (i > 0 && IsNumberByte(window[i]))
        --i;
    float value = -1.0f;
    if (position - i <= 0 || !ParseDecimal(window + i + 1, static_cast<size_t>(position - i), &value))
        return -1.0f;
    return value;
}

void PDFFilePreview::ExtractText(std::string& out, const char* data, unsigned length) {
    char window[15];
    std::memset(window, ' ', sizeof window);
    bool inText = false, inString = false, escape = false;
    const std::string lineBreak = GetLineBreak();
    for (unsigned k = 0; k < length; ++k) {
        const char c = data[k];
        if (inText) {
            if (!inString && IsOperator("TD", window)) {
                const float v = ReadNumberBefore(window, 10);
                if (v > 1.0f)
                    out += lineBreak;
                else if (v < 1.0f)
                    out += '\t';
            }
            if (!inString && IsOperator("ET", window)) {
                inText = false;
                out += lineBreak;
            } else if (c == '(' && !inString && !escape) {
                inString = true;
                // Compared before any cut to an integer: up to 14 digits do
                // not fit an int. Cut toward zero, above 1000 is 1001 or more.
                const float m = ReadNumberBefore(window, 14);
                if (m >= 1001.0f)
                    out += '\t';
                else if (m >= 101.0f)
                    out += ' ';
            } else if (c == ')' && inString && !escape) {
                inString = false;
            } else if (inString) {
                if (c == '\\' && !escape) {
                    escape = true;
                } else {
                    escape = false;
                    const unsigned char u = static_cast<unsigned char>(c);
                    if (u >= 32 && u <= 126)
                        out += c;
                }
            }
        }
        std::memmove(window, window + 1, sizeof window - 1);
        window[sizeof window - 1] = c;
        if (!inText && IsOperator("BT", window))
            inText = true;
    }
}

int PDFFilePreview::GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) {
    // The whole 64-bit size is compared: a 4 GiB + 10 byte file is not a
    // 10-byte one.
    const uint64_t dataSize = file->GetDataSize();
    if (dataSize == 0)
        return -1;
    if (dataSize > static_cast<uint64_t>(kMaxFileSize))
        return -2;
    const int size = static_cast<int>(dataSize);
    std::vector<char> data(static_cast<size_t>(size));
    if (file->ReadData(data.data(), 0, dataSize) != size) {
        log_error(">>> PDFPreview: read data error!");
        return -1;
    }
    const char* cursor = data.data();
    int remaining = size;
    for (;;) {
        const int p = FindString(cursor, kStream, remaining);
        const int e = FindString(cursor, "endstream", remaining);
        if (e == 0)
            return -1;
        if (p <= 0)
            return 0;
        if (e == -1)
            return -1;
        if (e <= p)
            return 0;
        int start = p + 6;
        if (cursor[start] == '\r' && cursor[start + 1] == '\n')
            start += 2;
        else if (cursor[start] == '\n')
            start += 1;
        int end = e;
        if (cursor[end - 2] == '\r' && cursor[end - 1] == '\n')
            end -= 2;
        else if (cursor[end - 1] == '\n')
            end -= 1;
        // An end before the start is a damaged layout as well.
        const int64_t capacity = (static_cast<int64_t>(end) - start) * 10;
        if (capacity < 0 || capacity > kMaxStreamOutput)
            return -1;
        if (capacity > 0) {
            std::vector<char> inflated(static_cast<size_t>(capacity), '\0');
            Inflater inflater;
            const int64_t produced =
                inflater.Run(cursor + start, static_cast<uint32_t>(end - start + 1), inflated);
            if (produced > 0)
                ExtractText(out, inflated.data(), static_cast<unsigned>(produced));
        }
        cursor += end + 7;
        remaining -= end + 7;
        if (out.size() > static_cast<size_t>(maxLength)) {
            out.resize(static_cast<size_t>(maxLength));
            return 0;
        }
    }
}
