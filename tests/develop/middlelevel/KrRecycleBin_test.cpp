// The recycle-bin step of a tree: "$I" records of both layouts give the "$R"
// entries their former names; unusable records leave them alone; every "$I"
// entry leaves the tree; the bin folder is never made its own parent.
#include <ostream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/middlelevel/KrDirTree.h"
#include "develop/recycle_record.h"
#include "libkrcore/common/KrNameRules.h"
#include "support/test_support.h"

namespace {

typedef boost::shared_ptr<KrFileDescriptor> Entry;

using krtest::PutLE;
using krtest::RecordV2;
using krtest::Utf16;

// Older layout: version 1, size, deletion time, then 260 UTF-16 units.
std::vector<uint8_t> RecordV1(const std::u16string& path, size_t total = 544) {
    std::vector<uint8_t> bytes(total, 0);
    PutLE(bytes, 0, 1, 8);
    PutLE(bytes, 8, 12345, 8);
    std::vector<uint16_t> units = Utf16(path);
    for (size_t i = 0; i < units.size() && 24 + 2 * i + 1 < total; ++i)
        PutLE(bytes, 24 + 2 * i, units[i], 2);
    return bytes;
}

Entry Make(uint64_t id, uint64_t parent, bool folder, const std::string& name) {
    return boost::make_shared<KrFileDescriptor>(id, parent, folder, name, 0, 0, 0, 0, false, KrBlockList(), false);
}

Entry Info(uint64_t id, uint64_t parent, const std::string& name, const std::vector<uint8_t>& bytes,
           uint64_t recordedSize) {
    Entry e = Make(id, parent, false, name);
    boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
    block->SetData(bytes.data(), bytes.size());
    e->mDataBlocks.push_back(block);
    e->SetFileSize(recordedSize ? recordedSize : bytes.size());
    return e;
}

// entry as a disk hands it in: shown cleaned, stored as given.
Entry Stored(Entry entry, const std::string& stored) {
    entry->SetName(KrCleanName(stored));
    entry->SetStoredName(stored);
    return entry;
}

struct Row {
    const char* what;
    std::vector<uint8_t> record;
    uint64_t recordedSize;   // 0: the record's length
    const char* name;        // the "$R" entry's name afterwards
    bool moved;              // into the bin folder
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class RecycleRecordTest : public ::testing::TestWithParam<Row> {};

TEST_P(RecycleRecordTest, RestoresOrKeepsTheSystemName) {
    const Row& row = GetParam();
    KrDirTree tree;
    tree.SetName("vol");
    tree.AddFile(Make(10, 0, true, "$Recycle.Bin"));
    tree.AddFile(Make(11, 10, true, "S-1-5-21"));
    tree.AddFile(Make(20, 11, false, "$RA1B2C3.docx"));
    tree.AddFile(Info(21, 11, "$IA1B2C3.docx", row.record, row.recordedSize ? row.recordedSize : row.record.size()));
    ASSERT_EQ(0, tree.BuildDirTree());
    const KrFileDescriptor& restored = *tree.mFileMap[20];
    EXPECT_EQ(row.name, restored.GetName());
    EXPECT_EQ(row.moved ? 10u : 11u, restored.GetParentID());
    EXPECT_EQ(0u, tree.mFileMap.count(21));   // the "$I" entry is gone either way
    EXPECT_EQ("回收站", tree.mFileMap[10]->GetName());
    EXPECT_EQ(20u, restored.GetID());
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecycleRecordTest,
    ::testing::Values(
        Row{"older layout", RecordV1(u"C:\\Users\\u\\Documents\\report.docx"), 0, "report.docx", true},
        Row{"older, non-ASCII", RecordV1(u"D:\\\u6587\u6863\\\u62a5\u544a.docx"), 0,
            "\xE6\x8A\xA5\xE5\x91\x8A.docx", true},
        Row{"newer layout", RecordV2(u"C:\\Users\\u\\Desktop\\plan.xlsx"), 0, "plan.xlsx", true},
        Row{"newer, long path", RecordV2(u"C:\\" + std::u16string(300, u'd') + u"\\deep.txt"), 0, "deep.txt",
            true},
        Row{"533 bytes", RecordV1(u"C:\\a\\b.txt", 533), 0, "$RA1B2C3.docx", false},
        Row{"2048 bytes", RecordV1(u"C:\\a\\b.txt", 2048), 0, "$RA1B2C3.docx", false},
        Row{"no backslash", RecordV1(u"plain.txt"), 0, "plain.txt", true},
        Row{"ends in backslash", RecordV1(u"C:\\"), 0, "$RA1B2C3.docx", false},
        Row{"empty path", RecordV1(u""), 0, "$RA1B2C3.docx", false},
        Row{"data shorter than recorded", RecordV1(u"C:\\x.txt", 100), 544, "$RA1B2C3.docx", false},
        // The name is shown as stored; the copy-out makes it safe.
        Row{"slash and dots", RecordV1(u"C:\\dir\\../../etc"), 0, "../../etc", true},
        // Control units are cleaned as in every other name from a disk.
        Row{"control units", RecordV1(u"C:\\dir\\new\nline\x1b[31m\x7f.txt"), 0, "newline[31m.txt", true},
        Row{"control units only", RecordV2(u"C:\\dir\\\n\r"), 0, "$RA1B2C3.docx", false},
        // A last part that is a dot entry, stored or once cleaned, names nothing either.
        Row{"dot entry", RecordV2(u"C:\\dir\\.."), 0, "$RA1B2C3.docx", false},
        Row{"dot entry once cleaned", RecordV2(u"C:\\dir\\.\u202E"), 0, "$RA1B2C3.docx", false},
        Row{"newer, count past record", [] {
                std::vector<uint8_t> r = RecordV2(u"C:\\q.txt");
                PutLE(r, 24, 5000, 4);
                return r;
            }(), 0, "q.txt", true}));

TEST(KrRecycleBinTest, FolderNamesAndDollarNames) {
    KrDirTree tree;
    tree.AddFile(Make(10, 0, true, "RECYCLER"));
    tree.AddFile(Make(11, 12, true, "RECYCLER"));
    tree.AddFile(Make(12, 0, true, "sub"));
    tree.AddFile(Make(13, 12, false, "$Invoice.pdf"));
    tree.AddFile(Make(14, 12, false, "$Report.doc"));
    ASSERT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ("回收站", tree.mFileMap[10]->GetName());
    EXPECT_EQ("RECYCLER", tree.mFileMap[11]->GetName());   // not under the root
    EXPECT_EQ(0u, tree.mFileMap.count(13));
    EXPECT_EQ("$Report.doc", tree.mFileMap[14]->GetName());
    EXPECT_EQ(12u, tree.mFileMap[14]->GetParentID());
}

TEST(KrRecycleBinTest, LastBinFolderInIdOrderIsTaken) {
    KrDirTree tree;
    tree.AddFile(Make(10, 0, true, "$RECYCLE.BIN"));
    tree.AddFile(Make(30, 0, true, "$recycle.bin"));
    tree.AddFile(Make(40, 10, false, "$Rxy.txt"));
    tree.AddFile(Info(41, 10, "$Ixy.txt", RecordV1(u"C:\\a\\xy-old.txt"), 0));
    ASSERT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ("回收站", tree.mFileMap[30]->GetName());
    EXPECT_EQ("$RECYCLE.BIN", tree.mFileMap[10]->GetName());
    EXPECT_EQ(30u, tree.mFileMap[40]->GetParentID());
    EXPECT_EQ("xy-old.txt", tree.mFileMap[40]->GetName());
}

TEST(KrRecycleBinTest, NoBinFolderMakesOneOnlyWhenSomethingIsRestored) {
    {
        KrDirTree tree;
        tree.AddFile(Make(5, 0, false, "plain.txt"));
        ASSERT_EQ(0, tree.BuildDirTree());
        EXPECT_EQ(2u, tree.GetFileCount());
    }
    KrDirTree tree;
    tree.AddFile(Make(5, 0, true, "stick"));
    tree.AddFile(Make(6, 5, false, "$Rk.txt"));
    tree.AddFile(Info(7, 5, "$Ik.txt", RecordV1(u"E:\\k-name.txt"), 0));
    ASSERT_EQ(0, tree.BuildDirTree());
    const KrFileDescriptor& restored = *tree.mFileMap[6];
    EXPECT_EQ("k-name.txt", restored.GetName());
    ASSERT_NE(nullptr, restored.GetParent());
    EXPECT_EQ("回收站", restored.GetParent()->GetName());
    EXPECT_EQ(tree.mRoot.get(), restored.GetParent()->GetParent());
}

// The bin is the folder the step took or made for it, marked so: not a user's
// own root folder named "回收站", nor an earlier bin folder the step passed
// over; the mark outlives a new name (the GUI's English one).
TEST(KrRecycleBinTest, TheBinFolderTakenOrMadeIsMarked) {
    KrDirTree found;
    found.AddFile(Make(5, 0, true, "回收站"));
    found.AddFile(Make(10, 0, true, "$RECYCLE.BIN"));
    found.AddFile(Make(30, 0, true, "$recycle.bin"));
    ASSERT_EQ(0, found.BuildDirTree());
    EXPECT_TRUE(found.mFileMap[30]->IsRecycleBin());
    EXPECT_FALSE(found.mFileMap[10]->IsRecycleBin());
    EXPECT_FALSE(found.mFileMap[5]->IsRecycleBin());
    EXPECT_EQ("回收站", found.mFileMap[5]->GetName());
    found.mFileMap[30]->SetName("Recycle_bin");
    EXPECT_TRUE(found.mFileMap[30]->IsRecycleBin());

    KrDirTree made;
    made.AddFile(Make(5, 0, true, "回收站"));
    made.AddFile(Make(6, 5, false, "$Rk.txt"));
    made.AddFile(Info(7, 5, "$Ik.txt", RecordV1(u"E:\\k-name.txt"), 0));
    ASSERT_EQ(0, made.BuildDirTree());
    const KrFileDescriptor* bin = made.mFileMap[6]->GetParent();
    ASSERT_NE(nullptr, bin);
    EXPECT_NE(made.mFileMap[5].get(), bin);
    EXPECT_TRUE(bin->IsRecycleBin());
    EXPECT_FALSE(made.mFileMap[5]->IsRecycleBin());
}

// "$RECYCLE.BIN" begins with "$R" itself: a crafted partner must not make the
// bin folder its own parent, nor may the root be touched.
TEST(KrRecycleBinTest, CraftedPartnerOfTheBinFolderAndRootNames) {
    KrDirTree tree;
    tree.SetName("$Rroot");
    tree.AddFile(Make(10, 0, true, "$RECYCLE.BIN"));
    tree.AddFile(Info(11, 0, "$IECYCLE.BIN", RecordV1(u"C:\\evil"), 0));
    tree.AddFile(Info(12, 0, "$Iroot", RecordV1(u"C:\\renamed-root"), 0));
    tree.AddFile(Make(13, 10, false, "kept.txt"));
    ASSERT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ(0u, tree.mFileMap[10]->GetParentID());
    EXPECT_EQ("回收站", tree.mFileMap[10]->GetName());
    EXPECT_EQ("$Rroot", tree.mRoot->GetName());
    EXPECT_EQ(UINT64_MAX, tree.mRoot->GetParentID());
    EXPECT_EQ(tree.mFileMap[10].get(), tree.mFileMap[13]->GetParent());
}

// What a name means is read from it as stored, whichever comes first: a
// user's folder whose name only cleans to the bin's is no bin, and files whose
// names only clean to a record's are no records (in an ordinary folder, and
// with a partner by their shown names). A restored file keeps its former name
// as stored.
TEST(KrRecycleBinTest, NamesMeanWhatTheyAreStored) {
    const std::string bidi = "\xE2\x80\xAE";
    for (bool binFirst : {true, false}) {
        SCOPED_TRACE(binFirst ? "bin first" : "user's folder first");
        const uint64_t binId = binFirst ? 10 : 30, userId = binFirst ? 30 : 10;
        KrDirTree tree;
        tree.AddFile(Make(binId, 0, true, "$RECYCLE.BIN"));
        tree.AddFile(Stored(Make(userId, 0, true, ""), "$RECYCLE.BIN" + bidi));
        tree.AddFile(Make(40, binId, false, "$RA1B2C3.txt"));
        tree.AddFile(Info(41, binId, "$IA1B2C3.txt", RecordV2(u"C:\\u\\x\u202Eyz.txt"), 0));
        tree.AddFile(Make(50, 0, true, "docs"));
        tree.AddFile(Stored(Info(51, 50, "", RecordV2(u"C:\\u\\taken.txt"), 0), bidi + "$Inotes.txt"));
        tree.AddFile(Stored(Info(52, 50, "", RecordV2(u"C:\\u\\taken.txt"), 0), "$I" + bidi + "notes.txt"));
        tree.AddFile(Stored(Make(53, 50, false, ""), "$R" + bidi + "notes.txt"));
        // A deleted pair whose names only clean to 8.3 bin names that lost their "$".
        Entry lostR = Stored(Make(54, 50, false, ""), "r" + bidi + "ab12cd.txt");
        lostR->SetDeleted(true);
        tree.AddFile(lostR);
        Entry lostI = Stored(Info(55, 50, "", RecordV2(u"C:\\u\\taken.txt"), 0), "i" + bidi + "ab12cd.txt");
        lostI->SetDeleted(true);
        tree.AddFile(lostI);
        ASSERT_EQ(0, tree.BuildDirTree());
        EXPECT_EQ("回收站", tree.mFileMap[binId]->GetName());
        EXPECT_EQ("$RECYCLE.BIN", tree.mFileMap[userId]->GetName());
        EXPECT_EQ(binId, tree.mFileMap[40]->GetParentID());
        EXPECT_EQ("xyz.txt", tree.mFileMap[40]->GetName());
        EXPECT_EQ("x" + bidi + "yz.txt", tree.mFileMap[40]->GetStoredName());
        EXPECT_EQ(0u, tree.mFileMap.count(41));
        for (uint64_t id : {51u, 52u, 53u, 54u, 55u}) {
            ASSERT_EQ(1u, tree.mFileMap.count(id)) << id;
            EXPECT_EQ(50u, tree.mFileMap[id]->GetParentID()) << id;
        }
        EXPECT_EQ("$Rnotes.txt", tree.mFileMap[53]->GetName());
        EXPECT_EQ("rab12cd.txt", tree.mFileMap[54]->GetName());
    }
}

}  // namespace

// A deletion takes the "$" of an 8.3-only entry and the name reads in small
// letters: deleted pairs still pair on the rest of the name; live look-alikes
// and unpaired deleted entries keep their names and their place.
TEST(KrRecycleBinTest, DeletedShortNamesPairOnTheRestOfTheName) {
    KrDirTree tree;
    tree.AddFile(Make(10, 0, true, "$RECYCLE.BIN"));
    Entry r = Make(20, 10, false, "rab12cd.txt");
    r->SetDeleted(true);
    tree.AddFile(r);
    Entry i = Info(21, 10, "iab12cd.txt", RecordV2(u"C:\\u\\notes.txt"), 0);
    i->SetDeleted(true);
    tree.AddFile(i);
    // A "$R" entry that kept its "$"; its 8.3 partner lost it.
    tree.AddFile(Make(22, 10, false, "$RK3J9QX.jpg"));
    Entry i2 = Info(23, 10, "ik3j9qx.jpg", RecordV1(u"C:\\u\\Summer.jpg"), 0);
    i2->SetDeleted(true);
    tree.AddFile(i2);
    tree.AddFile(Make(30, 10, false, "rxy.txt"));   // live: not a bin entry
    tree.AddFile(Info(31, 10, "ixy.txt", RecordV2(u"C:\\u\\no.txt"), 0));
    Entry lone = Info(32, 10, "iqq.txt", RecordV2(u"C:\\u\\lone.txt"), 0);
    lone->SetDeleted(true);
    tree.AddFile(lone);
    ASSERT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ("notes.txt", tree.mFileMap[20]->GetName());
    EXPECT_EQ("Summer.jpg", tree.mFileMap[22]->GetName());
    EXPECT_EQ(0u, tree.mFileMap.count(21));
    EXPECT_EQ(0u, tree.mFileMap.count(23));
    EXPECT_EQ("rxy.txt", tree.mFileMap[30]->GetName());
    EXPECT_EQ("ixy.txt", tree.mFileMap[31]->GetName());
    EXPECT_EQ("iqq.txt", tree.mFileMap[32]->GetName());
}

// Deleted files of the user's own that begin with "r" or "i" but have no 8.3
// bin shape (a long name, an extension of four, a blank) pair with nothing:
// they keep their names and places, and no bin entry takes one of them as
// its record.
TEST(KrRecycleBinTest, DeletedLongNamesAreNoBinEntries) {
    KrDirTree tree;
    tree.AddFile(Make(10, 0, true, "$RECYCLE.BIN"));
    tree.AddFile(Make(11, 0, true, "work"));
    const struct {
        uint64_t id;
        const char* own;        // the user's deleted file
        uint64_t partnerId;
        const char* partner;    // what would pair with it by the rest of its name
        bool ownIsRecord;       // the user's file looks like an "$I" record
    } rows[] = {
        {20, "ranking.xlsx", 21, "ianking.xlsx", false},
        {22, "report of may.txt", 23, "$Ieport of may.txt", false},
        {24, "invoice march.pdf", 25, "$Rnvoice march.pdf", true},
        {26, "rab12 d.txt", 27, "iab12 d.txt", false},
    };
    for (const auto& row : rows) {
        Entry own = row.ownIsRecord ? Info(row.id, 11, row.own, RecordV1(u"C:\\u\\taken.pdf"), 0)
                                    : Make(row.id, 11, false, row.own);
        own->SetDeleted(true);
        tree.AddFile(own);
        Entry partner = row.ownIsRecord ? Make(row.partnerId, 10, false, row.partner)
                                        : Info(row.partnerId, 11, row.partner, RecordV2(u"C:\\u\\taken.txt"), 0);
        partner->SetDeleted(row.partner[0] != '$');
        tree.AddFile(partner);
    }
    ASSERT_EQ(0, tree.BuildDirTree());
    for (const auto& row : rows) {
        if (tree.mFileMap.count(row.id) == 0) {
            ADD_FAILURE() << row.own << " left the tree";
            continue;
        }
        EXPECT_EQ(row.own, tree.mFileMap[row.id]->GetName());
        EXPECT_EQ(11u, tree.mFileMap[row.id]->GetParentID()) << row.own;
    }
    EXPECT_EQ("$Rnvoice march.pdf", tree.mFileMap[25]->GetName());
}
