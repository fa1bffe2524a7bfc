/*
 * Builds a short preview text for a found file. KrPreview asks its previewers in registration
 * order, and each one decides from the upper-cased extension given by KrPreviewExtension whether
 * it takes the file. The first previewer that does not return -1 decides the result.
 * TEXTFilePreview copies the first bytes as they are. FindString is a byte search that every
 * previewer inherits, and AppendMemberList writes name lists with the shared line break.
 */
#include "develop/middlelevel/KrPreview.h"

#include <cstring>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/common/logger.h"

namespace {

// Upper case only, because lookups use KrPreviewExtension's result, and a match must be exact:
// "TXT" matches, but "TXT2" does not.
const char* const kTextExtensions[] = {
    "TXT", "HTML", "LOG", "RTF", "XML", "XHTML", "MBOX", "IMM", "PM",  "RAM", "REG",
    "SH",  "SLK",  "STP", "JAD", "URL", "ASP",   "BAT",  "C",   "JSP", "PERL", "PHP",
    "PY",  "EMLX", "H",   "CPP", "CXX", "HPP",   "CSV",  "HTM", "MHT",
};

}  // namespace

int KrFilePreviewBase::FindString(const char* buffer, const char* pattern, int bufferLength) {
    if (buffer == nullptr || pattern == nullptr || bufferLength <= 0)
        return -1;
    const size_t patternLength = std::strlen(pattern);
    const size_t length = static_cast<size_t>(bufferLength);
    if (patternLength == 0 || patternLength > length)
        return -1;
    // memchr on the first byte skips most positions at memory speed.
    const char* end = buffer + (length - patternLength) + 1;
    for (const char* at = buffer; at < end;) {
        at = static_cast<const char*>(std::memchr(at, pattern[0], static_cast<size_t>(end - at)));
        if (at == nullptr)
            return -1;
        if (std::memcmp(at, pattern, patternLength) == 0)
            return static_cast<int>(at - buffer);
        ++at;
    }
    return -1;
}

std::string KrPreviewExtension(const KrFileDescriptor* file) {
    // ASCII only: the extensions are compared with ASCII lists, and toupper
    // would depend on the locale.
    std::string upper = file->GetExtension();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool TEXTFilePreview::CanPreview(const std::string& extension) {
    for (const char* known : kTextExtensions)
        if (extension == known)
            return true;
    return false;
}

int TEXTFilePreview::GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) {
    uint64_t n = file->GetDataSize();
    // A negative maxLength means no cap; otherwise the smaller of the two is read, e.g. 5000 data
    // bytes with maxLength 1024 reads 1024.
    if (maxLength >= 0 && static_cast<uint64_t>(maxLength) < n)
        n = static_cast<uint64_t>(maxLength);
    std::string bytes(static_cast<size_t>(n), '\0');
    // A short read counts as a failure, so a buffer left partly zero-filled is never shown.
    if (file->ReadData(&bytes[0], 0, n) != static_cast<int>(n)) {
        log_error(">>> TXTPreview: read data error.");
        return -1;
    }
    out = bytes;
    return 0;
}

void AppendMemberList(const std::list<std::string>& names, int maxLength, std::string& out) {
    int64_t count = 0;
    for (const std::string& name : names) {
        out += name;
        out += KrFilePreviewBase::GetLineBreak();
        // Only name bytes count, not the line breaks, and the check comes after the append, so the
        // name that crosses maxLength is still kept whole.
        count += static_cast<int64_t>(name.size());
        if (count >= maxLength)
            break;
    }
}

KrPreview::KrPreview() {
    mPreviewers.push_back(boost::make_shared<PDFFilePreview>());
    mPreviewers.push_back(boost::make_shared<TEXTFilePreview>());
    mPreviewers.push_back(boost::make_shared<ZipFilePreview>());
    mPreviewers.push_back(boost::make_shared<RarFilePreview>());
    mPreviewers.push_back(boost::make_shared<MSOfficeFilePreview>());
}

int KrPreview::GeneratePreviewString(KrFileDescriptor* file, int maxLength, std::string& out) {
    if (file == nullptr || file->GetDataBlocks().empty()) {
        log_error(">>> KrPreview::GeneratePreviewString: empty datablock list for file.");
        return 2;
    }
    // Checked after the file, so a null or blockless file reports 2 even when maxLength is also
    // out of range.
    if (maxLength < 1 || maxLength > kMaxPreviewLength) {
        log_error(">>> KrPreview::GeneratePreviewString: invalid preview count.");
        log_error("Input: " + std::to_string(maxLength) + "Max: " + std::to_string(kMaxPreviewLength));
        return 1;
    }
    out.clear();
    const std::string extension = KrPreviewExtension(file);
    int result = 3;
    // Only -1 moves on to the next previewer; any other status ends the loop, with -2 mapped to 4
    // and everything else to 0.
    for (const boost::shared_ptr<KrFilePreviewBase>& previewer : mPreviewers) {
        if (!previewer->CanPreview(extension))
            continue;
        const int status = previewer->GeneratePreview(file, maxLength, out);
        if (status == -1) {
            result = 5;
            continue;
        }
        return status == -2 ? 4 : 0;
    }
    return result;
}
