// The carved-file table.
#include <gtest/gtest.h>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/carved_files.h"
#include "carve_test_util.h"

namespace {

// Empties the shared carved-file table by collecting it when the test ends, so entries opened by
// one test never change the table size or the collection seen by another test.
struct TableGuard {
    ~TableGuard() { collect_carved_files(); }
};

// Opening a name that is already in the table is expected to return the same entry with its
// position reset to 0, not to add a second one, so the table still holds one entry.
TEST(CarvedFiles, OpenTwiceGivesTheSameEntryRewound) {
    TableGuard guard;
    virtual_file* a = virtual_file_open("f0000100.jpg", "w+b");
    a->position = 40;
    virtual_file* b = virtual_file_open("f0000100.jpg", "r");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->position, 0u);
    EXPECT_EQ(carved_file_table_size(), 1u);
}

// There is no guard here: the test collects the table itself and then expects it to be empty,
// which is what the guard relies on in the other tests.
TEST(CarvedFiles, CollectedInNameOrderAndTableEmptied) {
    virtual_file_open("f0000100.jpg", "w+b");
    virtual_file_open("f0000064.doc", "w+b");
    virtual_file_open("gone.txt", "w+b");
    // Removing an open name drops it from the table. Removing a name that was never opened is
    // expected to change nothing, which leaves the two .jpg and .doc entries.
    virtual_file_remove("gone.txt");
    virtual_file_remove("never.txt");
    auto files = collect_carved_files();
    ASSERT_EQ(files->size(), 2u);
    // The collection comes back sorted by name, so "f0000064.doc" is first even though it was
    // opened after "f0000100.jpg".
    EXPECT_EQ(files->front()->GetName(), "f0000064.doc");
    EXPECT_EQ(files->back()->GetName(), "f0000100.jpg");
    EXPECT_EQ(files->front()->GetParentID(), 0u);
    EXPECT_NE(files->front()->GetID(), files->back()->GetID());
    EXPECT_EQ(carved_file_table_size(), 0u);
}

struct RenameRow {
    const char* name;
    const char* text;
    const char* extension;
    const char* result;
};

TEST(CarvedFiles, Rename) {
    TableGuard guard;
    // Each row gives the carved name, the text to append after an underscore (nullptr for none),
    // the new extension (nullptr keeps the old one), and the expected result. A name with no
    // extension and no new one ends in a bare dot. Slashes and C0 or C1 control characters in the
    // text become "_", while a printable non-ASCII character such as U+00A0 is kept.
    const RenameRow rows[] = {
        {"f0001234.doc", "Report", nullptr, "f0001234_Report.doc"},
        {"f0001235.doc", nullptr, "xls", "f0001235.xls"},
        {"f0001236", nullptr, "txt", "f0001236.txt"},
        {"f0001237", nullptr, nullptr, "f0001237."},
        // Text from carved content cannot add a path or control bytes.
        {"f0001238.doc", "../x/\x01y", nullptr, "f0001238_.._x__y.doc"},
        {"f0001240.doc", "a\xC2\x9B" "2J\xC2\xA0", nullptr, "f0001240_a_2J\xC2\xA0.doc"},   // C1 controls too
        // Nor turn what the name shows around (U+202E, U+2066).
        {"f0001239.exe", "\xE2\x80\xAEtxt.\xE2\x81\xA6x", nullptr, "f0001239__txt._x.exe"},
    };
    for (const RenameRow& row : rows) {
        virtual_file* h = virtual_file_open(row.name, "w+b");
        krrename(row.name, row.text, row.extension);
        EXPECT_EQ(h->descriptor->GetName(), row.result);
    }
    // The expected name shows that the text is taken from index 2 up to the zero byte. The leading
    // "xx" and the 'z' after the terminator are left out, even though the length passed covers all
    // 9 bytes.
    const unsigned char text[] = {'x', 'x', 'T', 'i', 't', 'l', 'e', 0, 'z'};
    virtual_file* h = virtual_file_open("f0000009.pdf", "w+b");
    rename_carved_file("f0000009.pdf", text, sizeof text, 2, nullptr, 0);
    EXPECT_EQ(h->descriptor->GetName(), "f0000009_Title.pdf");
}

TEST(CarvedFiles, ReadsStayInsideTheData) {
    krtest::TempDir dir;
    std::vector<uint8_t> bytes(8192);
    // Each byte is i*31 cut to 8 bits, so the read at offset 512 can be checked against (512*31) &
    // 0xFF.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    const std::string path = dir.file("d.img");
    ASSERT_TRUE(krtest::WriteFileBytes(path, bytes));
    carvetest::ImageDisk image(path);
    ASSERT_TRUE(image.disk);
    // Appended blocks are read from this image, so the disk must be set before the reads and
    // cleared again at the end.
    set_carve_disk(image.disk.get());
    TableGuard guard;
    virtual_file* h = virtual_file_open("f0000000.bin", "w+b");
    // The two 4096-byte runs at 0 and 4096 meet end to start, so they are expected to join into
    // one data block of 8192 bytes.
    virtual_file_append_block(0, 4096, h);
    virtual_file_append_block(4096, 4096, h);
    EXPECT_EQ(h->descriptor->GetDataBlockCount(), 1u);   // contiguous blocks join
    // Truncating to 5000 limits what reads can see (the data size), while the file size stays at
    // 8192, the total of the blocks.
    EXPECT_EQ(virtual_file_truncate(h, 5000), 0);
    EXPECT_EQ(h->descriptor->GetDataSize(), 5000u);
    EXPECT_EQ(h->descriptor->GetFileSize(), 8192u);
    ASSERT_EQ(virtual_file_seek(h, 4900), 0);
    char buffer[4096];
    // This read is fread-like: one 4096-byte item with only 100 bytes left gives 0 items and
    // leaves the position where it was.
    EXPECT_EQ(virtual_file_read(buffer, 4096, 1, h), 0u);   // 100 bytes left: nothing
    EXPECT_EQ(virtual_file_tell(h), 4900u);
    ASSERT_EQ(virtual_file_seek(h, 512), 0);
    EXPECT_EQ(virtual_file_read(buffer, 512, 1, h), 1u);
    EXPECT_EQ(virtual_file_tell(h), 1024u);
    EXPECT_EQ(static_cast<uint8_t>(buffer[0]), static_cast<uint8_t>(512 * 31));
    // A negative offset returns -1, and an offset equal to the data size (5000) returns 1. Neither
    // moves the position, which stays at 1024 from the last read.
    EXPECT_EQ(virtual_file_seek(h, -1), -1);
    EXPECT_EQ(virtual_file_seek(h, 5000), 1);
    EXPECT_EQ(virtual_file_tell(h), 1024u);
    EXPECT_EQ(virtual_file_truncate(h, 0), 0);
    set_carve_disk(nullptr);
}

}  // namespace
