// Member-list previews: the ZIP central directory (a ZIP made by zip, and
// hand-made ones that attack the end-record search and the entry sizes) and
// the RAR block walk (hand-made blocks: no Debian tool writes RAR).
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/middlelevel/KrArchivePreview.h"
#include "develop/middlelevel/KrPreview.h"
#include "develop/model_test_util.h"
#include "support/test_samples.h"

namespace {

using krmodel::LogCapture;
using krmodel::ResidentFile;
using krtest::PutLE;

// Wraps the bytes as a resident file of the given name and runs the full preview into out. The
// tests expect 0 with a member list, or 5 with out left empty.
int Preview(const std::string& name, const std::vector<uint8_t>& bytes, std::string& out, int maxLength = 1024) {
    KrPreview preview;
    // The descriptor is owned here and outlives the call, which only borrows the raw pointer.
    std::unique_ptr<KrFileDescriptor> file = ResidentFile(name, bytes);
    return preview.GeneratePreviewString(file.get(), maxLength, out);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void Append(std::vector<uint8_t>& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }

// ---- ZIP ----

struct ZipEntry {
    std::string name;
    // Count of extra-field bytes (each 0x55) written after the name in the central entry only. The
    // local header's extra length stays 0.
    uint16_t extraLength = 0;
};

// A stored ZIP: local headers with the name as content, the central
// directory, and the end record (count fields set to count, or the number of
// entries).
std::vector<uint8_t> MakeZip(const std::vector<ZipEntry>& entries, int count = -1) {
    std::vector<uint8_t> zip;
    std::vector<uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        // Each local record's start is kept so its central entry can point back to it at offset
        // 42.
        offsets.push_back(static_cast<uint32_t>(zip.size()));
        std::vector<uint8_t> h(30, 0);
        PutLE(h, 0, 0x04034B50, 4);
        // Both sizes are the name's length, because the stored content written below is the name
        // itself.
        PutLE(h, 18, e.name.size(), 4);
        PutLE(h, 22, e.name.size(), 4);
        PutLE(h, 26, e.name.size(), 2);
        Append(zip, h);
        Append(zip, e.name);
        // A local record is therefore 30 + 2 * name length bytes.
        Append(zip, e.name);
    }
    // The central directory starts right after the last local record. Its offset and size go into
    // the end record.
    const size_t cd = zip.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<uint8_t> h(46, 0);
        PutLE(h, 0, 0x02014B50, 4);
        PutLE(h, 28, entries[i].name.size(), 2);
        // 65500 extra bytes make one entry 46 + 7 + 65500 bytes long, more than a 16-bit field
        // holds. The reader must still step to the next entry.
        PutLE(h, 30, entries[i].extraLength, 2);
        PutLE(h, 42, offsets[i], 4);
        Append(zip, h);
        Append(zip, entries[i].name);
        Append(zip, std::vector<uint8_t>(entries[i].extraLength, 0x55));
    }
    std::vector<uint8_t> end(22, 0);
    PutLE(end, 0, 0x06054B50, 4);
    // A count of -1 (the default) writes the real number of entries into both count fields.
    PutLE(end, 8, count < 0 ? entries.size() : count, 2);
    PutLE(end, 10, count < 0 ? entries.size() : count, 2);
    // Taken before the end record is appended, so it covers only the central entries.
    PutLE(end, 12, zip.size() - cd, 4);
    PutLE(end, 16, cd, 4);
    Append(zip, end);
    return zip;
}

TEST(ZipPreview, SampleFromZip) {
    const std::vector<uint8_t> zip = krtest::SampleBytes("sample.zip");
    ASSERT_FALSE(zip.empty());
    std::string out;
    // The mixed-case extension still selects the ZIP reader; the expected output is the sample's
    // three names.
    EXPECT_EQ(0, Preview("sample.ZiP", zip, out));
    EXPECT_EQ("alpha.txt<br>docs/beta.txt<br>gamma.log<br>", out);
}

TEST(ZipPreview, HandMadeArchives) {
    std::vector<ZipEntry> six;
    for (const char* n : {"a1", "b2", "c3", "d4", "e5", "f6"})
        six.push_back(ZipEntry{n});
    // 46 + 8 + 65500 does not fit 16 bits: the next entry is still found.
    const std::vector<ZipEntry> longExtra = {ZipEntry{"big.bin", 65500}, ZipEntry{"next.txt"}};

    std::vector<uint8_t> nameOut = MakeZip({ZipEntry{"abc"}});
    // The name's length points past the end of the data.
    PutLE(nameOut, nameOut.size() - 22 - 49 + 28, 60000, 2);

    // Both trailing buffers put the end record 3 MiB before the file's end. Only the one with a 6
    // at every 4096th byte (768 of them) is expected to fail, with the search-stopped message.
    std::vector<uint8_t> trailingSixes = MakeZip({ZipEntry{"x.txt"}});
    std::vector<uint8_t> sixes(3u << 20, 0);
    for (size_t i = 0; i < sixes.size(); i += 4096)
        sixes[i] = 6;
    Append(trailingSixes, sixes);
    std::vector<uint8_t> trailingPlain = MakeZip({ZipEntry{"x.txt"}});
    Append(trailingPlain, std::vector<uint8_t>(3u << 20, 0));

    struct Row {
        const char* what;
        std::vector<uint8_t> zip;
        int maxLength;
        int result;
        std::string out;
    } rows[] = {
        {"count fields of 6", MakeZip(six), 1024, 0, "a1<br>b2<br>c3<br>d4<br>e5<br>f6<br>"},
        {"entry size above 16 bits", MakeZip(longExtra), 1024, 0, "big.bin<br>next.txt<br>"},
        // The last name is kept whole and the line breaks are not counted.
        {"stop at max length", MakeZip({ZipEntry{"sixsix"}, ZipEntry{"sevenen"}, ZipEntry{"more"}}), 10, 0,
         "sixsix<br>sevenen<br>"},
        {"empty archive", MakeZip({}), 1024, 5, ""},
        {"name past the data", nameOut, 1024, 5, ""},
        {"bytes 6 beyond 2 MiB", trailingSixes, 1024, 5, ""},
        {"plain bytes beyond 2 MiB", trailingPlain, 1024, 0, "x.txt<br>"},
        {"no end record", std::vector<uint8_t>(100, 0), 1024, 5, ""},
    };
    for (const Row& row : rows) {
        // A fresh capture per row, so each row's log checks see only that row's messages.
        LogCapture log;
        std::string out;
        EXPECT_EQ(row.result, Preview("a.zip", row.zip, out, row.maxLength)) << row.what;
        EXPECT_EQ(row.out, out) << row.what;
        // This row must still list all six names, even though the message below is logged.
        if (std::string(row.what) == "count fields of 6") {
            EXPECT_TRUE(log.Has(">>> KrZipParse::CheckEODCHead: invalid offset\n")) << log.Text();
        }
        if (std::string(row.what) == "bytes 6 beyond 2 MiB") {
            EXPECT_TRUE(log.Has(">>> KrZipParse::FindEOCDHead: max EOCD length reached, search stopped.\n"));
        }
    }
}

TEST(ZipPreview, TruncatedAndDamagedCopiesEnd) {
    const std::vector<uint8_t> zip = krtest::SampleBytes("sample.zip");
    ASSERT_FALSE(zip.empty());
    // Every truncated and damaged copy must end in 0 or 5. Any other result, a crash or a hang
    // fails the test.
    std::vector<std::vector<uint8_t> > copies = krtest::TruncatedCopies(zip, 1);
    for (const std::vector<uint8_t>& d : krtest::DamagedCopies(zip, 300))
        copies.push_back(d);
    for (const std::vector<uint8_t>& copy : copies) {
        // An empty copy is skipped.
        if (copy.empty())
            continue;
        std::string out;
        const int result = Preview("a.zip", copy, out);
        EXPECT_TRUE(result == 0 || result == 5) << result;
    }
}

// ---- RAR ----

const std::vector<uint8_t> kMark = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

std::vector<uint8_t> ArchiveHead() {
    // A 13-byte head: type byte at 2, head size 13 at offset 5.
    std::vector<uint8_t> b(13, 0);
    b[2] = 0x73;
    PutLE(b, 5, 13, 2);
    return b;
}

std::vector<uint8_t> EndHead() {
    std::vector<uint8_t> b(7, 0);
    b[2] = 0x7B;
    // The end head sets flag 0x4000 and a head size of 7, the least a block head takes.
    PutLE(b, 3, 0x4000, 2);
    PutLE(b, 5, 7, 2);
    return b;
}

// A file block: head with the name, then packed data of the content.
std::vector<uint8_t> FileBlock(const std::string& name, const std::string& content, uint16_t extraFlags = 0,
                               uint32_t highPack = 0) {
    // Flag 0x100 adds two 4-byte high size fields, which moves the name from offset 32 to 40.
    const bool large = extraFlags & 0x100;
    const size_t nameAt = large ? 40 : 32;
    std::vector<uint8_t> b(nameAt, 0);
    b[2] = 0x74;
    // Flag 0x8000 marks a block with an added size: the packed size at offset 7 is what the walk
    // skips after the head.
    PutLE(b, 3, 0x8000 | extraFlags, 2);
    // The head size covers the fixed fields and the name, but not the content that follows.
    PutLE(b, 5, nameAt + name.size(), 2);
    PutLE(b, 7, content.size(), 4);
    PutLE(b, 11, content.size(), 4);
    PutLE(b, 26, name.size(), 2);
    if (large) {
        // High packed size at 32 and high unpacked size 0 at 36. A large highPack pushes the
        // block's end far past the data.
        PutLE(b, 32, highPack, 4);
        PutLE(b, 36, 0, 4);
    }
    Append(b, name);
    Append(b, content);
    return b;
}

std::vector<uint8_t> Rar(const std::vector<std::vector<uint8_t> >& blocks) {
    // Every archive starts with the 7-byte mark, so the first block head sits at offset 7.
    std::vector<uint8_t> r = kMark;
    for (const std::vector<uint8_t>& b : blocks)
        Append(r, b);
    return r;
}

TEST(RarPreview, BlockWalks) {
    // Layout: mark 0-6, archive head 7-19, first file block at 20. The log checks below name
    // offsets 7 and 20.
    const std::vector<uint8_t> two = Rar({ArchiveHead(), FileBlock("a.txt", "hello"), FileBlock("dir\\b.txt", "x"), EndHead()});
    std::vector<uint8_t> zeroSize = Rar({ArchiveHead(), FileBlock("a.txt", "hello"), EndHead()});
    // The archive head's size 0 with no added size: the walk would stand still.
    PutLE(zeroSize, 7 + 5, 0, 2);
    std::vector<uint8_t> shortHead = zeroSize;
    // A size of 3 is below the 7 bytes a head itself takes.
    PutLE(shortHead, 7 + 5, 3, 2);
    std::vector<uint8_t> badType = two;
    // The archive head's type byte is set to a value the walk does not know.
    badType[7 + 2] = 0x99;
    std::vector<uint8_t> noMark = two;
    // The mark's third byte is changed, so the data no longer opens with the mark.
    noMark[2] = 0x73;
    // With flag 0x200 the name holds more bytes after a zero byte. The row expects only the part
    // before the zero to be shown.
    const std::string unicodeName = std::string("a.txt") + '\0' + "\x61\x00\x2E\x00";

    struct Row {
        const char* what;
        std::vector<uint8_t> rar;
        int result;
        std::string out;
    } rows[] = {
        {"two files", two, 0, "a.txt<br>dir\\b.txt<br>"},
        {"cut before the end block", std::vector<uint8_t>(two.begin(), two.end() - 7), 5, ""},
        {"unicode name", Rar({ArchiveHead(), FileBlock(unicodeName, "z", 0x200), EndHead()}), 0, "a.txt<br>"},
        {"high packed size inside the data",
         Rar({ArchiveHead(), FileBlock("big.bin", "data", 0x100, 0), EndHead()}), 0, "big.bin<br>"},
        // 2^32 * 0xFFFFFFFF past the end: refused instead of wrapping.
        {"high packed size past the data",
         Rar({ArchiveHead(), FileBlock("big.bin", "data", 0x100, 0xFFFFFFFF), EndHead()}), 5, ""},
        {"block size 0", zeroSize, 5, ""},
        {"block size below a head", shortHead, 5, ""},
        {"unknown block type", badType, 5, ""},
        {"first block not the mark", noMark, 5, ""},
        {"only the mark", kMark, 5, ""},
    };
    for (const Row& row : rows) {
        LogCapture log;
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.result, Preview("a.rar", row.rar, out)) << row.what;
        EXPECT_EQ(row.out, out) << row.what;
        // Each row must finish within 5 seconds, so a walk that stalls or loops fails here rather
        // than hanging.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << row.what;
        // A size that would stand still or leave the data stops the walk at once.
        const std::string what(row.what);
        if (what == "block size 0" || what == "block size below a head") {
            EXPECT_TRUE(log.Has(">>> KrRarParse::ExtractRarNames: block size out of range at 7.\n")) << what;
        }
        if (what == "high packed size past the data") {
            EXPECT_TRUE(log.Has(">>> KrRarParse::ExtractRarNames: block size out of range at 20.\n")) << what;
        }
    }
}

// A million tiny blocks and no end: the walk gives up at its block limit.
TEST(RarPreview, BlockLimit) {
    LogCapture log;
    std::vector<uint8_t> rar = kMark;
    std::vector<uint8_t> tiny(7, 0);
    // Each tiny block is a 7-byte head of size 7 with no added size. The loop runs kMaxBlocks + 1
    // times, one block over the limit.
    tiny[2] = 0x73;
    tiny[5] = 7;
    for (uint32_t i = 0; i <= krrar::kMaxBlocks; ++i)
        Append(rar, tiny);
    std::string out;
    EXPECT_EQ(5, Preview("a.rar", rar, out));
    EXPECT_TRUE(log.Has(">>> KrRarParse::ExtractRarNames: too many blocks, walk stopped.\n"));
}

TEST(RarPreview, ParsersRefuseShortInput) {
    LogCapture log;
    KrRarParse parse;
    // The file is 27 bytes: mark 7, archive head 13, end head 7.
    std::unique_ptr<KrFileDescriptor> file = ResidentFile("a.rar", Rar({ArchiveHead(), EndHead()}));
    KrRarParse::BlockHead head;
    EXPECT_EQ(-1, parse.ParseHeadStart(file.get(), 0, nullptr));
    // At size - 6 only 6 bytes are left, one short of a 7-byte head.
    EXPECT_EQ(-1, parse.ParseHeadStart(file.get(), file->GetDataSize() - 6, &head));
    // An offset at the top of the range must be refused without wrapping past the end.
    EXPECT_EQ(-1, parse.ParseHeadStart(file.get(), UINT64_MAX, &head));
    // Offset 7 is the archive head: the type reads as kArchive and the size as 13.
    EXPECT_EQ(0, parse.ParseHeadStart(file.get(), 7, &head));
    EXPECT_EQ(KrRarParse::kArchive, head.kind);
    EXPECT_EQ(13u, head.blockSize);
    // The whole 27-byte file is shorter than a 32-byte file head.
    EXPECT_EQ(-1, parse.ParseFileHead(file.get(), 0, &head));  // fewer than 32 bytes there
    std::list<std::string> names;
    std::unique_ptr<KrFileDescriptor> zip = ResidentFile("a.zip", Rar({EndHead()}));
    EXPECT_EQ(-1, parse.ExtractRarNames(zip.get(), &names));
    EXPECT_EQ(-1, parse.ExtractRarNames(file.get(), nullptr));
    EXPECT_TRUE(log.Has(">>> KrRarParse::ParseHeadStart: invalid input.\n"));
    EXPECT_TRUE(log.Has(">>> KrRarParse::ParseFileHead: invalid input.\n"));
    EXPECT_TRUE(log.Has(">>> KrRarParse::ExtractRarNames: invalid output.\n"));
}

TEST(RarPreview, TruncatedAndDamagedCopiesEnd) {
    const std::vector<uint8_t> rar =
        Rar({ArchiveHead(), FileBlock("one.txt", std::string(300, 'a')), FileBlock("two.txt", "b", 0x100), EndHead()});
    std::vector<std::vector<uint8_t> > copies = krtest::TruncatedCopies(rar, 1);
    for (const std::vector<uint8_t>& d : krtest::DamagedCopies(rar, 500))
        copies.push_back(d);
    for (const std::vector<uint8_t>& copy : copies) {
        if (copy.empty())
            continue;
        std::string out;
        const int result = Preview("a.rar", copy, out);
        EXPECT_TRUE(result == 0 || result == 5) << result;
    }
}

}  // namespace

namespace {

// The names the reader keeps for a member list of maxLength, and its result.
int KeptNames(const std::string& name, const std::vector<uint8_t>& bytes, std::list<std::string>& names) {
    // Only the exact name "a.rar" selects the RAR reader; any other name goes through the ZIP
    // path.
    std::unique_ptr<KrFileDescriptor> file = ResidentFile(name, bytes);
    if (name == "a.rar")
        return KrRarParse().ExtractRarNames(file.get(), &names, 1024);
    KrZipParse parse(file.get());
    KrZipParse::Summary summary;
    // A ZIP whose end record cannot be found or read gives -1 before the central directory is
    // touched.
    if (parse.ParseEOCD(parse.FindEOCDHead(), summary) != 0)
        return -1;
    return parse.ParseCDArea(summary, names, 1024);
}

// A RAR of count 32-byte file heads whose names of nameSize bytes run over
// the heads after them, then the end block and room for the last name.
std::vector<uint8_t> OverlappingNames(size_t count, uint16_t nameSize) {
    // Each head claims size 32 but a name of nameSize bytes, so the names are read from the heads
    // that follow. The trailing nameSize bytes give the last name room inside the data.
    std::vector<std::vector<uint8_t> > blocks = {ArchiveHead()};
    std::vector<uint8_t> head(32, 0);
    head[2] = 0x74;
    PutLE(head, 3, 0x8000, 2);
    PutLE(head, 5, 32, 2);
    PutLE(head, 26, nameSize, 2);
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(head);
    blocks.push_back(EndHead());
    blocks.push_back(std::vector<uint8_t>(nameSize, 'n'));
    return Rar(blocks);
}

// Many or long names: the readers keep only what a member list of 1024 shows,
// yet walk on to the end, so a damaged later entry still fails the preview.
TEST(ArchivePreview, NamesKeptUpToAFullList) {
    std::vector<ZipEntry> longNames;
    for (int i = 0; i < 3000; ++i)
        longNames.push_back(ZipEntry{std::to_string(100000 + i) + std::string(94, 'x')});
    std::vector<ZipEntry> shortNames;
    for (int i = 0; i < 3000; ++i)
        shortNames.push_back(ZipEntry{"f"});
    std::vector<uint8_t> brokenLast = MakeZip(longNames);
    // The last central entry is 46 + 100 = 146 bytes, so this writes its name-length field. The
    // list is already full by then, yet the walk still reaches this entry and fails.
    PutLE(brokenLast, brokenLast.size() - 22 - 146 + 28, 60000, 2);

    struct Row {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        size_t kept;
    } rows[] = {
        {"rar names over later heads", "a.rar", OverlappingNames(2000, 60000), 0, 1},
        {"rar empty names", "a.rar", OverlappingNames(3000, 0), 0, 1024},
        {"zip long names", "a.zip", MakeZip(longNames), 0, 11},
        {"zip short names", "a.zip", MakeZip(shortNames), 0, 1024},
        {"zip entry past the data after a full list", "a.zip", brokenLast, -1, 11},
    };
    for (const Row& row : rows) {
        LogCapture log;
        std::list<std::string> names;
        EXPECT_EQ(row.result, KeptNames(row.name, row.bytes, names)) << row.what;
        EXPECT_EQ(row.kept, names.size()) << row.what;
        // The preview shows exactly the names kept.
        std::string out, expected;
        // On failure the expected preview stays empty and the result is 5 rather than -1.
        if (row.result == 0)
            AppendMemberList(names, 1024, expected);
        EXPECT_EQ(row.result == 0 ? 0 : 5, Preview(row.name, row.bytes, out)) << row.what;
        EXPECT_EQ(expected, out) << row.what;
    }
}

}  // namespace
