// Search-space operations over plain lists.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "libkrcore/carve/search_space.h"

namespace {

// Inclusive [start, end] byte ranges, in list order.
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

// Owns a sentinel head and frees every entry in the destructor. Add callocs an entry and inserts
// it before the head, that is at the tail, so entries keep the order they were added in. Get walks
// from the head until it wraps back to it.
struct Space {
    Space() { search_space_head_init(&head); }
    explicit Space(const Ranges& ranges) : Space() {
        for (const auto& r : ranges) Add(r.first, r.second);
    }
    ~Space() { search_space_free(&head); }
    search_space_entry* Add(uint64_t start, uint64_t end, format_stat* stat = nullptr) {
        auto* e = static_cast<search_space_entry*>(calloc(1, sizeof(search_space_entry)));
        e->start = start;
        e->end = end;
        e->stat = stat;
        td_list_insert_before(&e->link, &head.link);
        return e;
    }
    Ranges Get() {
        Ranges out;
        for (search_space_entry* e = search_space_next(&head); e != &head; e = search_space_next(e))
            out.push_back({e->start, e->end});
        return out;
    }
    search_space_entry* First() { return search_space_next(&head); }
    search_space_entry head;
};

// One case: the list before, the inclusive range to remove, and the list expected after.
struct RemoveRow {
    const char* name;
    Ranges before;
    uint64_t start, end;
    Ranges after;
};

class RemoveRange : public ::testing::TestWithParam<RemoveRow> {};

// Only bytes outside [start, end] may remain. Entries that are fully covered vanish, and partly
// covered ones are trimmed or split.
TEST_P(RemoveRange, LeavesExactlyThePartsOutside) {
    const RemoveRow& row = GetParam();
    Space s(row.before);
    search_space_remove_range(&s.head, row.start, row.end);
    EXPECT_EQ(s.Get(), row.after);
}

// Worked example, covers_several: removing 50..650 drops 200..299 and 400..499, trims 0..99 to
// 0..49 and 600..699 to 651..699. start_after_end shows that a reversed range removes nothing.
// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveRange,
    ::testing::Values(
        RemoveRow{"covers_several", {{0, 99}, {200, 299}, {400, 499}, {600, 699}}, 50, 650, {{0, 49}, {651, 699}}},
        RemoveRow{"inside_one", {{0, 999}}, 100, 199, {{0, 99}, {200, 999}}},
        RemoveRow{"touches_none", {{0, 99}, {200, 299}}, 100, 199, {{0, 99}, {200, 299}}},
        RemoveRow{"start_after_end", {{0, 99}}, 50, 40, {{0, 99}}},
        RemoveRow{"head_of_entry", {{100, 199}}, 100, 149, {{150, 199}}},
        RemoveRow{"tail_of_entry", {{100, 199}}, 150, 199, {{100, 149}}},
        RemoveRow{"whole_entry", {{100, 199}, {300, 399}}, 100, 199, {{300, 399}}}),
    [](const ::testing::TestParamInfo<RemoveRow>& info) { return std::string(info.param.name); });

// Removing 100..199 from a tagged data entry 0..999 leaves 0..99, which keeps its stat. The new
// piece 200..999 gets neither the stat nor the data flag.
TEST(SearchSpace, SplitPartIsUntaggedAndNotData) {
    format_stat stat = {0, 0, nullptr};
    Space s;
    search_space_entry* e = s.Add(0, 999, &stat);
    e->data = 1;
    search_space_remove_range(&s.head, 100, 199);
    search_space_entry* second = search_space_next(e);
    EXPECT_EQ(e->stat, &stat);
    EXPECT_EQ(second->stat, nullptr);
    EXPECT_EQ(second->data, 0u);
}

// init_disk covers 0..usable_size-1. A partition at 512 of size 2000000 would run past the disk,
// so it is cut to end at 999999.
TEST(SearchSpace, InitClampsToTheDisk) {
    disk_record disk{};
    disk.usable_size = 1000000;
    disk.device_size = 1000000;
    Space whole;
    search_space_init_disk(&whole.head, &disk);
    EXPECT_EQ(whole.Get(), (Ranges{{0, 999999}}));
    partition_record part{};
    part.part_offset = 512;
    part.part_size = 2000000;
    Space p;
    search_space_init_partition(&p.head, &disk, &part);
    EXPECT_EQ(p.Get(), (Ranges{{512, 999999}}));
}

// default_bs is passed in. first is the start of the first entry, and tags are the starts of
// entries tagged with a stat. bs and alignment are the expected outputs.
struct BlockSizeRow {
    uint32_t default_bs;
    uint64_t first;
    std::vector<uint64_t> tags;
    uint32_t bs;
    uint64_t alignment;
};

TEST(SearchSpace, FindBlockSize) {
    // In row one the tags sit 8192 apart, giving block size 8192 and alignment 4096 % 8192 = 4096.
    // In row two they sit 4096 apart from 1024, giving 4096 and 1024. Row three has no tags at
    // all, yet is expected to give 65536 with alignment 70000 % 65536 = 4464.
    const BlockSizeRow rows[] = {
        {512, 4096, {4096, 12288, 20480}, 8192, 4096},
        {512, 1024, {1024, 5120}, 4096, 1024},
        {512, 70000, {}, 65536, 70000 % 65536},
    };
    static format_stat stat = {0, 0, nullptr};
    for (const BlockSizeRow& row : rows) {
        Space s;
        s.Add(row.first, row.first + 99);
        uint64_t prev = row.first + 100;
        for (uint64_t t : row.tags) {
            // A tag at first marks the entry that already exists instead of adding a second entry
            // at the same offset.
            if (t == row.first) {
                s.First()->stat = &stat;
                continue;
            }
            // An untagged filler entry closes the gap between the previous tagged entry and this
            // one, so the list stays contiguous.
            if (t > prev) s.Add(prev, t - 1);
            s.Add(t, t + 99, &stat);
            prev = t + 100;
        }
        // alignment is seeded with values the code must overwrite (99 here, 7 below), so a call
        // that left it untouched would fail the test.
        uint64_t alignment = 99;
        EXPECT_EQ(find_block_size(&s.head, row.default_bs, &alignment), row.bs) << row.first;
        EXPECT_EQ(alignment, row.alignment);
    }
    Space empty;
    uint64_t alignment = 7;
    // An empty list falls back to the default block size with alignment 0.
    EXPECT_EQ(find_block_size(&empty.head, 512, &alignment), 512u);
    EXPECT_EQ(alignment, 0u);
}

TEST(SearchSpace, AlignMovesStartsUpAndDropsEmptyEntries) {
    Space s({{1000, 10000}, {11000, 11100}, {12300, 20000}});
    // Starts move up to the next offset of the form k*4096 + 512, and ends stay put. 1000 becomes
    // 4608 and 12300 becomes 12800. 11000 would move to 12800, past its end of 11100, so that
    // entry is dropped. 5000 in t moves past 5100 the same way.
    align_search_space(4096, &s.head, 512);
    EXPECT_EQ(s.Get(), (Ranges{{4608, 10000}, {12800, 20000}}));
    Space t({{5000, 5100}});
    align_search_space(4096, &t.head, 512);
    EXPECT_TRUE(t.Get().empty());
}

TEST(SearchSpace, PreviousHeaderLooksTenEntriesBack) {
    static format_stat stat = {0, 0, nullptr};
    Space s;
    // This tagged entry lies eleven entries before current, one beyond the reach of the search.
    s.Add(0, 9, &stat);   // the eleventh entry back
    for (uint64_t i = 1; i <= 10; ++i) s.Add(i * 10, i * 10 + 9);
    search_space_entry* current = s.Add(110, 119);
    uint64_t offset = 112;
    // Finding no header, the call returns -1 and leaves offset unchanged.
    EXPECT_EQ(search_space_previous_header(&s.head, &current, &offset), -1);
    EXPECT_EQ(offset, 112u);
    // Tagging the entry at 10, exactly ten back, makes it reachable: the call returns 0 and sets
    // offset to that entry's start.
    search_space_next(s.First())->stat = &stat;   // now within ten
    EXPECT_EQ(search_space_previous_header(&s.head, &current, &offset), 0);
    EXPECT_EQ(offset, 10u);
}

TEST(SearchSpace, NextBlockMovesToTheNextEntry) {
    Space s({{0, 1023}, {4096, 8191}});
    search_space_entry* current = s.First();
    uint64_t offset = 0;
    // The first step stays inside 0..1023 and moves to 512. The next step would reach 1024, past
    // the end, so it jumps to the next entry's start, 4096.
    search_space_next_block(&s.head, &current, &offset, 512);
    EXPECT_EQ(offset, 512u);
    search_space_next_block(&s.head, &current, &offset, 512);
    EXPECT_EQ(offset, 4096u);
    current = search_space_next(current);
    offset = 7680;
    // 7680 + 512 = 8192 runs past 8191, and no entry follows, so current becomes the head
    // sentinel.
    search_space_next_block(&s.head, &current, &offset, 512);
    EXPECT_EQ(current, &s.head);
}

// Returns a reset record owned by a unique_ptr, with only the start entry, size and block size
// set.
std::unique_ptr<carve_file_record> FileAt(search_space_entry* start, uint64_t size, uint32_t bs) {
    std::unique_ptr<carve_file_record> f(new carve_file_record());
    carve_file_record_reset(f.get());
    f->start_entry = start;
    f->file_size = size;
    f->blocksize = bs;
    return f;
}

TEST(SearchSpace, TruncateFileCutsWholeBlocks) {
    Space s({{0, 99999}});
    search_space_entry* header = search_space_mark_header(s.First(), 4096, nullptr);
    auto f = FileAt(header, 1000, 512);
    // A header at 4096 with a 1000-byte file in 512-byte blocks covers two whole blocks,
    // 4096..5119, and those are cut out. The entry returned starts at 5120 and carries the data
    // flag.
    search_space_entry* next = search_space_truncate_file(&s.head, f.get(), 512, 512);
    EXPECT_EQ(s.Get(), (Ranges{{0, 4095}, {5120, 99999}}));
    EXPECT_EQ(next->start, 5120u);
    EXPECT_EQ(next->data, 1u);
}

TEST(SearchSpace, ErrorSplitAtTheErrorBlock) {
    static format_stat stat = {0, 0, nullptr};
    Space s({{0, 99999}});
    search_space_entry* header = search_space_mark_header(s.First(), 4096, &stat);
    auto f = FileAt(header, 0, 512);
    // 1500 / 512 = 2, so the error lies in block index 2. That block starts at 4096 + 2*512 =
    // 5120, and the split there leaves the new piece untagged.
    f->error_offset = 1500;   // inside the third block
    search_space_entry* at = search_space_error_split(&s.head, f.get(), 512);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->start, 4096u + 1024);
    EXPECT_EQ(at->stat, nullptr);
    // An error in the first block lies on the entry's own start: nothing to split.
    Space t({{0, 99999}});
    header = search_space_mark_header(t.First(), 4096, &stat);
    f = FileAt(header, 0, 512);
    f->error_offset = 100;
    // Offset 100 lies in block 0, which starts at the header entry itself, so the call returns
    // null.
    EXPECT_EQ(search_space_error_split(&t.head, f.get(), 512), nullptr);
}

TEST(SearchSpace, MarkHeaderAndDataSplit) {
    static format_stat stat = {0, 0, nullptr};
    Space s({{0, 9999}});
    // Marking at 1024 splits 0..9999 into 0..1023 and a tagged 1024..9999, and returns the second
    // piece.
    search_space_entry* h = search_space_mark_header(s.First(), 1024, &stat);
    EXPECT_EQ(s.Get(), (Ranges{{0, 1023}, {1024, 9999}}));
    EXPECT_EQ(h->stat, &stat);
    EXPECT_EQ(search_space_mark_header(h, 20000, &stat), h);   // outside: unchanged
    // The first entry's data flag is 0, so adding data with flag 1 at 512 splits it there. The
    // returned piece starts at 512 with data set.
    search_space_entry* d = file_add_data(s.First(), 512, 1);   // the flag differs: split
    EXPECT_EQ(d->start, 512u);
    EXPECT_EQ(d->data, 1u);
    EXPECT_EQ(file_add_data(d, 99999, 1), d);   // outside: reported, unchanged
}

TEST(FileLocation, MergesAdjacentBlocks) {
    file_location_entry head;
    td_list_init(&head.link);
    // end = start - 1 makes the head an empty run at 4096, so the first block extends it in place.
    head.start = 4096;
    head.end = 4095;
    head.data = 1;
    file_location_add(&head, 4096, 512, 1);
    file_location_add(&head, 4608, 512, 1);
    // 4096+512 and 4608+512 are contiguous, so both merge into the head as 4096..5119 and no list
    // entry is created.
    EXPECT_EQ(head.end, 5119u);
    EXPECT_TRUE(td_list_empty(&head.link));
    // 8192 is not adjacent to 5119, so it starts a separate entry, 8192..8703, which td_list_free
    // releases at the end.
    file_location_add(&head, 8192, 512, 1);
    ASSERT_FALSE(td_list_empty(&head.link));
    auto* e = td_list_entry<file_location_entry>(head.link.next);
    EXPECT_EQ(e->start, 8192u);
    EXPECT_EQ(e->end, 8703u);
    td_list_free(&head.link);
}

}  // namespace
