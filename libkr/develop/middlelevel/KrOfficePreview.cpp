// Office preview: the document is copied to "temp.<extension>" in the
// program's private scratch folder (never the working directory, which is often
// the user's home), handed to the converter under the fault guard, and the copy
// is removed again on every path. One conversion runs at a time.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "libkrcore/common/KrPathOps.h"
#include "libkrcore/common/logger.h"
#include "platform/office/office_convert.h"
#include "platform/scratch_dir.h"
#include "platform/seh_guard.h"
#include "platform/thread_id.h"

namespace {

const char* const kOfficeExtensions[] = {"DOC", "DOCX", "PPT", "PPTX", "XLS", "XLSX"};

// Serialises whole conversions: one temporary name, one converter.
boost::mutex& ConversionLock() {
    static boost::mutex lock;
    return lock;
}

// The text the converter handed over, per thread. Its own small lock, since
// the callback is callable from anywhere.
struct TextStore {
    boost::mutex lock;
    std::map<uint32_t, std::string> texts;
};

TextStore& Store() {
    static TextStore store;
    return store;
}

// Takes (and removes) the calling thread's text; false when there is none.
bool TakeText(std::string& text) {
    TextStore& store = Store();
    boost::lock_guard<boost::mutex> guard(store.lock);
    std::map<uint32_t, std::string>::iterator it = store.texts.find(KrThreadId());
    if (it == store.texts.end())
        return false;
    text.swap(it->second);
    store.texts.erase(it);
    return true;
}

// Writes the document to a new file at path (in the scratch folder), readable
// by the owner alone. An entry already there (a copy a crash left) is removed
// first, and nothing there is followed: the file is created exclusively.
bool WriteTemporary(const std::string& name, const std::vector<char>& data) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        const int error = errno;  // for the caller's log line
        RemovePath(name);
        errno = error;
    }
    return ok;
}

}  // namespace

void OfficeTextCallback(const void* text, int length) {
    std::string copy;
    if (text != nullptr && length > 0)
        copy.assign(static_cast<const char*>(text), static_cast<size_t>(length));
    TextStore& store = Store();
    boost::lock_guard<boost::mutex> guard(store.lock);
    store.texts[KrThreadId()].swap(copy);
}

MSOfficeFilePreview::MSOfficeFilePreview(KrOfficeConverter converter)
    : mConverter(converter != nullptr ? converter : &All2TxtBufCvt) {}

bool MSOfficeFilePreview::CanPreview(const std::string& extension) {
    for (const char* known : kOfficeExtensions)
        if (extension == known)
            return true;
    return false;
}

int MSOfficeFilePreview::GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) {
    (void)maxLength;  // the converter's text is appended whole
    // The whole 64-bit size is compared: a 4 GiB + 10 byte file is not a
    // 10-byte one.
    const uint64_t size = file->GetDataSize();
    if (size == 0)
        return -1;
    if (size > static_cast<uint64_t>(kMaxFileSize))
        return -2;
    std::vector<char> data(static_cast<size_t>(size));
    if (file->ReadData(data.data(), 0, size) != static_cast<int>(size)) {
        log_error(">>> PDFPreview: read data error!");
        return -1;
    }

    boost::lock_guard<boost::mutex> conversion(ConversionLock());
    const std::string folder = krplat::scratch_dir();
    if (folder.empty()) {
        log_error(std::string(">>> MSOfficePreview: no scratch folder: ") + std::strerror(errno));
        return -1;
    }
    const std::string name = folder + "/temp." + file->GetExtension();
    std::string stale;
    TakeText(stale);  // only this conversion's text counts
    if (!WriteTemporary(name, data)) {
        log_error(">>> MSOfficePreview: cannot write the temporary file " + name + ": " + std::strerror(errno));
        return -1;
    }
    std::vector<char> nameCopy(name.begin(), name.end());
    nameCopy.push_back('\0');

    volatile int result = -1;
    const KrOfficeConverter converter = mConverter;
    char* const path = nameCopy.data();
    const bool finished = KrGuarded([&] { result = converter(path, &OfficeTextCallback, 0, 0); },
                                    [](uint32_t, uint32_t) { log_debug("生成office预览失败！"); });
    RemovePath(name);
    std::string text;
    const bool haveText = TakeText(text);
    if (!finished || result < 0 || !haveText)
        return -1;
    const std::string::size_type zero = text.find('\0');
    out.append(text, 0, zero == std::string::npos ? text.size() : zero);
    return 0;
}
