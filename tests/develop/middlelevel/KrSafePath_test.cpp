// Safe names of path components and the lexical "under the target" check.
#include <gtest/gtest.h>

#include "develop/middlelevel/KrSafePath.h"

namespace {

// Reads each lead byte's high bits to get a sequence length of 1 to 4, then requires every
// following byte of that sequence to have the form 10xxxxxx.
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // For example, 0xC3 >> 5 == 6 gives 2 bytes and 0xE4 >> 4 == 14 gives 3, while a stray
        // continuation byte such as 0x80 gives 0 and is rejected.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The bound check rejects a sequence cut short at the end of the string, such as
        // "a\xE2\x80".
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each row pairs an input name with the exact output KrSafeName must give.
TEST(KrSafePathTest, SafeNames) {
    struct {
        std::string in, out;
    } rows[] = {
        {"report.docx", "report.docx"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"...", "..."},
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"/", "_"},
        // Control bytes go, whatever the source of the name.
        {std::string("a\0b", 3), "ab"},
        {"line\nbreak\r\t.txt", "linebreak.txt"},
        {"\x1b[2J\x1b]0;title\x07name\x7f", "[2J]0;titlename"},
        {"\n", "_"},
        // A name that only cleaning makes ".." is no dot entry.
        {".\x01.", "_"},
        // So do the bidirectional controls: U+202E would show "txt.exe" as "exe.txt".
        {"\xE2\x80\xAEtxt.exe", "txt.exe"},
        {"a\xE2\x80\xAA" "b\xE2\x80\xAB" "c\xE2\x80\xAC" "d\xE2\x80\xAD" "e", "abcde"},
        {"a\xE2\x81\xA6" "b\xE2\x81\xA7" "c\xE2\x81\xA8" "d\xE2\x81\xA9" "e", "abcde"},
        // Their neighbours stay (U+2029, U+206A); a cut sequence becomes one "_".
        {"a\xE2\x80\xA9" "b\xE2\x81\xAA", "a\xE2\x80\xA9" "b\xE2\x81\xAA"},
        {"a\xE2\x80", "a_"},
        {"\xE2\x80\xAE", "_"},
        {".hidden", ".hidden"},
        {"\xE4\xB8\xAD\xE6\x96\x87.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
        {Repeat("x", 255), Repeat("x", 255)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.out, KrSafeName(row.in)) << row.in;

    // Past 255 bytes: cut at a character boundary, the extension kept.
    for (const std::string& piece : {std::string("a"), std::string("\xC3\xA9"), std::string("\xE4\xB8\xAD"),
                                     std::string("\xF0\x9F\x98\x80")}) {
        // 400 pieces plus ".jpeg" is at least 405 bytes, so the name must be shortened.
        std::string cut = KrSafeName(Repeat(piece, 400) + ".jpeg");
        EXPECT_LE(cut.size(), 255u);
        // With 5 bytes kept for ".jpeg", the stem has 250 bytes of room, and a cut at a character
        // boundary loses fewer than one piece. For the 4-byte piece, 62 pieces are 248 bytes, so
        // the name is 253 bytes, which is above 246.
        EXPECT_GT(cut.size(), 250u - piece.size());
        EXPECT_TRUE(ValidUtf8(cut));
        EXPECT_EQ(".jpeg", cut.substr(cut.size() - 5));
        std::string noExt = KrSafeName(Repeat(piece, 400));
        EXPECT_LE(noExt.size(), 255u);
        EXPECT_TRUE(ValidUtf8(noExt));
    }
    // A very long "extension" is not worth keeping whole.
    EXPECT_LE(KrSafeName("a." + Repeat("b", 400)).size(), 255u);
}

TEST(KrSafePathTest, NumberedNames) {
    // The number goes before the last extension only; a name whose only dot leads it, like
    // ".bashrc", counts as having none.
    EXPECT_EQ("name (1).ext", KrNumberedName("name.ext", 1));
    EXPECT_EQ("name (12)", KrNumberedName("name", 12));
    EXPECT_EQ(".bashrc (2)", KrNumberedName(".bashrc", 2));
    EXPECT_EQ("a.tar (1).gz", KrNumberedName("a.tar.gz", 1));
    // 200 two-byte characters plus ".txt" are 404 bytes, so KrSafeName cuts the name first, and
    // KrNumberedName must then cut again to make room for " (7)".
    std::string longName = KrSafeName(Repeat("\xC3\xA9", 200) + ".txt");
    std::string numbered = KrNumberedName(longName, 7);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_TRUE(ValidUtf8(numbered));
    EXPECT_EQ(" (7).txt", numbered.substr(numbered.size() - 8));
}

TEST(KrSafePathTest, PathUnderFolder) {
    struct {
        const char *path, *folder;
        bool under;
    } rows[] = {
        {"/t/a/b", "/t", true},
        {"/t//a", "/t/", true},
        {"/t/./a", "/t", true},
        {"/t/../x", "/t", false},
        {"/t/a/../../x", "/t", false},
        {"/t", "/t", false},
        {"/tx/a", "/t", false},
        {"/t/a/..", "/t", false},
        {"rel/a", "rel", true},
        {"rel/../../a", "rel", false},
        {"/t/_../a", "/t", true},
    };
    // Only paths strictly below the folder pass. "/t" is not under itself, "/tx" does not match
    // "/t", ".." climbs out, and "_.." is an ordinary name rather than a dot entry.
    for (const auto& row : rows)
        EXPECT_EQ(row.under, KrPathIsUnder(row.path, row.folder)) << row.path << " in " << row.folder;
}

}  // namespace
