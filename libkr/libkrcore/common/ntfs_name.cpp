#include "libkrcore/common/ntfs_name.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <string>

#include "libkrcore/common/KrError.h"
#include "libkrcore/common/ntfs3g.h"

namespace {

bool is_utf8(locale_t loc) {
    const char* codeset = nl_langinfo_l(CODESET, loc);
    return codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// The user's default locale when it converts to UTF-8 (the system code page
// here), else C.UTF-8, so names come out as UTF-8 even under LANG=C. Null when
// neither exists; the conversion then runs in the thread's current locale.
locale_t make_conversion_locale() {
    locale_t loc = newlocale(LC_ALL_MASK, "", (locale_t)0);
    if (loc != (locale_t)0 && is_utf8(loc))
        return loc;
    if (loc != (locale_t)0)
        freelocale(loc);
    return newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
}

// Made once: loading a locale costs milliseconds and a scan converts every
// name it meets. A locale object is read-only, so threads may share it; it
// lives until the process ends.
locale_t conversion_locale() {
    static const locale_t shared = make_conversion_locale();
    return shared;
}

// Switches the calling thread's locale for one scope and restores it on every
// path out, so no other thread sees the change.
class ThreadLocaleScope {
public:
    ThreadLocaleScope() {
        locale_t loc = conversion_locale();
        if (loc != (locale_t)0)
            mPrevious = uselocale(loc);
    }
    ~ThreadLocaleScope() {
        if (mPrevious != (locale_t)0)
            uselocale(mPrevious);
    }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t mPrevious = (locale_t)0;  // never 0 once switched: LC_GLOBAL_LOCALE at worst
};

const char* reason_for(int error) {
    switch (error) {
    case ENOMEM: return "Not enough memory to allocate destination buffer.";
    case EINVAL: return "Invalid arguments (e.g. @ins or @outs is NULL).";
    case ENAMETOOLONG: return "Destination buffer is too small for input string.";
    case EILSEQ:
        return "The input string cannot be represented as a multibyte sequence according to "
               "the current locale.";
    default: return "ntfs_ucstpmsb unknown fault!";
    }
}

// The library writes an unpaired surrogate as its three-byte form (ED A0..BF
// xx), which is not UTF-8 and which strict decoders (the GUI's) reject. Such a
// sequence becomes U+FFFD, also three bytes, so the length stays the same.
void replace_encoded_surrogates(char* text, int length) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
    for (int i = 0; i + 2 < length; ++i) {
        if (bytes[i] == 0xED && bytes[i + 1] >= 0xA0 && bytes[i + 1] <= 0xBF &&
            (bytes[i + 2] & 0xC0) == 0x80) {
            bytes[i] = 0xEF;
            bytes[i + 1] = 0xBF;
            bytes[i + 2] = 0xBD;
            i += 2;
        }
    }
}

}  // namespace

int NTFSUcsToMbs(const uint16_t* text, int length, char** output, int outputSize) {
    kr_ntfs_quiet_log();
    int result;
    int error;
    {
        ThreadLocaleScope scope;
        errno = 0;
        result = ntfs_ucstombs(reinterpret_cast<const ntfschar*>(text), length, output,
                               outputSize);
        error = errno;
    }
    if (result > 0 && output != nullptr && *output != nullptr)
        replace_encoded_surrogates(*output, result);
    if (result < 0) {
        KrError::ReportWarning(
            std::string("无法完成转码，恢复出的文件名可能出现乱码! ntfs_ucstombs 报错：") +
                reason_for(error),
            true, true, 1);
    }
    return result;
}
