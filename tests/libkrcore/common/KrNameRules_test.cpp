// The name rule on bytes no source hands in today but a damaged or hostile
// disk could: invalid UTF-8 around control bytes and bidirectional controls,
// and names that cleaning leaves empty, "." or "..".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libkrcore/common/KrNameRules.h"

namespace {

// True when text is well-formed UTF-8 without a control byte or a
// bidirectional control; why holds the first fault found.
bool IsClean(const std::string& text, std::string* why) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = b[i];
        size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (n == 0 || n > text.size() - i) {
            *why = "invalid lead at " + std::to_string(i);
            return false;
        }
        uint32_t code = n == 1 ? lead : lead & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) {
                *why = "invalid trail at " + std::to_string(i + k);
                return false;
            }
            code = (code << 6) | (b[i + k] & 0x3Fu);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            *why = "overlong, surrogate or too large at " + std::to_string(i);
            return false;
        }
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || KrIsBidiControl(code)) {
            *why = "control U+" + std::to_string(code) + " at " + std::to_string(i);
            return false;
        }
        i += n;
    }
    return true;
}

void ExpectCleanAndStable(const std::string& in) {
    const std::string once = KrCleanName(in);
    std::string why;
    EXPECT_TRUE(IsClean(once, &why)) << why;
    EXPECT_EQ(once, KrCleanName(once));
    if (in != "." && in != "..") {
        EXPECT_NE("", once);
        EXPECT_NE(".", once);
        EXPECT_NE("..", once);
    }
}

TEST(KrCleanName, InvalidSequencesGoAsOneUnit) {
    struct {
        const char* what;
        std::string in, out;
    } rows[] = {
        // Dropping the control alone would join E2 80 .. AE into U+202E.
        {"control inside a cut sequence", "\xE2\x80\x01\xAE", "__"},
        {"sequence cut by its own restart", "\xE2\xE2\x80\xAE\x80\xAE", "___"},
        {"cut sequence between letters", "a\xE2\x80" "b", "a_b"},
        {"cut sequence at the end", "a\xE2\x80", "a_"},
        {"stray trail bytes", "a\x80\xAE" "b", "a__b"},
        {"invalid lead bytes", "\xC0\xAF\xFF\xF5", "____"},
        {"overlong three-byte form", "\xE0\x80\xAE", "___"},
        {"encoded surrogate", "\xED\xA0\x80", "___"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "____"},
        {"four-byte sequence cut after three", "x\xF0\x9F\x98" "y", "x_y"},
        {"NUL and DEL between cut halves", std::string("\xE2\x00\x80\x7F\xAE", 5), "___"},
        {"bidi control whole", "a\xE2\x80\xAE" "b", "ab"},
        // C1 controls go like C0 ones: U+0085 breaks lines, U+009B starts a
        // terminal escape; U+00A0 past them is a character.
        {"C1 controls", "a\xC2\x85" "b\xC2\x9B" "2J\xC2\x80\xC2\x9F", "ab2J"},
        {"first character past C1", "\xC2\xA0x", "\xC2\xA0x"},
        {"isolate whole", "\xE2\x81\xA6" "x\xE2\x81\xA9", "x"},
        {"valid neighbours stay", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        // A name that cleaning leaves empty, "." or ".." shows as "_"; one
        // stored as "." or ".." is a folder's own entry and stays.
        {"empty", "", "_"},
        {"controls only", "\x01\xE2\x80\xAE", "_"},
        {"dot and override", ".\xE2\x80\xAE", "_"},
        {"dots and override", "..\xE2\x80\xAE", "_"},
        {"override and dots", "\xE2\x80\xAE..", "_"},
        {"dots split by a control", ".\x01.", "_"},
        {"stored dot", ".", "."},
        {"stored dots", "..", ".."},
        {"three dots", ".\xE2\x80\xAE..", "..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.out, KrCleanName(row.in));
        ExpectCleanAndStable(row.in);
    }
}

// Every string of up to five bytes over the bytes that make or break the
// controls: nothing of a control survives and cleaning twice is cleaning once.
TEST(KrCleanName, NoControlSurvivesAndCleaningIsIdempotent) {
    const std::vector<char> alphabet = {'\x01', '\x7F', '.', 'a', '\xE2', '\x80', '\x81', '\xAE',
                                        '\xA6', '\xC2', '\xED', '\xF0', '\x9F'};
    std::vector<size_t> digits;
    for (size_t length = 0; length <= 5; ++length) {
        digits.assign(length, 0);
        for (;;) {
            std::string in;
            for (size_t d : digits)
                in += alphabet[d];
            const std::string once = KrCleanName(in);
            std::string why;
            if (!IsClean(once, &why) || KrCleanName(once) != once ||
                (in != "." && in != ".." && (once.empty() || once == "." || once == ".."))) {
                ADD_FAILURE() << "input of " << in.size() << " bytes gives \"" << once << "\": " << why;
                return;
            }
            size_t k = 0;
            while (k < length && ++digits[k] == alphabet.size())
                digits[k++] = 0;
            if (k == length)
                break;
        }
    }
}

// Where a unit breaks off only because the data ends inside it: the carver's
// text check reads on into the next block there.
TEST(KrUtf8Unit, TellsACutStartFromABrokenOne) {
    const struct {
        std::string bytes;
        size_t length;
        uint32_t code;
        bool cut;
    } rows[] = {
        {"a", 1, 'a', false},
        {"\xE4\xB8\xAD", 3, 0x4E2D, false},
        {"\xE4\xB8", 2, kKrNotUtf8, true},
        {"\xF0\x9F\x98", 3, kKrNotUtf8, true},
        {"\xC3", 1, kKrNotUtf8, true},
        {"\xE4" "a", 1, kKrNotUtf8, false},
        {"\xE0\x80", 1, kKrNotUtf8, false},   // overlong from its second byte on
        {"\x80", 1, kKrNotUtf8, false},
        {"\xF5", 1, kKrNotUtf8, false},
    };
    for (const auto& row : rows) {
        uint32_t code = 0;
        bool cut = !row.cut;
        EXPECT_EQ(row.length, KrUtf8Unit(row.bytes.data(), row.bytes.size(), &code, &cut)) << row.bytes;
        EXPECT_EQ(row.code, code) << row.bytes;
        EXPECT_EQ(row.cut, cut) << row.bytes;
    }
}

TEST(KrCleanName, BlankNames) {
    for (const std::string& blank : {std::string(), std::string("."), std::string(".."), std::string("\n\r"),
                                     std::string(".\xE2\x80\xAE"), std::string("\xE2\x81\xA6..")})
        EXPECT_TRUE(KrNameIsBlank(blank)) << blank;
    for (const std::string& name : {std::string("_"), std::string("..."), std::string("\xE2\x80"), std::string("a")})
        EXPECT_FALSE(KrNameIsBlank(name)) << name;
}

}  // namespace
