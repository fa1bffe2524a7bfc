// Content previews of found files: a short text (rich text, "<br>" as line
// break) that the GUI shows for a selected file. KrPreview picks previewers by
// the file's extension; each reads the file through its data blocks.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

class KrFileDescriptor;

class KrFilePreviewBase {
public:
    virtual ~KrFilePreviewBase() {}
    // Whether this previewer handles the extension (given in upper case).
    virtual bool CanPreview(const std::string& extension) = 0;
    // Appends the preview text to out: 0 on success, -1 on failure, -2 when
    // the file is too large for this previewer.
    virtual int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) = 0;
    // Offset of the first whole occurrence of pattern inside the first
    // bufferLength bytes of buffer, or -1.
    virtual int FindString(const char* buffer, const char* pattern, int bufferLength);

    static std::string GetLineBreak() { return "<br>"; }
};

// The first bytes of a text file, as they are.
class TEXTFilePreview : public KrFilePreviewBase {
public:
    bool CanPreview(const std::string& extension) override;
    int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) override;
};

// The literal strings of the text objects in a PDF's Flate-compressed streams.
class PDFFilePreview : public KrFilePreviewBase {
public:
    PDFFilePreview() : mWindowSize(15) {}
    bool CanPreview(const std::string& extension) override;
    int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) override;

    // Appends the text of one decompressed content stream.
    void ExtractText(std::string& out, const char* data, unsigned length);
    // The unsigned decimal number whose last byte is window[position], after
    // skipping blanks backwards; -1.0 when there is none.
    float ReadNumberBefore(const char* window, int position);
    // Whether the window ends in the two-letter operator followed by one
    // white-space byte (and preceded by one).
    bool IsOperator(const char* twoLetters, const char* window);

    // A PDF is read whole: above this many bytes it is refused.
    static const int64_t kMaxFileSize = 104857600;
    // A stream inflates into at most this many bytes (ten times its size).
    static const uint32_t kMaxStreamOutput = 20971520;

private:
    int mWindowSize;
};

class ZipFilePreview : public KrFilePreviewBase {
public:
    bool CanPreview(const std::string& extension) override;
    int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) override;
};

class RarFilePreview : public KrFilePreviewBase {
public:
    bool CanPreview(const std::string& extension) override;
    int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) override;
};

// The document-to-text converter's contract: converts the named file and
// hands its text to the callback, on the calling thread, before it returns.
// A negative result is a failure.
typedef void (*KrOfficeTextCallback)(const void* text, int length);
typedef int (*KrOfficeConverter)(char* path, KrOfficeTextCallback callback, int, int);

// The text of Word, Excel and PowerPoint documents through the converter,
// which reads a temporary copy of the document in the scratch folder.
class MSOfficeFilePreview : public KrFilePreviewBase {
public:
    // The converter is the built-in one unless another is given.
    explicit MSOfficeFilePreview(KrOfficeConverter converter = nullptr);
    bool CanPreview(const std::string& extension) override;
    int GeneratePreview(KrFileDescriptor* file, int maxLength, std::string& out) override;

    // Documents above this many bytes are refused without being read.
    static const int64_t kMaxFileSize = 209715200;

private:
    KrOfficeConverter mConverter;
};

// Stores the converter's text for the calling thread, replacing what an
// earlier call on that thread stored.
void OfficeTextCallback(const void* text, int length);

// One object of each previewer kind, asked in registration order.
class KrPreview {
public:
    KrPreview();
    // Result: 0 text in out; 1 maxLength outside 1 to kMaxPreviewLength; 2 the
    // file has no data blocks; 3 no previewer takes the extension; 4 the file
    // is too large; 5 every previewer that took it failed.
    int GeneratePreviewString(KrFileDescriptor* file, int maxLength, std::string& out);

    static const int kMaxPreviewLength = 1024;

private:
    std::list<boost::shared_ptr<KrFilePreviewBase> > mPreviewers;
};

// The file's extension in upper case (ASCII letters only), as the
// previewers compare it.
std::string KrPreviewExtension(const KrFileDescriptor* file);

// The member names, one per line, until the names' length reaches maxLength
// (the last name is kept whole).
void AppendMemberList(const std::list<std::string>& names, int maxLength, std::string& out);

// Whether names already gathered, count of them with bytes in all, fill a
// member list of maxLength (which always shows the first name): the readers
// keep no more, since a hostile archive names millions of long members. More
// than maxLength lines of empty names are not worth keeping either.
inline bool MemberListFull(uint64_t count, uint64_t bytes, uint64_t maxLength) {
    return count > 0 && (bytes >= maxLength || count >= maxLength);
}
