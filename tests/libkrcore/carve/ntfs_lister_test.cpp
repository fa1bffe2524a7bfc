// The NTFS volume lister over mkntfs images made with ntfscp.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/ntfs_lister.h"
#include "libkrcore/carve/used_space.h"
#include "carve_test_util.h"

namespace {

// Writes a 5000-byte file of 'h' and runs ntfs_image.sh to build an image at path that holds it.
// ok records whether the script exited with 0, and the tests read a false ok as the tools being
// absent. size is the byte count of the image as read back.
struct NtfsImage {
    NtfsImage() : path(dir.file("n.img")) {
        krtest::WriteFileBytes(dir.file("HELLO.TXT"), std::vector<uint8_t>(5000, 'h'));
        ok = krtest::RunFixture("ntfs_image.sh", {path, "16", "4096", "LISTED", dir.file("HELLO.TXT")}, true) == 0;
        size = krtest::ReadFileBytes(path).size();
    }
    krtest::TempDir dir;
    std::string path;
    bool ok;
    uint64_t size = 0;
};

// Value-initialised, so part_offset is 0: the partition spans the whole image from its first byte.
// It is typed UP_NTFS so the lister takes it as an NTFS volume.
partition_record WholePart(uint64_t size) {
    partition_record p{};
    p.part_size = size;
    p.upart_type = UP_NTFS;
    return p;
}

// The image opened as a disk and its volume through the lister.
struct OpenedLister {
    // The lister is zeroed before the open, so on failure its fields are null or zero. result
    // stays -2 when the image could not be opened as a disk, which keeps that case apart from the
    // lister's own 0 (opened) and -1 (refused).
    explicit OpenedLister(const NtfsImage& img) : image(img.path), part(WholePart(img.size)) {
        std::memset(&lister, 0, sizeof lister);
        if (image.disk) result = ntfs_lister_open(image.disk->GetDiskRecord(), &part, &lister, 0);
    }
    carvetest::ImageDisk image;
    partition_record part;
    dir_lister lister;
    int result = -2;
};

TEST(NtfsLister, OpensListsCopiesAndCloses) {
    NtfsImage img;
    ASSERT_TRUE(img.ok) << "mkntfs/ntfscp missing: run tools/install-deps.sh";
    OpenedLister opened(img);
    ASSERT_EQ(opened.result, 0);
    carvetest::ImageDisk& image = opened.image;
    partition_record& part = opened.part;
    dir_lister& lister = opened.lister;
    EXPECT_STREQ(lister.current_directory, "/");
    // Record 5 is the root directory's MFT record, so a fresh open starts at "/" on that record.
    EXPECT_EQ(lister.current_record, 5u);
    EXPECT_EQ(ntfs_lister_startup_only(&lister), 0);
    ASSERT_NE(ntfs_lister_volume(&lister), nullptr);

    // list_op returns a circular list whose head is a sentinel. Each node is cast straight to
    // ntfs_dir_entry, which relies on the link sitting at the start of that struct.
    td_list_link* entries = lister.list_op(image.disk->GetDiskRecord(), &part, &lister, 5);
    ASSERT_NE(entries, nullptr);
    const ntfs_dir_entry* hello = nullptr;
    std::set<std::string> names;
    for (td_list_link* l = entries->next; l != entries; l = l->next) {
        auto* e = reinterpret_cast<const ntfs_dir_entry*>(l);
        names.insert(e->entry_name);
        if (std::strcmp(e->entry_name, "HELLO.TXT") == 0) hello = e;
    }
    EXPECT_EQ(names.count("$MFT"), 0u);   // system files are left out
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->status.st_size, 5000u);
    // 0x8124 is 0x8000 (regular file) plus 0x124, which is 0444 octal: read-only for owner, group
    // and others.
    EXPECT_EQ(hello->status.st_mode, 0x8124u);

    auto* vol = static_cast<ntfs_volume*>(ntfs_lister_volume(&lister));
    // The root inode is opened straight on the lister's volume and closed again before close_op
    // tears the volume down.
    ntfs_inode* root = ntfs_inode_open(vol, 5);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ntfs_index_block_size(root), 4096u);
    ntfs_inode_close(root);

    // The copy keeps every name component under the target folder.
    krtest::TempDir out;
    std::string target = out.path();
    lister.local_directory = &target[0];
    // Each ".." component is written as "_" instead of being followed. The copy therefore lands at
    // target/_/_/HELLO.TXT and never above the target folder.
    std::strcpy(lister.current_directory, "/../../HELLO.TXT");
    EXPECT_EQ(lister.copy_op(image.disk->GetDiskRecord(), &part, &lister, hello), 0);
    EXPECT_EQ(krtest::ReadFileBytes(out.file("_/_/HELLO.TXT")), std::vector<uint8_t>(5000, 'h'));
    lister.close_op(&lister);
    // close_op releases the volume and clears private_state, so a second close finds nothing to
    // free.
    EXPECT_EQ(lister.private_state, nullptr);
}

TEST(NtfsLister, UnmountableVolume) {
    NtfsImage img;
    ASSERT_TRUE(img.ok);
    std::vector<uint8_t> bytes = krtest::ReadFileBytes(img.path);
    // Record 6 ($Bitmap) damaged: only the start-up step opens the volume.
    // The MFT's first cluster: u64 at 48 of the boot sector.
    uint64_t mft_lcn = 0;
    // Reads the little-endian u64 at bytes 48..55. Looping i from 7 down to 0 makes byte 55 the
    // most significant.
    for (int i = 7; i >= 0; --i) mft_lcn = (mft_lcn << 8) | bytes[48 + i];
    // With 4096-byte clusters and 1024-byte records, record 6 begins at mft_lcn*4096 + 6144.
    // "XXXX" overwrites its signature.
    std::memcpy(&bytes[mft_lcn * 4096 + 6 * 1024], "XXXX", 4);
    ASSERT_TRUE(krtest::WriteFileBytes(img.path, bytes));
    {
        OpenedLister opened(img);
        ASSERT_EQ(opened.result, 0);
        // A result of 1 from startup_only means the volume only came up in start-up mode, not
        // fully mounted.
        EXPECT_EQ(ntfs_lister_startup_only(&opened.lister), 1);
        opened.lister.close_op(&opened.lister);
        disk_record* disk = opened.image.disk->GetDiskRecord();
        search_space_entry head;
        search_space_head_init(&head);
        search_space_init_partition(&head, disk, &opened.part);
        // On this volume the used-space pass reports 0 and is expected to leave the search space
        // alone.
        EXPECT_EQ(ntfs_remove_used_space(disk, &opened.part, &head), 0u);
        search_space_free(&head);
    }
    // Zeros where the boot sectors were: nothing to mount, nothing to close.
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    std::fill(bytes.end() - 512, bytes.end(), 0);
    ASSERT_TRUE(krtest::WriteFileBytes(img.path, bytes));
    OpenedLister opened(img);
    EXPECT_EQ(opened.result, -1);
    EXPECT_EQ(opened.lister.private_state, nullptr);
}

TEST(NtfsLister, NamesAndTimes) {
    // ':', '?' and control bytes become '_', trailing dots and spaces are dropped, and a name of
    // only dots becomes "_". Worked example: "a:b." gives "a_b".
    const struct { const char* in; const char* out; } rows[] = {
        {"a:b.", "a_b"}, {"...", "_"}, {"a?", "a_"}, {"x y  ", "x y"}, {"\x01q", "_q"},
    };
    for (const auto& row : rows) {
        char out[32];
        ntfs_name_sanitize(out, row.in, static_cast<uint32_t>(std::strlen(row.in)));
        EXPECT_STREQ(out, row.out) << row.in;
    }
    // 116444736000000000 counts the 100 ns ticks from 1601 to 1970, so it maps to Unix time 0.
    // Adding 10,000,000 ticks adds one second.
    EXPECT_EQ(ntfs_time_to_unix(116444736000000000LL), 0u);
    EXPECT_EQ(ntfs_time_to_unix(116444736000000000LL + 10000000), 1u);
}

}  // namespace
