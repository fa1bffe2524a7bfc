// Formats whose data carries their end (ZIP family, PDF, MP3, QuickTime, OLE
// documents, TIFF, Photoshop, PostScript) are
// cut exactly there at the default paranoid level: real files followed by
// zeros, a constant byte or random bytes come back byte-exact at 512- and
// 4096-byte blocks, also when the end falls on a block boundary or the end
// record straddles one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_pdf.h"
#include "libkrcore/carve/format_zip.h"

namespace {

using namespace carvereplay;

struct SampleRow {
    const char* file;
    const format_hint* hint;
};

class ExactEnd : public ::testing::TestWithParam<SampleRow> {};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> Sample(const char* name) {
    return krtest::ReadFileBytes(krtest::FixturePath(std::string("samples/") + name));
}

TEST_P(ExactEnd, RealFileComesBackByteExact) {
    const std::vector<uint8_t> original = Sample(GetParam().file);
    ASSERT_FALSE(original.empty());
    for (uint32_t bs : {512u, 4096u}) {
        for (int tail = 0; tail < 3; ++tail) {
            std::vector<uint8_t> input = original;
            ReplayOptions o;
            o.blocksize = bs;
            if (tail == 1) o.filler = 0x77;
            if (tail == 2) {
                const std::vector<uint8_t> noise = RandomBytes(3 * bs, bs + 7);
                input.insert(input.end(), noise.begin(), noise.end());
            }
            const ReplayResult r = Replay(GetParam().hint, input, o);
            ASSERT_TRUE(r.accepted) << GetParam().file;
            EXPECT_EQ(r.data_result, 2) << GetParam().file << " bs " << bs << " tail " << tail;
            EXPECT_EQ(r.data.size(), original.size()) << GetParam().file << " bs " << bs << " tail " << tail;
            EXPECT_TRUE(r.data == original) << GetParam().file << " bs " << bs << " tail " << tail;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ExactEnd,
                         ::testing::Values(SampleRow{"sample.docx", &format_hint_zip},
                                           SampleRow{"sample.xlsx", &format_hint_zip},
                                           SampleRow{"sample.pptx", &format_hint_zip},
                                           SampleRow{"sample.zip", &format_hint_zip},
                                           SampleRow{"sample.pdf", &format_hint_pdf},
                                           SampleRow{"sample.mp3", &format_hint_mp3},
                                           SampleRow{"sample_frames.mp3", &format_hint_mp3},
                                           SampleRow{"sample.mov", &format_hint_mov},
                                           SampleRow{"sample.mp4", &format_hint_mov},
                                           SampleRow{"sample.3gp", &format_hint_mov},
                                           SampleRow{"sample.m4a", &format_hint_mov},
                                           SampleRow{"sample.doc", &format_hint_doc},
                                           SampleRow{"sample.xls", &format_hint_doc},
                                           SampleRow{"sample.tif", &format_hint_tif},
                                           SampleRow{"sample_be.tif", &format_hint_tif},
                                           SampleRow{"sample.psd", &format_hint_psd},
                                           SampleRow{"sample_raw.psd", &format_hint_psd},
                                           SampleRow{"sample.ps", &format_hint_ps}));

// ---- hand-made files whose end falls where the walk needs care ----

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

// A stored one-member ZIP with an archive comment of comment_length bytes.
std::vector<uint8_t> StoredZip(const std::string& data, uint32_t comment_length) {
    const std::string name = "a.txt";
    std::vector<uint8_t> z(30, 0);
    z[0] = 'P', z[1] = 'K', z[2] = 3, z[3] = 4;
    krtest::PutLE(z, 18, data.size(), 4);
    krtest::PutLE(z, 22, data.size(), 4);
    krtest::PutLE(z, 26, name.size(), 2);
    Append(z, Bytes(name + data));
    const size_t directory = z.size();
    std::vector<uint8_t> c(46, 0);
    c[0] = 'P', c[1] = 'K', c[2] = 1, c[3] = 2;
    krtest::PutLE(c, 20, data.size(), 4);
    krtest::PutLE(c, 24, data.size(), 4);
    krtest::PutLE(c, 28, name.size(), 2);
    Append(c, Bytes(name));
    Append(z, c);
    std::vector<uint8_t> e(22, 0);
    e[0] = 'P', e[1] = 'K', e[2] = 5, e[3] = 6;
    krtest::PutLE(e, 8, 1, 2);
    krtest::PutLE(e, 10, 1, 2);
    krtest::PutLE(e, 12, c.size(), 4);
    krtest::PutLE(e, 16, directory, 4);
    krtest::PutLE(e, 20, comment_length, 2);
    Append(z, e);
    Append(z, std::vector<uint8_t>(comment_length, 'c'));
    return z;
}

// Member data that puts the archive's end (or its end record) where wanted.
std::vector<uint8_t> ZipOfSize(size_t size, uint32_t comment_length) {
    const size_t overhead = StoredZip("", comment_length).size();
    return StoredZip(std::string(size - overhead, 'd'), comment_length);
}

TEST(ExactEndZip, EndRecordAtTheBlockEdgesAndLongComments) {
    const uint32_t bs = 512;
    struct Row {
        size_t size;
        uint32_t comment;
        const char* what;
    } rows[] = {
        {1024, 0, "ends on a block boundary"},
        {1024 + 1, 0, "end record starts 21 bytes before the boundary"},
        {1024 + 10, 0, "end record across the boundary"},
        {1024 + 21, 0, "signature before the boundary, fields after it"},
        {3000, 1800, "comment runs over three blocks"},
        {1500, 0, "ends inside a block"},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> zip = ZipOfSize(row.size, row.comment);
        ASSERT_EQ(zip.size(), row.size);
        for (unsigned char filler : {0x00, 0x5A}) {
            ReplayOptions o;
            o.blocksize = bs;
            o.filler = filler;
            const ReplayResult r = Replay(&format_hint_zip, zip, o);
            ASSERT_TRUE(r.accepted) << row.what;
            EXPECT_TRUE(r.data == zip) << row.what << ": " << r.data.size();
            o.paranoid = 1;
            EXPECT_TRUE(Replay(&format_hint_zip, zip, o).data == zip) << row.what;
        }
    }
}

TEST(ExactEndZip, Zip64EndRecordCutsExactly) {
    // The directory's place lies in the ZIP64 records: the end record holds
    // all ones, or a ZIP64 locator stands just before it.
    std::vector<uint8_t> marked = ZipOfSize(1300, 0);
    krtest::PutLE(marked, marked.size() - 6, 0xFFFFFFFF, 4);
    std::vector<uint8_t> located = ZipOfSize(1300, 0);
    std::vector<uint8_t> locator(20, 0);
    locator[0] = 'P', locator[1] = 'K', locator[2] = 6, locator[3] = 7;
    located.insert(located.end() - 22, locator.begin(), locator.end());
    for (const std::vector<uint8_t>& zip : {marked, located}) {
        ReplayOptions o;
        o.filler = 0x5A;
        EXPECT_TRUE(Replay(&format_hint_zip, zip, o).data == zip);
    }
}

TEST(ExactEndZip, OnlyTheArchivesOwnEndRecordCutsExactly) {
    // An archive stored inside: its end record ends the outer file in that
    // block (the records do not point back at the outer directory), but not
    // at the inner record's end.
    const std::vector<uint8_t> inner = StoredZip("inner data", 0);
    std::vector<uint8_t> outer = StoredZip(std::string(inner.begin(), inner.end()) + std::string(2000, 'o'), 0);
    ReplayOptions o;
    o.filler = 0x5A;
    const ReplayResult r = Replay(&format_hint_zip, outer, o);
    EXPECT_EQ(r.data_result, 2);
    const size_t inner_end = 30 + 5 + inner.size();
    EXPECT_EQ(r.data.size(), (inner_end + 511) / 512 * 512);
}

TEST(ExactEndZip, EndRecordOfThePreviousFileIsNotThisArchives) {
    // The first data check sees the block before the file: another archive's
    // end record there does not end this one.
    std::vector<uint8_t> buffer(1024, 0);
    const std::vector<uint8_t> before = StoredZip("x", 0);
    std::copy(before.end() - 22, before.end(), buffer.begin() + 400);
    const std::vector<uint8_t> zip = StoredZip(std::string(2000, 'd'), 0);
    std::copy(zip.begin(), zip.begin() + 512, buffer.begin() + 512);
    carve_file_record file;
    carve_file_record_reset(&file);
    EXPECT_EQ(data_check_zip(buffer.data(), 1024, &file), 1);
    EXPECT_EQ(file.file_size, 0u);
}

// A PDF of exactly size bytes whose last line is "%%EOF" + eol.
std::vector<uint8_t> PdfOfSize(size_t size, const std::string& body, const std::string& eol = "\n") {
    std::string head = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n" + body;
    const std::string end = "startxref\n9\n%%EOF" + eol;
    head.resize(size - end.size(), ' ');
    return Bytes(head + end);
}

TEST(ExactEndPdf, LastEndLineOfTheDocument) {
    struct Row {
        std::vector<uint8_t> pdf;
        const char* what;
    } rows[] = {
        {PdfOfSize(1024, ""), "ends on a block boundary"},
        {PdfOfSize(1023, "", "\r\n"), "CR LF across the boundary"},
        {PdfOfSize(1025, "", "\r"), "CR just after the boundary"},
        {PdfOfSize(2000, "%%EOF\n2 0 obj\n<<>>\nendobj\nxref\n"), "an update section follows the first end line"},
        {PdfOfSize(1500, "stream\n%!PS\n%%EOF\nendstream\n"), "an end line inside a stream"},
        {PdfOfSize(1100, std::string(500, 'b') + "%%EOF\n  \n 12 0  obj\n"), "blanks before the update's object"},
    };
    for (const Row& row : rows) {
        for (unsigned char filler : {0x00, 0x41}) {
            ReplayOptions o;
            o.filler = filler;
            const ReplayResult r = Replay(&format_hint_pdf, row.pdf, o);
            EXPECT_TRUE(r.data == row.pdf) << row.what << ": " << r.data.size() << " of " << row.pdf.size();
            o.paranoid = 1;
            EXPECT_TRUE(Replay(&format_hint_pdf, row.pdf, o).data == row.pdf) << row.what;
        }
    }
}

TEST(ExactEndPdf, EndLineFollowedByBlanksOnly) {
    // Blanks for more than a block after the last end line: the document
    // ends after that line.
    const std::vector<uint8_t> pdf = PdfOfSize(700, "");
    std::vector<uint8_t> input = pdf;
    input.resize(pdf.size() + 1500, ' ');
    const ReplayResult r = Replay(&format_hint_pdf, input);
    EXPECT_TRUE(r.data == pdf) << r.data.size();
}

std::vector<uint8_t> Atom(uint32_t size, const char* type) {
    std::vector<uint8_t> a(size, 0x42);
    a[0] = size >> 24, a[1] = size >> 16, a[2] = size >> 8, a[3] = size;
    std::memcpy(a.data() + 4, type, 4);
    return a;
}

TEST(ExactEndMov, LastAtomEndingOnOrJustBeforeABlockBoundary) {
    for (uint32_t total : {1024u, 1020u, 1017u, 1030u}) {
        std::vector<uint8_t> movie = Atom(24, "ftyp");
        std::memcpy(movie.data() + 8, "isom", 4);
        Append(movie, Atom(total - 24, "mdat"));
        for (unsigned char filler : {0x00, 0x99}) {
            ReplayOptions o;
            o.filler = filler;
            const ReplayResult r = Replay(&format_hint_mov, movie, o);
            EXPECT_TRUE(r.data == movie) << total << ": " << r.data.size();
        }
        // The next movie starts in the next block: the cut head of what
        // follows must already end this one.
        std::vector<uint8_t> input = movie;
        input.resize((movie.size() + 511) / 512 * 512, 0);
        Append(input, movie);
        const ReplayResult r = Replay(&format_hint_mov, input);
        EXPECT_TRUE(r.data == movie) << total << " then a movie: " << r.data.size();
    }
}

// A 128 kbit/s 44.1 kHz MPEG-1 Layer III frame of 417 bytes.
std::vector<uint8_t> Frame() {
    std::vector<uint8_t> f(417, 0x55);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x00;
    return f;
}

TEST(ExactEndMp3, LastFrameEndingOnOrJustBeforeABlockBoundary) {
    for (uint32_t tag : {180u, 175u, 166u, 100u}) {
        // ID3 tag of tag + 10 bytes, then two frames: 1024 bytes for 180.
        std::vector<uint8_t> song = {'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<uint8_t>(tag >> 7),
                                     static_cast<uint8_t>(tag & 0x7F)};
        song.resize(10 + tag, 0x20);
        Append(song, Frame());
        Append(song, Frame());
        for (unsigned char filler : {0x00, 0x99}) {
            ReplayOptions o;
            o.filler = filler;
            const ReplayResult r = Replay(&format_hint_mp3, song, o);
            EXPECT_TRUE(r.data == song) << song.size() << ": " << r.data.size();
        }
        // The next song starts in the next block.
        std::vector<uint8_t> input = song;
        input.resize((song.size() + 511) / 512 * 512, 0);
        Append(input, song);
        const ReplayResult r = Replay(&format_hint_mp3, input);
        EXPECT_TRUE(r.data == song) << song.size() << " then a song: " << r.data.size();
    }
}

TEST(ExactEndMp3, FramesRunningIntoFrameLikeBytesGoOn) {
    // Without a closing tag the walk cannot tell the last frame from free
    // space that holds more frames: those are taken too.
    std::vector<uint8_t> song;
    for (int i = 0; i < 4; ++i) Append(song, Frame());
    std::vector<uint8_t> input = song;
    Append(input, Frame());
    ReplayOptions o;
    o.filler = 0x00;
    const ReplayResult r = Replay(&format_hint_mp3, input, o);
    EXPECT_EQ(r.data.size(), input.size());
}

}  // namespace
