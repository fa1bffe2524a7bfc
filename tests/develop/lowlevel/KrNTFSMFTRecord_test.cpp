// The MFT record parser on hand-made records: names by namespace, data
// extents, fix-ups, damaged headers, and the attribute look-up it walks with.
#include <cerrno>
#include <random>
#include <sstream>
#include <cstring>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSMFTRecord.h"
#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/mft_record_builder.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "support/test_support.h"

namespace {

using mfttest::NonResident;
using mfttest::RecordBuilder;
using mfttest::Runs;

// The partition starts at 1 MiB, so an extent is expected at kPartOffset + LCN × cluster size.
const uint64_t kPartOffset = 1ull << 20;
// 0x80 is the NTFS $DATA attribute type.
const uint32_t kDataType = 0x80;

// A stand-in volume of 4 KiB clusters; it checks no cluster range unless it
// is given its length in clusters.
struct TestVolume {
    ntfs_volume vol;
    // cluster_size_bits becomes the smallest power of two not below cluster: 12 for 4096. MFT
    // records are 1024 bytes (2^10).
    TestVolume(uint32_t cluster = 4096, int64_t clusters = 0) {
        std::memset(&vol, 0, sizeof vol);
        vol.cluster_size = cluster;
        vol.nr_clusters = clusters;
        while ((1u << vol.cluster_size_bits) < cluster) ++vol.cluster_size_bits;
        vol.mft_record_size = 1024;
        vol.mft_record_size_bits = 10;
    }
};

int ParseBytes(KrNTFSMFTRecord& record, const std::vector<uint8_t>& bytes, ntfs_volume* vol = nullptr) {
    // Bytes end at an unmapped page: a read past the record faults.
    krtest::GuardedBytes guarded(bytes);
    TestVolume fallback;
    return record.Parse(guarded.data(), static_cast<uint32_t>(guarded.size()), kPartOffset, nullptr,
                        vol ? vol : &fallback.vol);
}

struct Extent {
    bool fill;
    uint64_t offset;
    uint64_t size;
};

// Resident blocks are reported with offset UINT64_MAX and fill runs with offset 0, so the rows can
// state them.
std::vector<Extent> ExtentsOf(const KrNTFSMFTRecord& record) {
    std::vector<Extent> out;
    for (const auto& block : record.GetDataBlocks()) {
        const KrCommonDataBlock* c = dynamic_cast<const KrCommonDataBlock*>(block.get());
        if (c)
            out.push_back({c->IsFill(), c->IsFill() ? 0 : c->GetOffset(), c->GetSize()});
        else
            out.push_back({false, UINT64_MAX, block->GetSize()});   // resident
    }
    return out;
}

// ---- names ----

struct NameRow {
    const char* label;
    bool folder;
    // The int is the $FILE_NAME namespace: 0 POSIX, 1 Win32, 2 DOS.
    std::vector<std::pair<std::u16string, int>> names;   // in record order
    std::string expected;
    bool system = false;   // taken for a system file (record 40)
};

class MFTRecordNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(MFTRecordNames, NamespaceAndExtensionRules) {
    const NameRow& row = GetParam();
    RecordBuilder b;
    b.StandardInfo(1, 2);
    // Each $FILE_NAME gets the next parent number from 100 up, so parent − 1 is the parent of the
    // last one.
    uint64_t parent = 100;
    for (const auto& name : row.names) b.FileName(name.first, name.second, parent++);
    if (row.folder) b.IndexRoot();
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record, b.Build()), 0);
    EXPECT_EQ(record.GetName(), row.expected);
    EXPECT_EQ(record.IsDirectory(), row.folder);
    EXPECT_EQ(record.IsSystemFile(), row.system);
    // The last $FILE_NAME's parent wins.
    EXPECT_EQ(record.GetParentID(), parent - 1);
}

// Win32 names win over DOS names in either order. The longer extension of the two is kept (JSO
// over js, html over HTM), and on a tie the first name's extension (TXT). POSIX wins over Win32.
// C0 controls, DEL and bidi controls are removed, and a name that cleans to nothing, to "." or to
// ".." becomes "_". Names that only clean to $MFT or $UsnJrnl keep that text without being system
// files, unlike the stored $MFT and ".". A name stops at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Rows, MFTRecordNames,
    ::testing::Values(NameRow{"DosThenWin32Folder", true, {{u"PROGRA~1", 2}, {u"Program Files", 1}}, "Program Files"},
                      NameRow{"Win32ThenDosFolder", true, {{u"Program Files", 1}, {u"PROGRA~1", 2}}, "Program Files"},
                      NameRow{"DosThenWin32File", false, {{u"REPORT~1.HTM", 2}, {u"report.html", 1}}, "report.html"},
                      NameRow{"Win32ThenDosFile", false, {{u"report.html", 1}, {u"REPORT~1.HTM", 2}}, "report.html"},
                      NameRow{"LongerExtensionWins", false, {{u"DATA~1.JSO", 2}, {u"data.js", 1}}, "data.JSO"},
                      NameRow{"EqualExtensionKeepsTheFirst", false, {{u"LONGFI~1.TXT", 2}, {u"Long file.txt", 1}},
                              "Long file.TXT"},
                      NameRow{"PosixBeatsWin32", false, {{u"win.txt", 1}, {u"posix.txt", 0}}, "posix.txt"},
                      NameRow{"ControlCharacterDropped", false, {{u"a\u0001b\u001f\u007f.txt", 1}}, "ab.txt"},
                      NameRow{"BidiControlsDropped", false, {{u"\u202Etxt.exe\u2066\u2069", 1}}, "txt.exe"},
                      NameRow{"OnlyControls", false, {{u"\u202E\u0001", 1}}, "_"},
                      // System names and dot entries are matched as stored, not
                      // as cleaning leaves them.
                      NameRow{"CleansToDot", true, {{u".\u202E", 1}}, "_"},
                      NameRow{"CleansToDotDot", true, {{u"\u2066..", 1}}, "_"},
                      NameRow{"CleansToMft", false, {{u"$M\u0001FT", 1}}, "$MFT"},
                      NameRow{"CleansToUsnJrnl", false, {{u"$UsnJrnl\u202E", 1}}, "$UsnJrnl"},
                      NameRow{"StoredMft", false, {{u"$MFT", 1}}, "$MFT", true},
                      NameRow{"StoredDot", true, {{u".", 1}}, ".", true},
                      NameRow{"StopsAtZero", false, {{std::u16string(u"cut\0tail", 8), 1}}, "cut"},
                      NameRow{"Unicode", false, {{u"Ünïcødé 文件.txt", 1}}, "Ünïcødé 文件.txt"}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.label); });

TEST(MFTRecord, TimesNumberAndDump) {
    KrNTFSMFTRecord record;
    // Record 77 with creation time 1500000000 and modification time 1600000000, in Unix seconds,
    // and one name "x" under parent 5.
    ASSERT_EQ(ParseBytes(record, RecordBuilder(77).StandardInfo(1500000000, 1600000000).FileName(u"x", 1, 5).Build()),
              0);
    EXPECT_EQ(record.GetID(), 77u);
    EXPECT_EQ(record.GetCreationTime(), 1500000000u);
    EXPECT_EQ(record.GetModificationTime(), 1600000000u);
    std::ostringstream out;
    record.Dump(out);
    // Dump prints the record number, the name and the parent, separated by tabs.
    EXPECT_EQ(out.str(), "INODE: 77\t NAME:x\tPARENT_INODE:5");
}

TEST(MFTRecord, NoFileNameParsesWithoutParent) {
    KrNTFSMFTRecord record;
    // Without a $FILE_NAME, Parse returns -1, the parent is -1 as a uint64 and the name is empty.
    EXPECT_EQ(ParseBytes(record, RecordBuilder().StandardInfo(1, 2).Build()), -1);
    EXPECT_EQ(record.GetParentID(), static_cast<uint64_t>(-1));
    EXPECT_EQ(record.GetName(), "");
}

TEST(MFTRecord, FixupsAreAppliedBeforeTheNameIsRead) {
    // A name long enough to cross the end of the first 512-byte block.
    std::u16string name;
    // 200 UTF-16 units make 400 name bytes, enough to run across byte 510, the end of the first
    // 512-byte block.
    for (int i = 0; i < 200; ++i) name += static_cast<char16_t>(u'a' + i % 26);
    const std::vector<uint8_t> bytes = RecordBuilder().StandardInfo(1, 2).FileName(name, 1, 5).Build(true);
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record, bytes), 0);
    // Narrowing each unit to char keeps the text, because every unit is an ASCII letter.
    EXPECT_EQ(record.GetName(), std::string(name.begin(), name.end()));
    // An already fixed-up buffer parses the same.
    std::vector<uint8_t> fixed(bytes);
    // The copy is fixed up in place first, and the call reports 0.
    ASSERT_EQ(krntfs::ntfs_mst_post_read_fixup(fixed.data(), 1024), 0);
    KrNTFSMFTRecord again;
    ASSERT_EQ(ParseBytes(again, fixed), 0);
    EXPECT_EQ(again.GetName(), record.GetName());
}

// ---- data ----

TEST(MFTRecordData, ResidentEmptyMainStreamIgnoresTheZoneIdentifierStream) {
    const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record, RecordBuilder()
                                     .StandardInfo(1, 2)
                                     .FileName(u"download.zip", 1, 5)
                                     .Resident(kDataType, {})
                                     .Resident(kDataType, std::vector<uint8_t>(zone.begin(), zone.end()),
                                               u"Zone.Identifier")
                                     .Build()),
              0);
    // The empty unnamed resident $DATA gives size 0 and one 0-byte resident block. The named
    // Zone.Identifier stream adds nothing.
    EXPECT_EQ(record.GetSize(), 0u);
    ASSERT_EQ(record.GetDataBlocks().size(), 1u);
    EXPECT_EQ(record.GetDataBlocks().front()->GetSize(), 0u);
    EXPECT_FALSE(record.GetDataBlocks().front()->IsNonResident());
}

TEST(MFTRecordData, NamedStreamAfterANonResidentMainStreamIsNotAppended) {
    NonResident main;
    // One run of 2 clusters at LCN 100: expected at P + 100 × 4096, 8192 bytes long.
    main.pairs = Runs({{2, 100}});
    main.highestVcn = 1;
    main.allocated = main.dataSize = main.initialized = 8192;
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record, RecordBuilder()
                                     .StandardInfo(1, 2)
                                     .FileName(u"photo.jpg", 1, 5)
                                     .NonResidentAttr(kDataType, main)
                                     .Resident(kDataType, std::vector<uint8_t>(26, 'z'), u"Zone.Identifier")
                                     .Build()),
              0);
    // The resident named stream after it neither changes the size nor adds a block.
    EXPECT_EQ(record.GetSize(), 8192u);
    const std::vector<Extent> e = ExtentsOf(record);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].offset, kPartOffset + 100 * 4096);
    EXPECT_EQ(e[0].size, 8192u);
}

struct DataRow {
    const char* label;
    NonResident attr;
    uint32_t volumeCluster;
    uint64_t size;                 // expected mSize
    std::vector<Extent> extents;   // expected
    int64_t volumeClusters = 0;    // the volume's length; 0 unknown
};

// Builds a non-resident attribute whose initialized size equals its data size.
NonResident Attr(std::vector<uint8_t> pairs, uint64_t highest, uint64_t allocated, uint64_t dataSize,
                 uint16_t flags = 0) {
    NonResident nr;
    nr.pairs = pairs;
    nr.highestVcn = highest;
    nr.allocated = allocated;
    nr.dataSize = dataSize;
    nr.initialized = dataSize;
    nr.flags = flags;
    return nr;
}

class MFTRecordExtents : public ::testing::TestWithParam<DataRow> {};

TEST_P(MFTRecordExtents, RunsBecomeExtentsNeverPastTheSize) {
    const DataRow& row = GetParam();
    TestVolume vol(row.volumeCluster, row.volumeClusters);
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record,
                         RecordBuilder().StandardInfo(1, 2).FileName(u"f.bin", 1, 5).NonResidentAttr(kDataType, row.attr)
                             .Build(),
                         &vol.vol),
              0);
    EXPECT_EQ(record.GetSize(), row.size);
    const std::vector<Extent> e = ExtentsOf(record);
    ASSERT_EQ(e.size(), row.extents.size());
    uint64_t total = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].fill, row.extents[i].fill) << i;
        EXPECT_EQ(e[i].offset, row.extents[i].offset) << i;
        EXPECT_EQ(e[i].size, row.extents[i].size) << i;
        total += e[i].size;
    }
    // Whatever the runs hold, the extents never add up to more than the record's size.
    EXPECT_LE(total, record.GetSize());
    EXPECT_FALSE(record.IsCorrupted());
    // A size lowered to what the runs hold says so.
    EXPECT_EQ(row.size < row.attr.dataSize, record.IsDataShort());
}

const uint64_t P = kPartOffset;
// The second run of a pair list is relative to the first, so {3,50} after {2,100} starts at
// cluster 150, and 8192 + 11808 = 20000. Cluster size comes from allocated / (highestVcn + 1), for
// example 2048 / 2 = 1024. Flag 0x8000 marks a sparse attribute, whose hole becomes an 8192-byte
// fill. With a volume length, the runs must end inside it: 510 + 2 = 512 fits, but 511 + 2 empties
// the list and the size becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, MFTRecordExtents,
    ::testing::Values(
        DataRow{"OneRunCutToTheSize", Attr(Runs({{2, 100}}), 1, 8192, 5000), 4096, 5000, {{false, P + 100 * 4096, 5000}}},
        DataRow{"FragmentedInFileOrder", Attr(Runs({{2, 100}, {3, 50}}), 4, 20480, 20000), 4096, 20000,
                {{false, P + 100 * 4096, 8192}, {false, P + 150 * 4096, 11808}}},
        // The second run reaches past the file: the list ends at its size.
        DataRow{"RunListLongerThanTheFile", Attr(Runs({{2, 100}, {3, 50}, {2, 10}}), 6, 28672, 10000), 4096, 10000,
                {{false, P + 100 * 4096, 8192}, {false, P + 150 * 4096, 1808}}},
        DataRow{"SparseRunIsAZeroFill", Attr(Runs({{1, 100}, {2, 0}}, true), 2, 12288, 12288,
                                             0x8000), 4096, 12288,
                {{false, P + 100 * 4096, 4096}, {true, 0, 8192}}},
        // A record of a volume of 1 KiB clusters read on a 4 KiB one.
        DataRow{"OtherClusterSizeFromTheAllocation", Attr(Runs({{2, 100}}), 1, 2048, 2000), 4096, 2000,
                {{false, P + 100 * 1024, 2000}}},
        // A damaged run far longer than the data ends the list.
        DataRow{"RunMuchLongerThanTheDataIsDropped", Attr(Runs({{1, 100}, {500, 200}}), 500, 2052096, 6000), 4096,
                4096, {{false, P + 100 * 4096, 4096}}},
        // A volume of 512 clusters of 4 KiB (2 MiB): the record's runs end
        // inside it, or they are damage and nothing of them is read.
        DataRow{"OwnClusterSizeEndingAtTheVolumeEnd", Attr(Runs({{2, 510}}), 1, 8192, 8192), 4096, 8192,
                {{false, P + 510 * 4096, 8192}}, 512},
        DataRow{"OwnClusterSizePastTheVolumeEnd", Attr(Runs({{2, 511}}), 1, 8192, 8192), 4096, 0, {}, 512},
        // Two 8 KiB clusters: the volume holds 256 of them.
        DataRow{"LargerClusterSizeEndingAtTheVolumeEnd", Attr(Runs({{2, 254}}), 1, 16384, 16384), 4096, 16384,
                {{false, P + 254 * 8192, 16384}}, 512},
        DataRow{"LargerClusterSizeOneClusterPastTheVolumeEnd", Attr(Runs({{2, 255}}), 1, 16384, 16384), 4096, 0, {},
                512},
        DataRow{"LargerClusterSizeFarPastTheVolumeEnd", Attr(Runs({{2, 0x2080}}), 1, 16384, 16384), 4096, 0, {}, 512},
        // Two 1 KiB clusters: the volume holds 2048 of them.
        DataRow{"SmallerClusterSizeEndingAtTheVolumeEnd", Attr(Runs({{2, 2046}}), 1, 2048, 2048), 4096, 2048,
                {{false, P + 2046 * 1024, 2048}}, 512},
        DataRow{"SmallerClusterSizePastTheVolumeEnd", Attr(Runs({{2, 2047}}), 1, 2048, 2048), 4096, 0, {}, 512},
        // One 4 KiB cluster of volume cannot hold an 8 KiB one: the runs are
        // read in the volume's own clusters, and those end past it as well.
        DataRow{"VolumeSmallerThanOneLargerCluster", Attr(Runs({{2, 0}}), 1, 16384, 16384), 4096, 0, {}, 1}),
    [](const ::testing::TestParamInfo<DataRow>& info) { return std::string(info.param.label); });

// A damaged record with a second unnamed $DATA: whatever the runs add up to,
// the extents end at the file's size, so the copy-out writes no garbage tail.
TEST(MFTRecordData, ExtentsOfADamagedRecordAreCutToTheSize) {
    // Two unnamed $DATA: 3 clusters at 100 with size 4097, then 1 cluster at 300 with size 10. The
    // list must total 4097, taken wholly from the first.
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record, RecordBuilder()
                                     .StandardInfo(1, 2)
                                     .FileName(u"f.bin", 1, 5)
                                     .NonResidentAttr(kDataType, Attr(Runs({{3, 100}}), 2, 12288, 4097))
                                     .NonResidentAttr(kDataType, Attr(Runs({{1, 300}}), 0, 4096, 10))
                                     .Build()),
              0);
    EXPECT_EQ(record.GetSize(), 4097u);
    EXPECT_EQ(GetBlockListSize(record.mDataBlocks), 4097u);
    const std::vector<Extent> e = ExtentsOf(record);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].offset, kPartOffset + 100 * 4096);
}

TEST(MFTRecordData, CompressedDataMarksTheFileCorruptedInsteadOfGivingRawExtents) {
    // Flag 0x0001 marks compressed data. A compression unit of 4 means 16 clusters, filled here by
    // 2 data clusters and a 14-cluster hole.
    NonResident nr = Attr(Runs({{2, 100}, {14, 0}}, true), 15, 65536, 60000, 0x0001);
    nr.compressionUnit = 4;
    KrNTFSMFTRecord record;
    ASSERT_EQ(ParseBytes(record,
                         RecordBuilder().StandardInfo(1, 2).FileName(u"c.txt", 1, 5).NonResidentAttr(kDataType, nr)
                             .Build()),
              0);
    // No raw extents are given for compressed data. The record is marked corrupted and keeps its
    // size of 60000.
    EXPECT_TRUE(record.IsCorrupted());
    EXPECT_TRUE(record.GetDataBlocks().empty());
    EXPECT_EQ(record.GetSize(), 60000u);
    // The file made from the record carries the corruption flag.
    KrFileDescriptor file(boost::make_shared<KrNTFSMFTRecord>(record), 0, nullptr);
    EXPECT_TRUE(file.IsCorrupted());
}

// ---- the found file made from a record ----

TEST(MFTRecordDescriptor, RootParentBecomesTheTreeRootAndFoldersCarryNoData) {
    auto file = boost::make_shared<KrNTFSMFTRecord>();
    ASSERT_EQ(ParseBytes(*file, RecordBuilder(60).StandardInfo(10, 20).FileName(u"a.txt", 1, 5)
                                    .Resident(kDataType, {1, 2, 3}).Build()),
              0);
    file->SetDeleted(true);
    KrFileDescriptor fd(file, 0, nullptr);
    EXPECT_EQ(fd.GetID(), 60u);
    // Parent 5, the NTFS root directory record, becomes 0, the tree's root.
    EXPECT_EQ(fd.GetParentID(), 0u);
    EXPECT_EQ(fd.GetName(), "a.txt");
    EXPECT_EQ(fd.GetFileSize(), 3u);
    EXPECT_EQ(fd.GetModifyTime(), 20u);
    EXPECT_EQ(fd.GetCreateTime(), 10u);
    EXPECT_TRUE(fd.IsDeleted());
    EXPECT_FALSE(fd.IsChecked());
    EXPECT_EQ(fd.GetDataBlockCount(), 1u);
    uint8_t buf[3];
    EXPECT_EQ(fd.ReadData(buf, 0, 3), 3);
    EXPECT_EQ(buf[2], 3);

    auto folder = boost::make_shared<KrNTFSMFTRecord>();
    ASSERT_EQ(ParseBytes(*folder, RecordBuilder(61).StandardInfo(1, 2).FileName(u"dir", 1, 70).IndexRoot().Build()),
              0);
    KrFileDescriptor fdir(folder, 0, nullptr);
    EXPECT_TRUE(fdir.IsDirectory());
    EXPECT_EQ(fdir.GetParentID(), 70u);
    // A folder has no data blocks even though its record parsed.
    EXPECT_EQ(fdir.GetDataBlockCount(), 0u);

    auto orphan = boost::make_shared<KrNTFSMFTRecord>();
    // Without a $FILE_NAME, Parse returns -1, and the file made from the record gets no data
    // blocks despite its resident $DATA.
    ASSERT_EQ(ParseBytes(*orphan, RecordBuilder(62).Resident(kDataType, {1}).Build()), -1);
    EXPECT_EQ(KrFileDescriptor(orphan, 0, nullptr).GetDataBlockCount(), 0u);
}

TEST(MFTRecord, SystemFiles) {
    struct Row {
        int64_t id;
        const char* name;
        bool system;
    } rows[] = {{16, "x", true},       {-1, "x", true},           {17, "$TxfLog.blf", true}, {17, "$recycle.bin", false},
                {40, "$MFT", true},    {40, "$Mft", false},        {40, ".", true},           {40, "file.txt", false}};
    for (const Row& row : rows) {
        KrNTFSMFTRecord r;
        // -1 becomes 2^64 − 1 as an id. "$Mft" differs from "$MFT" only in case and is not a
        // system file, and "$recycle.bin" at 17 is not one either.
        r.mID = static_cast<uint64_t>(row.id);
        r.mStoredName = row.name;
        EXPECT_EQ(r.IsSystemFile(), row.system) << row.id << " " << row.name;
    }
}

TEST(MFTRecord, ParentOnly) {
    const std::vector<uint8_t> good = RecordBuilder().FileName(u"n", 1, 1234).Build(true);
    // The parent is read straight from the bytes: 1234 from the $FILE_NAME, -1 with no name or a
    // null pointer, -2 when the signature is BAAD.
    EXPECT_EQ(MFTRecordGetParentID(good.data(), 1024), 1234);
    const std::vector<uint8_t> nameless = RecordBuilder().StandardInfo(1, 2).Build();
    EXPECT_EQ(MFTRecordGetParentID(nameless.data(), 1024), -1);
    std::vector<uint8_t> baad(good);
    std::memcpy(baad.data(), "BAAD", 4);
    EXPECT_EQ(MFTRecordGetParentID(baad.data(), 1024), -2);
    EXPECT_EQ(MFTRecordGetParentID(nullptr, 1024), -1);
}

TEST(MFTRecord, NtfsTimeToUnix) {
    // 116444736000000000 is the number of 100 ns intervals from 1601 to 1970, so it gives 0. A
    // time of 0 gives −11,644,473,600 seconds cast to uint32.
    EXPECT_EQ(NTFSTimeToUnix(116444736000000000ull), 0u);
    EXPECT_EQ(NTFSTimeToUnix(0), static_cast<uint32_t>(static_cast<int64_t>(-11644473600)));
    EXPECT_EQ(NTFSTimeToUnix(mfttest::NtfsTime(1700000000)), 1700000000u);
    // Truncation toward zero below 1970.
    EXPECT_EQ(NTFSTimeToUnix(116444736000000000ull - 5), 0u);
}

// ---- damaged records ----

struct CorruptRow {
    const char* label;
    size_t offset;
    uint64_t value;
    int width;
};

class MFTRecordCorrupt : public ::testing::TestWithParam<CorruptRow> {};

// Each damage lies in the header or the attributes of an otherwise good
// record; the parse refuses the record or passes over the attribute, and never
// reads outside the buffer (which ends at an unmapped page).
TEST_P(MFTRecordCorrupt, RefusedWithoutReadingOutside) {
    const CorruptRow& row = GetParam();
    std::vector<uint8_t> bytes =
        RecordBuilder().StandardInfo(1, 2).FileName(u"victim.txt", 1, 5).Resident(kDataType, {1, 2, 3, 4}).Build();
    // Each row overwrites one field, little-endian. 0x3FF puts the first attribute at byte 1023 of
    // the 1024-byte record. 58 is not a multiple of 8, and 1032 bytes in use exceeds the buffer. A
    // 255-unit name needs 510 bytes that the $FILE_NAME attribute does not hold.
    mfttest::Put(bytes, row.offset, row.value, row.width);
    KrNTFSMFTRecord record;
    const int result = ParseBytes(record, bytes);
    EXPECT_LT(result, 0);
    EXPECT_TRUE(record.GetDataBlocks().empty() || record.GetName().empty());
    // Even the parent-only read must refuse each damaged record.
    EXPECT_EQ(MFTRecordGetParentID(bytes.data(), 1024) >= 0, false);
}

// Layout of the record above: $SI at 56 (length 96), $FILE_NAME at 152
// (value at 176, name length at 240), $DATA at 264 (value length at 280).
INSTANTIATE_TEST_SUITE_P(
    Rows, MFTRecordCorrupt,
    ::testing::Values(CorruptRow{"BytesInUseHuge", 24, 0xFFFFFFFFu, 4},
                      CorruptRow{"BytesInUsePastTheBuffer", 24, 1032, 4},
                      CorruptRow{"FirstAttributeAtTheEnd", 20, 0x3FF, 2},
                      CorruptRow{"FirstAttributeUnaligned", 20, 58, 2},
                      CorruptRow{"AttributeLengthZero", 152 + 4, 0, 4},
                      CorruptRow{"AttributeLengthPastTheRecord", 152 + 4, 0x10000, 4},
                      CorruptRow{"FileNameValueLengthHuge", 152 + 16, 0xFFFFFF00u, 4},
                      CorruptRow{"FileNameLength255", 176 + 64, 255, 1},
                      CorruptRow{"FileNameValueOffsetPastTheAttribute", 152 + 20, 0xFFF0, 2}),
    [](const ::testing::TestParamInfo<CorruptRow>& info) { return std::string(info.param.label); });

TEST(MFTRecordCorruptData, HugeResidentDataLengthIsNeverCopied) {
    std::vector<uint8_t> bytes =
        RecordBuilder().StandardInfo(1, 2).FileName(u"victim.txt", 1, 5).Resident(kDataType, {1, 2, 3, 4}).Build();
    // Byte 280 is $DATA's value length, and 0xFFFFFFF0 is far beyond the record.
    mfttest::Put(bytes, 264 + 16, 0xFFFFFFF0u, 4);
    KrNTFSMFTRecord record;
    ParseBytes(record, bytes);
    EXPECT_TRUE(record.GetDataBlocks().empty());
    EXPECT_EQ(record.GetSize(), 0u);
}

TEST(MFTRecordCorruptData, EveryTruncationAndBitFlipIsSafe) {
    const std::vector<uint8_t> good = RecordBuilder()
                                          .StandardInfo(1, 2)
                                          .FileName(u"REPORT~1.HTM", 2, 5)
                                          .FileName(u"report.html", 1, 5)
                                          .NonResidentAttr(kDataType, Attr(Runs({{2, 100}, {3, 50}}), 4, 20480, 20000))
                                          .Build(true);
    // Every prefix in 8-byte steps is parsed, and the empty one is skipped. Only the absence of a
    // fault is checked.
    for (size_t cut = 0; cut < good.size(); cut += 8) {
        KrNTFSMFTRecord record;
        std::vector<uint8_t> shortBytes(good.begin(), good.begin() + cut);
        if (shortBytes.empty()) continue;
        ParseBytes(record, shortBytes);
    }
    // A fixed seed (7) and 10 bit flips per round over 2000 rounds. After any parse the extents
    // must not exceed the size.
    std::mt19937 gen(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(good);
        for (int k = 0; k < 10; ++k) bytes[gen() % bytes.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
        KrNTFSMFTRecord record;
        ParseBytes(record, bytes);
        EXPECT_LE(GetBlockListSize(record.mDataBlocks), record.GetSize());
    }
}

// ---- attribute look-up ----

TEST(MFTAttrLookup, StepsThroughNamedAndUnnamedStreamsInTurn) {
    std::vector<uint8_t> bytes = RecordBuilder()
                                     .StandardInfo(1, 2)
                                     .FileName(u"x", 1, 5)
                                     .Resident(kDataType, {1})
                                     .Resident(kDataType, {2, 2}, u"Zone.Identifier")
                                     .Build();
    MFT_RECORD* rec = reinterpret_cast<MFT_RECORD*>(bytes.data());
    // The search context is built over the record bytes with a null volume.
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(nullptr, rec);
    ASSERT_NE(ctx, nullptr);
    ATTR_RECORD* first = krntfs::search_ctx_find_attr(kDataType, ctx);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name_length, 0);
    // Each further call on the same context moves on to the next $DATA.
    ATTR_RECORD* second = krntfs::search_ctx_find_attr(kDataType, ctx);
    ASSERT_NE(second, nullptr);
    // 15 is the length of "Zone.Identifier" in UTF-16 units.
    EXPECT_EQ(second->name_length, 15);
    // After both $DATA attributes, the walk yields null.
    EXPECT_EQ(krntfs::search_ctx_find_attr(kDataType, ctx), nullptr);
    ntfs_attr_put_search_ctx(ctx);

    // The single look-up finds the first, inside the buffer.
    ATTR_RECORD* found = krntfs::mft_record_find_attr(kDataType, rec);
    EXPECT_EQ(found, first);
    // The record holds no attribute of type 0x90.
    EXPECT_EQ(krntfs::mft_record_find_attr(0x90, rec), nullptr);
}

TEST(MFTAttrLookup, NullArgumentsAreEinval) {
    // errno is reset first, so EINVAL shows that the call itself set it.
    errno = 0;
    EXPECT_EQ(krntfs::search_ctx_find_attr(kDataType, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(krntfs::mft_record_find_attr(kDataType, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
