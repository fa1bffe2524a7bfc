// ISO9660: the primary volume descriptor 32 KiB into the partition; its sizes
// are stored twice, little- and big-endian, which tells a sound one apart.
#include <string.h>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/text_util.h"

namespace {

constexpr uint64_t kDescriptorAt = 32768;
enum {
    ISO_TYPE = 0,             // 01 = primary, followed by "CD001"
    ISO_VOLUME_ID = 40,       // 32 characters, blank-padded
    ISO_SPACE_LE = 80,        // u32 volume space size (blocks)
    ISO_SPACE_BE = 84,
    ISO_BLOCK_LE = 128,       // u16 logical block size
    ISO_BLOCK_BE = 130,
};
constexpr unsigned kVolumeIdLength = 32;

bool copies_agree(const unsigned char* d) {
    return fsd_le32(d + ISO_SPACE_LE) == fsd_be32(d + ISO_SPACE_BE) &&
           fsd_le16(d + ISO_BLOCK_LE) == fsd_be16(d + ISO_BLOCK_BE);
}

}  // namespace

extern "C" {

int test_ISO(const unsigned char* d, partition_record* part) {
    if (d[ISO_TYPE] != 0x01 || memcmp(d + ISO_TYPE + 1, "CD001", 5) != 0) return 1;
    part->upart_type = UP_ISO;
    return 0;
}

int set_ISO_info(const unsigned char* d, partition_record* part) {
    copy_text_trimmed(part->fs_label, reinterpret_cast<const char*>(d + ISO_VOLUME_ID), kVolumeIdLength);
    snprintf(part->info_text, sizeof part->info_text, "%s", copies_agree(d) ? "ISO9660" : "ISO");
    return 0;
}

int check_ISO(disk_record* disk, partition_record* part) {
    fsd::ScratchBuffer buffer(ISO_DESCRIPTOR_SIZE);
    if (!fsd_read_at(disk, buffer.get(), ISO_DESCRIPTOR_SIZE, part->part_offset, kDescriptorAt)) return 1;
    if (test_ISO(buffer.get(), part) != 0) return 1;
    set_ISO_info(buffer.get(), part);
    return 0;
}

int recover_ISO(disk_record* disk, const unsigned char* d, partition_record* part, int verbose, int dump) {
    (void)disk;
    (void)verbose;
    (void)dump;
    if (test_ISO(d, part) != 0) return 1;
    set_ISO_info(d, part);
    if (copies_agree(d)) {
        const uint32_t block = fsd_le16(d + ISO_BLOCK_LE);
        part->part_size = (uint64_t)fsd_le32(d + ISO_SPACE_LE) * block;
        part->fs_block_size = block;
    }
    return 0;
}

}  // extern "C"
