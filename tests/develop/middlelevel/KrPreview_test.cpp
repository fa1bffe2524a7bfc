// The preview framework (dispatch by extension and its result codes), the
// text preview and the PDF preview: text objects of Flate streams built here
// with zlib, a PDF made by Ghostscript, and damaged copies of it.
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrCommonDataBlock.h"
#include "develop/middlelevel/KrPreview.h"
#include "develop/model_test_util.h"
#include "support/test_samples.h"

namespace {

using krmodel::LogCapture;
using krmodel::ResidentFile;

// Copies each character as one byte with no terminator, so the test bytes match the string's
// length exactly.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Packs text in zlib's format at level 9, for the PDF streams marked /FlateDecode.
std::string Deflate(const std::string& text) {
    // compressBound gives the largest packed size; compress2 writes the real size back into
    // `size`, and the resize trims the buffer to it.
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    packed.resize(size);
    return packed;
}

// A PDF body with one object per stream (each already packed or not).
std::string PdfWith(const std::vector<std::string>& streams, const std::string& tail = "trailer\n%%EOF\n") {
    // Objects are numbered from 1 in the order given. /Length is the stream's size as passed in,
    // which is the packed size when the caller deflated it. Every stream is declared FlateDecode,
    // even one left plain.
    std::string pdf = "%PDF-1.4\n";
    int n = 1;
    for (const std::string& s : streams)
        pdf += std::to_string(n++) + " 0 obj\n<< /Length " + std::to_string(s.size()) +
               " /Filter /FlateDecode >>\nstream\r\n" + s + "\r\nendstream\nendobj\n";
    return pdf + tail;
}

// Runs the whole framework on a resident file named `name`, so the extension picks the previewer;
// maxLength defaults to the 1024 the rows treat as the ceiling.
int Preview(const std::string& name, const std::vector<uint8_t>& bytes, std::string& out, int maxLength = 1024) {
    KrPreview preview;
    std::unique_ptr<KrFileDescriptor> file = ResidentFile(name, bytes);
    return preview.GeneratePreviewString(file.get(), maxLength, out);
}

// Codes seen here: 0 for a preview, 1 for maxLength out of range (0 or 1025), 2 for a file without
// data blocks, 3 for an extension with no previewer. The "notes.Cpp" row shows the text previewer
// cuts its output at maxLength.
TEST(PreviewDispatch, ResultCodes) {
    LogCapture log;
    const std::vector<uint8_t> ten = Bytes("0123456789");
    struct Row {
        const char* name;
        int maxLength;
        int result;
        const char* out;
    } rows[] = {
        {"notes.TXT", 1024, 0, "0123456789"},
        {"notes.txt", 1024, 0, "0123456789"},  // the extension is upper-cased first
        {"notes.Cpp", 4, 0, "0123"},
        {"notes", 1024, 3, ""},              // no extension: no previewer
        {"notes.xyz", 1024, 3, ""},
        {"notes.txt", 0, 1, "untouched"},
        {"notes.txt", 1025, 1, "untouched"},
    };
    for (const Row& row : rows) {
        std::string out = "untouched";
        EXPECT_EQ(row.result, Preview(row.name, ten, out, row.maxLength)) << row.name << " " << row.maxLength;
        // For code 3 the output is not checked.
        if (row.result != 3) {
            EXPECT_EQ(row.out, out) << row.name;
        }
    }
    EXPECT_TRUE(log.Has(">>> KrPreview::GeneratePreviewString: invalid preview count.\nInput: 1025Max: 1024\n"));

    // A descriptor with no data blocks gives 2 even for maxLength 0 or 1025, so the empty-block
    // check comes before the range check, and the output stays untouched.
    KrFileDescriptor empty;
    empty.SetName("notes.txt");
    KrPreview preview;
    std::string out = "untouched";
    for (int maxLength : {0, 10, 1025})
        EXPECT_EQ(2, preview.GeneratePreviewString(&empty, maxLength, out));
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(log.Has(">>> KrPreview::GeneratePreviewString: empty datablock list for file.\n"));
}

TEST(PreviewDispatch, ReadFailuresAndSizeLimits) {
    LogCapture log;
    KrPreview preview;
    std::string out;
    // Data blocks over a device that fails every read.
    std::unique_ptr<KrDisk> failing = krmodel::FailingDisk(8192);
    // Every read from this device fails, which gives 5 for each previewer type listed.
    for (const char* name : {"a.txt", "a.pdf", "a.zip", "a.rar", "a.doc"}) {
        KrFileDescriptor file;
        file.SetName(name);
        file.AddDataBlock(0, 4096, failing.get());
        EXPECT_EQ(5, preview.GeneratePreviewString(&file, 100, out)) << name;
    }
    EXPECT_TRUE(log.Has(">>> TXTPreview: read data error.\n"));
    EXPECT_TRUE(log.Has(">>> PDFPreview: read data error!\n"));

    // Too large for the previewer: refused without a read (the failing device
    // would make it 5 otherwise). 4 GiB + 10 bytes is not taken as 10 bytes.
    struct Row {
        const char* name;
        uint64_t size;
    } rows[] = {
        {"big.pdf", 104857601},
        {"big.pdf", (uint64_t(1) << 32) + 10},
        {"big.zip", 104857601},
        {"big.xlsx", 209715201},
        {"big.doc", (uint64_t(1) << 32) + 10},
    };
    // Each of these sizes is one byte over a previewer's limit: 104857601 is 100 MiB + 1, and
    // 209715201 is 200 MiB + 1. Code 4 rather than 5 shows that no read was tried. The 2^32 + 10
    // rows would pass if the size were cut to 32 bits.
    for (const Row& row : rows) {
        KrFileDescriptor file;
        file.SetName(row.name);
        file.AddDataBlock(0, row.size, failing.get());
        EXPECT_EQ(4, preview.GeneratePreviewString(&file, 100, out)) << row.name << " " << row.size;
    }
}

// FindString returns the first index at which the whole pattern lies within the first `length`
// bytes, or -1. For example, "stream" at index 2 ends at byte 8, so it is found with length 8 but
// not with length 7.
TEST(PreviewFindString, Positions) {
    TEXTFilePreview text;
    struct Row {
        const char* buffer;
        int length;
        const char* pattern;
        int result;
    } rows[] = {
        {"xxstreamxx", 10, "stream", 2},
        {"streamstream", 12, "stream", 0},
        {"xxstreamxx", 7, "stream", -1},   // does not fit inside the length
        {"xxstreamxx", 8, "stream", 2},
        {"abc", 3, "abcd", -1},
        {"", 0, "a", -1},
        {"aab", 3, "ab", 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.result, text.FindString(row.buffer, row.pattern, row.length)) << row.buffer << " " << row.length;
}

struct PdfTextRow {
    const char* what;
    std::string content;  // one content stream
    std::string text;
};

class PdfText : public ::testing::TestWithParam<PdfTextRow> {};

// Each row's content is deflated into the one stream object of a minimal PDF.
TEST_P(PdfText, FromOneStream) {
    std::string out;
    ASSERT_EQ(0, Preview("a.pdf", Bytes(PdfWith({Deflate(GetParam().content)})), out));
    EXPECT_EQ(GetParam().text, out);
}

// Every row except et_at_end has a byte after its final ET, and only those rows end in <br>. In
// the boundary row, gaps of -1000.9 and 101 each add a space while -100.9 adds nothing, and a
// 14-digit gap still gives a tab.
INSTANTIATE_TEST_SUITE_P(
    Operators, PdfText,
    ::testing::Values(
        PdfTextRow{"td_break", "BT\n/F1 12 Tf\n0 -14 TD\n(Hello) Tj\nET\n ", "<br>Hello<br>"},
        // ET at the very end of the stream is never followed by a byte.
        PdfTextRow{"et_at_end", "BT\n(Hello) Tj\nET\n", "Hello"},
        PdfTextRow{"td_exactly_one", "BT\n0 1 TD\n(A) Tj\nET\n ", "A<br>"},
        PdfTextRow{"td_half", "BT\n0 0.5 TD\n(A) Tj\nET\n ", "\tA<br>"},
        PdfTextRow{"array_small_gap", "BT\n[(A) -250 (B)] TJ\nET\n ", "A B<br>"},
        PdfTextRow{"array_large_gap", "BT\n[(A) -1500 (B)] TJ\nET\n ", "A\tB<br>"},
        PdfTextRow{"array_gap_boundaries", "BT\n[(A) -1000.9 (B) -100.9 (C) 101 (D)] TJ\nET\n ", "A BC D<br>"},
        PdfTextRow{"array_gap_of_14_digits", "BT\n[(A) -12345678901234 (B)] TJ\nET\n ", "A\tB<br>"},
        PdfTextRow{"escaped_paren", "BT\n(a\\)b) Tj\nET\n ", "a)b<br>"},
        PdfTextRow{"escape_letter", "BT\n(a\\nb) Tj\nET\n ", "anb<br>"},
        PdfTextRow{"non_ascii_dropped", "BT\n(caf\xC3\xA9!) Tj\nET\n ", "caf!<br>"},
        PdfTextRow{"outside_text_object", "(skip) Tj\nBT\n(take) Tj\nET\n ", "take<br>"},
        PdfTextRow{"hex_string_ignored", "BT\n<48656C6C6F> Tj\nET\n ", "<br>"}),
    [](const ::testing::TestParamInfo<PdfTextRow>& info) { return std::string(info.param.what); });

// The expected result is the framework's code. Text found before a failure is still returned, as
// the "missing endstream" row shows with 5 and "one<br>".
TEST(PdfLayout, StreamsAndDamage) {
    const std::string first = Deflate("BT\n(one) Tj\nET\n ");
    const std::string second = Deflate("BT\n(two) Tj\nET\n ");
    struct Row {
        const char* what;
        std::string pdf;
        int result;  // of the framework
        std::string out;
    } rows[] = {
        {"two streams", PdfWith({first, second}), 0, "one<br>two<br>"},
        // A stream that is not Flate-compressed adds nothing.
        {"plain stream skipped", PdfWith({"BT\n(raw) Tj\nET\n ", second}), 0, "two<br>"},
        // The last "stream" lacks its "endstream": a failure, the text kept.
        {"missing endstream", PdfWith({first}) + "9 0 obj\nstream\r\nxyz", 5, "one<br>"},
        {"endstream first", "endstream stream", 5, ""},
        {"no stream", "%PDF-1.4\n%%EOF\n", 0, ""},
        {"empty stream", PdfWith({""}), 0, ""},
        // More than ten times its packed size: skipped.
        {"ten-fold stream skipped", PdfWith({Deflate("BT\n" + std::string(4000, ' ') + "(z) Tj\nET\n "), second}), 0,
         "two<br>"},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(row.result, Preview("a.pdf", Bytes(row.pdf), out)) << row.what;
        EXPECT_EQ(row.out, out) << row.what;
    }
}

// Each letter comes from the next value of a fixed-seed generator, (state >> 16) % 26, so the
// content is the same on every run.
TEST(PdfLayout, CutToMaxLength) {
    // Letters that do not pack ten-fold, so the stream fits its buffer.
    std::string content = "BT\n";
    uint32_t state = 7;
    for (int i = 0; i < 100; ++i) {
        content += "(";
        for (int k = 0; k < 10; ++k) {
            state = state * 1103515245u + 12345u;
            content += static_cast<char>('a' + (state >> 16) % 26);
        }
        content += ") Tj\n";
    }
    content += "ET\n ";
    std::string out;
    // Two copies of a long stream, with maxLength 25, show that the output is cut to exactly 25
    // characters.
    ASSERT_EQ(0, Preview("a.pdf", Bytes(PdfWith({Deflate(content), Deflate(content)})), out, 25));
    ASSERT_EQ(25u, out.size());
    // The content starts with "BT\n(", so index 4 is the first letter of the first string. Its ten
    // letters should open the output unchanged.
    EXPECT_EQ(content.substr(4, 10), out.substr(0, 10));
}

TEST(PdfSample, GhostscriptPdfAndDamagedCopies) {
    const std::vector<uint8_t> pdf = krtest::SampleBytes("sample.pdf");
    ASSERT_FALSE(pdf.empty());
    std::string out;
    ASSERT_EQ(0, Preview("sample.pdf", pdf, out));
    // The second phrase is searched for only after the first, which checks the order of the text
    // across the document.
    const size_t first = out.find("Harbour log, page one");
    ASSERT_NE(std::string::npos, first) << out;
    EXPECT_NE(std::string::npos, out.find("Tide at 6 hours", first)) << out;

    // Truncated and damaged copies of the sample, built by the test helpers. Empty copies are
    // skipped below.
    std::vector<std::vector<uint8_t> > copies = krtest::TruncatedCopies(pdf, 7);
    for (const std::vector<uint8_t>& d : krtest::DamagedCopies(pdf, 200))
        copies.push_back(d);
    for (const std::vector<uint8_t>& copy : copies) {
        std::string text;
        if (copy.empty())
            continue;
        const int result = Preview("sample.pdf", copy, text, 1024);
        // A damaged copy may still preview, or fail with 5. Any other code, or output over 1024 +
        // 4096 characters, fails the test.
        EXPECT_TRUE(result == 0 || result == 5) << result;
        EXPECT_LE(text.size(), 1024u + 4096u);
    }
}

}  // namespace
