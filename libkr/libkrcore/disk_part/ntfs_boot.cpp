// NTFS boot sector: validation, recovery of a found boot sector (or of its copy
// at the volume end), the record's texts, and the volume label read straight
// from the first MFT records with bounds-checked attribute parsing.
#include <inttypes.h>
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/ntfs_boot.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

// Compared with a little-endian load, so the sector carries 0x55 then 0xAA.
constexpr uint16_t kBootSignature = 0xAA55;
constexpr uint32_t kLabelMaxChars = 79;
constexpr uint32_t kFileNameMax = 255;
// ntfs_read_volume_label reads this many consecutive records in one buffer and scans them in
// order.
constexpr int kMftRecordsForLabel = 4;   // $MFT, $MFTMirr, $LogFile, $Volume

bool is_power_of_two_in(uint32_t v, uint32_t lo, uint32_t hi) {
    // Zero passes the bit test, but both callers use lo of at least 1, so zero is rejected.
    return v >= lo && v <= hi && (v & (v - 1)) == 0;
}

// The volume size in bytes, (number of sectors + 1) x bytes per sector; false
// when it does not fit in 64 bits.
bool ntfs_volume_bytes(const unsigned char* bs, uint64_t* out) {
    const uint64_t sectors = fsd_le64(bs + NTFS_BS_NUMBER_OF_SECTORS);
    // A count of UINT64_MAX is refused because adding 1 would wrap to 0. For example, a count of
    // 1023 with 512-byte sectors gives 1024 × 512 = 524288 bytes.
    if (sectors == UINT64_MAX) return false;
    return !__builtin_mul_overflow(sectors + 1, (uint64_t)ntfs_bytes_per_sector(bs), out);
}

// Little-endian signed value of n (1..8) bytes.
int64_t load_signed(const unsigned char* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
    // n must be at least 1. For example, n = 2 with bytes FE FF gives 0xFFFE; the top bit is set,
    // so the upper bits are filled and the result is -2.
    if (n < 8 && (p[n - 1] & 0x80)) v |= ~(uint64_t)0 << (8 * n);
    return (int64_t)v;
}

// Appends one UTF-16 unit of a label as UTF-8; false when the label ends here
// (a zero unit, a unit beyond Latin-1, or no room left).
bool append_label_unit(char* label, uint32_t* used, uint16_t unit) {
    // Units 0x80..0xFF take two UTF-8 bytes; 0xE9, for example, becomes C3 A9. The whole label is
    // capped at kLabelMaxChars bytes, so the caller's terminator index never exceeds that.
    if (unit == 0 || unit > 0xFF) return false;
    if (unit < 0x80) {
        if (*used + 1 > kLabelMaxChars) return false;
        label[(*used)++] = (char)unit;
    } else {
        if (*used + 2 > kLabelMaxChars) return false;
        label[(*used)++] = (char)(0xC0 | (unit >> 6));
        label[(*used)++] = (char)(0x80 | (unit & 0x3F));
    }
    return true;
}

// First mapping pair of a non-resident $DATA attribute: its LCN, or 0 when it
// cannot be decoded. The attribute (alen bytes) is wholly inside the buffer.
int64_t first_data_lcn(const unsigned char* attr, uint32_t alen, int verbose) {
    const uint32_t mp = fsd_le16(attr + NTFS_ATTR_MAPPING_PAIRS);
    if (mp >= alen) {
        if (verbose >= 2) clog_print(128, "Attribut AT_DATA: bad size\n");
        return 0;
    }
    // The low nibble gives the byte width of the run length and the high nibble the width of the
    // LCN. A header of 0x21, for example, means one length byte followed by two LCN bytes.
    const unsigned char header = attr[mp];
    const uint32_t length_size = header & 0x0F;
    const uint32_t lcn_size = header >> 4;
    if (length_size == 0 && verbose >= 2) clog_print(128, "Missing length entry in mapping pairs array.\n");
    // mp < alen was checked above, so alen - mp - 1 cannot wrap. Together with the next check,
    // every byte read stays inside the attribute.
    if (length_size > 8 || length_size > alen - mp - 1) {
        if (verbose >= 2) clog_print(128, "Attribut AT_DATA: bad size\n");
        return 0;
    }
    if (verbose >= 2 && length_size && load_signed(attr + mp + 1, length_size) < 0)
        clog_print(128, "Invalid length in mapping pairs array.\n");
    if (lcn_size == 0) {
        if (verbose >= 2) clog_print(8, "LCN_HOLE\n");
        return 0;
    }
    if (lcn_size > 8 || lcn_size > alen - mp - 1 - length_size) {
        if (verbose >= 2) clog_print(128, "Attribut AT_DATA: bad size\n");
        return 0;
    }
    const int64_t lcn = load_signed(attr + mp + 1 + length_size, lcn_size);
    // -1 passes through to the caller. Every failure returns 0, which cannot be told apart from a
    // real LCN of 0.
    if (lcn < -1) {
        if (verbose >= 2) clog_print(128, "Invalid LCN < -1 in mapping pairs array.");
        return 0;
    }
    if (verbose >= 2) clog_print(8, "LCN %" PRId64 "\n", lcn);
    return lcn;
}

// Puts back the bytes the update-sequence array saved from the end of each
// 512-byte stride of a record held in len bytes. A record whose strides do not
// all carry its sequence number (torn, or not a record) is left as it is.
void apply_fixups(unsigned char* record, size_t len) {
    const uint32_t usa = fsd_le16(record + NTFS_MFT_USA_OFFSET);
    // count includes the sequence number itself, so it covers count - 1 strides. A 1024-byte
    // record has count 3: array bytes 0..1 hold the sequence number and bytes 2..5 hold the saved
    // tails of offsets 510..511 and 1022..1023.
    const uint32_t count = fsd_le16(record + NTFS_MFT_USA_COUNT);
    // The array must be even-aligned and lie wholly within len, and the last stride end must also
    // lie within len.
    if (count < 2 || usa % 2 != 0 || usa > len || 2 * (size_t)count > len - usa ||
        (size_t)(count - 1) * NTFS_FIXUP_STRIDE > len)
        return;
    const unsigned char* array = record + usa;
    // Every stride is checked before any byte is changed, so a mismatch leaves the record
    // untouched.
    for (uint32_t i = 1; i < count; i++) {
        const unsigned char* tail = record + (size_t)i * NTFS_FIXUP_STRIDE - 2;
        if (tail[0] != array[0] || tail[1] != array[1]) return;
    }
    for (uint32_t i = 1; i < count; i++) {
        unsigned char* tail = record + (size_t)i * NTFS_FIXUP_STRIDE - 2;
        // The array may overlap a stride end only in a damaged record; copy bytewise.
        tail[0] = array[2 * i];
        tail[1] = array[2 * i + 1];
    }
}

}  // namespace

extern "C" {

// Returns the raw field. Callers range-check it before dividing or multiplying by it.
uint16_t ntfs_bytes_per_sector(const unsigned char* boot_sector) {
    return fsd_le16(boot_sector + NTFS_BS_BYTES_PER_SECTOR);
}

// Returns 1 on success, with *out = (mft_lcn × spc + reserved) × bps, in bytes from the volume
// start. For example, LCN 786432, spc 8, reserved 0 and bps 512 give 3221225472. Returns 0 on bad
// geometry or overflow.
int ntfs_mft_offset(const unsigned char* bs, uint64_t* out) {
    const uint32_t bps = ntfs_bytes_per_sector(bs);
    const uint32_t spc = bs[NTFS_BS_SECTORS_PER_CLUSTER];
    if (!is_power_of_two_in(bps, 256, 4096) || !is_power_of_two_in(spc, 1, 128)) return 0;
    uint64_t sector;
    return !__builtin_mul_overflow(fsd_le64(bs + NTFS_BS_MFT_LCN), (uint64_t)spc, &sector) &&
           !__builtin_add_overflow(sector, (uint64_t)fsd_le16(bs + NTFS_BS_RESERVED), &sector) &&
           !__builtin_mul_overflow(sector, (uint64_t)bps, out);
}

// Returns 0 on a match and 1 otherwise. The FAT-era fields must all be zero and the sector count
// must be nonzero. On a match it may shrink part_size and sets upart_type.
int test_NTFS(disk_record* disk, const unsigned char* bs, partition_record* part, int verbose, int dump) {
    const uint32_t spc = bs[NTFS_BS_SECTORS_PER_CLUSTER];
    const uint32_t bps = ntfs_bytes_per_sector(bs);
    if (fsd_le16(bs + NTFS_BS_SIGNATURE) != kBootSignature || memcmp(bs + NTFS_BS_OEM_ID, "NTFS", 4) != 0 ||
        fsd_le16(bs + NTFS_BS_RESERVED) != 0 || bs[NTFS_BS_FATS] != 0 || bs[NTFS_BS_DIR_ENTRIES] != 0 ||
        bs[NTFS_BS_DIR_ENTRIES + 1] != 0 || bs[NTFS_BS_SECTORS16] != 0 || bs[NTFS_BS_SECTORS16 + 1] != 0 ||
        fsd_le16(bs + NTFS_BS_FAT_LENGTH) != 0 || fsd_le32(bs + NTFS_BS_TOTAL_SECT32) != 0 ||
        fsd_le64(bs + NTFS_BS_NUMBER_OF_SECTORS) == 0 || !is_power_of_two_in(spc, 1, 128))
        return 1;
    // Sizes below are divided and multiplied by this: only real sector sizes.
    uint64_t size;
    if (!is_power_of_two_in(bps, 256, 4096) || !ntfs_volume_bytes(bs, &size)) return 1;
    if (verbose > 0 || dump)
        clog_print(8, "NTFS at %u/%u/%u\n", offset_to_cylinder(disk, part->part_offset),
                   offset_to_head(disk, part->part_offset), offset_to_sector(disk, part->part_offset));
    const uint32_t heads = fsd_le16(bs + NTFS_BS_HEADS);
    const uint32_t secs_track = fsd_le16(bs + NTFS_BS_SECS_TRACK);
    if (heads != disk->head_count) clog_print(64, "heads/cylinder %u (NTFS) != %u (HD)\n", heads, disk->head_count);
    if (secs_track != disk->sectors_per_track)
        clog_print(64, "sect/track %u (NTFS) != %u (HD)\n", secs_track, disk->sectors_per_track);
    if (bps != disk->sector_size)
        clog_print(64, "Warning: Incorrect number of bytes per sector %u (NTFS) != %u (HD)\n", bps, disk->sector_size);
    // A part_size of 0 is taken as unknown and left as it is. A volume larger than the partition
    // rejects the sector.
    if (part->part_size != 0) {
        const uint64_t n = fsd_le64(bs + NTFS_BS_NUMBER_OF_SECTORS) + 1;
        // Counted in the volume's own sectors, which the disk's need not match.
        const uint64_t part_sectors = part->part_size / bps;
        if (size > part->part_size) {
            clog_print(128, "Error: size boot_sector %" PRIu64 " > partition %" PRIu64 "\n", n, part_sectors);
            return 1;
        }
        if (verbose > 0 && n != part_sectors)
            clog_print(8, "Info: size boot_sector %" PRIu64 ", partition %" PRIu64 "\n", n, part_sectors);
        // When the counts differ, the partition is cut to the volume size, which the check above
        // proved is no larger. For example, a partition of 1048576000 bytes with 512-byte sectors
        // has 2048000 sectors; a field of 2047999 gives n = 2048000 and leaves it unchanged.
        if (n != part_sectors) part->part_size = size;
    }
    part->upart_type = UP_NTFS;
    return 0;
}

int check_NTFS(disk_record* disk, partition_record* part, int verbose, int dump) {
    fsd::ScratchBuffer buffer(NTFS_BOOT_SECTOR_SIZE);
    if (!fsd_read_at(disk, buffer.get(), NTFS_BOOT_SECTOR_SIZE, part->part_offset, 0)) return 1;
    if (test_NTFS(disk, buffer.get(), part, verbose, dump) != 0) return 1;
    set_NTFS_info(disk, buffer.get(), part, verbose);
    return 0;
}

// backup > 0 means bs was found in the volume's last sector, so part_offset is moved back to the
// volume start. For example, with a volume size of 1048576000 and bps 512, boot_offset is
// 1048575488, and a copy found at 1048607744 gives a start of 32256.
int recover_NTFS(disk_record* disk, const unsigned char* bs, partition_record* part, int verbose, int dump,
                 int backup) {
    if (test_NTFS(disk, bs, part, verbose, dump) != 0) return 1;
    if (verbose > 0) log_ntfs_boot_sector(bs);
    uint64_t size = 0;
    ntfs_volume_bytes(bs, &size);   // test_NTFS has checked it fits
    const uint32_t bps = ntfs_bytes_per_sector(bs);
    part->boot_origin = 0;
    part->boot_size = NTFS_BOOT_SECTOR_SIZE;
    if (backup > 0) {
        // The copy sits in the volume's last sector (of the volume's own size).
        if (size > bps && part->part_offset < size - bps) {
            clog_print(64, "NTFS part_offset=%" PRIu64 ", part_size=%" PRIu64 ", sector_size=%u\n",
                       part->part_offset, size, bps);
            clog_print(64, "NTFS partition cannot be added (part_offset<part_size).\n");
            return 1;
        }
        if (verbose > 1)
            clog_print(8, "NTFS part_offset=%" PRIu64 ", part_size=%" PRIu64 ", sector_size=%u\n",
                       part->part_offset, size, bps);
        part->boot_offset = size - bps;
        part->part_offset -= part->boot_offset;
        if (verbose > 1) clog_print(8, "part_offset=%" PRIu64 "\n", part->part_offset);
    }
    // Both paths replace part_size with the size the boot sector declares.
    part->part_size = size;
    part->part_type_mbr = 0x07;
    memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
    set_NTFS_info(disk, bs, part, verbose);
    return 0;
}

// The label reader's result is ignored and 0 is always returned, so fs_label stays empty when no
// label is found. The backup text depends on a boot_offset left by an earlier recover_NTFS.
int set_NTFS_info(disk_record* disk, const unsigned char* bs, partition_record* part, int verbose) {
    part->fs_label[0] = '\0';
    snprintf(part->info_text, sizeof part->info_text, "%s",
             part->boot_offset != 0 ? "NTFS found using backup sector!" : "NTFS");
    ntfs_read_volume_label(disk, part, bs, NTFS_AT_VOLUME_NAME, verbose);
    return 0;
}

int ntfs_read_volume_label(disk_record* disk, partition_record* part, const unsigned char* bs, uint32_t attr_type,
                           int verbose) {
    const uint32_t bps = ntfs_bytes_per_sector(bs);
    const uint32_t spc = bs[NTFS_BS_SECTORS_PER_CLUSTER];
    // A signed byte. For example, 0xF6 is -10, giving 2^10 = 1024 bytes; 1 with spc 8 and bps 512
    // gives 4096 bytes.
    const int n = (int8_t)bs[NTFS_BS_CLUSTERS_PER_MFT];
    // One record in bytes: n clusters, or 2^-n bytes. Only sizes a mount would
    // take are read; anything else is a damaged boot sector.
    uint64_t record_bytes = 0;
    if (is_power_of_two_in(bps, 256, 4096) && is_power_of_two_in(spc, 1, 128)) {
        if (n > 0)
            record_bytes = (uint64_t)n * spc * bps;
        else if (n >= -31)
            record_bytes = (uint64_t)1 << -n;
    }
    if (record_bytes < NTFS_MFT_MIN_RECORD || record_bytes > NTFS_MFT_RECORD_MAX) {
        clog_print(128, "Invalid MFT record size or NTFS sector size\n");
        return 1;
    }
    // record_bytes is bounded by NTFS_MFT_RECORD_MAX, and the buffer holds four such records.
    const uint32_t length = (uint32_t)record_bytes * kMftRecordsForLabel;
    uint64_t mft_rel;
    if (!ntfs_mft_offset(bs, &mft_rel)) {
        clog_print(128, "NTFS: Can't read MFT\n");
        return 1;
    }
    fsd::ScratchBuffer buffer(length);
    if (!fsd_read_at(disk, buffer.get(), length, part->part_offset, mft_rel)) {
        clog_print(128, "NTFS: Can't read MFT\n");
        return 1;
    }
    const unsigned char* end = buffer.get() + length;
    int64_t result = 0;
    // Steps from record to record by each record's own allocated size. The loop stops on the first
    // result above 0 (found, or damaged), when allocated is below the minimum (which also ends a
    // zero-size loop), or when the next record would pass the buffer end.
    for (uint32_t pos = 0;;) {
        // Remaining-length arithmetic: the allocated size is an on-disk u32.
        if (length - pos < NTFS_MFT_MIN_RECORD) {
            result = 0;
            break;
        }
        unsigned char* record = buffer.get() + pos;
        const uint32_t allocated = fsd_le32(record + NTFS_MFT_BYTES_ALLOCATED);
        if (memcmp(record + NTFS_MFT_MAGIC, "FILE", 4) == 0)
            apply_fixups(record, allocated < length - pos ? allocated : length - pos);
        result = ntfs_mft_record_get_attr(record, attr_type, part, end, verbose, nullptr);
        if (result > 0 || allocated < NTFS_MFT_MIN_RECORD) break;
        if (allocated > length - pos) {
            result = 0;
            break;
        }
        pos += allocated;
    }
    // A value above 2 from other attribute types becomes 1 and a negative LCN becomes 0. A damaged
    // record gives 2 and ends the search.
    return result > 2 ? 1 : result < 0 ? 0 : (int)result;
}

int64_t ntfs_mft_record_get_attr(const unsigned char* record, uint32_t attr_type, partition_record* part,
                                 const unsigned char* end, int verbose, const char* file_name) {
    // Returns 2 when the record is too short, lacks FILE magic, or has a first-attribute offset
    // that is unaligned, too small or outside the buffer.
    if (!record || !end || end <= record || (size_t)(end - record) < NTFS_MFT_MIN_RECORD) return 2;
    const uint32_t first = fsd_le16(record + NTFS_MFT_ATTRS_OFFSET);
    if (memcmp(record + NTFS_MFT_MAGIC, "FILE", 4) != 0 || first % 8 != 0 || first < NTFS_MFT_MIN_ATTRS_OFFSET)
        return 2;
    if (first >= (size_t)(end - record)) {
        if (verbose >= 2) clog_print(128, "ntfs_get_attr attr_record+0x18>=end\n");
        return 2;
    }
    return ntfs_get_attr(record + first, attr_type, part, end, verbose, file_name);
}

// Returns 0 at the end marker, 1 for a found label or a matching file name, and 2 for a damaged
// layout, a name mismatch or running off the buffer. For other types it returns the index-root
// value at offset 8 or the first LCN of $DATA.
int64_t ntfs_get_attr(const unsigned char* attr, uint32_t attr_type, partition_record* part,
                      const unsigned char* end, int verbose, const char* file_name) {
    if (!attr || !end || end < attr) return 2;
    size_t avail = (size_t)(end - attr);
    // Every attribute header is read only while its byte 24 lies inside the buffer.
    while (avail > NTFS_ATTR_MIN_LENGTH) {
        const uint32_t type = fsd_le32(attr + NTFS_ATTR_TYPE);
        if (type == NTFS_AT_END) return 0;
        // Only the low 16 bits are kept, so a single step is at most 65535 bytes.
        const uint32_t alen = fsd_le32(attr + NTFS_ATTR_LENGTH) & 0xFFFF;
        if (alen % 8 != 0 || alen < NTFS_ATTR_MIN_LENGTH) {
            if (verbose >= 2)
                clog_print(128, "ntfs_get_attr attr_type=%x attr_len=%u (attr_len%%8!0)||(attr_len<0x18)\n", type,
                           alen);
            return 2;
        }
        const bool resident = attr[NTFS_ATTR_NON_RESIDENT] == 0;
        if (verbose >= 2) {
            clog_print(8, "attr_type=%x %s\n", type, resident ? "resident" : "non resident");
            clog_hex_dump(attr, (unsigned)(alen < avail ? alen : avail));
        }
        if (resident) {
            const uint32_t voff = fsd_le16(attr + NTFS_ATTR_VALUE_OFFSET);
            const uint32_t vlen = fsd_le32(attr + NTFS_ATTR_VALUE_LENGTH) & 0xFFFF;
            // Together these keep the whole value, and 26 bytes past its start, inside the buffer.
            if (voff % 8 != 0 || (size_t)voff + 26 >= avail || voff + vlen > alen || (size_t)voff + alen >= avail)
                return 2;
            const unsigned char* value = attr + voff;
            if (type == attr_type && voff != 0) {
                if (type == NTFS_AT_VOLUME_NAME) {
                    // Each unit takes two bytes, and at most kLabelMaxChars units are read.
                    // append_label_unit still enforces the byte limit.
                    uint32_t units = vlen / 2 < kLabelMaxChars ? vlen / 2 : kLabelMaxChars;
                    uint32_t used = 0;
                    for (uint32_t i = 0; i < units; i++)
                        if (!append_label_unit(part->fs_label, &used, fsd_le16(value + 2 * i))) break;
                    part->fs_label[used] = '\0';
                    return 1;
                }
                // Reads four bytes at value + 8, which lie within the 26 bytes checked above.
                if (type == NTFS_AT_INDEX_ROOT) return fsd_le32(value + 8);
                if (type == NTFS_AT_FILE_NAME) {
                    const size_t name_at = voff + NTFS_FILE_NAME_NAME;
                    // The length byte at value + 64 lies past the 26 bytes checked above.
                    if (name_at >= avail) return 2;
                    const uint32_t name_len = value[NTFS_FILE_NAME_LENGTH];
                    if (name_at + 2 * (size_t)name_len >= avail) return 2;
                    char name[kFileNameMax + 1];
                    // name_len is a byte, so at most 255 and within name. Only the low byte of
                    // each UTF-16 unit is kept.
                    for (uint32_t i = 0; i < name_len; i++) name[i] = (char)attr[name_at + 2 * i];
                    name[name_len] = '\0';
                    if (verbose >= 2) clog_print(16, "file_name=%s\n", name);
                    // With no file_name given, a FILE_NAME attribute falls through to the next
                    // attribute.
                    if (file_name) return strcmp(file_name, name) == 0 ? 1 : 2;
                }
            }
        } else if (type == attr_type && type == NTFS_AT_DATA) {
            // The mapping-pairs offset is at 32..33, past what the loop checked.
            if (alen > avail || avail < NTFS_ATTR_MAPPING_PAIRS + 2) {
                if (verbose >= 2) clog_print(128, "ntfs_get_attr attr_record+0x18>=end\n");
                return 2;
            }
            if (alen < NTFS_ATTR_MAPPING_PAIRS + 2) {
                if (verbose >= 2) clog_print(128, "Attribut AT_DATA: bad size\n");
                return 0;
            }
            return first_data_lcn(attr, alen, verbose);
        }
        // An attribute reaching the buffer end leaves no room for another header.
        if (alen >= avail) break;
        attr += alen;
        avail -= alen;
    }
    if (verbose >= 2) clog_print(128, "ntfs_get_attr attr_record+0x18>=end\n");
    return 2;
}

int log_ntfs_boot_sector(const unsigned char* bs) {
    // Prints the stored count plus one, matching ntfs_volume_bytes.
    clog_print(8, "filesystem size           %" PRIu64 "\n", fsd_le64(bs + NTFS_BS_NUMBER_OF_SECTORS) + 1);
    clog_print(8, "sectors_per_cluster       %u\n", bs[NTFS_BS_SECTORS_PER_CLUSTER]);
    clog_print(8, "mft_lcn                   %" PRIu64 "\n", fsd_le64(bs + NTFS_BS_MFT_LCN));
    clog_print(8, "mftmirr_lcn               %" PRIu64 "\n", fsd_le64(bs + NTFS_BS_MFTMIRR_LCN));
    clog_print(8, "clusters_per_mft_record   %d\n", (int8_t)bs[NTFS_BS_CLUSTERS_PER_MFT]);
    clog_print(8, "clusters_per_index_record %d\n", (int8_t)bs[NTFS_BS_CLUSTERS_PER_INDEX]);
    return 0;
}

int is_ntfs_by_mbr_type(const partition_record* part) {
    // The type bytes count only under the i386 scheme; other schemes fall back to the detected
    // upart_type in is_ntfs_partition.
    return part->scheme == &partition_i386 && (part->part_type_mbr == 0x07 || part->part_type_mbr == 0x17);
}

int is_ntfs_partition(const partition_record* part) {
    return is_ntfs_by_mbr_type(part) || part->upart_type == UP_NTFS;
}

}  // extern "C"
