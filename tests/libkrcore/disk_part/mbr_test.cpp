// The MBR scheme over images made by sfdisk (expected values from sfdisk --dump
// and blkid), hand-made chains that loop or run long, the status and structure
// operations, the write side, and the truncation and damage sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "libkrcore/disk_part/mbr.h"
#include "support/test_disks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using krtest::ListOf, krtest::ListPtr, krtest::MemDisk, krtest::Records, krtest::VecDisk;

// Wraps the i386 scheme's read_table result in a ListPtr so the returned list is released when the
// handle goes out of scope; every caller below reads through it with both trailing arguments 0.
ListPtr ReadMbr(disk_record* disk) { return ListPtr(partition_i386.read_table(disk, 0, 0)); }

// ---- tool output ----

struct DumpRow {
    // Partition number taken from the digits after "img" in the dump's device name, so logicals
    // show up as 5 and above.
    uint32_t number;
    uint64_t start, size;
    // Parsed from the dump's hexadecimal type field, so "type=83" becomes 0x83 and "type=5"
    // becomes 0x05.
    uint32_t type;
    bool bootable;
};

// Keeps only lines that match the regex, in file order; headers and other lines are skipped, and a
// missing file yields an empty vector because the first getline fails.
std::vector<DumpRow> ParseSfdiskDump(const std::string& path) {
    std::ifstream in(path);
    std::vector<DumpRow> rows;
    // Example: "img5 : start= 4096, size= 2048, type=83, bootable" gives number 5, start 4096,
    // size 2048, type 0x83 and bootable true; without the suffix group 5 is unmatched and bootable
    // is false.
    const std::regex re(R"(img(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)(, bootable)?)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, re))
            rows.push_back({static_cast<uint32_t>(std::stoul(m[1])), std::stoull(m[2]), std::stoull(m[3]),
                            static_cast<uint32_t>(std::stoul(m[4], nullptr, 16)), m[5].matched});
    return rows;
}

// True only when all five tools are found and the script exits 0; the && short-circuits, so the
// script is not run when a tool is missing.
bool MakeFixture(const krtest::TempDir& dir, const char* script) {
    return krtest::HavePrograms({"sfdisk", "blkid", "mkfs.fat", "mkntfs", "mkfs.exfat"}) &&
           krtest::RunFixture(script, {dir.path()}) == 0;
}

// ---- hand-made tables (255 heads, 63 sectors, 512-byte sectors) ----

void PutChs(uint8_t* p, uint64_t lba) {
    // CHS for 255 heads and 63 sectors per track, with sectors counted from 1. Example: LBA 100
    // gives c = 0, h = 100 / 63 % 255 = 1 and s = 100 % 63 + 1 = 38.
    uint64_t c = lba / (255 * 63), h = lba / 63 % 255, s = lba % 63 + 1;
    // Cylinders from 1024 upward cannot be stored in ten bits, so the entry gets head 254, sector
    // 63 and cylinder 1023 with both high bits set.
    if (c >= 1024) {
        p[0] = 254, p[1] = 63 | 0xC0, p[2] = 0xFF;
        return;
    }
    p[0] = static_cast<uint8_t>(h);
    // The sector fills the low six bits; (c >> 2) & 0xC0 moves cylinder bits 8 and 9 into bits 6
    // and 7.
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    // Only the low eight cylinder bits fit here; the cast drops the rest, which the previous byte
    // already holds.
    p[2] = static_cast<uint8_t>(c);
}

// Little-endian: byte i takes bits 8*i to 8*i+7, so 0x12345678 is stored as 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Entry k of the table sector at byte `at`: LBA relative to `base_lba`, CHS from the absolute position.
void PutEntry(Bytes& img, uint64_t at, int k, uint8_t boot, uint8_t type, uint64_t base_lba, uint32_t rel_lba,
              uint32_t count) {
    // Table entries begin at byte 446 of a sector and are 16 bytes each, so k runs from 0 to 3 and
    // entry 3 ends at byte 509.
    uint8_t* e = img.data() + at + 446 + 16 * k;
    e[0] = boot;
    e[4] = type;
    PutChs(e + 1, base_lba + rel_lba);
    // The end CHS names the last sector, start + count - 1; an entry at LBA 63 with 100 sectors
    // ends at LBA 162, which is c0 h2 s37.
    PutChs(e + 5, base_lba + rel_lba + count - 1);
    PutLe32(e + 8, rel_lba);
    PutLe32(e + 12, count);
    // Every entry also writes the 0x55 0xAA signature, so any sector holding an entry is signed.
    img[at + 510] = 0x55;
    img[at + 511] = 0xAA;
}

// A disk with an extended partition at LBA 100 and EBRs at the given LBAs;
// each EBR has a logical of 4 sectors 2 sectors after it (when `logicals`) and
// links to the EBR named in `next` (-1: none).
Bytes ChainDisk(const std::vector<uint32_t>& ebr_lba, const std::vector<int>& next, bool logicals,
                size_t disk_sectors = 4096) {
    Bytes img(disk_sectors * 512, 0);
    const uint32_t ext = 100;
    // A FAT32 LBA primary at LBA 10 with 80 sectors, lying before the extended partition.
    PutEntry(img, 0, 0, 0, 0x0C, 0, 10, 80);
    // The extended partition runs from LBA 100 to the end of the disk; with the default 4096
    // sectors that is 3996 sectors.
    PutEntry(img, 0, 1, 0, 0x05, 0, ext, static_cast<uint32_t>(disk_sectors - ext));
    for (size_t i = 0; i < ebr_lba.size(); i++) {
        // The multiplication is done in 64 bits so that large EBR positions cannot wrap.
        const uint64_t at = uint64_t(ebr_lba[i]) * 512;
        // The logical's LBA is relative to its own EBR, so an EBR at 140 gives a logical at 142
        // holding 4 sectors.
        if (logicals) PutEntry(img, at, 0, 0, 0x83, ebr_lba[i], 2, 4);
        if (next[i] >= 0) {
            const uint32_t to = ebr_lba[next[i]];
            // Links are stored relative to the extended start: an EBR at 140 is written as 40,
            // while the CHS fields still use the absolute 140.
            PutEntry(img, at, 1, 0, 0x05, ext, to - ext, 8);
        } else {
            // A last EBR still gets a signature, so it is read as an empty table even when
            // `logicals` is false and no entry was written.
            img[at + 510] = 0x55, img[at + 511] = 0xAA;
        }
    }
    return img;
}

// Counts only exact matches; the bool comparison adds 0 or 1 per record.
size_t CountStatus(const std::vector<partition_record*>& recs, uint32_t status) {
    size_t n = 0;
    for (auto* r : recs) n += r->status == status;
    return n;
}

// ---- sfdisk images ----

TEST(MbrSfdiskImage, ListMatchesSfdiskDumpAndBlkid) {
    krtest::TempDir dir;
    // The script leaves mbr.img, mbr.dump and mbr.blkid in the temporary directory; the test stops
    // here when it fails or the tools are missing.
    ASSERT_TRUE(MakeFixture(dir, "mbr_extended.sh")) << "fixture tools missing: run tools/install-deps.sh";
    const std::string img = dir.file("mbr.img");
    // Taken before reading so that the last check can show the image file is left unchanged.
    const uint64_t digest = krtest::FileDigest(img);
    const auto rows = ParseSfdiskDump(dir.file("mbr.dump"));
    const auto kinds = krtest::ParseFsProbe(dir.file("mbr.blkid"));
    // The fixture's dump must hold six entries, including one deleted entry that is checked below.
    ASSERT_EQ(rows.size(), 6u);

    MemDisk disk(krtest::ReadFileBytes(img));
    // The extended partition runs into the last, partial cylinder; the disk
    // layer counts that cylinder (rounding up), the memory disk does not.
    disk->cylinder_count = static_cast<uint32_t>((disk->device_size + 255 * 63 * 512 - 1) / (255 * 63 * 512));
    ListPtr list = ReadMbr(disk.get());
    const auto recs = Records(list);

    size_t logicals = 0;
    for (const DumpRow& row : rows) {
        // Links are left out of the match, so the search returns the partition that the dump row
        // describes; if several records match, the last one wins.
        const partition_record* found = nullptr;
        for (auto* r : recs)
            if (r->status != STATUS_EXT_IN_EXT && r->part_offset == row.start * 512) found = r;
        if (row.type == 0) {
            // The deleted entry keeps its start and size, yet is no partition.
            EXPECT_EQ(found, nullptr) << "entry " << row.number;
            continue;
        }
        ASSERT_NE(found, nullptr) << "entry " << row.number;
        SCOPED_TRACE(row.number);
        EXPECT_EQ(found->part_size, row.size * 512);
        EXPECT_EQ(found->part_type_mbr, row.type);
        EXPECT_EQ(found->order, row.number);
        // Type 5 is checked first, then the row number, then the boot flag. For example, row img5
        // with type 83 expects STATUS_LOG, and row img1 with the boot flag expects
        // STATUS_PRIM_BOOT.
        const uint32_t status = row.type == 5 ? STATUS_EXT : row.number >= 5 ? STATUS_LOG
                                : row.bootable ? STATUS_PRIM_BOOT : STATUS_PRIM;
        EXPECT_EQ(found->status, status);
        // The file system the scheme found must agree with blkid's probe at the same start sector.
        EXPECT_EQ(found->upart_type, kinds.at(row.start));
        EXPECT_EQ(found->error_code, 0u);   // sfdisk writes CHS for 255 heads / 63 sectors
        EXPECT_EQ(found->scheme, &partition_i386);
        logicals += row.number >= 5;
    }
    // One link per EBR but the last; each runs from the next EBR to the end of the next logical.
    EXPECT_EQ(CountStatus(recs, STATUS_EXT_IN_EXT), logicals - 1);
    // A link must start before a logical and end exactly where that logical ends, so its span
    // covers the next EBR and its logical.
    for (auto* link : recs) {
        if (link->status != STATUS_EXT_IN_EXT) continue;
        bool ends_with_logical = false;
        for (const DumpRow& row : rows)
            if (row.number >= 5 && row.start * 512 > link->part_offset &&
                (row.start + row.size) * 512 == link->part_offset + link->part_size)
                ends_with_logical = true;
        EXPECT_TRUE(ends_with_logical) << link->part_offset;
    }
    // Counts five live rows (the six dump rows less the deleted one) plus one link for each EBR
    // after the first.
    EXPECT_EQ(recs.size(), 5u + logicals - 1);
    // Reading the table must not alter the image on disk.
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

// The fixture puts file systems under type bytes that do not name them, and checks that the
// detected kind follows blkid rather than the type byte.
TEST(MbrSfdiskImage, TypeBytesDoNotDecideTheFileSystem) {
    krtest::TempDir dir;
    ASSERT_TRUE(MakeFixture(dir, "mbr_fs_mismatch.sh")) << "fixture tools missing: run tools/install-deps.sh";
    const auto rows = ParseSfdiskDump(dir.file("mbr_mismatch.dump"));
    const auto kinds = krtest::ParseFsProbe(dir.file("mbr_mismatch.blkid"));
    const std::string img = dir.file("mbr_mismatch.img");
    const uint64_t digest = krtest::FileDigest(img);
    MemDisk disk(krtest::ReadFileBytes(img));
    ListPtr list = ReadMbr(disk.get());
    const auto recs = Records(list);
    // Records and dump rows are compared by index below, so both must come in the same order.
    ASSERT_EQ(recs.size(), rows.size());
    // Whether the type's own test (not the fallback) recognised the partition.
    const std::map<uint32_t, int> result_zero = {{0x07, 1}, {0x0C, 0}, {0xA5, 1}, {0x65, 0}};
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].type);
        EXPECT_EQ(recs[i]->upart_type, kinds.at(rows[i].start));
        // Works on a copy that is reset and given back only type and size, so check_part_i386 is
        // judged on its own and not on what the full read already filled in.
        partition_record again = *recs[i];
        partition_record_reset(&again, &partition_i386);
        again.part_type_mbr = rows[i].type;
        again.part_size = rows[i].size * 512;
        // The return value is 0 exactly for the types marked 1 in the map.
        EXPECT_EQ(check_part_i386(disk.get(), 0, &again, 0) == 0, result_zero.at(rows[i].type) == 1);
        // Even when the check returns nonzero, the detected kind must still match blkid.
        EXPECT_EQ(again.upart_type, kinds.at(rows[i].start));
    }
    EXPECT_EQ(krtest::FileDigest(img), digest);
}

// ---- hand-made sector 0 ----

struct Sector0Row {
    const char* name;
    void (*edit)(Bytes&);
    // Expected record count; when it is 0 the status and error_code fields are not checked.
    size_t records;
    uint32_t status;
    // Expected error code of the single record; each CHS damage row below expects its own value.
    uint32_t error_code;
};

// Each edit works on a zeroed 1 MiB image. Most rows place one entry at LBA 63 with 100 sectors
// (c0 h1 s1 to c0 h2 s37) and then damage one CHS byte: 446+1, 446+2 and 446+3 are the start head,
// sector and cylinder, and 446+5, 446+6 and 446+7 are the end head, sector and cylinder.
const Sector0Row kSector0Rows[] = {
    {"empty_entries", [](Bytes& b) { b[510] = 0x55, b[511] = 0xAA; }, 0, 0, 0},
    {"no_signature", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[511] = 0; }, 0, 0, 0},
    {"plain", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); }, 1, STATUS_PRIM, 0},
    {"boot_0x80", [](Bytes& b) { PutEntry(b, 0, 2, 0x80, 0x83, 0, 63, 100); }, 1, STATUS_PRIM_BOOT, 0},
    {"boot_0x01", [](Bytes& b) { PutEntry(b, 0, 3, 0x01, 0x83, 0, 63, 100); }, 1, STATUS_PRIM_BOOT, 0},
    {"extended", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x0F, 0, 63, 100); }, 1, STATUS_EXT, 0},
    {"start_sector_0", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 2] &= 0xC0; }, 1, 1, 1},
    {"end_sector_0", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 6] &= 0xC0; }, 1, 1, 2},
    {"start_head_255", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 1] = 255; }, 1, 1, 3},
    {"end_head_255", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 5] = 255; }, 1, 1, 4},
    {"start_cyl_past_disk", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 3] = 9; }, 1, 1, 7},
    {"end_cyl_past_disk", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 7] = 9; }, 1, 1, 8},
    {"start_chs_elsewhere", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 2] = 5; }, 1, 1, 6},
    {"end_chs_elsewhere", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 100); b[446 + 6] = 5; }, 1, 1, 9},
    {"zero_size", [](Bytes& b) { PutEntry(b, 0, 0, 0, 0x83, 0, 63, 1); PutLe32(&b[446 + 12], 0); }, 1, 1, 0},
};

// Lets gtest print a row by its name in failure messages instead of as raw bytes.
void PrintTo(const Sector0Row& row, std::ostream* os) { *os << row.name; }

class MbrSector0 : public ::testing::TestWithParam<Sector0Row> {};

TEST_P(MbrSector0, ReadsAsExpected) {
    const Sector0Row& row = GetParam();
    Bytes img(1 << 20, 0);   // one cylinder of 255/63 is 8 MiB, so the disk has cylinder 0 only
    row.edit(img);
    MemDisk disk(img);
    ListPtr list = ReadMbr(disk.get());
    const auto recs = Records(list);
    ASSERT_EQ(recs.size(), row.records);
    // Rows that expect no records stop here, since recs[0] does not exist for them.
    if (row.records == 0) return;
    EXPECT_EQ(recs[0]->status, row.status);
    EXPECT_EQ(recs[0]->error_code, row.error_code);
    // Every row that has a record places its partition at LBA 63, that is, byte 32256.
    EXPECT_EQ(recs[0]->part_offset, 63u * 512);
}

// gtest uses the row name as the test suffix, so names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MbrSector0, ::testing::ValuesIn(kSector0Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MbrGeometry, AcceptsOnlyTheUsualGeometries) {
    // Only the end head and end sector are varied; the end cylinder is always 3.
    struct Row {
        uint8_t end_head, end_sector;
        uint32_t heads, sectors;   // expected; 0/0 = cleared
    };
    // Accepted pairs give heads = end_head + 1 and sectors = end_sector. For example, 254/63 gives
    // 255/63 and 7/32 gives 8/32, while 254/62, 14/63 and 0/0 leave every field 0.
    const Row rows[] = {{254, 63, 255, 63}, {254, 62, 0, 0}, {7, 32, 8, 32},     {200, 32, 201, 32},
                        {15, 63, 16, 63},   {14, 63, 0, 0},  {239, 63, 240, 63}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        Bytes sector(512, 0);
        sector[446 + 4] = 0x83;
        sector[446 + 5] = r.end_head;
        sector[446 + 6] = r.end_sector;
        // The end cylinder of 3 is why an accepted geometry reports 4 cylinders below.
        sector[446 + 7] = 3;
        sector[510] = 0x55, sector[511] = 0xAA;
        disk_geometry g = {};
        // A signed sector returns 0 even when its geometry is rejected; the rejection shows only
        // as cleared fields.
        EXPECT_EQ(get_geometry_from_i386mbr(sector.data(), 0, &g), 0);
        EXPECT_EQ(g.heads, r.heads) << int(r.end_head) << "/" << int(r.end_sector);
        EXPECT_EQ(g.sectors_per_track, r.sectors);
        EXPECT_EQ(g.cylinders, r.sectors ? 4u : 0u);
    }
    Bytes unsigned_sector(512, 0);
    disk_geometry g = {};
    // A sector without the 0x55 0xAA signature returns 1.
    EXPECT_EQ(get_geometry_from_i386mbr(unsigned_sector.data(), 0, &g), 1);
}

// ---- extended chains ----

TEST(MbrChain, LogicalsAndLinksHaveTheirOwnBases) {
    // EBRs at 100 (the extended start), 140, 180.
    MemDisk disk(ChainDisk({100, 140, 180}, {1, 2, -1}, true));
    ListPtr list = ReadMbr(disk.get());
    std::vector<std::pair<uint64_t, uint32_t>> logicals, links;
    for (auto* r : Records(list)) {
        // Offsets are converted back to sectors so they can be compared with the LBAs the chain
        // was built with.
        if (r->status == STATUS_LOG) logicals.push_back({r->part_offset / 512, r->order});
        if (r->status == STATUS_EXT_IN_EXT) links.push_back({r->part_offset / 512, r->order});
    }
    // Each logical lies 2 sectors after its EBR; orders count from 5 in chain order.
    const std::vector<std::pair<uint64_t, uint32_t>> want_logicals = {{102, 5}, {142, 6}, {182, 7}};
    // A link is placed at the EBR it points to and shares the order of that EBR's logical; the
    // first EBR is the extended start and has no link of its own.
    const std::vector<std::pair<uint64_t, uint32_t>> want_links = {{140, 6}, {180, 7}};
    EXPECT_EQ(logicals, want_logicals);
    EXPECT_EQ(links, want_links);
}

TEST(MbrChain, StopsAfterLogical29) {
    std::vector<uint32_t> ebrs;
    std::vector<int> next;
    // Builds 35 EBRs at LBA 100, 110, and so on up to 440, each linking to the next.
    for (int i = 0; i < 35; i++) {
        ebrs.push_back(100 + 10 * i);
        next.push_back(i + 1 < 35 ? i + 1 : -1);
    }
    MemDisk disk(ChainDisk(ebrs, next, true));
    ListPtr list = ReadMbr(disk.get());
    uint32_t max_order = 0;
    size_t logicals = 0;
    for (auto* r : Records(list)) {
        if (r->status != STATUS_LOG) continue;
        logicals++;
        max_order = std::max(max_order, r->order);
    }
    // Orders 5 through 29 make 29 - 5 + 1 = 25 logicals, even though 35 EBRs are present.
    EXPECT_EQ(logicals, 25u);
    EXPECT_EQ(max_order, 29u);
}

struct ChainRow {
    const char* name;
    std::vector<uint32_t> ebrs;
    std::vector<int> next;
    bool logicals;
    // Number of STATUS_LOG records the row expects once the walk has ended.
    size_t want_logicals;
};

void PrintTo(const ChainRow& row, std::ostream* os) { *os << row.name; }

class MbrHostileChain : public ::testing::TestWithParam<ChainRow> {};

// Reads per byte offset, through a wrapper around the memory disk's pread.
std::map<uint64_t, int> g_reads;
int (*g_inner_pread)(disk_record*, void*, uint32_t, uint64_t) = nullptr;
// Counts the byte offset first and then forwards the call unchanged to the saved pread.
int CountingPread(disk_record* d, void* buf, uint32_t n, uint64_t off) {
    g_reads[off]++;
    return g_inner_pread(d, buf, n, off);
}

// Each of these would loop forever, or read on and on, without a bound.
TEST_P(MbrHostileChain, EndsWithWhatItFound) {
    const ChainRow& row = GetParam();
    MemDisk disk(ChainDisk(row.ebrs, row.next, row.logicals));
    g_reads.clear();
    // The original pread must be saved before it is replaced, or CountingPread would call itself.
    g_inner_pread = disk->pread;
    disk->pread = CountingPread;
    ListPtr list = ReadMbr(disk.get());
    const auto recs = Records(list);
    // A cycle is seen when it closes: no EBR is read twice.
    for (uint32_t lba : row.ebrs) EXPECT_LE(g_reads[uint64_t(lba) * 512], 1) << lba;
    EXPECT_EQ(CountStatus(recs, STATUS_LOG), row.want_logicals);
    // The primary and the extended entry in sector 0 must survive any damage to the chain.
    EXPECT_EQ(CountStatus(recs, STATUS_EXT), 1u);
    EXPECT_EQ(CountStatus(recs, STATUS_PRIM), 1u);
    // The upper bound is the 2 sector-0 entries, at most 25 logicals, and at most
    // MBR_MAX_EBR_COUNT links.
    EXPECT_LE(recs.size(), 2u + 25u + MBR_MAX_EBR_COUNT);
}

// Two cycles close on the first EBR, and cycle_back_to_middle runs 100, 140, 180, 220 and then
// back to 140, so each of its four EBRs yields one logical before the cycle is seen.
std::vector<ChainRow> HostileChains() {
    std::vector<ChainRow> rows = {
        {"self_link_with_logical", {100}, {0}, true, 1},
        {"self_link_links_only", {100}, {0}, false, 0},
        {"two_ebr_cycle_with_logicals", {100, 140}, {1, 0}, true, 2},
        {"two_ebr_cycle_links_only", {100, 140}, {1, 0}, false, 0},
        {"cycle_back_to_middle", {100, 140, 180, 220}, {1, 2, 3, 1}, true, 4},
    };
    // 100 EBRs at LBA 100 to 1090, all inside the 4096-sector disk, linked in a row with no
    // logicals: a long walk that finds nothing.
    ChainRow links_only{"hundred_links_no_logicals", {}, {}, false, 0};
    for (int i = 0; i < 100; i++) {
        links_only.ebrs.push_back(100 + 10 * i);
        links_only.next.push_back(i + 1 < 100 ? i + 1 : -1);
    }
    rows.push_back(links_only);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, MbrHostileChain, ::testing::ValuesIn(HostileChains()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MbrChain, LinkPastTheDiskEndsTheWalk) {
    Bytes img = ChainDisk({100}, {-1}, true);
    // Replaces the first EBR's link with one 0x7FFFFFF0 sectors past the extended start, far
    // beyond the 4096-sector disk; the CHS falls into PutChs's 1023-cylinder branch.
    PutEntry(img, 100 * 512, 1, 0, 0x05, 100, 0x7FFFFFF0u, 8);
    MemDisk disk(img);
    ListPtr list = ReadMbr(disk.get());
    EXPECT_EQ(CountStatus(Records(list), STATUS_LOG), 1u);
}

TEST(MbrChain, FollowsTheLastExtendedEntry) {
    // ChainDisk places the only EBR at 200, so LBA 100 stays zeroed and unsigned.
    Bytes img = ChainDisk({200}, {-1}, true);
    PutEntry(img, 0, 1, 0, 0x05, 0, 100, 50);    // first extended: nothing behind it
    // 0x85 also counts as an extended type here; the logical at 202 shows the walk starts from
    // this entry rather than from entry 1.
    PutEntry(img, 0, 2, 0, 0x85, 0, 200, 800);   // last extended: the chain
    MemDisk disk(img);
    ListPtr list = ReadMbr(disk.get());
    bool found = false;
    for (auto* r : Records(list)) found |= r->status == STATUS_LOG && r->part_offset == 202u * 512;
    EXPECT_TRUE(found);
}

TEST(MbrChain, LargeSectorsScaleLbasButEbrsAreRead512) {
    const uint64_t ss = 4096;
    // The EBR sits at 200 * 4096 = 819200 bytes, which is the extended start, scaled by the
    // 4096-byte sector.
    const uint64_t ebr = 200 * ss;
    Bytes img(ebr + 512, 0);   // a 4096-byte read of the EBR would come back short
    uint8_t* e0 = img.data() + 446;
    // LBA 10 and 100 sectors are counted in 4096-byte sectors, so the primary starts at byte
    // 40960.
    e0[4] = 0x0C, PutLe32(e0 + 8, 10), PutLe32(e0 + 12, 100);
    uint8_t* e1 = e0 + 16;
    e1[4] = 0x05, PutLe32(e1 + 8, 200), PutLe32(e1 + 12, 300);
    img[510] = 0x55, img[511] = 0xAA;
    uint8_t* l = img.data() + ebr + 446;
    // Relative LBA 1 from the EBR at 200 gives an absolute 201, which is byte 819200 + 4096 =
    // 823296.
    l[4] = 0x83, PutLe32(l + 8, 1), PutLe32(l + 12, 50);
    img[ebr + 510] = 0x55, img[ebr + 511] = 0xAA;
    MemDisk disk(img, 4096);
    ListPtr list = ReadMbr(disk.get());
    const auto recs = Records(list);
    // The records come as primary, extended and then logical, which the indexes below rely on.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0]->part_offset, 10 * ss);
    EXPECT_EQ(recs[0]->part_size, 100 * ss);
    EXPECT_EQ(recs[1]->part_offset, 200 * ss);
    EXPECT_EQ(recs[2]->part_offset, ebr + ss);
    EXPECT_EQ(recs[2]->part_size, 50 * ss);
    EXPECT_EQ(recs[2]->order, 5u);
}

// ---- single operations ----

TEST(MbrEntryAsDeleted, TakesTheFirstUsableEntry) {
    // type0 and type1 go into entries 0 and 1, both at relative LBA 63, with 100 and 200 sectors.
    struct Row {
        uint8_t type0, type1;
        uint64_t offset;
        const partition_scheme* scheme;
        int result;
        uint32_t want_type;
    };
    // An extended type in entry 0 is passed over for 0x0B in entry 1; offset 0, the GPT scheme and
    // the rows holding 0x83 all return 1.
    const Row rows[] = {
        {0x07, 0x00, 32256, &partition_i386, 0, 0x07}, {0x05, 0x0B, 32256, &partition_i386, 0, 0x0B},
        {0x83, 0x00, 32256, &partition_i386, 1, 0},    {0x07, 0x00, 0, &partition_i386, 1, 0},
        {0x07, 0x00, 32256, &partition_gpt, 1, 0},     {0x0F, 0x83, 32256, &partition_i386, 1, 0},
    };
    MemDisk disk(Bytes(1 << 20, 0));
    for (const Row& r : rows) {
        Bytes sector(512, 0);
        PutEntry(sector, 0, 0, 0, r.type0, 0, 63, 100);
        PutEntry(sector, 0, 1, 0, r.type1, 0, 63, 200);
        partition_record part;
        partition_record_reset(&part, r.scheme);
        part.part_offset = r.offset;
        // The sector is only a buffer; the disk is supplied but not filled.
        EXPECT_EQ(entry_as_deleted_i386(disk.get(), sector.data(), &part), r.result) << int(r.type0);
        if (r.result != 0) continue;
        EXPECT_EQ(part.part_type_mbr, r.want_type);
        // Example: 32256 + 63 * 512 = 64512.
        EXPECT_EQ(part.part_offset, r.offset + 63 * 512);   // relative to where the sector was found
        EXPECT_EQ(part.status, uint32_t{STATUS_DELETED});
        EXPECT_EQ(part.order, uint32_t{PARTITION_NO_ORDER});
    }
}

TEST(MbrTypes, NamesKnownAndUnknown) {
    // 0x67 to 0x69 share one name, while 0x08 and the out-of-range 0x100 have no name.
    const std::pair<uint32_t, const char*> rows[] = {
        {0x00, "No partition"}, {0x0C, "FAT32 LBA"}, {0x67, "Novell"}, {0x68, "Novell"}, {0x69, "Novell"},
        {0xEE, "EFI GPT"},      {0xFF, "Xenix bad block"}, {0x08, nullptr}, {0x100, nullptr},
    };
    for (const auto& r : rows) {
        partition_record part;
        partition_record_reset(&part, &partition_i386);
        part.part_type_mbr = r.first;
        const char* name = partition_i386.type_name(&part);
        EXPECT_STREQ(name, r.second) << r.first;
    }
    partition_record part;
    partition_record_reset(&part, &partition_i386);
    // Types 0x00 and 0xFF have names above yet do not count as known types.
    for (uint32_t t : {0x00u, 0xFFu}) {
        part.part_type_mbr = t;
        EXPECT_EQ(is_known_type_i386(&part), 0);
    }
    part.part_type_mbr = 0x83;
    EXPECT_EQ(is_known_type_i386(&part), 1);
    // 0x05, 0x100 and 0 are refused with 1, and 0x07 is accepted with 0.
    EXPECT_EQ(set_type_i386(&part, 0x05), 1);
    EXPECT_EQ(set_type_i386(&part, 0x100), 1);
    EXPECT_EQ(set_type_i386(&part, 0), 1);
    EXPECT_EQ(set_type_i386(&part, 0x07), 0);
    EXPECT_EQ(get_type_i386(&part), 0x07u);
}

// ---- structure ----

partition_record* Rec(uint64_t start_lba, uint64_t sectors, uint32_t status, uint32_t type = 0x83) {
    // Sizes are given in 512-byte sectors; the record is then inserted into a list that the caller
    // wraps in a ListPtr.
    partition_record* r = partition_record_new(&partition_i386);
    r->part_offset = start_lba * 512;
    r->part_size = sectors * 512;
    r->status = status;
    r->part_type_mbr = type;
    return r;
}

TEST(MbrStructure, TestStructureRows) {
    struct Row {
        const char* name;
        // Status values are given as numbers; the cycle test below shows the order 1, 2, 3, 0 that
        // next_status_i386 walks through.
        std::vector<std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>> recs;   // lba, sectors, status, type
        int want;
    };
    // Only valid, deleted_overlap_ignored and zero_size_at_start pass. The failures include a
    // logical of type 0x05, logicals split by a primary, overlapping spans, and a logical at 163
    // directly after a primary ending at 162.
    const Row rows[] = {
        {"valid", {{63, 100, 2, 0x83}, {200, 100, 1, 0x83}, {400, 100, 3, 0x83}, {600, 100, 3, 0x83}}, 0},
        {"two_bootable", {{63, 100, 2, 0x83}, {200, 100, 2, 0x83}}, 1},
        {"logical_of_extended_type", {{63, 100, 1, 0x83}, {200, 100, 3, 0x05}}, 1},
        {"two_logical_runs", {{63, 100, 3, 0x83}, {200, 100, 1, 0x83}, {400, 100, 3, 0x83}}, 1},
        {"five_entries", {{63, 10, 1, 0x83}, {100, 10, 1, 0x83}, {200, 10, 1, 0x83}, {300, 10, 1, 0x83},
                          {400, 10, 3, 0x83}}, 1},
        {"overlap", {{63, 200, 1, 0x83}, {200, 100, 1, 0x83}}, 1},
        {"logical_without_room", {{63, 100, 1, 0x83}, {163, 100, 3, 0x83}}, 1},
        {"deleted_overlap_ignored", {{63, 200, 1, 0x83}, {200, 100, 0, 0x83}}, 0},
        {"zero_size_at_start", {{0, 0, 1, 0x83}, {63, 100, 1, 0x83}}, 0},
    };
    for (const Row& row : rows) {
        // The records are put into a raw list first and only then handed to ListPtr, which holds
        // them from that point.
        partition_list_node* l = nullptr;
        for (auto& t : row.recs)
            l = partition_list_insert(l, Rec(std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)), 1,
                                      nullptr);
        ListPtr list(l);
        EXPECT_EQ(test_structure_i386(list.get()), row.want) << row.name;
    }
}

TEST(MbrStructure, StatusCycleSkipsLogicalWhereNoEbrFits) {
    MemDisk disk(Bytes(1 << 20, 0));
    // LBA 64 is c0 h1 s2, one sector past the track start.
    partition_record* loggable = Rec(64, 10, STATUS_DELETED);     // c0 h1 s2
    partition_record* track_start = Rec(63, 10, STATUS_DELETED);  // c0 h1 s1
    // keep holds both records in a list for the rest of the test.
    ListPtr keep = ListOf({loggable, track_start});
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; i++) {
        next_status_i386(disk.get(), loggable);
        seen.push_back(loggable->status);
    }
    // Starting from deleted, the record at LBA 64 walks through all four statuses.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 0}));
    seen.clear();
    for (int i = 0; i < 3; i++) {
        next_status_i386(disk.get(), track_start);
        seen.push_back(track_start->status);
    }
    // At LBA 63, a track start, status 3 is skipped and the walk goes from 2 straight to 0.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 0}));
    // Stepping back from 0 lands on the last status that fits: 3 at LBA 64, but 2 at LBA 63.
    prev_status_i386(disk.get(), loggable);
    EXPECT_EQ(loggable->status, 3u);
    prev_status_i386(disk.get(), track_start);
    EXPECT_EQ(track_start->status, 2u);
}

TEST(MbrStructure, InitPartOrderNumbersPrimariesAndLogicals) {
    ListPtr list = ListOf({Rec(63, 10, 1), Rec(100, 10, 4), Rec(130, 10, 3), Rec(160, 10, 3), Rec(300, 10, 2),
                           Rec(400, 10, 0)});
    // The disk is passed as null here; the numbering is checked against the list alone.
    init_part_order_i386(nullptr, list.get());
    std::vector<uint32_t> orders;
    for (auto* r : Records(list)) orders.push_back(r->order);
    // Statuses 1, 4 and 2 are numbered 1 to 3 in list order, the two status-3 records get 5 and 6,
    // and the status-0 record gets 255.
    EXPECT_EQ(orders, (std::vector<uint32_t>{1, 2, 5, 6, 3, 255}));
}

TEST(MbrStructure, InitStructureMakesAWritableTable) {
    MemDisk disk(Bytes(1 << 20, 0));   // only its geometry is used
    // 2048 sectors of 512 bytes make 1 MiB.
    const uint64_t mib = 2048;
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> recs;   // lba, sectors
        std::vector<uint32_t> want;
    };
    const Row rows[] = {
        // Track-based layout: 63 is a track start (no room for an EBR), the rest can be logical.
        {"cylinder_layout", {{63, 100}, {200, 100}, {400, 100}, {600, 100}, {800, 100}}, {2, 3, 3, 3, 3}},
        // Aligned: three primaries then logicals, each with room for its EBR.
        {"aligned", {{mib, mib}, {3 * mib, mib}, {5 * mib, mib}, {7 * mib, mib}, {9 * mib, mib}},
         {2, 1, 1, 3, 3}},
        // Aligned but a logical directly follows the third primary: nothing can be written.
        {"aligned_no_room", {{mib, mib}, {2 * mib, mib}, {3 * mib, mib}, {4 * mib, mib}}, {0, 0, 0, 0}},
        // The overlapping pair keeps its status; the rest is laid out.
        {"overlap_left_out", {{63, 100}, {200, 100}, {250, 100}, {600, 100}}, {2, 0, 0, 3}},
    };
    for (const Row& row : rows) {
        partition_list_node* l = nullptr;
        // Every record starts as deleted, so the statuses checked below come entirely from
        // init_structure_i386.
        for (auto& p : row.recs) l = partition_list_insert(l, Rec(p.first, p.second, STATUS_DELETED), 1, nullptr);
        ListPtr list(l);
        init_structure_i386(disk.get(), list.get(), 0);
        std::vector<uint32_t> got;
        // Statuses are read in list order, which matches the row order because the rows are sorted
        // by LBA.
        for (auto* r : Records(list)) got.push_back(r->status);
        EXPECT_EQ(got, row.want) << row.name;
    }
}

// ---- write side ----

TEST(MbrWrite, RefusedByTheMemoryDisk) {
    Bytes img = ChainDisk({100, 140}, {1, -1}, true);
    MemDisk disk(img);
    ListPtr list = ReadMbr(disk.get());
    ASSERT_TRUE(list);
    // A nonzero result here comes from the memory disk refusing the write.
    EXPECT_NE(write_table_i386(disk.get(), list.get(), 0, 0), 0);
    EXPECT_EQ(write_table_i386(disk.get(), list.get(), 1, 2), 0);   // dry run writes nothing
    // Both the boot-code write and the clear return 1 on this disk.
    EXPECT_EQ(write_boot_code_i386(disk.get()), 1);
    EXPECT_EQ(clear_table_i386(disk.get()), 1);
    // Re-reading gives the same count, so none of the refused calls changed anything the reader
    // sees.
    ListPtr again = ReadMbr(disk.get());
    EXPECT_EQ(Records(again).size(), Records(list).size());
}

TEST(MbrWrite, WrittenTableReadsBackInSfdisk) {
    ASSERT_TRUE(krtest::HaveProgram("sfdisk"));
    // A 64 MiB writable disk backed by a vector.
    VecDisk disk(64 << 20);
    // lba, sectors, status, type, order
    const std::vector<std::tuple<uint64_t, uint64_t, uint32_t, uint32_t, uint32_t>> want = {
        {2048, 20480, 2, 0x0C, 1}, {22528, 8192, 1, 0x83, 2}, {30720, 100352, 4, 0x05, 3},
        {32768, 16384, 3, 0x83, 5}, {51200, 8192, 3, 0x07, 6}, {61440, 4096, 3, 0x06, 7}};
    partition_list_node* l = nullptr;
    for (auto& t : want) {
        partition_record* r = Rec(std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t));
        r->order = std::get<4>(t);
        l = partition_list_insert(l, r, 1, nullptr);
    }
    ListPtr list(l);
    ASSERT_EQ(write_table_i386(&disk.rec, list.get(), 0, 0), 0);
    // The first 440 bytes of sector 0 must hold i386_boot_code after the write.
    EXPECT_EQ(std::memcmp(disk.bytes.data(), i386_boot_code, 440), 0);

    krtest::TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("w.img"), disk.bytes));
    // sfdisk reads the written image from a file; the quoting keeps paths with spaces intact.
    ASSERT_EQ(krtest::RunCommand("sfdisk --dump '" + dir.file("w.img") + "' > '" + dir.file("w.dump") + "'"), 0);
    const auto rows = ParseSfdiskDump(dir.file("w.dump"));
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); i++) {
        // sfdisk lists rows in partition-number order, which is also the order of want.
        EXPECT_EQ(rows[i].start, std::get<0>(want[i]));
        EXPECT_EQ(rows[i].size, std::get<1>(want[i]));
        EXPECT_EQ(rows[i].type, std::get<3>(want[i]));
        EXPECT_EQ(rows[i].number, std::get<4>(want[i]));
        // Only the status-2 row at LBA 2048 should carry sfdisk's bootable flag.
        EXPECT_EQ(rows[i].bootable, std::get<2>(want[i]) == STATUS_PRIM_BOOT);
    }
    ListPtr back(partition_i386.read_table(&disk.rec, 0, 0));
    EXPECT_EQ(CountStatus(Records(back), STATUS_LOG), 3u);
    // The written CHS fields must read back without any error code.
    for (auto* r : Records(back)) EXPECT_EQ(r->error_code, 0u) << r->part_offset;
}

TEST(MbrWrite, BootCodeAndClearKeepWhatTheyShould) {
    VecDisk disk(1 << 20);
    PutEntry(disk.bytes, 0, 0, 0x80, 0x83, 0, 63, 100);
    // Sector 1 gets the GPT header signature, so the test can see whether clearing the table also
    // reaches it.
    std::memcpy(disk.bytes.data() + 512, "EFI PART", 8);
    // Byte 100 lies in the boot-code area, so the write that follows must overwrite it.
    disk.bytes[100] = 0xAB;
    EXPECT_EQ(write_boot_code_i386(&disk.rec), 0);
    EXPECT_EQ(std::memcmp(disk.bytes.data(), i386_boot_code, 440), 0);
    EXPECT_EQ(disk.bytes[446 + 4], 0x83);   // the table survives
    // The marker is set again so the clear can be shown to leave it alone.
    disk.bytes[100] = 0xAB;
    EXPECT_EQ(clear_table_i386(&disk.rec), 0);
    EXPECT_EQ(disk.bytes[100], 0xAB);       // the boot code survives
    // All four 16-byte entries are zeroed, while byte 510 of the signature stays as it was.
    EXPECT_EQ(Bytes(disk.bytes.begin() + 446, disk.bytes.begin() + 510), Bytes(64, 0));
    EXPECT_EQ(disk.bytes[510], 0x55);
    // The "EFI PART" signature in sector 1 is wiped as well.
    EXPECT_EQ(Bytes(disk.bytes.begin() + 512, disk.bytes.begin() + 520), Bytes(8, 0));
}

// ---- sweeps ----

Bytes SmallMbrFixture(krtest::TempDir& dir) {
    return krtest::MakeFixtureImage(dir, {"sfdisk"}, "mbr_small.sh", "mbr_small.img");
}

// Runs the read, structure check, ordering, a dry-run write and the type names on a possibly
// broken image and ignores every result; a run fails only if one of these calls crashes.
void ExerciseMbr(const Bytes& img) {
    MemDisk disk(img);
    // Calls read_table_i386 directly with trailing arguments 2 and 0, unlike ReadMbr.
    ListPtr list(read_table_i386(disk.get(), 2, 0));
    test_structure_i386(list.get());
    init_part_order_i386(disk.get(), list.get());
    write_table_i386(disk.get(), list.get(), 1, 2);
    for (auto* r : Records(list)) type_name_i386(r);
}

TEST(MbrSweep, TruncatedEverywhere) {
    krtest::TempDir dir;
    const Bytes img = SmallMbrFixture(dir);
    ASSERT_TRUE(!img.empty());
    {
        MemDisk disk(img);
        ListPtr list = ReadMbr(disk.get());
        // The expected count is the dump's rows plus two link records.
        EXPECT_EQ(Records(list).size(), ParseSfdiskDump(dir.file("mbr_small.dump")).size() + 2);   // + 2 links
    }
    // A step of 37 bytes makes cuts land at many different offsets within sectors; the full length
    // is reached only if it is a multiple of 37.
    for (size_t len = 0; len <= img.size(); len += 37) ExerciseMbr(Bytes(img.begin(), img.begin() + len));
}

TEST(MbrSweep, RandomDamage) {
    krtest::TempDir dir;
    const Bytes img = SmallMbrFixture(dir);
    ASSERT_TRUE(!img.empty());
    // A fixed seed makes each run apply the same damage, so a failure can be repeated.
    std::mt19937 rng(20240601);
    // Damage concentrates on the table sectors, where a parser can go wrong.
    const std::vector<size_t> tables = {0, 12 * 512, 24 * 512, 36 * 512};
    for (int round = 0; round < 400; round++) {
        Bytes bad = img;
        // Overwrites about one percent of all bytes at random positions; the same position may be
        // hit twice.
        for (size_t i = 0; i < bad.size() / 100; i++) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        for (size_t t : tables)
            for (int i = 0; i < 6; i++) bad[t + 446 + rng() % 66] = static_cast<uint8_t>(rng());
        ExerciseMbr(bad);
    }
}

}  // namespace
