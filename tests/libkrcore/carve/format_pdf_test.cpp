// PDF and PostScript: linearized lengths, titles in the carved name, the
// PostScript end marker across two blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_pdf.h"

namespace {

using namespace carvereplay;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Pdf, RealFileCarvedAndCutAtItsEndMarker) {
    const std::vector<uint8_t> original = krtest::ReadFileBytes(krtest::FixturePath("samples/sample.pdf"));
    ASSERT_FALSE(original.empty());
    std::vector<uint8_t> input = original;
    input.resize(original.size() + 2000, 0x41);
    ReplayResult r = Replay(&format_hint_pdf, input);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.data, original);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_pdf, input, exact).data, original);
}

TEST(Pdf, LinearizedLengthEndsTheFile) {
    std::string head = "%PDF-1.4\n1 0 obj <</Linearized 1/L 1000/H [ 1 2 ]>>\n";
    std::vector<uint8_t> file = Bytes(head);
    file.resize(1000, ' ');
    std::memcpy(file.data() + 990, "%%EOF\n", 6);
    carve_file_record record;
    ASSERT_TRUE(HeaderAccepts(&format_hint_pdf, file, nullptr, nullptr, &record));
    EXPECT_EQ(record.expected_size, 1000u);
    std::vector<uint8_t> input = file;
    input.resize(3000, 'z');
    ReplayOptions exact;
    exact.paranoid = 1;
    ReplayResult r = Replay(&format_hint_pdf, input, exact);
    EXPECT_EQ(r.data, file);
    // A '>' before "/L": a plain PDF.
    ASSERT_TRUE(HeaderAccepts(&format_hint_pdf, Bytes("%PDF-1.4\n<</Linearized 1>> /L 1000"), nullptr, nullptr,
                              &record));
    EXPECT_EQ(record.data_check, data_check_pdf);
    EXPECT_EQ(record.end_check, end_check_pdf);
    EXPECT_EQ(record.expected_size, 0u);
}

// A linearized PDF made by ghostscript: its length decides at every level;
// the end check also wants "%EOF" in its last bytes and the whole length.
TEST(Pdf, RealLinearizedFileEndsAtItsLength) {
    const std::vector<uint8_t> original = krtest::ReadFileBytes(krtest::FixturePath("samples/sample_linear.pdf"));
    ASSERT_FALSE(original.empty());
    carve_file_record record;
    ASSERT_TRUE(HeaderAccepts(&format_hint_pdf, original, nullptr, nullptr, &record));
    EXPECT_EQ(record.expected_size, original.size());
    EXPECT_EQ(record.end_check, end_check_pdf_linearized);
    std::vector<uint8_t> input = original;
    input.resize(original.size() + 3000, 0x41);
    for (int paranoid : {0, 1}) {
        ReplayOptions o;
        o.paranoid = paranoid;
        EXPECT_EQ(Replay(&format_hint_pdf, input, o).data, original) << paranoid;
    }
    ReplayOptions exact;
    exact.paranoid = 1;
    // No "%EOF" in the last 20 bytes: rejected by the end check only.
    std::vector<uint8_t> broken = input;
    std::memcpy(broken.data() + original.size() - 6, "%%EOX", 5);
    EXPECT_TRUE(Replay(&format_hint_pdf, broken, exact).data.empty());
    EXPECT_EQ(Replay(&format_hint_pdf, broken).data.size(), original.size());
    // Cut short by the next file: the end check rejects what is there.
    std::vector<uint8_t> cut(original.begin(), original.begin() + 2048);
    cut.insert(cut.end(), original.begin(), original.end());
    const ReplayResult short_file = Replay(&format_hint_pdf, cut, exact);
    EXPECT_TRUE(short_file.ended_by_header);
    EXPECT_TRUE(short_file.data.empty());
    EXPECT_EQ(Replay(&format_hint_pdf, cut).data.size(), 2048u);
}

TEST(Pdf, IllustratorFilesAreAi) {
    const char* extension = nullptr;
    ASSERT_TRUE(HeaderAccepts(&format_hint_pdf, Bytes("%PDF-1.5\n<</Illustrator 1>>"), nullptr, &extension));
    EXPECT_STREQ(extension, "ai");
}

TEST(Pdf, TitleForms) {
    struct Row {
        std::string value;
        std::string title;
    } rows[] = {
        {" <4142>", "AB"},
        {"(Report.docx)", "Report"},
        {"(Sheet.xls)", "Sheet"},
        {"(\\376\\377\\000H\\000i)", "Hi"},
        {std::string("(\xFE\xFF\x00H\x00i)", 9), "Hi"},
        {"(plain title)", "plain title"},
        {"/Other", ""},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer = Bytes(row.value);
        buffer.resize(512, ' ');
        EXPECT_EQ(pdf_title_from(buffer.data(), 512), row.title) << row.value;
    }
}

TEST(Pdf, RenameAppendsASafeTitle) {
    std::string body = "%PDF-1.4\n1 0 obj <</Title (../../etc/evil)>> endobj\n";
    body += std::string(2000, ' ') + "%%EOF\n";
    ReplayResult r = Replay(&format_hint_pdf, Bytes(body));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.name, "f0000001_.._.._etc_evil.pdf");
    // A title within 512 bytes of the end leaves the name alone.
    std::string near_end = "%PDF-1.4\n" + std::string(2000, ' ') + "<</Title (Late)>>\n%%EOF\n";
    ReplayOptions no_tail;
    no_tail.tail_blocks = 0;
    no_tail.filler = 0;
    r = Replay(&format_hint_pdf, Bytes(near_end), no_tail);
    EXPECT_EQ(r.name, "f0000001.pdf");
}

TEST(PostScript, EpsAndPsAndTheEndMarkerAcrossBlocks) {
    const char* extension = nullptr;
    ASSERT_TRUE(HeaderAccepts(&format_hint_ps, Bytes("%!PS-Adobe-3.0 EPSF-3.0\n"), nullptr, &extension));
    EXPECT_STREQ(extension, "eps");
    ASSERT_TRUE(HeaderAccepts(&format_hint_ps, Bytes("%!PS-Adobe-3.0\n%%EPSF-3.0 later\n"), nullptr, &extension));
    EXPECT_STREQ(extension, "ps");
    std::vector<uint8_t> file = Bytes("%!PS-Adobe-3.0\n");
    file.resize(1022, 'x');
    const std::string eof = "%%EOF";
    file.insert(file.end(), eof.begin(), eof.end());   // straddles the 1024 boundary
    std::vector<uint8_t> input = file;
    input.resize(4096, 'y');
    // The data check ends the file at the marker, at every level.
    EXPECT_EQ(Replay(&format_hint_ps, input).data, file);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_ps, input, exact).data, file);
    // The line end after the marker is the document's.
    std::vector<uint8_t> lined = file;
    lined.push_back('\r');
    lined.push_back('\n');
    input = lined;
    input.resize(4096, 'y');
    EXPECT_EQ(Replay(&format_hint_ps, input).data, lined);
}

}  // namespace
