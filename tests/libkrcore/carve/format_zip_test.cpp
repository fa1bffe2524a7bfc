// ZIP family, RAR and tar: real archives carved and named; a local header
// inside a running ZIP never starts a file; tar inside tar stays one file.
#include <gtest/gtest.h>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

using namespace carvereplay;

// A sample file under the fixture "samples/" folder, paired with the extension its carve must be
// named with.
struct SampleRow {
    const char* file;
    const char* extension;
};

class ZipSample : public ::testing::TestWithParam<SampleRow> {};

// Each archive is followed by 4096 bytes of 0x33 junk. At the default level the carve must end
// exactly at the archive's last byte (data_result 2) and be named "f0000001." plus the row's
// extension. It is then replayed with paranoid = 1, and that level must cut at the same place.
TEST_P(ZipSample, CarvedNamedAndCutAtTheEndRecord) {
    const std::vector<uint8_t> original =
        krtest::ReadFileBytes(krtest::FixturePath(std::string("samples/") + GetParam().file));
    ASSERT_FALSE(original.empty());
    std::vector<uint8_t> input = original;
    input.resize(original.size() + 4096, 0x33);
    ReplayResult r = Replay(&format_hint_zip, input);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.data_result, 2);
    EXPECT_EQ(r.data, original);
    EXPECT_EQ(r.name, std::string("f0000001.") + GetParam().extension);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_zip, input, exact).data, original);
}

INSTANTIATE_TEST_SUITE_P(Files, ZipSample,
                         ::testing::Values(SampleRow{"sample.docx", "docx"}, SampleRow{"sample.xlsx", "xlsx"},
                                           SampleRow{"sample.pptx", "pptx"}, SampleRow{"sample.zip", "zip"}));

// Builds a stored ZIP local file header. "PK" 3 4 sits at offset 0; both sizes are at 18 and 22;
// the name length is at 26; the name starts at 30 and the data follows it. Every other field, the
// extra-field length included, stays zero.
std::vector<uint8_t> LocalHeader(const std::string& name, const std::string& data) {
    std::vector<uint8_t> b(30 + name.size() + data.size(), 0);
    b[0] = 'P';
    b[1] = 'K';
    b[2] = 3;
    b[3] = 4;
    krtest::PutLE(b, 18, data.size(), 4);
    krtest::PutLE(b, 22, data.size(), 4);
    krtest::PutLE(b, 26, name.size(), 2);
    std::copy(name.begin(), name.end(), b.begin() + 30);
    std::copy(data.begin(), data.end(), b.begin() + 30 + name.size());
    return b;
}

// The extension comes from the first member. A "mimetype" member is named by its content, with sxw
// for an unknown one. The member names "Song.xml" and "Home" have kinds of their own, and any
// other name gives plain zip.
TEST(ZipHeader, FirstMemberNamesTheFile) {
    struct Row {
        const char* name;
        const char* data;
        const char* extension;
    } rows[] = {
        {"mimetype", "application/vnd.oasis.opendocument.text", "odt"},
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"mimetype", "application/x-krita", "kra"},
        {"mimetype", "something/else", "sxw"},
        {"Song.xml", "x", "xrns"},
        {"Home", "x", "sh3d"},
        {"readme.txt", "x", "zip"},
    };
    for (const Row& row : rows) {
        const char* extension = nullptr;
        ASSERT_TRUE(HeaderAccepts(&format_hint_zip, LocalHeader(row.name, row.data), nullptr, &extension));
        EXPECT_STREQ(extension, row.extension) << row.data;
    }
}

// Whether a local header may start a file depends on the file being carved. Inside a zip it never
// does. "macrolog_1.mac" is refused inside a "psmodel" carve but starts a new zip inside an "xls"
// carve, although both come from the doc hint.
TEST(ZipHeader, RunningFileDecidesWhetherALocalHeaderStartsOne) {
    CurrentFile zip(&format_hint_zip, "zip");
    EXPECT_FALSE(HeaderAccepts(&format_hint_zip, LocalHeader("a", "b"), &zip.record));
    CurrentFile model(&format_hint_doc, "psmodel");
    EXPECT_FALSE(HeaderAccepts(&format_hint_zip, LocalHeader("macrolog_1.mac", "b"), &model.record));
    CurrentFile word(&format_hint_doc, "xls");
    EXPECT_TRUE(HeaderAccepts(&format_hint_zip, LocalHeader("macrolog_1.mac", "b"), &word.record));
}

// The member declares 3000 bytes of data, but only 2000 bytes of the whole archive exist, and
// tail_blocks = 0 adds none. The header is accepted, yet the file ends with size 0, that is,
// dropped.
TEST(ZipHeader, TruncatedArchiveIsRejectedByTheEndWalk) {
    std::vector<uint8_t> archive = LocalHeader("a.txt", std::string(3000, 'q'));
    archive.resize(2000);   // the member's data runs past the carved bytes
    ReplayOptions exact;
    exact.paranoid = 1;
    exact.tail_blocks = 0;
    ReplayResult r = Replay(&format_hint_zip, archive, exact);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.file_size, 0u);
}

// The POSIX magic is copied with its NUL (6 bytes) and the GNU one with its NUL (8 bytes), both at
// offset 257. A tar header met while a tar is being carved does not start a file, so a nested tar
// stays inside the outer one.
TEST(Tar, GnuAndPosixHeadersAndNesting) {
    std::vector<uint8_t> block(1024, 0);
    const char posix[] = "ustar";
    std::copy(posix, posix + 6, block.begin() + 257);
    const char* extension = nullptr;
    EXPECT_TRUE(HeaderAccepts(&format_hint_tar, block, nullptr, &extension));
    EXPECT_STREQ(extension, "tar");
    const char gnu[] = "ustar  ";
    std::copy(gnu, gnu + 8, block.begin() + 257);
    EXPECT_TRUE(HeaderAccepts(&format_hint_tar, block));
    CurrentFile outer(&format_hint_tar, "tar");
    EXPECT_FALSE(HeaderAccepts(&format_hint_tar, block, &outer.record));
}

// RAR 4 signature, then header CRC CF 90, type 0x73 and the low flag byte at index 10. Setting
// 0x80 there leaves the record with no end check, while a zero flag byte sets one and a minimum
// size of 70.
TEST(Rar, EncryptedHeadersHaveNoEndCheck) {
    std::vector<uint8_t> block = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x00};
    carve_file_record record;
    ASSERT_TRUE(HeaderAccepts(&format_hint_rar, block, nullptr, nullptr, &record));
    EXPECT_NE(record.end_check, nullptr);
    EXPECT_EQ(record.minimum_size, 70u);
    block[10] = 0x80;
    ASSERT_TRUE(HeaderAccepts(&format_hint_rar, block, nullptr, nullptr, &record));
    EXPECT_EQ(record.end_check, nullptr);
}

}  // namespace
