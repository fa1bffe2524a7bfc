// The document-to-text converter on real documents made by an office suite,
// on damaged copies of them, and on hand-built compound files and ZIPs that
// attack its bounds.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/office/office_convert.h"
#include "platform/office/ole_file.h"
#include "platform/office/zip_archive.h"
#include "support/test_samples.h"
#include "support/test_support.h"

namespace {

using krtest::SampleBytes;

std::string Convert(const std::vector<uint8_t>& bytes, bool* ok = nullptr) {
    std::string text;
    const bool done = kroffice::ConvertDocument(bytes.data(), bytes.size(), text);
    if (ok != nullptr)
        *ok = done;
    return done ? text : std::string("<failed>");
}

struct SampleRow {
    const char* file;
    std::vector<const char*> pieces;  // in this order
};

class SampleDocuments : public ::testing::TestWithParam<SampleRow> {};

TEST_P(SampleDocuments, GiveTheirTextInOrder) {
    const SampleRow& row = GetParam();
    const std::vector<uint8_t> bytes = SampleBytes(row.file);
    ASSERT_FALSE(bytes.empty()) << row.file;
    const std::string text = Convert(bytes);
    size_t at = 0;
    for (const char* piece : row.pieces) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(std::string::npos, found) << row.file << ": no \"" << piece << "\" in:\n" << text;
        at = found + std::strlen(piece);
    }
}

const char kWordFirst[] = "Quarterly report for the harbour office";
const char kWordSecond[] = "The ledger balances at 4711 crowns & 12 \xC3\xB8re.";

INSTANTIATE_TEST_SUITE_P(
    Office, SampleDocuments,
    ::testing::Values(SampleRow{"sample.docx", {kWordFirst, "\n", kWordSecond}},
                      SampleRow{"sample.doc", {kWordFirst, "\n", kWordSecond}},
                      SampleRow{"sample.xlsx", {"Lantern\t42", "\n", "Rope coil\t7.5"}},
                      SampleRow{"sample.xls", {"Lantern\t42", "\n", "Rope coil\t7.5"}},
                      SampleRow{"sample.pptx", {"First slide about tides", "Second slide about anchors"}},
                      SampleRow{"sample.ppt.gz", {"First slide about tides", "Second slide about anchors"}}),
    [](const ::testing::TestParamInfo<SampleRow>& info) {
        std::string name = info.param.file;
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    });

// Cut short every few hundred bytes and damaged at random: the converter
// returns (text or failure) and never reads outside the data. The sanitizer
// build and the guarded copies catch a stray read.
TEST(OfficeConvertDamage, TruncatedAndDamagedCopiesEnd) {
    for (const char* file : {"sample.docx", "sample.doc", "sample.xlsx", "sample.xls", "sample.pptx", "sample.ppt.gz"}) {
        const std::vector<uint8_t> bytes = SampleBytes(file);
        ASSERT_FALSE(bytes.empty()) << file;
        std::vector<std::vector<uint8_t> > copies = krtest::TruncatedCopies(bytes, bytes.size() / 60 + 1);
        for (const std::vector<uint8_t>& d : krtest::DamagedCopies(bytes, 40))
            copies.push_back(d);
        for (const std::vector<uint8_t>& copy : copies) {
            krtest::GuardedBytes guarded(copy);
            std::string text;
            kroffice::ConvertDocument(guarded.data(), guarded.size(), text);
            EXPECT_LE(text.size(), kroffice::kOfficeMaxText);
        }
    }
}

// A compound file of 512-byte sectors: header, FAT sector 0, directory
// sector 1, and the sectors given.
std::vector<uint8_t> CompoundFile(const std::vector<uint32_t>& fat, const std::vector<std::vector<uint8_t> >& dir,
                                  size_t sectors) {
    std::vector<uint8_t> f(512 * (1 + sectors), 0);
    std::memcpy(f.data(), kroffice::ole::kSignature, 8);
    krtest::PutLE(f, 0x1A, 3, 2);
    krtest::PutLE(f, 0x1C, 0xFFFE, 2);
    krtest::PutLE(f, 0x1E, 9, 2);
    krtest::PutLE(f, 0x20, 6, 2);
    krtest::PutLE(f, 0x2C, 1, 4);      // one FAT sector
    krtest::PutLE(f, 0x30, 1, 4);      // directory at sector 1
    krtest::PutLE(f, 0x38, 4096, 4);
    krtest::PutLE(f, 0x3C, 0xFFFFFFFE, 4);
    krtest::PutLE(f, 0x44, 0xFFFFFFFE, 4);
    for (size_t i = 0; i < 109; ++i)
        krtest::PutLE(f, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF, 4);
    for (size_t i = 0; i < 128; ++i)
        krtest::PutLE(f, 512 + 4 * i, i < fat.size() ? fat[i] : 0xFFFFFFFF, 4);
    for (size_t i = 0; i < dir.size(); ++i)
        std::memcpy(&f[1024 + 128 * i], dir[i].data(), 128);
    return f;
}

std::vector<uint8_t> DirEntry(const std::string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    std::vector<uint8_t> e(128, 0);
    for (size_t i = 0; i < name.size(); ++i)
        e[2 * i] = static_cast<uint8_t>(name[i]);
    krtest::PutLE(e, 0x40, 2 * (name.size() + 1), 2);
    e[0x42] = type;
    krtest::PutLE(e, 0x44, 0xFFFFFFFF, 4);
    krtest::PutLE(e, 0x48, 0xFFFFFFFF, 4);
    krtest::PutLE(e, 0x4C, child, 4);
    krtest::PutLE(e, 0x74, start, 4);
    krtest::PutLE(e, 0x78, size, 4);
    return e;
}

// A stream whose sector chain points back at itself (and one that leaves the
// file) ends in a failure, at once.
TEST(OfficeConvertCompoundFile, ChainLoopsAndStraySectorsFail) {
    struct Row {
        const char* what;
        std::vector<uint32_t> fat;
    } rows[] = {
        {"self loop", {0xFFFFFFFD, 0xFFFFFFFE, 2}},
        {"two-sector loop", {0xFFFFFFFD, 0xFFFFFFFE, 3, 2}},
        {"past the file", {0xFFFFFFFD, 0xFFFFFFFE, 5000}},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> file =
            CompoundFile(row.fat, {DirEntry("Root Entry", 5, 1, 0xFFFFFFFE, 0),
                                   DirEntry("WordDocument", 2, 0xFFFFFFFF, 2, 100000)},
                         4);
        kroffice::OleFile ole;
        ASSERT_TRUE(ole.Open(file.data(), file.size())) << row.what;
        std::string stream;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ole.ReadStream("WordDocument", 1 << 20, stream)) << row.what;
        EXPECT_FALSE(kroffice::ConvertDocument(file.data(), file.size(), stream)) << row.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << row.what;
    }
    // The directory chain itself looping.
    const std::vector<uint8_t> looped = CompoundFile({0xFFFFFFFD, 1}, {DirEntry("Root Entry", 5, 0xFFFFFFFF, 0, 0)}, 2);
    kroffice::OleFile ole;
    EXPECT_FALSE(ole.Open(looped.data(), looped.size()));
}

// Streams that go over the same few bytes again and again: a mini chain
// that loops is refused at once, and Word pieces that reuse the text end once
// a stream's worth of characters has been visited.
TEST(OfficeConvertCompoundFile, RepeatedBytesAreNotReadAgain) {
    const uint32_t end = 0xFFFFFFFE, none = 0xFFFFFFFF;
    // One 64-byte mini sector (sector 2) whose mini chain (table at sector 3)
    // points back at itself.
    std::vector<uint8_t> mini = CompoundFile({0xFFFFFFFD, end, end, end},
                                             {DirEntry("Root Entry", 5, 1, 2, 64), DirEntry("WordDocument", 2, none, 0, 4000)}, 4);
    krtest::PutLE(mini, 0x3C, 3, 4);
    for (size_t i = 0; i < 128; ++i)
        krtest::PutLE(mini, 512 * 4 + 4 * i, i == 0 ? 0 : none, 4);
    kroffice::OleFile ole;
    ASSERT_TRUE(ole.Open(mini.data(), mini.size()));
    std::string stream;
    EXPECT_FALSE(ole.ReadStream("WordDocument", 1 << 20, stream));
    EXPECT_LE(stream.size(), 64u);

    // 64 pieces over the same 4096 zero bytes (no text), then "END".
    const size_t fib = 0x1AA, run = 4096, pieces = 64;
    std::vector<uint8_t> doc(fib + run, 0), clx(5 + 4 * (pieces + 2) + 8 * (pieces + 1), 0);
    doc.insert(doc.end(), {'E', 'N', 'D'});
    krtest::PutLE(doc, 0, 0xA5EC, 2);
    krtest::PutLE(doc, 0x4C, pieces * run + 3, 4);
    krtest::PutLE(doc, 0x1A6, clx.size(), 4);
    clx[0] = 0x02;
    krtest::PutLE(clx, 1, clx.size() - 5, 4);
    for (size_t i = 0; i <= pieces; ++i) {
        krtest::PutLE(clx, 5 + 4 * i, i * run, 4);
        krtest::PutLE(clx, 5 + 4 * (pieces + 2) + 8 * i + 2, (2 * (i < pieces ? fib : fib + run)) | 0x40000000u, 4);
    }
    krtest::PutLE(clx, 5 + 4 * (pieces + 1), pieces * run + 3, 4);
    // WordDocument in sectors 2 to 10, 0Table in 11 and 12; no mini stream.
    std::vector<uint32_t> fat = {0xFFFFFFFD, end, 3, 4, 5, 6, 7, 8, 9, 10, end, 12, end};
    std::vector<uint8_t> word = DirEntry("WordDocument", 2, none, 2, doc.size());
    krtest::PutLE(word, 0x48, 2, 4);
    std::vector<uint8_t> file = CompoundFile(
        fat, {DirEntry("Root Entry", 5, 1, end, 0), word, DirEntry("0Table", 2, none, 11, clx.size())}, 13);
    krtest::PutLE(file, 0x38, 0, 4);
    std::copy(doc.begin(), doc.end(), file.begin() + 512 * 3);
    std::copy(clx.begin(), clx.end(), file.begin() + 512 * 12);
    bool ok = false;
    EXPECT_EQ("", Convert(file, &ok));
    EXPECT_TRUE(ok);
}

// A member that claims 4 GiB and inflates without end (a run of zeros) stops
// at the converter's cap; a member whose stream is cut short fails.
TEST(OfficeConvertZip, InflateStopsAtTheCap) {
    std::vector<uint8_t> zeros(64u << 20, 0);
    uLongf packedSize = compressBound(zeros.size());
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(Z_OK, compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9));
    // Raw deflate: drop the zlib header (2) and checksum (4).
    std::vector<uint8_t> raw(packed.begin() + 2, packed.begin() + packedSize - 4);

    const std::string name = "word/document.xml";
    std::vector<uint8_t> zip(30 + name.size());
    krtest::PutLE(zip, 0, 0x04034B50, 4);
    krtest::PutLE(zip, 8, 8, 2);
    krtest::PutLE(zip, 18, raw.size(), 4);
    krtest::PutLE(zip, 22, 0xFFFFFFF0u, 4);  // claims about 4 GiB
    krtest::PutLE(zip, 26, name.size(), 2);
    std::memcpy(&zip[30], name.data(), name.size());
    zip.insert(zip.end(), raw.begin(), raw.end());
    const size_t cd = zip.size();
    std::vector<uint8_t> entry(46 + name.size(), 0);
    krtest::PutLE(entry, 0, 0x02014B50, 4);
    krtest::PutLE(entry, 10, 8, 2);
    krtest::PutLE(entry, 20, raw.size(), 4);
    krtest::PutLE(entry, 24, 0xFFFFFFF0u, 4);
    krtest::PutLE(entry, 28, name.size(), 2);
    std::memcpy(&entry[46], name.data(), name.size());
    zip.insert(zip.end(), entry.begin(), entry.end());
    std::vector<uint8_t> eocd(22, 0);
    krtest::PutLE(eocd, 0, 0x06054B50, 4);
    krtest::PutLE(eocd, 8, 1, 2);
    krtest::PutLE(eocd, 10, 1, 2);
    krtest::PutLE(eocd, 12, entry.size(), 4);
    krtest::PutLE(eocd, 16, cd, 4);
    zip.insert(zip.end(), eocd.begin(), eocd.end());

    kroffice::ZipArchive archive;
    ASSERT_TRUE(archive.Open(zip.data(), zip.size()));
    ASSERT_EQ(1u, archive.Members().size());
    std::string out;
    ASSERT_TRUE(archive.Extract(archive.Members()[0], 1 << 20, out));
    EXPECT_EQ(size_t(1) << 20, out.size());
    bool ok = false;
    Convert(zip, &ok);
    EXPECT_TRUE(ok);  // an empty document, read to the cap

    // The same member cut in the middle of its stream.
    kroffice::ZipMember cut = archive.Members()[0];
    std::vector<uint8_t> shortZip(zip.begin(), zip.begin() + 30 + name.size() + raw.size() / 2);
    kroffice::ZipArchive shortArchive;
    EXPECT_FALSE(shortArchive.Open(shortZip.data(), shortZip.size()));  // no central directory left
}

// Raw deflate (no zlib header or checksum), as ZIP members hold it.
std::vector<uint8_t> RawDeflate(const std::string& text) {
    uLongf packedSize = compressBound(text.size());
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(Z_OK, compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
                              text.size(), 1));
    return std::vector<uint8_t>(packed.begin() + 2, packed.begin() + packedSize - 4);
}

// A ZIP of deflated payloads and a central directory of names, each name
// pointing at the payload of its index (so names can share one).
std::vector<uint8_t> DeflatedZip(const std::vector<std::string>& payloads,
                                 const std::vector<std::pair<std::string, size_t> >& names) {
    std::vector<uint8_t> zip;
    std::vector<size_t> offsets, sizes;
    for (const std::string& payload : payloads) {
        const std::vector<uint8_t> raw = RawDeflate(payload);
        offsets.push_back(zip.size());
        sizes.push_back(raw.size());
        std::vector<uint8_t> h(30, 0);
        krtest::PutLE(h, 0, 0x04034B50, 4);
        krtest::PutLE(h, 8, 8, 2);
        krtest::PutLE(h, 18, raw.size(), 4);
        krtest::PutLE(h, 22, payload.size(), 4);
        zip.insert(zip.end(), h.begin(), h.end());
        zip.insert(zip.end(), raw.begin(), raw.end());
    }
    const size_t cd = zip.size();
    for (const std::pair<std::string, size_t>& name : names) {
        std::vector<uint8_t> entry(46, 0);
        krtest::PutLE(entry, 0, 0x02014B50, 4);
        krtest::PutLE(entry, 10, 8, 2);
        krtest::PutLE(entry, 20, sizes[name.second], 4);
        krtest::PutLE(entry, 28, name.first.size(), 2);
        krtest::PutLE(entry, 42, offsets[name.second], 4);
        entry.insert(entry.end(), name.first.begin(), name.first.end());
        zip.insert(zip.end(), entry.begin(), entry.end());
    }
    std::vector<uint8_t> eocd(22, 0);
    krtest::PutLE(eocd, 0, 0x06054B50, 4);
    krtest::PutLE(eocd, 8, names.size(), 2);
    krtest::PutLE(eocd, 10, names.size(), 2);
    krtest::PutLE(eocd, 12, zip.size() - cd, 4);
    krtest::PutLE(eocd, 16, cd, 4);
    zip.insert(zip.end(), eocd.begin(), eocd.end());
    return zip;
}

std::string Sheet(int n) { return "xl/worksheets/sheet" + std::to_string(n) + ".xml"; }

// Small documents that inflate to much XML: each is read once, linearly, and
// no more than the conversion's budget of XML in all.
TEST(OfficeConvertZip, HostileXmlEndsSoon) {
    // Eight MiB of blanks around a cell: four such parts fill the budget.
    const size_t quarter = static_cast<size_t>(kroffice::kOfficeMaxXml / 4);
    const auto padded = [&](const std::string& cell) { return std::string(quarter - cell.size(), ' ') + cell; };
    const auto cell = [](int n) { return "<row><c><v>" + std::to_string(n) + "</v></c></row>"; };
    std::vector<std::pair<std::string, size_t> > oneMember, sixMembers;
    for (int i = 1; i <= 256; ++i)
        oneMember.push_back(std::make_pair(Sheet(i), size_t(0)));
    std::vector<std::string> sixPayloads;
    for (int i = 1; i <= 6; ++i) {
        sixPayloads.push_back(padded(cell(i)));
        sixMembers.push_back(std::make_pair(Sheet(i), size_t(i - 1)));
    }

    struct Row {
        const char* what;
        std::vector<std::string> payloads;
        std::vector<std::pair<std::string, size_t> > names;
        std::string text;
    } rows[] = {
        // Each "&" looks for its ";" only a few bytes on.
        {"16 MiB of ampersands in a run",
         {"<w:document><w:body><w:p><w:r><w:t>" + std::string((16u << 20) - 64, '&')},
         {{"word/document.xml", 0}},
         std::string(kroffice::kOfficeMaxText, '&')},
        {"256 sheets naming one member", {padded(cell(7))}, oneMember, "7\t\n"},
        {"six full sheets", sixPayloads, sixMembers, "1\t\n2\t\n3\t\n4\t\n"},
    };
    for (const Row& row : rows) {
        bool ok = false;
        EXPECT_EQ(row.text, Convert(DeflatedZip(row.payloads, row.names), &ok)) << row.what;
        EXPECT_TRUE(ok) << row.what;
    }
}

// The converter's own entry: reads the named file, hands the text over once;
// a file of no known form fails without a call.
std::string gText;
int gCalls = 0;
void Collect(const void* text, int length) {
    gText.assign(static_cast<const char*>(text), static_cast<size_t>(length));
    ++gCalls;
}

TEST(OfficeConvertEntry, CallsBackOnceOrFails) {
    krtest::TempDir dir;
    const std::string good = dir.file("a.docx"), bad = dir.file("b.doc");
    ASSERT_TRUE(krtest::WriteFileBytes(good, SampleBytes("sample.docx")));
    ASSERT_TRUE(krtest::WriteFileBytes(bad, std::vector<uint8_t>(2000, 'x')));
    gCalls = 0;
    std::vector<char> path(good.begin(), good.end());
    path.push_back('\0');
    EXPECT_EQ(0, All2TxtBufCvt(path.data(), Collect, 0, 0));
    EXPECT_EQ(1, gCalls);
    EXPECT_NE(std::string::npos, gText.find(kWordFirst));
    std::vector<char> badPath(bad.begin(), bad.end());
    badPath.push_back('\0');
    EXPECT_EQ(-1, All2TxtBufCvt(badPath.data(), Collect, 0, 0));
    char missing[] = "/nonexistent/x.doc";
    EXPECT_EQ(-1, All2TxtBufCvt(missing, Collect, 0, 0));
    EXPECT_EQ(1, gCalls);
}

}  // namespace
