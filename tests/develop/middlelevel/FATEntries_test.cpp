// FAT directory entries from hand-made 32-byte entries (plausibility, names,
// long-name groups, directory tables, the found files' names) and the
// settling of duplicate IDs.
#include <cstring>
#include <memory>
#include <set>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/fat_mem_volume.h"
#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/recycle_record.h"
#include "support/test_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A short entry: 11 name bytes, attribute, size, cluster; valid dates.
Bytes Short(const char* name11, uint8_t attr, uint32_t size = 100, uint32_t cluster = 5) {
    Bytes b(32, 0);
    std::memcpy(b.data(), name11, 11);
    b[11] = attr;
    const uint16_t date = (30 << 9) | (1 << 5) | 1, time = (12 << 11);
    for (int at : {14, 22}) { b[at] = time & 0xFF; b[at + 1] = time >> 8; }
    for (int at : {16, 18, 24}) { b[at] = date & 0xFF; b[at + 1] = date >> 8; }
    b[20] = (cluster >> 16) & 0xFF; b[21] = cluster >> 24;
    b[26] = cluster & 0xFF; b[27] = (cluster >> 8) & 0xFF;
    for (int i = 0; i < 4; ++i) b[28 + i] = (size >> (8 * i)) & 0xFF;
    return b;
}

// A long entry with ordinal and up to 13 UTF-16 units of the name.
Bytes LongUnits(uint8_t ordinal, const std::u16string& piece) {
    Bytes b(32, 0);
    b[0] = ordinal;
    b[11] = 0x0F;
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        uint16_t u = i < static_cast<int>(piece.size()) ? piece[i] : (i == static_cast<int>(piece.size()) ? 0 : 0xFFFF);
        b[at[i]] = u & 0xFF;
        b[at[i] + 1] = u >> 8;
    }
    return b;
}

// The same with up to 13 bytes of the name, one unit each.
Bytes Long(uint8_t ordinal, const std::string& piece) {
    std::u16string units;
    for (unsigned char c : piece) units.push_back(c);
    return LongUnits(ordinal, units);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ValidityRow {
    const char* name;
    Bytes bytes;
    bool valid;
};

TEST(FATDirEntry, Plausibility) {
    Bytes noDate = Short("README  TXT", 0x20);
    noDate[24] = noDate[25] = 0;
    Bytes noCreate = Short("README  TXT", 0x20);
    noCreate[16] = noCreate[17] = 0;
    Bytes deletedFolder = Short("\xE5OLDER     ", 0x10, 5);
    Bytes labelWithCluster = Short("LABEL      ", 0x08, 0, 3);
    Bytes label = Short("LABEL      ", 0x08, 0, 0);
    label[24] = label[25] = 0;
    const ValidityRow rows[] = {
        {"attr 00", Short("README  TXT", 0x00), false},     {"attr 30", Short("README  TXT", 0x30), false},
        {"attr 21", Short("README  TXT", 0x21), true},      {"attr 27", Short("README  TXT", 0x27), true},
        {"attr 16", Short("FOLDER     ", 0x16, 0), true},   {"no modify date", noDate, false},
        {"no create date", noCreate, false},                {"folder with size", Short("FOLDER     ", 0x10, 5), false},
        {"deleted folder with size", deletedFolder, true},  {"label any dates", label, true},
        {"label with cluster", labelWithCluster, false},    {"long", Long(0x41, "abc"), true},
    };
    for (const ValidityRow& r : rows)
        EXPECT_EQ(r.valid, IsValidDirEntry(r.bytes.data())) << r.name;
}

TEST(FATDirEntry, ShortNames) {
    const struct {
        const char* raw;
        const char* name;
        const char* ext;
        bool deleted;
    } rows[] = {
        {"README  TXT", "README", "TXT", false},
        {"A B     C D", "A", "C", false},
        {"\xE5" "EADME  TXT", "EADME", "TXT", true},
        {"\x05" "ABC    TXT", "ABC", "TXT", true},
        {"\xE5\xFA" "AB    TXT", "AB", "TXT", true},   // lead byte lost, trail byte dropped
    };
    for (const auto& r : rows) {
        Bytes b = Short(r.raw, 0x20);
        boost::shared_ptr<KrDirEntry> e = MakeDirEntry(b.data());
        ASSERT_TRUE(e) << r.raw;
        EXPECT_EQ(r.name, e->GetName());
        EXPECT_EQ(r.ext, *e->GetExtension());
        EXPECT_EQ(r.deleted, e->IsDeleted());
    }
}

// 8.3 bytes of another code page or damage never reach a name: engine text is
// NUL-free UTF-8, so what is not UTF-8 is dropped and valid UTF-8 is kept.
TEST(FATDirEntry, ShortNamesAreNulFreeUtf8) {
    const struct {
        const char* raw;
        const char* name;
        const char* ext;
    } rows[] = {
        {"\xFFONERE~1TXT", "ONERE~1", "TXT"},   // the fuzzer's find
        {"AB\0\0\0\0\0\0TXT", "AB", "TXT"},
        {"\xC3\xA9T     T\x80X", "\xC3\xA9T", "TX"},
        {"\x82\xA0\xE4\xB8\xAD   \xC3\xA9" "A", "\xE4\xB8\xAD", "\xC3\xA9" "A"},
    };
    for (const auto& r : rows) {
        Bytes b = Short(r.raw, 0x20);
        boost::shared_ptr<KrDirEntry> e = MakeDirEntry(b.data());
        ASSERT_TRUE(e) << r.name;
        EXPECT_EQ(r.name, e->GetName());
        EXPECT_EQ(r.ext, *e->GetExtension());
    }
}

// What an 8.3 entry stores: its bytes, nothing dropped (a deleted one's
// without the mark). Only its 11 name bytes make it a folder's own "." or
// "..", never what its name reads once decoded.
TEST(FATDirEntry, StoredNamesAndDotEntries) {
    const struct {
        std::string raw;
        std::string stored;
        bool dot;
    } rows[] = {
        {".          ", ".", true},
        {"..         ", "..", true},
        {"\xE5.         ", ".", true},   // a deleted ".." keeps its second "."
        {"\xE5          ", "", false},   // a deleted "." reads as any deleted one-letter name
        {".\xFF         ", ".\xFF", false},
        {std::string(".\0         ", 11), std::string(".\0", 2), false},
        {". X        ", ".", false},
        {"LONGFO~1   ", "LONGFO~1", false},
        {"$RECYCLEBIN", "$RECYCLE.BIN", false},
        {"\xE5" "I0A1B2CTXT", "I0A1B2C.TXT", false},
    };
    for (const auto& r : rows) {
        Bytes b = Short(r.raw.c_str(), 0x10, 0);
        boost::shared_ptr<KrDirEntry> e = MakeDirEntry(b.data());
        ASSERT_TRUE(e) << r.raw;
        const KrDirEntryShort& s = static_cast<const KrDirEntryShort&>(*e);
        EXPECT_EQ(r.stored, s.GetStoredName()) << r.raw;
        EXPECT_EQ(r.dot, s.IsDotEntry()) << r.raw;
    }
}

TEST(FATDirEntry, TablesGroupLongNamesWithTheirShortEntry) {
    // 200 characters: 16 long entries 0x50, 15 .. 1.
    std::string longName(200, 'n');
    Bytes run;
    for (int seq = 16; seq >= 1; --seq)
        run = Join({run, Long(static_cast<uint8_t>(seq == 16 ? 0x40 | seq : seq), longName.substr((seq - 1) * 13, 13))});
    Bytes bad = Short("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 0x00);
    const struct {
        const char* name;
        Bytes dir;
        std::vector<size_t> groupSizes;
    } rows[] = {
        {"200 characters", Join({run, Short("NNNNNN~1TXT", 0x20)}), {17}},
        {"wrong ordinal", Join({Long(0x43, "a"), Long(0x01, "b"), Short("AB      TXT", 0x20)}), {}},
        {"short X short", Join({Short("A       TXT", 0x20), bad, Short("B       TXT", 0x20)}), {1, 1}},
        {"long X short", Join({Long(0x41, "l"), bad, Short("B       TXT", 0x20)}), {1}},
        {"end of directory", Join({Short("A       TXT", 0x20), Bytes(32, 0), Short("B       TXT", 0x20)}), {1}},
    };
    for (const auto& r : rows) {
        boost::shared_ptr<EntriesTable> t = FATUtils::ReadEntriesTable(r.dir.data(), r.dir.size(), {});
        ASSERT_TRUE(t) << r.name;
        std::vector<size_t> sizes;
        for (auto& g : *t) sizes.push_back(g->size());
        EXPECT_EQ(r.groupSizes, sizes) << r.name;
    }
    Bytes hundred(100, 1);
    EXPECT_FALSE(FATUtils::ReadEntriesTable(hundred.data(), 100, {}));
}

// Found files made from hand-made entry groups on an empty FAT16 volume.
class FATFileNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(krtest::HaveProgram("mkfs.fat")) << "dosfstools missing: run tools/install-deps.sh";
        const std::string image = mWork.file("f16.img");
        ASSERT_EQ(0, krtest::RunCommand("truncate -s 16M " + image + " && mkfs.fat -F 16 -s 4 " + image + " >/dev/null"));
        mVol.reset(new krtest::MemFATVolume(krtest::ReadFileBytes(image), UP_FAT16));
        ASSERT_EQ(0, mVol->part->Init());
    }
    // The found file of the one group of entries; empty when there is none.
    boost::shared_ptr<KrFileDescriptor> FileOf(const Bytes& entries) {
        boost::shared_ptr<EntriesTable> table = FATUtils::ReadEntriesTable(entries.data(), entries.size(), {});
        if (!table || table->size() != 1u) return boost::shared_ptr<KrFileDescriptor>();
        return FATUtils::GenerateFileDescriptor(*table->front(), mVol->part.get(), 0);
    }
    krtest::TempDir mWork;
    std::unique_ptr<krtest::MemFATVolume> mVol;
};

// Found-file names from long entries and 8.3 entries lose their control bytes
// (a line break, a terminal escape), as names from every other source do.
TEST_F(FATFileNames, ControlBytesLeaveEveryName) {
    const struct {
        const char* what;
        Bytes group;
        std::string name;
    } rows[] = {
        {"long", Join({Long(0x41, "a\nb\x1b[0m.txt"), Short("AB0M~1  TXT", 0x20)}), "ab[0m.txt"},
        {"long, two pieces", Join({Long(0x42, "\x7f" "end"), Long(0x01, "\r\x01" "begin" "\x1f"), Short("BEGIN~1    ", 0x20)}),
         "beginend"},
        {"short", Short("AB\x1b" "CD   TXT", 0x20), "abcd.txt"},
        {"short extension", Short("NAME    T\nT", 0x20), "name.tt"},
    };
    for (const auto& r : rows) {
        boost::shared_ptr<KrFileDescriptor> file = FileOf(r.group);
        ASSERT_TRUE(file) << r.what;
        EXPECT_EQ(r.name, file->GetName()) << r.what;
    }
}

// A found file keeps its name as stored beside the cleaned one it shows: the
// long name's units converted as one (a surrogate pair may span two pieces,
// an unpaired one becomes U+FFFD, never nothing), an 8.3 name's bytes. A dot
// entry is told and named by its 8.3 entry alone.
TEST_F(FATFileNames, StoredNamesAndDotEntries) {
    const std::string bidi = "\xE2\x80\xAE", replacement = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        Bytes group;
        std::string shown, stored;
        bool dot;
    } rows[] = {
        {"unpaired surrogate", Join({LongUnits(0x41, u"$RECYCLE.BIN\xDC00"), Short("$RECYC~1BIN", 0x20)}),
         "$RECYCLE.BIN" + replacement, "$RECYCLE.BIN" + replacement, false},
        {"pair across pieces", Join({LongUnits(0x42, u"\xDE00" u"b"), LongUnits(0x01, u"aaaaaaaaaaaa\xD83D"),
                                     Short("AAAAAA~1   ", 0x20)}),
         "aaaaaaaaaaaa\xF0\x9F\x98\x80" "b", "aaaaaaaaaaaa\xF0\x9F\x98\x80" "b", false},
        {"bidi control", Join({LongUnits(0x41, u"\x202E$Inotes.txt"), Short("$INOTE~1TXT", 0x20)}), "$Inotes.txt",
         bidi + "$Inotes.txt", false},
        {"long name \"..\"", Join({Long(0x41, ".."), Short("LONGFO~1   ", 0x10, 0)}), "..", "..", false},
        {"dot entry after a long entry", Join({Long(0x41, "x"), Short(".          ", 0x10, 0)}), ".", ".", true},
        {"8.3 name that decodes to \".\"", Short(".\xFF         ", 0x10, 0), ".", ".\xFF", false},
        // FAT ignores an 8.3 name's case: it is shown in small letters and
        // stored as on the disk.
        {"8.3 only", Short("$R0A1B2CTXT", 0x20), "$r0a1b2c.txt", "$R0A1B2C.TXT", false},
    };
    for (const auto& r : rows) {
        boost::shared_ptr<KrFileDescriptor> file = FileOf(r.group);
        ASSERT_TRUE(file) << r.what;
        EXPECT_EQ(r.shown, file->GetName()) << r.what;
        EXPECT_EQ(r.stored, file->GetStoredName()) << r.what;
        EXPECT_EQ(r.dot, file->IsDotEntry()) << r.what;
    }
}

// Each check of what a FAT name means sees it in the form its rule is written
// for. The temp-name test of the merge of duplicates sees an 8.3 name (in
// capitals as FAT writes it, or in small or mixed letters as damage leaves
// it) in small letters, as it is shown, and a long name as written: an
// editor's 8.3 "~WRL0003.TMP" is a temp name. The bin step sees the name as
// stored on the disk, an 8.3 name in its capitals: the system's 8.3 pair
// "$RAB12CD.TXT"/"$IAB12CD.TXT" is a bin entry and its record. The bin folder
// is one in any case.
TEST_F(FATFileNames, ChecksSeeTheFormTheirRuleIsWrittenFor) {
    enum Check { kTemp, kBinFolder, kInfoRecord, kRestored, kSystemFolder };
    const struct {
        const char* what;
        Check check;
        Bytes group;
        bool means;   // a temp name, the bin, a record, restored, left out
    } rows[] = {
        {"8.3 temp, capitals", kTemp, Short("\xE5WRL0003TMP", 0x20), true},
        {"8.3 temp, small", kTemp, Short("\xE5wrl0003tmp", 0x20), true},
        {"8.3 temp, mixed", kTemp, Short("\xE5Wrl0003Tmp", 0x20), true},
        {"long temp, small", kTemp, Join({Long(0xE5, "~wrl0003.tmp"), Short("\xE5WRL00~1TMP", 0x20)}), true},
        {"long temp, capitals", kTemp, Join({Long(0xE5, "~WRL0003.TMP"), Short("\xE5WRL00~1TMP", 0x20)}), false},
        {"long temp, mixed", kTemp, Join({Long(0xE5, "~Wrl0003.Tmp"), Short("\xE5WRL00~1TMP", 0x20)}), false},
        {"8.3 bin, capitals", kBinFolder, Short("$RECYCLEBIN", 0x10, 0), true},
        {"8.3 bin, small", kBinFolder, Short("$recyclebin", 0x10, 0), true},
        {"8.3 bin, mixed", kBinFolder, Short("RecYCLer   ", 0x10, 0), true},
        {"long bin, capitals", kBinFolder, Join({Long(0x41, "$RECYCLE.BIN"), Short("$RECYC~1BIN", 0x10, 0)}), true},
        {"long bin, small", kBinFolder, Join({Long(0x41, "$recycle.bin"), Short("$RECYC~1BIN", 0x10, 0)}), true},
        {"long bin, mixed", kBinFolder, Join({Long(0x41, "$Recycle.Bin"), Short("$RECYC~1BIN", 0x10, 0)}), true},
        {"8.3 record, capitals", kInfoRecord, Short("$IAB12CDTXT", 0x20), true},
        {"8.3 record, small", kInfoRecord, Short("$iab12cdtxt", 0x20), false},
        {"8.3 record, mixed", kInfoRecord, Short("$Iab12cdTxt", 0x20), true},
        {"long record, capitals", kInfoRecord, Join({Long(0x41, "$IAB12CD.TXT"), Short("$IAB12~1TXT", 0x20)}), true},
        {"long record, small", kInfoRecord, Join({Long(0x41, "$iab12cd.txt"), Short("$IAB12~1TXT", 0x20)}), false},
        {"long record, mixed", kInfoRecord, Join({Long(0x41, "$Iab12cd.txt"), Short("$IAB12~1TXT", 0x20)}), true},
        {"8.3 bin file, capitals", kRestored, Short("$RAB12CDTXT", 0x20), true},
        {"8.3 bin file, small", kRestored, Short("$rab12cdtxt", 0x20), false},
        {"8.3 bin file, mixed", kRestored, Short("$Rab12cdTxt", 0x20), true},
        {"long bin file, capitals", kRestored, Join({Long(0x41, "$RAB12CD.TXT"), Short("$RAB12~1TXT", 0x20)}), true},
        {"long bin file, small", kRestored, Join({Long(0x41, "$rab12cd.txt"), Short("$RAB12~1TXT", 0x20)}), false},
        // A deletion took the "$": paired on the rest of the name in any case.
        {"deleted 8.3 bin file, capitals", kRestored, Short("\xE5RAB12CDTXT", 0x20), true},
        {"deleted 8.3 bin file, small", kRestored, Short("\xE5rab12cdtxt", 0x20), true},
        {"deleted 8.3 bin file, mixed", kRestored, Short("\xE5Rab12cdTxt", 0x20), true},
        {"system folder", kSystemFolder,
         Join({Long(0x42, " Information"), Long(0x01, "System Volume"), Short("SYSTEM~1   ", 0x10, 0)}), true},
        {"system folder, capitals", kSystemFolder,
         Join({Long(0x42, " INFORMATION"), Long(0x01, "SYSTEM VOLUME"), Short("SYSTEM~1   ", 0x10, 0)}), false},
        {"system folder, small", kSystemFolder,
         Join({Long(0x42, " information"), Long(0x01, "system volume"), Short("SYSTEM~1   ", 0x10, 0)}), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const boost::shared_ptr<KrFileDescriptor> file = FileOf(r.group);
        if (r.check == kSystemFolder) {
            EXPECT_EQ(r.means, !file);
            continue;
        }
        ASSERT_TRUE(file);
        const uint64_t id = file->GetID();
        if (r.check == kTemp) {
            // A deleted "report.docx" on the same first cluster.
            FATUtils::FileList list{boost::make_shared<KrFileDescriptor>(id, 0, false, "report.docx", 100, 0, 0, 0,
                                                                         false, KrBlockList(), true),
                                    file};
            FATUtils::ResolveDuplicateIDs(list, 1);
            ASSERT_EQ(1u, list.size());
            EXPECT_EQ(r.means, list.front()->GetName() == "report.docx") << list.front()->GetName();
            continue;
        }
        KrDirTree tree;
        if (r.check == kBinFolder) {
            EXPECT_EQ(r.means, IsRecycleBinDirectory(file));
            tree.AddFile(file);
            ASSERT_EQ(0, tree.BuildDirTree());
            EXPECT_EQ(r.means, file->GetName() == "回收站") << file->GetName();
            EXPECT_EQ(r.means, file->IsRecycleBin());
            continue;
        }
        // A live bin folder, and the record of a "$R" entry that ends "AB12CD.TXT".
        tree.AddFile(boost::make_shared<KrFileDescriptor>(100, 0, true, "$RECYCLE.BIN", 0, 0, 0, 0, false,
                                                          KrBlockList(), false));
        if (r.check == kRestored) {
            const std::vector<uint8_t> record = krtest::RecordV2(u"C:\\u\\notes.txt");
            boost::shared_ptr<KrNTFSResidentDataBlock> data = boost::make_shared<KrNTFSResidentDataBlock>();
            data->SetData(record.data(), record.size());
            KrBlockList blocks{data};
            tree.AddFile(boost::make_shared<KrFileDescriptor>(id + 1, 100, false, "$IAB12CD.TXT", record.size(), 0,
                                                              0, 0, false, blocks, false));
        }
        file->SetParentID(100);
        tree.AddFile(file);
        ASSERT_EQ(0, tree.BuildDirTree());
        if (r.check == kInfoRecord)
            EXPECT_EQ(r.means, tree.mFileMap.count(id) == 0);
        else
            EXPECT_EQ(r.means, file->GetName() == "notes.txt") << file->GetName();
    }
}

typedef boost::shared_ptr<KrFileDescriptor> Entry;

Entry Item(uint64_t id, bool deleted, bool folder, const std::string& name, bool blocks = true) {
    KrBlockList list;
    if (blocks) list.push_back(boost::make_shared<KrCommonDataBlock>(4096, 512, nullptr));
    return boost::make_shared<KrFileDescriptor>(id, 1, folder, name, 10, 0, 0, 0, false, list, deleted);
}

// entry with a stored name apart from the one it shows.
Entry Stored(Entry entry, const std::string& stored) {
    entry->SetStoredName(stored);
    return entry;
}

TEST(FATDuplicates, EachRuleSettlesItsRun) {
    const struct {
        const char* name;
        std::vector<Entry> in;
        int merge;
        // (name, kept its old ID) of what is left, in list order.
        std::vector<std::pair<std::string, bool>> out;
    } rows[] = {
        {"A live file wins", {Item(9, true, false, "old"), Item(9, false, false, "live"), Item(9, true, false, "x")}, 1,
         {{"live", true}}},
        {"B two live files", {Item(9, false, false, "a"), Item(9, false, false, "b"), Item(9, true, false, "c")}, 1,
         {{"a", false}, {"b", false}}},
        {"C merged names", {Item(9, true, false, "a.txt"), Item(9, true, false, "b.txt"), Item(9, true, false, "a.txt")}, 1,
         {{"a.txtb.txt", true}}},
        {"C temporary names", {Item(77, true, false, "x.tmp"), Item(77, true, false, "~WRL0001.tmp")}, 1,
         {{"UNKNOWN_77", true}}},
        // Told by the names as stored: only cleaning made this one read ".tmp".
        {"C a name shown as temporary", {Stored(Item(77, true, false, "x.tmp"), "x.t\x01mp"), Item(77, true, false, "y.tmp")},
         1, {{"x.tmp", true}}},
        {"D fresh IDs", {Item(77, true, false, "x.tmp"), Item(77, true, false, "~WRL0001.tmp")}, 0,
         {{"x.tmp", false}, {"~WRL0001.tmp", false}}},
        {"B folder and file", {Item(5, true, true, "dir"), Item(5, true, false, "file")}, 1, {}},
        {"no duplicates", {Item(3, false, false, "c"), Item(1, false, false, "a")}, 1, {{"a", true}, {"c", true}}},
    };
    for (const auto& r : rows) {
        FATUtils::FileList list(r.in.begin(), r.in.end());
        std::vector<uint64_t> ids;
        for (const Entry& e : r.in) ids.push_back(e->GetID());
        FATUtils::ResolveDuplicateIDs(list, r.merge);
        std::vector<std::pair<std::string, bool>> got;
        for (const Entry& e : list)
            got.emplace_back(e->GetName(), e->GetID() < 1000);
        EXPECT_EQ(r.out, got) << r.name;
        // Fresh IDs are all different.
        std::set<uint64_t> seen;
        for (const Entry& e : list) EXPECT_TRUE(seen.insert(e->GetID()).second) << r.name;
    }
}

}  // namespace
