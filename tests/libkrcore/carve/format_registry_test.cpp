// The format table, its switches, the signature index and the shared checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "carve_test_util.h"

namespace {

TEST(FormatTable, ThirtySixRowsAllOffAtStart) {
    int rows = 0;
    // The rows run up to the row whose hint is null. Every row starts switched off, even though
    // every hint is marked enabled by default.
    for (const format_enable_entry* row = format_enable_table; row->hint; ++row) {
        ++rows;
        EXPECT_EQ(row->enable, 0u) << row->hint->extension;
        EXPECT_EQ(row->hint->enabled_by_default, 1u);
    }
    EXPECT_EQ(rows, kCarveFormatCount);
    EXPECT_STREQ(format_enable_table[0].hint->extension, "tx?");
    EXPECT_STREQ(format_enable_table[7].hint->extension, "fatdir");
    EXPECT_EQ(format_enable_table[7].hint->maximum_file_size, 1u);
    EXPECT_EQ(format_enable_table[7].hint->recover, 0u);
    EXPECT_EQ(format_enable_table[15].hint->maximum_file_size, 52428800u);
    EXPECT_EQ(format_enable_table[31].hint->minimum_header_distance, 512u);
    // 2199023255551 is 2^41 − 1.
    EXPECT_EQ(format_enable_table[1].hint->maximum_file_size, 2199023255551ULL);
    EXPECT_STREQ(format_enable_table[35].hint->description, "FAT directory seg");
}

TEST(FormatTable, Switches) {
    EXPECT_EQ(SetCarveFormatEnabled("fatdir", false), 1);
    EXPECT_EQ(SetCarveFormatEnabled("FATDIR", true), 0);
    EXPECT_EQ(SetCarveFormatEnabled("nope", true), 0);
    EnableAllCarveFormats();
    EXPECT_EQ(CountEnabledCarveFormats(), 36);
    EXPECT_EQ(IsCarveFormatEnabled("jpg"), 1);
    EnableCarveFormatsExceptFs();
    // Three formats are left off: "fat" is one of them, while "fatdir" stays on.
    EXPECT_EQ(CountEnabledCarveFormats(), 33);
    EXPECT_EQ(IsCarveFormatEnabled("fat"), 0);
    EXPECT_EQ(IsCarveFormatEnabled("fatdir"), 1);
    // This leaves every switch off again, which is the state the first test expects of the global
    // table.
    DisableAllCarveFormats();
    EXPECT_EQ(CountEnabledCarveFormats(), 0);
}

// Checkers that log the order in which the index tries them.
std::vector<int>& Calls() {
    // A function-local static shared by all checkers. Each test clears it before the lookup whose
    // order it records.
    static std::vector<int> calls;
    return calls;
}
template <int N, int Result>
int Logged(const unsigned char*, uint32_t, int, const carve_file_record*, carve_file_record* c) {
    Calls().push_back(N);
    if (Result) carve_file_record_reset(c);
    return Result;
}

// Lines of plain words, enough for any text check.
std::string MoreLines() {
    // Forty numbered lines of about 53 bytes each, roughly 2 KiB of text in all.
    std::string s;
    for (int i = 0; i < 40; ++i) s += "a line of words that make up the body of the text " + std::to_string(i) + "\n";
    return s;
}

struct IndexGuard {
    // This frees the registration list and the global index even when an ASSERT leaves the test
    // early, so no index carries over into the next test.
    ~IndexGuard() {
        free_file_check_plist();
        free_signature_index();
    }
};

TEST(SignatureIndex, EqualSignaturesLaterRegisteredFirstAndFirstMatchWins) {
    IndexGuard guard;
    static const unsigned char sig[] = {'A', 'B'};
    format_stat a = {0, 0, nullptr}, b = {0, 0, nullptr}, c = {0, 0, nullptr};
    register_header_signature(0, sig, 2, Logged<1, 0>, &a);
    register_header_signature(0, sig, 2, Logged<2, 0>, &b);
    register_header_signature(0, sig, 2, Logged<3, 1>, &c);
    // Three registrations with the same signature. After the build, the registration list is
    // empty.
    EXPECT_EQ(build_signature_index(), 3u);
    EXPECT_TRUE(td_list_empty(&file_check_plist));
    std::vector<unsigned char> block(512, 0);
    block[0] = 'A';
    block[1] = 'B';
    std::unique_ptr<carve_file_record> cur(new carve_file_record()), cand(new carve_file_record());
    carve_file_record_reset(cur.get());
    Calls().clear();
    const file_check_t* hit = signature_index_lookup(block.data(), 512, 0, cur.get(), cand.get());
    ASSERT_NE(hit, nullptr);
    // Checker 3 accepts, so checkers 2 and 1 never run, and the candidate takes c's stat.
    EXPECT_EQ(Calls(), (std::vector<int>{3}));   // the last registered is tried first and accepts
    EXPECT_EQ(cand->stat, &c);
    block[1] = 'C';
    Calls().clear();
    EXPECT_EQ(signature_index_lookup(block.data(), 512, 0, cur.get(), cand.get()), nullptr);
    EXPECT_TRUE(Calls().empty());   // the bytes differ: no check runs
}

TEST(SignatureIndex, NodesByOffset) {
    IndexGuard guard;
    static const unsigned char ustar[] = {'u', 's', 't', 'a', 'r'};
    static const unsigned char at4[] = {'X'};
    static const unsigned char eight[] = {'0', '1', '2', '3', 'X', '5', '6', '7'};
    format_stat s = {0, 0, nullptr};
    register_header_signature(0, eight, 1, Logged<1, 0>, &s);
    register_header_signature(257, ustar, 5, Logged<2, 0>, &s);
    build_signature_index();
    EXPECT_EQ(signature_index_node_count(), 2u);
    // This clears the index between the two layouts. The first build has already emptied the
    // registration list.
    free_signature_index();
    // A node already at 4: the 8-byte signature at 0 joins it under its fifth byte.
    register_header_signature(4, at4, 1, Logged<3, 0>, &s);
    // This eight-byte signature covers offset 4, so it shares the node at 4 and is filed under its
    // byte 'X' there, leaving one node.
    register_header_signature(0, eight, 8, Logged<4, 0>, &s);
    build_signature_index();
    EXPECT_EQ(signature_index_node_count(), 1u);
    std::vector<unsigned char> block(eight, eight + 8);
    block.resize(512, 0);
    std::unique_ptr<carve_file_record> cur(new carve_file_record()), cand(new carve_file_record());
    carve_file_record_reset(cur.get());
    Calls().clear();
    // Both checkers reject, so the lookup returns null after trying both.
    EXPECT_EQ(signature_index_lookup(block.data(), 512, 0, cur.get(), cand.get()), nullptr);
    // One bucket, in signature order: the smaller offset first.
    EXPECT_EQ(Calls(), (std::vector<int>{4, 3}));
}

// A 4-byte signature at 0 ends just before a node at 4: it gets a node of
// its own rather than a bucket past its last byte.
TEST(SignatureIndex, SignatureEndingAtANodeGetsItsOwnNode) {
    IndexGuard guard;
    static const unsigned char at4[] = {'X'};
    static const unsigned char four[] = {'W', 'X', 'Y', 'Z'};
    format_stat s = {0, 0, nullptr};
    register_header_signature(4, at4, 1, Logged<1, 0>, &s);
    register_header_signature(0, four, 4, Logged<2, 1>, &s);
    build_signature_index();
    // The signature covers bytes 0 to 3 only, so there is no byte 4 to bucket it under in the node
    // at 4.
    EXPECT_EQ(signature_index_node_count(), 2u);
    std::vector<unsigned char> block = {'W', 'X', 'Y', 'Z', 'Q'};
    block.resize(512, 0);
    std::unique_ptr<carve_file_record> cur(new carve_file_record()), cand(new carve_file_record());
    carve_file_record_reset(cur.get());
    Calls().clear();
    EXPECT_NE(signature_index_lookup(block.data(), 512, 0, cur.get(), cand.get()), nullptr);
    // Byte 4 is 'Q', not 'X', so the checker registered at 4 never runs.
    EXPECT_EQ(Calls(), (std::vector<int>{2}));
}

// Signatures that share their first bytes: the longer one is tried first, so
// the one-byte text signatures never claim what a named text format starts.
TEST(SignatureIndex, LongerOfTwoSignaturesSharingAPrefixFirst) {
    format_enable_entry table[] = {{&format_hint_txt, 1}, {&format_hint_txtsig, 1}, {nullptr, 0}};
    // Building the stats registers the signatures of both enabled hints in the global index, as
    // the FormatStats test shows by the node count.
    format_stat* stats = format_stats_new(table);
    struct Row {
        std::string text;
        const char* extension;
    };
    const std::string lines = MoreLines();
    const Row rows[] = {{"<?xml version=\"1.0\"?>\n<note>\n" + lines + "</note>\n", "xml"},
                        {"#!/bin/sh\necho hello\n" + lines, "sh"},
                        {"{\\rtf1\\ansi\n" + lines + "}", "rtf"}};
    std::unique_ptr<carve_file_record> cur(new carve_file_record()), cand(new carve_file_record());
    for (const Row& row : rows) {
        std::vector<unsigned char> block(row.text.begin(), row.text.end());
        // Each sample is zero-padded to 64 KiB.
        block.resize(65536, 0);
        carve_file_record_reset(cur.get());
        carve_file_record_reset(cand.get());
        ASSERT_NE(signature_index_lookup(block.data(), static_cast<uint32_t>(block.size()), 0, cur.get(), cand.get()),
                  nullptr)
            << row.extension;
        EXPECT_EQ(cand->stat->hint, &format_hint_txtsig) << row.extension;
        EXPECT_STREQ(cand->extension, row.extension);
    }
    // The stats array is released with free(), and the index is released separately because no
    // guard is used here.
    free(stats);
    free_signature_index();
}

TEST(FormatStats, AllDisabledGivesOnlyTheClosingElement) {
    format_enable_entry table[] = {{&carvetest::kHintA, 0}, {nullptr, 0}};
    format_stat* stats = format_stats_new(table);
    // With every row disabled, the array holds only the closing element whose hint is null, and no
    // index node is built.
    EXPECT_EQ(stats[0].hint, nullptr);
    EXPECT_EQ(signature_index_node_count(), 0u);
    free(stats);
    table[0].enable = 1;
    stats = format_stats_new(table);
    EXPECT_EQ(stats[0].hint, &carvetest::kHintA);
    EXPECT_EQ(stats[1].hint, nullptr);
    EXPECT_EQ(signature_index_node_count(), 1u);
    free(stats);
    free_signature_index();
}

TEST(CarveFileRecord, ResetKeepsStartEntryAndBlocksize) {
    std::unique_ptr<carve_file_record> r(new carve_file_record());
    // The 0x5A fill gives every field a nonzero value, so the checks below prove that reset
    // cleared it. The pointer 0x1234 is only compared, never dereferenced.
    std::memset(r.get(), 0x5A, sizeof(carve_file_record));
    auto* entry = reinterpret_cast<search_space_entry*>(0x1234);
    r->start_entry = entry;
    r->blocksize = 4096;
    carve_file_record_reset(r.get());
    EXPECT_EQ(r->start_entry, entry);
    EXPECT_EQ(r->blocksize, 4096u);
    EXPECT_EQ(r->filename[0], '\0');
    EXPECT_EQ(r->stat, nullptr);
    EXPECT_EQ(r->file_size, 0u);
    EXPECT_EQ(r->data_check, nullptr);
    EXPECT_TRUE(td_list_empty(&r->location.link));
    std::unique_ptr<carve_file_record> copy(new carve_file_record());
    r->file_size = 77;
    // The copy takes file_size but gets its own empty list whose link points to itself, not into
    // r's list.
    carve_file_record_copy(copy.get(), r.get());
    EXPECT_EQ(copy->file_size, 77u);
    EXPECT_TRUE(td_list_empty(&copy->location.link));
    EXPECT_EQ(copy->location.link.next, &copy->location.link);
}

struct SizeRow {
    // file_size is the count before the call, expected is expected_size, buffer is the length
    // passed in, result is the return value, and after is file_size once the call returns.
    uint64_t file_size;
    uint64_t expected;
    uint32_t buffer;
    int result;
    uint64_t after;
};

TEST(SharedChecks, DataCheckBySizeStopsInTheBlockHoldingTheEnd) {
    const SizeRow rows[] = {
        {0, 0, 1024, 2, 0},          // nothing expected: stops at once
        {0, 1000, 1024, 1, 0},       // the first block does not reach it
        {512, 1000, 1024, 2, 1000},  // the second holds byte 1000
        {512, 1024, 1024, 2, 1024},  // ends right on the block boundary
        {1024, 5000, 1024, 1, 1024},
    };
    for (const SizeRow& row : rows) {
        std::unique_ptr<carve_file_record> r(new carve_file_record());
        carve_file_record_reset(r.get());
        r->file_size = row.file_size;
        r->expected_size = row.expected;
        // The block ends at file_size + buffer / 2. So 0 + 512 < 1000 continues, while 512 + 512 =
        // 1024 ≥ 1000 stops and sets file_size to 1000. When the check continues, file_size is
        // left as it was.
        EXPECT_EQ(data_check_by_size(nullptr, row.buffer, r.get()), row.result) << row.file_size << "/" << row.expected;
        EXPECT_EQ(r->file_size, row.after);
    }
    unsigned char zeros[1024] = {0};
    // An all-zero buffer stops with 2, and a single nonzero byte makes it continue with 1.
    EXPECT_EQ(data_check_nonzero(zeros, sizeof zeros, nullptr), 2);
    zeros[1023] = 1;
    EXPECT_EQ(data_check_nonzero(zeros, sizeof zeros, nullptr), 1);
}

TEST(SharedChecks, EndChecksBySize) {
    std::unique_ptr<carve_file_record> r(new carve_file_record());
    carve_file_record_reset(r.get());
    r->expected_size = 1000;
    r->file_size = 999;
    end_check_by_size(r.get());
    // A file shorter than expected is set to 0. A longer one is cut down to the expected 1000.
    EXPECT_EQ(r->file_size, 0u);
    r->file_size = 1536;
    end_check_by_size(r.get());
    EXPECT_EQ(r->file_size, 1000u);
    r->file_size = 1536;
    end_check_clamp_size(r.get());
    EXPECT_EQ(r->file_size, 1000u);
}

// A carved output over an image: its data is the whole image.
struct OutputOverImage {
    // This writes the bytes as an image, makes it the carve disk, and opens an output whose only
    // block covers the whole image from offset 0.
    explicit OutputOverImage(const std::vector<uint8_t>& bytes) : path(dir.file("o.img")) {
        krtest::WriteFileBytes(path, bytes);
        image.reset(new carvetest::ImageDisk(path));
        set_carve_disk(image->disk.get());
        handle = virtual_file_open("f0000000.bin", "w+b");
        virtual_file_append_block(0, bytes.size(), handle);
    }
    ~OutputOverImage() {
        virtual_file_remove("f0000000.bin");
        set_carve_disk(nullptr);
    }
    // dir must stay declared before path, because path's initializer calls dir.file() and members
    // are initialized in declaration order.
    krtest::TempDir dir;
    std::string path;
    std::unique_ptr<carvetest::ImageDisk> image;
    virtual_file* handle;
};

TEST(SharedChecks, BackwardSearchAndFooter) {
    std::vector<uint8_t> bytes(3 * 4096, 'x');
    std::memcpy(&bytes[4094], "EOFM", 4);   // straddles 4096
    OutputOverImage out(bytes);
    const unsigned char needle[] = {'E', 'O', 'F', 'M'};
    EXPECT_EQ(search_backward(out.handle, bytes.size(), needle, 4), 4094u);
    EXPECT_EQ(search_backward(out.handle, 4094, needle, 4), 0u);   // only matches that start before the offset
    std::unique_ptr<carve_file_record> r(new carve_file_record());
    carve_file_record_reset(r.get());
    r->output = out.handle;
    r->file_size = 10000;
    search_footer(r.get(), needle, 4, 2);
    // The new size is the match start plus the needle length plus the extra: 4094 + 4 + 2 = 4100.
    EXPECT_EQ(r->file_size, 4094u + 4 + 2);
    r->file_size = 2;   // not above the extra length: unchanged
    search_footer(r.get(), needle, 4, 2);
    EXPECT_EQ(r->file_size, 2u);
    const unsigned char missing[] = {'Q', 'Q'};
    r->file_size = 9000;
    search_footer(r.get(), missing, 2, 0);
    // When the footer is not found at all, the size becomes 0.
    EXPECT_EQ(r->file_size, 0u);
}

TEST(SharedChecks, TrailingNewline) {
    std::vector<uint8_t> bytes(8192, 'x');
    bytes[100] = '\r';
    bytes[101] = '\n';
    OutputOverImage out(bytes);
    std::unique_ptr<carve_file_record> r(new carve_file_record());
    carve_file_record_reset(r.get());
    r->output = out.handle;
    const struct { uint32_t mode; uint64_t at; uint64_t after; } rows[] = {
        {1, 100, 100}, {2, 100, 102}, {4, 100, 101}, {1, 101, 102}, {7, 100, 102}, {1, 8000, 8000},
    };
    for (const auto& row : rows) {
        r->file_size = row.at;
        allow_trailing_newline(r.get(), row.mode);
        EXPECT_EQ(r->file_size, row.after) << row.mode << "@" << row.at;
    }
}

TEST(SharedChecks, FooterAndLineEndPast2GiB) {
    // A carved file of 3 GiB (one MiB of the image over and over) whose
    // footer and line end lie near its end: found there, not lost.
    const size_t kPiece = 1 << 20;
    std::vector<uint8_t> bytes(kPiece, 'x');
    std::memcpy(&bytes[kPiece - 100], "EOFM\n", 5);
    OutputOverImage out(bytes);
    // The loop starts at 1 because the constructor already appended the first piece, making 3072
    // pieces in all.
    for (int i = 1; i < 3 * 1024; ++i) virtual_file_append_block(0, kPiece, out.handle);
    const uint64_t size = uint64_t(3) * 1024 * kPiece;
    ASSERT_EQ(virtual_file_size(out.handle), size);
    std::unique_ptr<carve_file_record> r(new carve_file_record());
    carve_file_record_reset(r.get());
    r->output = out.handle;
    r->file_size = size;
    const unsigned char needle[] = {'E', 'O', 'F', 'M'};
    search_footer(r.get(), needle, 4, 0);
    // The last copy of the footer lies 100 bytes before the end of a file past 2^31 bytes. It is
    // found there, giving size − 100 + 4, and the '\n' after it adds one more byte.
    EXPECT_EQ(r->file_size, size - 100 + 4);
    allow_trailing_newline(r.get(), 1);
    EXPECT_EQ(r->file_size, size - 100 + 5);
}

}  // namespace
