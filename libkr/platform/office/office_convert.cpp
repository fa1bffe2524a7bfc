/*
 * Turns a document file into capped UTF-8 text. The C entry point reads the whole file into
 * memory, and ConvertDocument picks a reader by the leading bytes: a ZIP local header or the OLE
 * signature. For an OLE file it picks by which main stream the directory holds. The callback
 * receives text only when a reader succeeds.
 */
#include "platform/office/office_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/office/office_readers.h"
#include "platform/office/ole_file.h"
#include "platform/office/zip_archive.h"
#include "platform/posix_io.h"

namespace kroffice {

namespace {

// Reads a regular file of at most kOfficeMaxFile bytes.
bool ReadDocument(const char* path, std::vector<uint8_t>& data) {
    // O_NOFOLLOW makes the open fail on a final symbolic link, and O_NONBLOCK keeps it from
    // waiting on a FIFO. The fstat check then rejects anything that is not a non-empty regular
    // file within the size limit.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= kOfficeMaxFile;
    if (ok) {
        data.resize(static_cast<size_t>(st.st_size));
        const int64_t done = krplat::detail::read_fully_at(fd, data.data(), data.size(), 0);
        // A short read keeps only the bytes actually read; zero bytes or an error empties data and
        // fails.
        ok = done > 0;
        data.resize(ok ? static_cast<size_t>(done) : 0);
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool ConvertDocument(const uint8_t* data, size_t size, std::string& text) {
    TextOut out(kOfficeMaxText);
    bool ok = false;
    // The bytes P K 3 4 are the ZIP local file header that a ZIP/XML document starts with.
    if (size >= 4 && data[0] == 'P' && data[1] == 'K' && data[2] == 3 && data[3] == 4) {
        ok = OoxmlText(data, size, out);
    } else if (OleFile::HasSignature(data, size)) {
        OleFile ole;
        if (!ole.Open(data, size))
            return false;
        // The main stream tells the kind; the extension is not trusted.
        if (ole.HasStream("WordDocument"))
            ok = WordText(ole, out);
        else if (ole.HasStream("Workbook") || ole.HasStream("Book"))
            ok = ExcelText(ole, out);
        else if (ole.HasStream("PowerPoint Document"))
            ok = PowerPointText(ole, out);
    }
    // On failure, text is left as the caller passed it, even if a reader had already appended some
    // text to out.
    if (ok)
        text = out.Text();
    return ok;
}

}  // namespace kroffice

extern "C" int All2TxtBufCvt(char* path, void (*callback)(const void* text, int length), int, int) {
    if (path == nullptr || callback == nullptr)
        return -1;
    std::vector<uint8_t> data;
    if (!kroffice::ReadDocument(path, data))
        return -1;
    std::string text;
    if (!kroffice::ConvertDocument(data.data(), data.size(), text))
        return -1;
    if (!text.empty())
        callback(text.data(), static_cast<int>(text.size()));
    return 0;
}
