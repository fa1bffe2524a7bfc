// Partition records, the ordered lists and the CHS arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

const uint64_t MiB = 1024ULL * 1024;

struct RecordRow {
    uint64_t offset;
    uint64_t size;
    uint32_t mbr_type;
    uint32_t kind;
    uint32_t status;
    uint64_t boot_offset;
};

partition_record* MakeRecord(const RecordRow& s) {
    partition_record* p = partition_record_new(&partition_none);
    p->part_offset = s.offset;
    p->part_size = s.size;
    p->part_type_mbr = s.mbr_type;
    p->upart_type = s.kind;
    p->status = s.status;
    p->boot_offset = s.boot_offset;
    return p;
}

std::vector<const partition_record*> Records(const partition_list_node* list) {
    std::vector<const partition_record*> out;
    const partition_list_node* prev = nullptr;
    for (const partition_list_node* n = list; n; n = n->next) {
        EXPECT_EQ(n->prev, prev) << "back link broken";
        prev = n;
        out.push_back(n->part);
    }
    return out;
}

// A disk record with only the geometry the arithmetic reads.
disk_record Geometry(uint32_t heads, uint32_t sectors, uint32_t sector_size) {
    disk_record d;
    std::memset(&d, 0, sizeof d);
    d.head_count = heads;
    d.sectors_per_track = sectors;
    d.sector_size = sector_size;
    return d;
}

TEST(PartitionRecord, ResetKeepsOffsetAndClearsEverythingElse) {
    partition_record* p = partition_record_new(&partition_gpt);
    EXPECT_EQ(p->order, 255u);
    EXPECT_EQ(p->scheme, &partition_gpt);
    std::strcpy(p->fs_label, "DATA");
    std::strcpy(p->name_text, "Basic data");
    std::strcpy(p->info_text, "NTFS");
    p->part_offset = 1 * MiB;
    p->part_size = 100 * MiB;
    p->boot_origin = 65536;
    p->boot_offset = 4096;
    p->boot_size = 512;
    p->fs_block_size = 4096;
    std::memset(p->part_guid, 0xAB, 16);
    std::memset(p->part_type_guid, 0xCD, 16);
    p->part_type_mbr = 7;
    p->upart_type = UP_NTFS;
    p->status = STATUS_PRIM;
    p->order = 3;
    p->error_code = 9;

    partition_record_reset(p, &partition_none);

    partition_record expected;
    std::memset(&expected, 0, sizeof expected);
    expected.part_offset = 1 * MiB;
    expected.order = 255;
    expected.scheme = &partition_none;
    EXPECT_EQ(std::memcmp(p, &expected, sizeof expected), 0);
    free(p);
}

TEST(PartitionRecord, CopyAndGuidCopy) {
    partition_record* a = MakeRecord({5 * MiB, 7 * MiB, 0x0C, UP_FAT32, STATUS_LOG, 3072});
    std::strcpy(a->fs_label, "LBL");
    partition_record b;
    partition_record_copy(&b, a);
    EXPECT_EQ(std::memcmp(&b, a, sizeof b), 0);
    uint8_t g1[16];
    uint8_t g2[16] = {};
    for (int i = 0; i < 16; ++i) g1[i] = static_cast<uint8_t>(i * 17);
    guid_copy(g2, g1);
    EXPECT_EQ(std::memcmp(g1, g2, 16), 0);
    free(a);
}

struct InsertCase {
    const char* name;
    std::vector<RecordRow> listed;   // inserted with force, in this order
    RecordRow added;
    int force;
    int expect_duplicate;
    std::vector<uint64_t> expect_sizes;   // sizes in list order afterwards
    int expect_position;                  // where the added record lands; -1 when not inserted
    uint32_t expect_first_status;         // status of the first listed record afterwards
};

void PrintTo(const InsertCase& row, std::ostream* os) { *os << row.name; }

class PartitionListInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(PartitionListInsert, OrdersAndDetectsDuplicates) {
    const InsertCase& c = GetParam();
    partition_list_node* list = nullptr;
    for (const RecordRow& s : c.listed) {
        int dup = -1;
        list = partition_list_insert(list, MakeRecord(s), 1, &dup);
        ASSERT_EQ(dup, 0);
    }
    partition_record* added = MakeRecord(c.added);
    int dup = -1;
    list = partition_list_insert(list, added, c.force, &dup);
    EXPECT_EQ(dup, c.expect_duplicate);

    std::vector<const partition_record*> recs = Records(list);
    std::vector<uint64_t> sizes;
    int position = -1;
    for (size_t i = 0; i < recs.size(); ++i) {
        sizes.push_back(recs[i]->part_size);
        if (recs[i] == added) position = static_cast<int>(i);
    }
    EXPECT_EQ(sizes, c.expect_sizes);
    EXPECT_EQ(position, c.expect_position);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0]->status, c.expect_first_status);
    if (dup) free(added);
    partition_list_free(list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionListInsert,
    ::testing::Values(
        InsertCase{"SmallerGoesFirst", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}}, {MiB, 100 * MiB, 7, UP_NTFS, 1, 0}, 0, 0,
                   {100 * MiB, 200 * MiB}, 0, 1},
        InsertCase{"LaterOffsetGoesLast", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}}, {2 * MiB, MiB, 7, UP_NTFS, 1, 0}, 0,
                   0, {200 * MiB, MiB}, 1, 1},
        InsertCase{"IntoEmptyList", {}, {MiB, MiB, 7, UP_NTFS, 1, 0}, 0, 0, {MiB}, 0, 1},
        InsertCase{"DuplicateSameKind", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}}, {MiB, 200 * MiB, 7, UP_NTFS, 1, 0}, 0,
                   1, {200 * MiB}, -1, 1},
        InsertCase{"DuplicateRevivesDeleted", {{MiB, 200 * MiB, 7, UP_NTFS, 0, 0}},
                   {MiB, 200 * MiB, 7, UP_NTFS, 3, 0}, 0, 1, {200 * MiB}, -1, 3},
        InsertCase{"DuplicateKeepsLiveStatus", {{MiB, 200 * MiB, 7, UP_NTFS, 2, 0}},
                   {MiB, 200 * MiB, 7, UP_NTFS, 1, 0}, 0, 1, {200 * MiB}, -1, 2},
        InsertCase{"NewUnknownKindIsDuplicate", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}},
                   {MiB, 200 * MiB, 7, UP_UNK, 1, 0}, 0, 1, {200 * MiB}, -1, 1},
        InsertCase{"ListedUnknownKindIsNot", {{MiB, 200 * MiB, 7, UP_UNK, 1, 0}}, {MiB, 200 * MiB, 7, UP_NTFS, 1, 0},
                   0, 0, {200 * MiB, 200 * MiB}, 0, 1},
        InsertCase{"OtherMbrTypeIsNot", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}}, {MiB, 200 * MiB, 0x17, UP_NTFS, 1, 0},
                   0, 0, {200 * MiB, 200 * MiB}, 0, 1},
        InsertCase{"ForcedEqualGoesAfter", {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}}, {MiB, 200 * MiB, 7, UP_NTFS, 1, 0},
                   1, 0, {200 * MiB, 200 * MiB}, 1, 1},
        InsertCase{"ForcedOrdersByBootOffset",
                   {{MiB, 200 * MiB, 7, UP_NTFS, 1, 0}, {MiB, 200 * MiB, 7, UP_NTFS, 1, 8192}},
                   {MiB, 200 * MiB, 7, UP_NTFS, 1, 4096}, 1, 0, {200 * MiB, 200 * MiB, 200 * MiB}, 1, 1},
        // Only the record where the walk stops is compared: the equal NTFS
        // record behind an unknown one of the same place is not seen.
        InsertCase{"ComparesOnlyStopRecord",
                   {{MiB, 200 * MiB, 7, UP_UNK, 1, 0}, {MiB, 200 * MiB, 7, UP_NTFS, 1, 0}},
                   {MiB, 200 * MiB, 7, UP_NTFS, 1, 0}, 0, 0, {200 * MiB, 200 * MiB, 200 * MiB}, 0, 1}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(PartitionList, CopyNonDeletedSharesRecordsAndSortUniqueDropsDuplicates) {
    partition_list_node* list = nullptr;
    const RecordRow rows[] = {{3 * MiB, MiB, 7, UP_NTFS, 1, 0},
                                {MiB, MiB, 7, UP_NTFS, 0, 0},
                                {2 * MiB, MiB, 0xC, UP_FAT32, 3, 0},
                                {MiB, MiB, 7, UP_NTFS, 2, 0}};
    for (const RecordRow& s : rows) list = partition_list_insert(list, MakeRecord(s), 1, nullptr);

    partition_list_node* live = partition_list_copy_non_deleted(list);
    std::vector<const partition_record*> all = Records(list);
    std::vector<const partition_record*> kept = Records(live);
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], all[1]);   // the deleted one at 1 MiB is left out
    EXPECT_EQ(kept[1], all[2]);
    EXPECT_EQ(kept[2], all[3]);
    partition_list_free_nodes(live);

    // The two records at 1 MiB are equal for the unforced insert; the second
    // one is freed and the deleted first one takes its status.
    partition_list_node* unique = partition_list_sort_unique(list);
    std::vector<const partition_record*> u = Records(unique);
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[0]->part_offset, MiB);
    EXPECT_EQ(u[0]->status, 2u);
    EXPECT_EQ(u[1]->part_offset, 2 * MiB);
    EXPECT_EQ(u[2]->part_offset, 3 * MiB);
    partition_list_free(unique);
}

struct OverlapCase {
    const char* name;
    RecordRow a;
    RecordRow b;
    int expect;
};

void PrintTo(const OverlapCase& row, std::ostream* os) { *os << row.name; }

class PartitionListOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(PartitionListOverlap, NeighbourPairs) {
    const OverlapCase& c = GetParam();
    partition_list_node* list = partition_list_insert(nullptr, MakeRecord(c.a), 1, nullptr);
    list = partition_list_insert(list, MakeRecord(c.b), 1, nullptr);
    EXPECT_EQ(partition_list_overlap(list), c.expect);
    partition_list_free(list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionListOverlap,
    ::testing::Values(OverlapCase{"Adjacent", {0, 1000, 7, 0, 1, 0}, {1000, 1000, 7, 0, 1, 0}, 0},
                      OverlapCase{"OneByteShared", {0, 1001, 7, 0, 1, 0}, {1000, 1000, 7, 0, 1, 0}, 1},
                      OverlapCase{"LogicalNeedsFreeByte", {0, 1000, 7, 0, 1, 0}, {1000, 1000, 7, 0, 3, 0}, 1},
                      OverlapCase{"LogicalAfterLogical", {0, 1000, 7, 0, 3, 0}, {1000, 1000, 7, 0, 3, 0}, 1},
                      OverlapCase{"LogicalWithGap", {0, 1000, 7, 0, 1, 0}, {1001, 1000, 7, 0, 3, 0}, 0},
                      OverlapCase{"DeletedBeforeLogical", {0, 1000, 7, 0, 0, 0}, {1000, 1000, 7, 0, 3, 0}, 0},
                      OverlapCase{"ExtendedBeforeLogical", {0, 1000, 5, 0, 4, 0}, {1000, 1000, 7, 0, 3, 0}, 0},
                      // An empty record at 0 must not wrap its end to the top of the range.
                      OverlapCase{"EmptyAtZero", {0, 0, 7, 0, 1, 0}, {1000, 1000, 7, 0, 1, 0}, 0},
                      // Sizes from a corrupt table must not wrap the sum.
                      OverlapCase{"HugeSize", {1000, ~0ULL - 10, 7, 0, 1, 0}, {5000, 1000, 7, 0, 1, 0}, 1}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(PartitionList, OverlapOfShortLists) {
    EXPECT_EQ(partition_list_overlap(nullptr), 0);
    partition_list_node* one = partition_list_insert(nullptr, MakeRecord({0, 10, 7, 0, 1, 0}), 0, nullptr);
    EXPECT_EQ(partition_list_overlap(one), 0);
    partition_list_free(one);
}

TEST(SizeToUnitText, Thresholds) {
    const struct {
        uint64_t size;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {10239, "10239 B"},
        {10240, "10 KB / 10 KiB"},
        {10485759, "10485 KB / 10239 KiB"},
        {10485760, "10 MB / 10 MiB"},
        {10737418239ULL, "10737 MB / 10239 MiB"},
        {10737418240ULL, "10 GB / 10 GiB"},
        {500107862016ULL, "500 GB / 465 GiB"},
        {10995116277759ULL, "10995 GB / 10239 GiB"},
        {10995116277760ULL, "10 TB / 10 TiB"},
        // The top of the range.
        {~0ULL, "18446744 TB / 16777215 TiB"},
    };
    for (const auto& r : rows) {
        char out[32];
        std::memset(out, 'x', sizeof out);
        size_to_unit_text(r.size, out);
        EXPECT_STREQ(out, r.text) << r.size;
    }
}

TEST(ChsArithmetic, ConversionsOn255By63) {
    disk_record d = Geometry(255, 63, 512);
    chs_position p{0, 1, 1};
    EXPECT_EQ(chs_to_offset(&d, &p), 32256u);
    EXPECT_EQ(chs_to_lba(&d, 0, 1, 1), 63u);

    const uint64_t offsets[] = {0, 511, 512, 32256, 8225280, 8225280ULL * 1000 + 12345, 2199023255552ULL};
    for (uint64_t off : offsets) {
        chs_position c;
        offset_to_chs(&d, off, &c);
        EXPECT_EQ(c.cylinder, offset_to_cylinder(&d, off));
        EXPECT_EQ(c.head, offset_to_head(&d, off));
        EXPECT_EQ(c.sector, offset_to_sector(&d, off));
        EXPECT_GE(c.sector, 1u);
        EXPECT_LE(c.sector, 63u);
        EXPECT_LT(c.head, 255u);
        // Back to the start of the sector that holds the offset.
        EXPECT_EQ(chs_to_offset(&d, &c), off / 512 * 512) << off;
    }
    chs_position last{1023, 254, 63};
    EXPECT_EQ(chs_to_offset(&d, &last), (1024ULL * 255 * 63 - 1) * 512);
    // The LBA form is 32 bits: a cylinder far out wraps instead of widening.
    EXPECT_EQ(chs_to_lba(&d, 300000, 0, 1), static_cast<uint32_t>(300000ULL * 255 * 63));
}

TEST(ChsArithmetic, MissingGeometryDoesNotDivideByZero) {
    disk_record d = Geometry(0, 63, 512);   // sectors per track but no heads
    chs_position c;
    offset_to_chs(&d, 63 * 512 * 5 + 512, &c);
    EXPECT_EQ(c.head, 0u);
    EXPECT_EQ(c.sector, 2u);
    EXPECT_EQ(c.cylinder, 5u);
    EXPECT_EQ(chs_to_offset(&d, &c), 63u * 512 * 5 + 512);
    disk_record z = Geometry(0, 0, 0);
    offset_to_chs(&z, 4096, &c);
    EXPECT_EQ(c.sector, 1u);
    EXPECT_EQ(c.cylinder, 8u);
}

TEST(ChooseDisplayUnit, SectorsForGptOrTrivialGeometry) {
    choose_display_unit(nullptr);
    disk_record d = Geometry(255, 63, 512);
    d.scheme = &partition_i386;
    choose_display_unit(&d);
    EXPECT_EQ(d.display_unit, 2);
    d.scheme = &partition_gpt;
    choose_display_unit(&d);
    EXPECT_EQ(d.display_unit, 1);
    d = Geometry(1, 1, 512);
    d.scheme = &partition_none;
    choose_display_unit(&d);
    EXPECT_EQ(d.display_unit, 1);
    d = Geometry(1, 63, 512);
    d.scheme = &partition_none;
    choose_display_unit(&d);
    EXPECT_EQ(d.display_unit, 2);
}

TEST(GeometryFromListPart, PicksHeadsThatExplainTheBoundaries) {
    // Partition from cylinder 1 (255 heads) to a cylinder end under 255 heads:
    // only 255 puts its start on head 0, sector 1.
    disk_record d = Geometry(16, 63, 512);
    const uint64_t cyl255 = 255ULL * 63 * 512;
    partition_list_node* list = partition_list_insert(nullptr, MakeRecord({cyl255, 10 * cyl255, 7, 0, 1, 0}), 0,
                                                      nullptr);
    EXPECT_EQ(get_geometry_from_list_part_aux(&d, list, 0), 0u);
    EXPECT_EQ(get_geometry_from_list_part(&d, list, 0), 255u);
    EXPECT_EQ(d.head_count, 16u);   // the disk itself is unchanged
    partition_list_free(list);

    // Start at track 1 (head 1 for any head count), end at sector 32255: the
    // end is a cylinder's last head for every power of two up to 128, so those
    // tie at 2 and the later candidate wins; 240 and 255 score 1.
    d = Geometry(255, 63, 512);
    list = partition_list_insert(nullptr, MakeRecord({63 * 512, (32256 - 63) * 512ULL, 7, 0, 1, 0}), 0, nullptr);
    EXPECT_EQ(get_geometry_from_list_part_aux(&d, list, 0), 1u);
    EXPECT_EQ(get_geometry_from_list_part(&d, list, 0), 128u);
    partition_list_free(list);

    // Nothing explained: every candidate ties at 0 and the last one wins.
    EXPECT_EQ(get_geometry_from_list_part(&d, nullptr, 0), 255u);
}

TEST(GeometryFromListPart, EmptyRecordDoesNotScore) {
    disk_record d = Geometry(255, 63, 512);
    partition_list_node* list = partition_list_insert(nullptr, MakeRecord({0, 0, 7, 0, 1, 0}), 0, nullptr);
    EXPECT_EQ(get_geometry_from_list_part_aux(&d, list, 0), 0u);
    partition_list_free(list);
}

}  // namespace
