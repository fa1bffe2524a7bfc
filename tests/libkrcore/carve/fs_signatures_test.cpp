// The file-system structure checkers and the file types built on them, on
// byte arrays and on structures taken from mkfs.fat / mtools and mkntfs images.
#include <gtest/gtest.h>

#include <cstring>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/fs_signatures.h"
#include "support/test_logs.h"
#include "carve_test_util.h"

namespace {

// A plain byte buffer for building directory entries, MFT records and boot sectors.
typedef std::vector<uint8_t> Bytes;

// A 32-byte short entry.
Bytes Short(const char* name11, uint8_t attr, uint32_t size) {
    // Name in bytes 0..10, attribute at 11, size as 4 little-endian bytes at 28. The cluster
    // fields stay zero.
    Bytes e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    krtest::PutLE(e, 28, size, 4);
    return e;
}
// A long-name entry: attribute 0x0F at 11, sequence byte at 0, filler 'a' elsewhere, and the
// cluster field at 26, which must stay 0 to be accepted.
Bytes Long(uint8_t seq, uint16_t cluster = 0) {
    Bytes e(32, 'a');
    e[0] = seq;
    e[11] = 0x0F;
    krtest::PutLE(e, 26, cluster, 2);
    return e;
}
// Concatenates the parts, then pads with zeros up to pad_to. A longer result is never cut.
Bytes Join(std::initializer_list<Bytes> parts, size_t pad_to = 0) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    if (out.size() < pad_to) out.resize(pad_to, 0);
    return out;
}

// Heap records, both reset. current stands for "no file being carved" unless a test sets its stat;
// candidate receives what a check fills in.
struct Records {
    Records() {
        carve_file_record_reset(current.get());
        carve_file_record_reset(candidate.get());
    }
    std::unique_ptr<carve_file_record> current{new carve_file_record()};
    std::unique_ptr<carve_file_record> candidate{new carve_file_record()};
};

// Each call uses fresh records and offset 0, so no result carries over from one check to the next.
int Fatdir(const Bytes& b) {
    Records r;
    return header_check_fatdir(b.data(), static_cast<uint32_t>(b.size()), 0, r.current.get(), r.candidate.get());
}
int Fatseg(const Bytes& b) {
    Records r;
    return header_check_fatseg(b.data(), static_cast<uint32_t>(b.size()), 0, r.current.get(), r.candidate.get());
}

TEST(FatDirChecks, Table) {
    const Bytes dot = Short(".          ", 0x10, 0), dotdot = Short("..         ", 0x10, 0);
    const Bytes file = Short("A       TXT", 0x20, 10), folder = Short("SUB        ", 0x10, 0);
    EXPECT_EQ(Fatdir(Join({dot, dotdot})), 1);
    EXPECT_EQ(Fatdir(dot), 0);                                           // 32 bytes never match
    EXPECT_EQ(Fatdir(Join({Short(".          ", 0x12, 0), dotdot})), 0);   // hidden: not exactly 0x10
    EXPECT_EQ(Fatseg(Join({Short(".          ", 0x12, 0), dotdot}, 512)), 0);   // starts with . and ..
    EXPECT_EQ(Fatseg(Join({file, folder}, 512)), 1);
    EXPECT_EQ(Fatseg(Join({file, folder, Bytes(32, 0), Bytes(32, 0x77)}, 512)), 1);   // ends at the zero entry
    EXPECT_EQ(Fatseg(Join({file, folder, Bytes(32, 0)}, 500)), 0);       // not a multiple of 32
    EXPECT_EQ(Fatseg(Join({Short("A       TXT", 0x20, 0)}, 512)), 0);    // archive of size 0
    EXPECT_EQ(Fatseg(Join({Short("SUB        ", 0x10, 5)}, 512)), 0);    // folder with a size
    // 0x41 is sequence 1 with bit 0x40 set and is accepted. 0x61 also sets bit 0x20 and is
    // refused.
    EXPECT_EQ(Fatseg(Join({Long(0x41), file}, 512)), 1);
    EXPECT_EQ(Fatseg(Join({Long(0x61), file}, 512)), 0);
    EXPECT_EQ(Fatseg(Join({Long(0x41, 7), file}, 512)), 0);             // long entries have no cluster
    EXPECT_EQ(Fatseg(Join({file, Short("B       TXT", 0x08, 0)}, 512)), 0);   // volume label
}

// Builds a 1024-byte MFT record. "FILE" is at 0, the fixup offset 48 at 4 with count 3 at 6, the
// first attribute at 56 (offset 20), bytes in use at 24, and bytes allocated 1024 at 28. The
// 8-byte tail is written as the last 8 bytes in use, e.g. 408..415 for 416.
Bytes MftRecord(uint32_t in_use, const Bytes& tail) {
    Bytes r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    krtest::PutLE(r, 4, 48, 2);
    krtest::PutLE(r, 6, 3, 2);
    krtest::PutLE(r, 20, 56, 2);
    krtest::PutLE(r, 24, in_use, 4);
    krtest::PutLE(r, 28, 1024, 4);
    if (in_use <= 1024 && in_use >= 8) std::copy(tail.begin(), tail.end(), r.begin() + in_use - 8);
    return r;
}

TEST(MftCheck, Table) {
    const Bytes marker = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    Records r;
    auto check = [&](const Bytes& b) {
        return header_check_mft(b.data(), static_cast<uint32_t>(b.size()), 0, r.current.get(), r.candidate.get());
    };
    EXPECT_EQ(check(MftRecord(416, marker)), 1);
    EXPECT_STREQ(r.candidate->extension, "mft");
    EXPECT_EQ(r.candidate->minimum_size, 1024u);
    EXPECT_EQ(check(MftRecord(1024, marker)), 0);   // bytes in use must be below 1024
    EXPECT_EQ(check(MftRecord(416, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})), 0);   // a zero before the marker
    EXPECT_EQ(check(MftRecord(416, {1, 2, 3, 4, 5, 6, 7, 8})), 0);
    // Inside a running "mft" carve a record is data.
    format_stat mft = {0, 0, &format_hint_mft};
    r.current->stat = &mft;
    EXPECT_EQ(check(MftRecord(416, marker)), 0);
}

using carvetest::FsFixture;

// Finds the first cluster named in the ".deep" listing. Its first data sector is 1 boot sector + 2
// FATs of fatlen sectors + slots * 32 / 512 root sectors, assuming 512-byte sectors. For example,
// fatlen 9 and 224 slots give 1 + 18 + 14 = 33. Cluster numbers start at 2, hence cluster - 2.
TEST(FsStructures, FromToolImages) {
    FsFixture fat("fat12");
    ASSERT_TRUE(fat.ok) << "mkfs.fat/mtools missing: run tools/install-deps.sh";
    const Bytes image = krtest::ReadFileBytes(fat.path);
    const std::string minfo = krtest::ReadText(fat.path + ".minfo");
    const uint64_t spc = krtest::ToolNumber(minfo, "cluster size: ([0-9]+)");
    const uint64_t fatlen = krtest::ToolNumber(minfo, "sectors per fat: ([0-9]+)");
    const uint64_t slots = krtest::ToolNumber(minfo, "max available root directory slots: ([0-9]+)");
    const uint64_t start_data = 1 + 2 * fatlen + slots * 32 / 512;
    const uint64_t cluster = krtest::ToolNumber(krtest::ReadText(fat.path + ".deep"), "<([0-9]+)>");
    const size_t at = (start_data + (cluster - 2) * spc) * 512;
    const Bytes head(image.begin() + at, image.begin() + at + spc * 512);
    // The cluster starts with "." and "..": fatdir accepts it and fatseg refuses it. Dropping
    // those two 32-byte entries (64 bytes) leaves a run that fatseg accepts.
    EXPECT_EQ(Fatdir(head), 1);
    EXPECT_EQ(Fatseg(head), 0);
    const Bytes segment(head.begin() + 64, head.end());   // the six file entries on
    EXPECT_EQ(Fatseg(segment), 1);
    Records r;
    const Bytes boot(image.begin(), image.begin() + 512);
    // The boot sector check sets the expected size to the whole volume, here the full image file.
    EXPECT_EQ(header_check_fat(boot.data(), 512, 0, r.current.get(), r.candidate.get()), 1);
    EXPECT_EQ(r.candidate->expected_size, image.size());

    FsFixture ntfs("ntfs");
    ASSERT_TRUE(ntfs.ok) << "mkntfs/ntfs-3g tools missing: run tools/install-deps.sh";
    const Bytes mft = krtest::ReadFileBytes(ntfs.path + ".mft");
    ASSERT_GE(mft.size(), 4096u);
    for (int record = 0; record < 4; ++record)
        EXPECT_EQ(header_check_mft(mft.data() + record * 1024, 1024, 0, r.current.get(), r.candidate.get()), 1)
            << record;
    // The data check counts the records of a block and stops at a new "FILE".
    std::unique_ptr<carve_file_record> file(new carve_file_record());
    carve_file_record_reset(file.get());
    // The first 2048 bytes are zero. Records 2 and 3 of the real MFT are copied behind them, with
    // their "FILE" magic overwritten. This yields 1 and an expected size of 2048, while the intact
    // first block yields 2.
    Bytes two(4096, 0);
    std::copy(mft.begin() + 2048, mft.begin() + 4096, two.begin() + 2048);
    std::memcpy(two.data() + 2048, "XXXX", 4);
    std::memcpy(two.data() + 3072, "XXXX", 4);
    EXPECT_EQ(data_check_mft(two.data(), 4096, file.get()), 1);
    EXPECT_EQ(file->expected_size, 2048u);
    EXPECT_EQ(data_check_mft(mft.data(), 4096, file.get()), 2);
}

TEST(FatCheck, SectorsOf1024BytesAreAccepted) {
    krtest::TempDir dir;
    const std::string path = dir.file("k.img");
    // An 8 MiB volume with 1024-byte sectors. The check must read the sector size from the boot
    // sector, and the expected size becomes 8 << 20 = 8388608.
    ASSERT_EQ(krtest::RunCommand("truncate -s 8M '" + path + "' && mkfs.fat -F 12 -S 1024 '" + path + "' >/dev/null"), 0);
    const Bytes boot = krtest::LoadPrefix(path, 1024);
    Records r;
    EXPECT_EQ(header_check_fat(boot.data(), 1024, 0, r.current.get(), r.candidate.get()), 1);
    EXPECT_EQ(r.candidate->expected_size, 8u << 20);
    Bytes bad = boot;
    bad[13] = 3;   // sectors per cluster not a power of two
    EXPECT_EQ(header_check_fat(bad.data(), 1024, 0, r.current.get(), r.candidate.get()), 0);
    bad = boot;
    krtest::PutLE(bad, 11, 0, 2);   // no bytes per sector: refused, no division by zero
    EXPECT_EQ(header_check_fat(bad.data(), 1024, 0, r.current.get(), r.candidate.get()), 0);
}

// The type is found only by its exact extension. "FATDIR" fails Init with 0, logs a warning naming
// it, and never matches. The last CheckType argument is a checker number counted from 1: with one
// checker, 0 and 2 are refused and 2 logs the total.
TEST(KrFileType, BindsByExactExtension) {
    krtest::LevelFiles logs;
    KrFileType upper("FATDIR");
    EXPECT_EQ(upper.Init(), 0);
    EXPECT_FALSE(upper.CheckType(Join({Short(".          ", 0x10, 0), Short("..         ", 0x10, 0)}).data(), 64,
                                 nullptr, nullptr, 0, 1));
    EXPECT_NE(logs.text(log_level_warning).find(">>> KrFileType constructor: unable to find file type"),
              std::string::npos);
    EXPECT_NE(logs.text(log_level_warning).find("FATDIR"), std::string::npos);

    KrFileType dir("fatdir");
    EXPECT_EQ(dir.Init(), 1);
    EXPECT_EQ(dir.GetTypeName(), "fatdir");
    EXPECT_EQ(dir.GetCheckerNumber(), 1u);
    // After Init the global file_check_plist is left empty.
    EXPECT_TRUE(td_list_empty(&file_check_plist));
    const Bytes head = Join({Short(".          ", 0x10, 0), Short("..         ", 0x10, 0)});
    EXPECT_TRUE(dir.CheckType(head.data(), 64, nullptr, nullptr, 0, 1));
    EXPECT_FALSE(dir.CheckType(head.data(), 64, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(dir.CheckType(head.data(), 64, nullptr, nullptr, 0, 2));
    EXPECT_NE(logs.text(log_level_error).find("Input: 2, total checker number: 1"), std::string::npos);
}

// fatseg has nine checkers and every one gives the same verdict. A size of 10 passes, while an
// archive entry with size 0 fails for all of them.
TEST(KrFileType, SegmentCheckersAllAnswerAlike) {
    KrFileType seg("fatseg");
    ASSERT_EQ(seg.Init(), 1);
    EXPECT_EQ(seg.GetCheckerNumber(), 9u);
    EXPECT_EQ(seg.GetCheckers().front()->GetSignature(), std::string(1, '\x0F'));   // signature order
    const Bytes good = Join({Short("A       TXT", 0x20, 10)}, 512);
    const Bytes bad = Join({Short("A       TXT", 0x20, 0)}, 512);
    for (int n = 1; n <= 9; ++n) {
        EXPECT_TRUE(seg.CheckType(good.data(), 512, nullptr, nullptr, 0, n));
        EXPECT_FALSE(seg.CheckType(bad.data(), 512, nullptr, nullptr, 0, n));
    }
    // The count reports only the last Init, but the checker list keeps the first set too: 9 plus 9
    // gives 18.
    EXPECT_EQ(seg.Init(), 1);   // twice: the lists double, the count is the new set's
    EXPECT_EQ(seg.GetCheckerNumber(), 9u);
    EXPECT_EQ(seg.GetCheckers().size(), 18u);
    KrFileType mft("mft");
    ASSERT_EQ(mft.Init(), 1);
    EXPECT_EQ(mft.GetCheckers().front()->GetOffset(), 0u);
    EXPECT_EQ(mft.GetCheckers().front()->GetSignature(), "FILE");
}

// A null descriptor is refused with 0 and not counted. A real one returns 1 and is the list's
// first entry.
TEST(KrFileType, ResultList) {
    KrFileType dir("fatdir");
    EXPECT_EQ(dir.GetResultCount(), 0u);
    EXPECT_EQ(dir.AddResult(boost::shared_ptr<KrFileDescriptor>()), 0);
    boost::shared_ptr<KrFileDescriptor> found(new KrFileDescriptor());
    EXPECT_EQ(dir.AddResult(found), 1);
    EXPECT_EQ(dir.GetResultCount(), 1u);
    ASSERT_TRUE(dir.GetResultList());
    EXPECT_EQ(dir.GetResultList()->front(), found);
}

}  // namespace

namespace {

// The "fat" row of the format table carves a whole FAT volume out of a disk.
TEST(FsStructures, FatVolumeCarvedFromADisk) {
    carvetest::FsFixture fat("fat12");
    ASSERT_TRUE(fat.ok) << "mkfs.fat/mtools missing: run tools/install-deps.sh";
    const Bytes volume = krtest::ReadFileBytes(fat.path);
    // The volume starts 1 MiB into the disk and 1 MiB of zeros follows it. Its carve is named by
    // sector 1048576 / 512 = 2048, and it must match the volume byte for byte without taking the
    // trailing zeros.
    Bytes disk(1 << 20, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (1 << 20), 0);
    const std::string path = fat.dir.file("disk.img");
    ASSERT_TRUE(krtest::WriteFileBytes(path, disk));
    carvetest::ImageDisk image(path);
    ASSERT_TRUE(image.disk);
    // Only "fat" is enabled (SetCarveFormatEnabled returns 1 for a known name). All formats are
    // disabled again afterwards, because the enabled set outlives this test.
    DisableAllCarveFormats();
    ASSERT_EQ(SetCarveFormatEnabled("fat", true), 1);
    KrCarvedFiles files = CarveDiskToFiles(image.disk.get(), 512);
    DisableAllCarveFormats();
    auto byName = carvetest::ByName(files);
    ASSERT_EQ(byName.count("f0002048.fat"), 1u);
    EXPECT_EQ(carvetest::DataOf(*byName["f0002048.fat"]), volume);
}

}  // namespace
