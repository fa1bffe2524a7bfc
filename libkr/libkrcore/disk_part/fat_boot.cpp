// FAT12/16/32 boot sector: decoding, the rule-by-rule validation, the record's
// texts and label, recovery of a found boot sector, the OS/2 boot manager and
// the FAT predicates of a partition record.
#include <inttypes.h>
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/text_util.h"

namespace {

// The FAT12 and FAT16 cluster-count limits pick the FAT type in fat_geometry_compute: a count up
// to 4084 is FAT12, up to 65524 is FAT16, and anything above is FAT32.
constexpr uint32_t kBootSignature = 0xAA55;
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint64_t kBackupBootOffset = 3072;   // FAT32 backup boot sector: 6 sectors of 512 bytes
constexpr uint32_t kDirEntrySize = 32;

// Clearing the lowest set bit with v & (v - 1) leaves zero only for powers of two. For example, 64
// passes, while 96 gives 64 and fails.
bool is_power_of_two_up_to(uint32_t v, uint32_t max) { return v != 0 && v <= max && (v & (v - 1)) == 0; }

// Accepts 0xF0 and any descriptor from 0xF8 to 0xFF; the value comes from one byte, so nothing
// above 0xFF arrives.
bool media_valid(uint32_t media) { return media == 0xF0 || media >= 0xF8; }

// Logs the cylinder/head/sector position of a byte offset at level 8; format must take three
// unsigned values.
void log_chs(disk_record* disk, const char* format, uint64_t offset) {
    clog_print(8, format, offset_to_cylinder(disk, offset), offset_to_head(disk, offset),
               offset_to_sector(disk, offset));
}

// Sets dst from an 11-byte on-disk label: stops at NUL, trailing blanks cut,
// emptied when it holds a character a FAT label may not hold.
void copy_fat_label(char* dst, const unsigned char* src) {
    copy_text_trimmed(dst, reinterpret_cast<const char*>(src), FAT_LABEL_LENGTH);
    if (fat_label_is_invalid(dst, FAT_LABEL_LENGTH)) dst[0] = '\0';
}

// Returns the offset of the partition's last byte, used to pick a partition type by cylinder. An
// empty partition yields its own offset, and a sum past UINT64_MAX saturates. For example, offset
// 1048576 with size 512 gives 1049087.
uint64_t last_byte(const partition_record* part) {
    if (part->part_size == 0) return part->part_offset;
    if (part->part_size - 1 > UINT64_MAX - part->part_offset) return UINT64_MAX;
    return part->part_offset + part->part_size - 1;
}

}  // namespace

extern "C" {

// Zeroes out first so the jump bytes and any field not read below start defined; every multi-byte
// field is decoded little-endian regardless of host order.
void fat_boot_read(const fat_boot_sector* bs, fat_boot_fields* out) {
    memset(out, 0, sizeof *out);
    memcpy(out->jump, bs + FAT_BS_JUMP, 3);
    out->bytes_per_sector = fsd_le16(bs + FAT_BS_BYTES_PER_SECTOR);
    out->sectors_per_cluster = bs[FAT_BS_SECTORS_PER_CLUSTER];
    out->reserved = fsd_le16(bs + FAT_BS_RESERVED);
    out->fats = bs[FAT_BS_FATS];
    out->dir_entries = fsd_le16(bs + FAT_BS_DIR_ENTRIES);
    out->sectors16 = fsd_le16(bs + FAT_BS_SECTORS16);
    out->media = bs[FAT_BS_MEDIA];
    out->fat_length16 = fsd_le16(bs + FAT_BS_FAT_LENGTH);
    out->secs_track = fsd_le16(bs + FAT_BS_SECS_TRACK);
    out->heads = fsd_le16(bs + FAT_BS_HEADS);
    out->hidden = fsd_le32(bs + FAT_BS_HIDDEN);
    out->total_sect = fsd_le32(bs + FAT_BS_TOTAL_SECT);
    out->fat32_length = fsd_le32(bs + FAT_BS_FAT32_LENGTH);
    out->ext_signature = bs[FAT_BS_EXT_SIGNATURE];
    out->fat32_flags = fsd_le16(bs + FAT_BS_FAT32_FLAGS);
    out->version_minor = bs[FAT_BS_FAT32_VERSION];
    out->version_major = bs[FAT_BS_FAT32_VERSION + 1];
    out->root_cluster = fsd_le32(bs + FAT_BS_ROOT_CLUSTER);
    out->info_sector = fsd_le16(bs + FAT_BS_INFO_SECTOR);
    out->backup_boot = fsd_le16(bs + FAT_BS_BACKUP_BOOT);
    out->signature = fsd_le16(bs + FAT_BS_SIGNATURE);
}

// Worked example: 512-byte sectors, 4 per cluster, 1 reserved, 2 FATs of 200, 512 root entries,
// 204800 sectors. Root dir = 32 sectors, data starts at 433, clusters = 204367/4 = 51091 (FAT16),
// calculated FAT length = (51348*2)/512 = 200.
int fat_geometry_compute(const fat_boot_fields* f, fat_geometry* g) {
    memset(g, 0, sizeof *g);
    const uint32_t bps = f->bytes_per_sector;
    const uint32_t spc = f->sectors_per_cluster;
    // A zero 16-bit field means the 32-bit one holds the value, both here and for the sector total
    // below.
    g->fat_length = f->fat_length16 != 0 ? f->fat_length16 : f->fat32_length;
    g->sectors = f->sectors16 != 0 ? f->sectors16 : f->total_sect;
    g->start_fat1 = f->reserved;
    // With a single FAT, FAT2 is made to start where FAT1 does, so logging and comparisons still
    // see a valid region.
    g->start_fat2 = f->fats >= 2 ? g->start_fat1 + g->fat_length : g->start_fat1;
    // Rounds up to whole sectors: 512 entries of 32 bytes in 512-byte sectors give exactly 32,
    // while 20 entries would still take 2.
    g->root_dir_sectors = bps ? (f->dir_entries * kDirEntrySize + bps - 1) / bps : 0;
    g->start_data = (uint64_t)f->reserved + (uint64_t)f->fats * g->fat_length + g->root_dir_sectors;
    // The subtraction wraps on purpose, as the cluster count is defined; data_past_end
    // is what lets callers refuse such a sector.
    g->no_of_cluster = spc ? (uint32_t)(((uint64_t)g->sectors - g->start_data) / spc) : 0;
    // Inclusive last data sector; it relies on start_data and the cluster count computed just
    // above.
    g->end_data = g->start_data + (uint64_t)g->no_of_cluster * spc - 1;
    g->data_past_end = g->start_data >= g->sectors;
    if (g->no_of_cluster <= kFat12MaxClusters)
        g->upart_type = UP_FAT12;
    else if (g->no_of_cluster <= kFat16MaxClusters)
        g->upart_type = UP_FAT16;
    else
        g->upart_type = UP_FAT32;
    // 64-bit so a huge cluster count cannot wrap into a small FAT length.
    uint64_t calc = 0;
    if (bps) {
        // Each formula adds the two reserved entries plus a rounding allowance before scaling by
        // the entry size (1.5, 2 or 4 bytes) and dividing by the sector size.
        const uint64_t n = g->no_of_cluster;
        if (g->upart_type == UP_FAT12)
            calc = ((n + (2 * bps) / 3 + 1) * 3 / 2) / bps;
        else if (g->upart_type == UP_FAT16)
            calc = ((n + bps / 2 + 1) * 2) / bps;
        else
            calc = ((n + bps / 4 + 1) * 4) / bps;
    }
    g->calculated_fat_length = calc > UINT32_MAX ? UINT32_MAX : (uint32_t)calc;
    // Cluster numbering starts at 2, so the root cluster's sector is found by subtracting 2 before
    // scaling by the cluster size.
    if (g->upart_type == UP_FAT32)
        g->start_rootdir = g->start_data + (uint64_t)(f->root_cluster - 2) * spc;
    else
        g->start_rootdir = (uint64_t)g->start_fat2 + g->fat_length;
    // The geometry is filled even when 1 is returned; test_FAT ignores this result because it
    // checks the cluster size and data_past_end itself.
    return (bps == 0 || spc == 0 || g->data_past_end) ? 1 : 0;
}

uint32_t fat_bytes_per_sector(const fat_boot_sector* bs) { return fsd_le16(bs + FAT_BS_BYTES_PER_SECTOR); }
uint32_t fat_root_entries(const fat_boot_sector* bs) { return fsd_le16(bs + FAT_BS_DIR_ENTRIES); }
uint32_t fat_total_sectors16(const fat_boot_sector* bs) { return fsd_le16(bs + FAT_BS_SECTORS16); }
uint32_t fat_sectors_per_cluster(const fat_boot_sector* bs) { return bs[FAT_BS_SECTORS_PER_CLUSTER]; }
uint32_t fat32_free_count(const fat_boot_sector* bs, uint32_t sector_size) {
    return fsd_le32(bs + sector_size + FAT32_INFO_FREE_COUNT);
}
uint32_t fat32_next_free(const fat_boot_sector* bs, uint32_t sector_size) {
    return fsd_le32(bs + sector_size + FAT32_INFO_NEXT_FREE);
}

// Scans at most max_length bytes and stops at the first NUL. Returns 1 on the first forbidden
// character, so an empty label is valid.
int fat_label_is_invalid(const char* label, uint32_t max_length) {
    for (uint32_t i = 0; i < max_length && label[i] != '\0'; i++) {
        // Signed on purpose: every byte from 0x80 up is refused with the controls.
        const signed char c = static_cast<signed char>(label[i]);
        if (c < 0x20 || strchr("\"*/:<>?\\|", c) != nullptr) return 1;
    }
    return 0;
}

// Returns 0 when bs is accepted as a FAT boot sector for part. On acceptance it sets
// part->upart_type and may rewrite part->part_size to the boot sector's own size. Failed rules log
// at level 128 and unusual values at 64.
int test_FAT(disk_record* disk, const fat_boot_sector* bs, partition_record* part, int verbose, int dump) {
    fat_boot_fields f;
    fat_boot_read(bs, &f);
    // A silent first filter (signature, jump opcode, one or two FATs) so that non-FAT sectors
    // return before any logging or dump.
    if (f.signature != kBootSignature || (f.jump[0] != 0xEB && f.jump[0] != 0xE9) || (f.fats != 1 && f.fats != 2))
        return 1;
    if (verbose > 1 || dump) clog_print(2, "test_FAT\n");
    if (dump) clog_hex_dump(bs, FAT_BOOT_SECTOR_SIZE);
    // Stricter than the first filter: a short jump (0xEB) must also have 0x90 as its third byte.
    if (!((f.jump[0] == 0xEB && f.jump[2] == 0x90) || f.jump[0] == 0xE9)) {
        clog_print(128, "check_FAT: Bad jump in FAT partition\n");
        return 1;
    }
    if (!is_power_of_two_up_to(f.sectors_per_cluster, 128)) {
        clog_print(128, "check_FAT: Bad number of sectors per cluster\n");
        return 1;
    }
    if (f.fats == 1) {
        clog_print(64, "check_FAT: Unusual, only one FAT\n");
    } else if (f.fats != 2) {
        clog_print(128, "check_FAT: Bad number %u of FAT\n", f.fats);
        return 1;
    }
    if (!media_valid(f.media)) {
        clog_print(128, "check_FAT: Bad media descriptor (0x%2x!=0xf8)\n", f.media);
        return 1;
    }
    if (f.media != 0xF8) clog_print(64, "check_FAT: Unusual media descriptor (0x%2x!=0xf8)\n", f.media);
    // Equal to the disk's, and a size we can divide by even on an odd device.
    if (f.bytes_per_sector != disk->sector_size || !fsd_sector_size_ok(f.bytes_per_sector)) {
        clog_print(128, "check_FAT: Incorrect number of bytes per sector %u (FAT) != %u (HD)\n",
                   f.bytes_per_sector, disk->sector_size);
        return 1;
    }
    fat_geometry g;
    // Its return value goes unused because the cluster-size rule above has already refused zero,
    // and data_past_end is tested just below.
    fat_geometry_compute(&f, &g);
    if (verbose > 1) clog_print(8, "number of cluster = %u\n", g.no_of_cluster);
    // A data area that starts past the end would wrap the cluster count into
    // billions, which the FAT-length rule cannot always catch.
    if (g.data_past_end) {
        clog_print(128, "check_FAT: Data area past the end of the volume\n");
        return 1;
    }
    const uint32_t bps = f.bytes_per_sector;
    if (g.upart_type == UP_FAT12) {
        if (verbose > 0) log_chs(disk, "FAT12 at %u/%u/%u\n", part->part_offset);
        // A FAT12 volume with a zero 16-bit size only gets a log line here; it is not rejected.
        if (f.sectors16 == 0) clog_print(128, "check_FAT: Incorrect size of partition\n");
        if (f.reserved != 1)
            clog_print(64, "check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", f.reserved);
        if (f.dir_entries == 0 || f.dir_entries % 16 != 0) {
            clog_print(128, "check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
        if (f.fat_length16 == 0 || f.fat_length16 > 256) {
            clog_print(128, "check_FAT: Incorrect number of sectors per FAT\n");
            return 1;
        }
    } else if (g.upart_type == UP_FAT16) {
        if (verbose > 0) log_chs(disk, "FAT16 at %u/%u/%u\n", part->part_offset);
        if (f.reserved != 1)
            clog_print(64, "check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", f.reserved);
        if (f.fat_length16 == 0) {
            clog_print(128, "check_FAT: Incorrect number of sectors per FAT\n");
            return 1;
        }
        if (f.dir_entries == 0 || f.dir_entries % 16 != 0) {
            clog_print(128, "check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
    } else {
        if (verbose > 0) log_chs(disk, "FAT32 at %u/%u/%u\n", part->part_offset);
        // FAT32 requires the 16-bit size and root-entry count to be zero, since its size and root
        // directory come from the 32-bit fields.
        if (f.sectors16 != 0) {
            clog_print(128, "check_FAT: Incorrect size of partition\n");
            return 1;
        }
        if (f.dir_entries != 0) {
            clog_print(128, "check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
        // 28-bit entries cannot address more clusters than this.
        if (g.no_of_cluster > FAT32_MAX_CLUSTERS) {
            clog_print(128, "check_FAT: Too many clusters for FAT32\n");
            return 1;
        }
        if (f.version_major != 0 || f.version_minor != 0)
            clog_print(128, "check_FAT: Bad FAT32 version, should be 0.0\n");
        // The root cluster must lie in 2..no_of_cluster+1. The 64-bit sum keeps the +2 from
        // wrapping.
        if (f.root_cluster < 2 || (uint64_t)f.root_cluster >= (uint64_t)g.no_of_cluster + 2) {
            clog_print(128, "Bad root_cluster\n");
            return 1;
        }
    }
    // Set before the size and FAT-length checks, so a sector rejected later still leaves this type
    // in part; check_FAT then uses it to log the fields.
    part->upart_type = g.upart_type;
    if (g.upart_type == UP_FAT12 && memcmp(bs + FAT_BS_FS_NAME, "FAT12   ", 8) != 0)
        clog_print(64, "Should be marked as FAT12\n");
    else if (g.upart_type == UP_FAT16 && memcmp(bs + FAT_BS_FS_NAME, "FAT16   ", 8) != 0)
        clog_print(64, "Should be marked as FAT16\n");
    else if (g.upart_type == UP_FAT32 && memcmp(bs + FAT32_BS_FS_NAME, "FAT32   ", 8) != 0)
        clog_print(64, "Should be marked as FAT32\n");
    // A zero part_size means the size is unknown. In that case the size check is skipped and the
    // boot sector's total becomes the size.
    const uint64_t part_sectors = part->part_size / bps;
    if (part->part_size != 0) {
        // For example, a partition of 204000 sectors whose boot sector claims 204800 is refused.
        // One of 205000 is accepted and later shrunk to 204800 sectors.
        if (part_sectors < g.sectors) {
            clog_print(128, "test_FAT size boot_sector %u > partition %" PRIu64 "\n", g.sectors, part_sectors);
            return 1;
        }
        if (verbose > 0 && part_sectors != g.sectors)
            clog_print(8, "Info: size boot_sector %u, partition %" PRIu64 "\n", g.sectors, part_sectors);
    }
    // From here on the partition's size is the boot sector's total times the sector size.
    if (part_sectors != g.sectors) part->part_size = (uint64_t)g.sectors * bps;
    if (verbose > 0) {
        clog_print(8, "FAT1 : %u-%" PRIu64 "\n", g.start_fat1, (uint64_t)g.start_fat1 + g.fat_length - 1);
        clog_print(8, "FAT2 : %u-%" PRIu64 "\n", g.start_fat2, (uint64_t)g.start_fat2 + g.fat_length - 1);
        clog_print(8, "start_rootdir : %" PRIu64, g.start_rootdir);
        if (g.upart_type == UP_FAT32) clog_print(8, " root cluster : %u", f.root_cluster);
        clog_print(8, "\nData : %" PRIu64 "-%" PRIu64 "\n", g.start_data, g.end_data);
        clog_print(8, "sectors : %u\n", g.sectors);
        clog_print(8, "cluster_size : %u\n", f.sectors_per_cluster);
        clog_print(8, "no_of_cluster : %u (2 - %" PRIu64 ")\n", g.no_of_cluster, (uint64_t)g.no_of_cluster + 1);
        clog_print(8, "fat_length %u calculated %u\n", g.fat_length, g.calculated_fat_length);
    }
    // The recorded FAT must be at least as long as the cluster count needs; otherwise the sector
    // is refused after part has already been updated.
    if (g.fat_length < g.calculated_fat_length) return 1;
    // The comparison's result only logs: when no line would be written (as
    // during every table read), it would read up to 2000 sectors for nothing.
    if (f.fats > 1 && clog_would_print(128)) comp_FAT(disk, part, g.fat_length, f.reserved);
    if (f.heads != disk->head_count)
        clog_print(64, "heads/cylinder %u (FAT) != %u (HD)\n", f.heads, disk->head_count);
    if (f.secs_track != disk->sectors_per_track)
        clog_print(64, "sect/track %u (FAT) != %u (HD)\n", f.secs_track, disk->sectors_per_track);
    return 0;
}

// Reads the sectors at the start of part and accepts them through test_FAT. On success
// set_FAT_info fills the type text and label; on failure the fields are logged when verbose.
int check_FAT(disk_record* disk, partition_record* part, int verbose) {
    const uint32_t ss = disk->sector_size;
    if (!fsd_sector_size_ok(ss)) return 1;
    // Three sectors: the boot sector and the FAT32 FS-information sector after it;
    // never less than the 512 bytes the boot-sector rules look at.
    const uint32_t count = 3 * ss;
    // The buffer is never under 1024 bytes, so the 512-byte boot-sector rules stay inside it even
    // when three sectors are less.
    fsd::ScratchBuffer buffer(count < 2 * FAT_BOOT_SECTOR_SIZE ? 2 * FAT_BOOT_SECTOR_SIZE : count);
    if (!fsd_read_at(disk, buffer.get(), count, part->part_offset, 0)) {
        clog_print(128, "check_FAT: can't read FAT boot sector\n");
        return 1;
    }
    if (test_FAT(disk, buffer.get(), part, verbose, 0) == 0) {
        set_FAT_info(disk, buffer.get(), part);
        return 0;
    }
    if (verbose > 0) {
        clog_print(128, "\n\ntest_FAT()\n");
        fat_log_boot_sector(buffer.get(), part->upart_type, ss);
    }
    return 1;
}

int set_FAT_info(disk_record* disk, const fat_boot_sector* bs, partition_record* part) {
    // Cleared first, so a FAT12/16 sector without the 0x29 extended signature, or an unknown type,
    // leaves no label.
    part->fs_label[0] = '\0';
    switch (part->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
        snprintf(part->info_text, sizeof part->info_text, "%s", part->upart_type == UP_FAT12 ? "FAT12" : "FAT16");
        if (bs[FAT_BS_EXT_SIGNATURE] == 0x29) copy_fat_label(part->fs_label, bs + FAT_BS_LABEL);
        return 0;
    case UP_FAT32:
        snprintf(part->info_text, sizeof part->info_text, "%s", "FAT32");
        // FAT32 keeps its label as a root-directory entry, so finding it needs a disk read rather
        // than just the boot sector.
        fat32_set_part_name(disk, part, bs);
        return 0;
    default:
        clog_print(512, "set_FAT_info unknown upart_type\n");
        return 1;
    }
}

// Looks for the volume-label entry in the first root cluster; when none is found, the read fails,
// or the label is refused, it falls back to the label stored in the boot sector. Always returns 0.
int fat32_set_part_name(disk_record* disk, partition_record* part, const fat_boot_sector* bs) {
    part->fs_label[0] = '\0';
    fat_boot_fields f;
    fat_boot_read(bs, &f);
    const uint32_t ss = disk->sector_size;
    // The range check limits the cluster buffer to 128 sectors before it is allocated.
    if (f.sectors_per_cluster >= 1 && f.sectors_per_cluster <= 128 && fsd_sector_size_ok(ss)) {
        const uint32_t cluster_bytes = f.sectors_per_cluster * ss;
        fsd::ScratchBuffer buffer(cluster_bytes);
        // 64-bit: the root cluster is an on-disk u32 that may be anything.
        const uint64_t sector = (uint64_t)f.reserved + (uint64_t)f.fats * f.fat32_length +
                                (uint64_t)(f.root_cluster - 2) * f.sectors_per_cluster;
        // The root_cluster test comes first, so a cluster number below 2, whose sector would have
        // wrapped, is never read.
        if (f.root_cluster < 2 || !fsd_read_at(disk, buffer.get(), cluster_bytes, part->part_offset, sector * ss)) {
            clog_print(128, "fat32_set_part_name() cannot read FAT32 root cluster.\n");
        } else {
            uint32_t entries = 16 * f.sectors_per_cluster;
            // The scan covers 16 entries per cluster sector. With 4096-byte sectors and one sector
            // per cluster this is 16 of the 128 entries the cluster holds.
            if (entries > cluster_bytes / kDirEntrySize) entries = cluster_bytes / kDirEntrySize;
            for (uint32_t i = 0; i < entries; i++) {
                const unsigned char* entry = buffer.get() + (size_t)i * kDirEntrySize;
                const unsigned char attr = entry[11];
                // Skips long-name entries (all four low attribute bits set) and deleted entries
                // (0xE5), keeping those with the volume-label bit. A later match replaces an
                // earlier one.
                if ((attr & 0x0F) != 0x0F && (attr & 0x08) != 0 && entry[0] != 0xE5)
                    copy_fat_label(part->fs_label, entry);
                // A zero first byte marks the end of the directory; it is tested after the label
                // check.
                if (entry[0] == 0) break;
            }
        }
    }
    // Also reached when a label entry was found but copy_fat_label emptied it for a forbidden
    // character.
    if (part->fs_label[0] == '\0') {
        clog_print(8, "set_FAT_info: name from BS used\n");
        copy_fat_label(part->fs_label, bs + FAT32_BS_LABEL);
    }
    return 0;
}

// Builds a partition record from a boot sector found during a scan. backup means bs was read at
// the FAT32 backup location, 3072 bytes past the volume start.
int recover_FAT(disk_record* disk, const fat_boot_sector* bs, partition_record* part, int verbose, int dump,
                int backup) {
    // test_FAT supplies upart_type and can overwrite part_size; the size is set again from the
    // fields below.
    if (test_FAT(disk, bs, part, verbose, dump) != 0) return 1;
    fat_boot_fields f;
    fat_boot_read(bs, &f);
    const uint32_t sectors = f.sectors16 != 0 ? f.sectors16 : f.total_sect;
    // A backup sector before byte 3072 cannot belong to a volume on this disk.
    if (part->upart_type == UP_FAT32 && backup && part->part_offset < kBackupBootOffset) return 1;
    // This size comes from the boot sector alone, whatever part held before.
    part->part_size = (uint64_t)sectors * f.bytes_per_sector;
    part->boot_origin = 0;
    part->boot_offset = 0;
    part->boot_size = FAT_BOOT_SECTOR_SIZE;
    // Move to the volume start before the label look-up, so the root cluster
    // is read where it lies.
    if (part->upart_type == UP_FAT32 && backup) {
        part->boot_offset = kBackupBootOffset;
        // The offset check above keeps this subtraction from going below zero.
        part->part_offset -= kBackupBootOffset;
    }
    // Runs after the offset move, so the FAT32 root-cluster read lands on the real volume.
    set_FAT_info(disk, bs, part);
    switch (part->upart_type) {
    case UP_FAT12:
        if (verbose || dump) log_chs(disk, "\nFAT12 at %u/%u/%u\n", part->part_offset);
        part->part_type_mbr = 0x01;
        memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
        return 0;
    case UP_FAT16:
        if (verbose || dump) log_chs(disk, "\nFAT16 at %u/%u/%u\n", part->part_offset);
        if (f.sectors16 != 0)
            part->part_type_mbr = 0x04;
        else
            part->part_type_mbr = offset_to_cylinder(disk, last_byte(part)) > 1024 ? 0x0E : 0x06;
        memcpy(part->part_type_guid, FS_GUID_BASIC_DATA, 16);
        return 0;
    case UP_FAT32:
        if (verbose || dump) log_chs(disk, "\nFAT32 at %u/%u/%u\n", part->part_offset);
        // The MBR type depends on whether the partition's last byte lies past cylinder 1024;
        // last_byte keeps an empty or huge size from wrapping.
        part->part_type_mbr = offset_to_cylinder(disk, last_byte(part)) > 1024 ? 0x0C : 0x0B;
        // A FAT32 volume labelled exactly "EFI" gets the EFI system GUID; any other label gets the
        // basic-data GUID.
        memcpy(part->part_type_guid, strcmp(part->fs_label, "EFI") == 0 ? FS_GUID_EFI_SYSTEM : FS_GUID_BASIC_DATA,
               16);
        return 0;
    default:
        clog_print(512, "recover_FAT unknown FAT type\n");
        return 1;
    }
}

// Accepts a sector with the boot signature and the 8-byte name "FAT     "; no other field is
// checked.
int test_OS2MB(disk_record* disk, const unsigned char* sector, partition_record* part, int verbose, int dump) {
    if (fsd_le16(sector + FAT_BS_SIGNATURE) != kBootSignature || memcmp(sector + FAT_BS_FS_NAME, "FAT     ", 8) != 0)
        return 1;
    if (verbose || dump) log_chs(disk, "OS2MB at %u/%u/%u\n", part->part_offset);
    if (dump) clog_hex_dump(sector, FAT_BOOT_SECTOR_SIZE);
    part->upart_type = UP_OS2MB;
    return 0;
}

int check_OS2MB(disk_record* disk, partition_record* part, int verbose) {
    const uint32_t ss = disk->sector_size;
    if (!fsd_sector_size_ok(ss)) return 1;
    // The buffer is at least 512 bytes, so the signature at offset 510 stays inside it when the
    // sector is smaller.
    fsd::ScratchBuffer buffer(ss < FAT_BOOT_SECTOR_SIZE ? FAT_BOOT_SECTOR_SIZE : ss);
    if (!fsd_read_at(disk, buffer.get(), ss, part->part_offset, 0)) {
        clog_print(128, "check_OS2MB: Read error\n");
        return 1;
    }
    if (test_OS2MB(disk, buffer.get(), part, verbose, 0) == 0) return 0;
    if (verbose > 0) clog_print(8, "\n\ntest_OS2MB()\n");
    return 1;
}

int os2mb_set_partition(disk_record* disk, const unsigned char* sector, partition_record* part, int verbose,
                        int dump) {
    if (test_OS2MB(disk, sector, part, verbose, dump) != 0) return 1;
    // The size is one cylinder: heads times sectors per track times the sector size. For example,
    // 255*63*512 = 8225280 bytes. The first factor is widened before the multiplication.
    part->part_size = (uint64_t)disk->head_count * disk->sectors_per_track * disk->sector_size;
    part->part_type_mbr = 0x0A;
    part->fs_label[0] = '\0';
    part->info_text[0] = '\0';
    return 0;
}

int partition_type_is_fat12(const partition_record* part) {
    // Type codes are only compared for partitions of the i386 scheme; for any other scheme these
    // predicates return 0.
    if (part->scheme != &partition_i386) return 0;
    return part->part_type_mbr == 0x01 || part->part_type_mbr == 0x11;
}

int partition_type_is_fat16(const partition_record* part) {
    if (part->scheme != &partition_i386) return 0;
    switch (part->part_type_mbr) {
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E:
        return 1;
    default:
        return 0;
    }
}

int partition_type_is_fat32(const partition_record* part) {
    if (part->scheme != &partition_i386) return 0;
    switch (part->part_type_mbr) {
    case 0x0B: case 0x0C: case 0x1B: case 0x1C:
        return 1;
    default:
        return 0;
    }
}

int partition_type_is_fat(const partition_record* part) {
    return partition_type_is_fat12(part) || partition_type_is_fat16(part) || partition_type_is_fat32(part);
}

// True when either the MBR type code or the detected upart_type says FAT12; the FAT16 and FAT32
// forms below follow the same rule.
int partition_is_fat12(const partition_record* part) {
    return partition_type_is_fat12(part) || part->upart_type == UP_FAT12;
}
int partition_is_fat16(const partition_record* part) {
    return partition_type_is_fat16(part) || part->upart_type == UP_FAT16;
}
int partition_is_fat32(const partition_record* part) {
    return partition_type_is_fat32(part) || part->upart_type == UP_FAT32;
}
int partition_is_fat(const partition_record* part) {
    return partition_is_fat12(part) || partition_is_fat16(part) || partition_is_fat32(part);
}

}  // extern "C"

namespace {

// One log row: the value is read from a decoded field through a pointer to member, so one loop
// serves every table.
struct FatLogRow {
    const char* label;
    const char* format;   // "%u" or a hex format
    uint32_t fat_boot_fields::*field;
};

// The rows printed for every FAT type, in this order.
const FatLogRow kCommonRows[] = {
    {"sector_size", "%u", &fat_boot_fields::bytes_per_sector},
    {"cluster_size", "%u", &fat_boot_fields::sectors_per_cluster},
    {"reserved", "%u", &fat_boot_fields::reserved},
    {"fats", "%u", &fat_boot_fields::fats},
    {"dir_entries", "%u", &fat_boot_fields::dir_entries},
    {"sectors", "%u", &fat_boot_fields::sectors16},
    {"media", "%02X", &fat_boot_fields::media},
    {"fat_length", "%u", &fat_boot_fields::fat_length16},
    {"secs_track", "%u", &fat_boot_fields::secs_track},
    {"heads", "%u", &fat_boot_fields::heads},
    {"hidden", "%u", &fat_boot_fields::hidden},
    {"total_sect", "%u", &fat_boot_fields::total_sect},
};

const FatLogRow kFat32Rows[] = {
    {"fat32_length", "%u", &fat_boot_fields::fat32_length},
    {"flags", "%04X", &fat_boot_fields::fat32_flags},
};

const FatLogRow kFat32RootRows[] = {
    {"root_cluster", "%u", &fat_boot_fields::root_cluster},
    {"info_sector", "%u", &fat_boot_fields::info_sector},
    {"backup_boot", "%u", &fat_boot_fields::backup_boot},
};

// One value as its row's format gives it; the info-sector values print the
// word "uninitialised" for 0xFFFFFFFF.
void format_value(char* out, size_t size, const char* format, uint32_t value, bool info_value) {
    // format is matched by content, so any format other than the two hex forms prints as unsigned
    // decimal.
    if (info_value && value == FAT32_UNINITIALISED)
        snprintf(out, size, "uninitialised");
    else if (strcmp(format, "%02X") == 0)
        snprintf(out, size, "%02X", value);
    else if (strcmp(format, "%04X") == 0)
        snprintf(out, size, "%04X", value);
    else
        snprintf(out, size, "%u", value);
}

// Writes the rows of one or two boot sectors; bs2 may be null.
void log_rows(const fat_boot_sector* bs1, const fat_boot_sector* bs2, int upart_type, uint32_t sector_size) {
    // f[1] is read only when bs2 is given; otherwise each second value is set to 0 and never
    // printed.
    fat_boot_fields f[2];
    fat_boot_read(bs1, &f[0]);
    if (bs2) fat_boot_read(bs2, &f[1]);
    const int n = bs2 ? 2 : 1;
    // Prints one labelled row with one or two values; info marks the FS-information values that
    // may be 0xFFFFFFFF.
    auto row = [&](const char* label, const uint32_t* values, const char* format, bool info) {
        char a[24], b[24];
        format_value(a, sizeof a, format, values[0], info);
        if (n == 2) {
            format_value(b, sizeof b, format, values[1], info);
            clog_print(8, "%-13s%s %s\n", label, a, b);
        } else {
            clog_print(8, "%-13s%s\n", label, a);
        }
    };
    auto rows = [&](const FatLogRow* list, size_t count) {
        for (size_t i = 0; i < count; i++) {
            uint32_t v[2] = {f[0].*(list[i].field), n == 2 ? f[1].*(list[i].field) : 0};
            row(list[i].label, v, list[i].format, false);
        }
    };
    rows(kCommonRows, sizeof kCommonRows / sizeof kCommonRows[0]);
    // FAT12 and FAT16 stop after the common rows; only FAT32 adds its length, flags, version, root
    // fields and free-space values.
    if (upart_type != UP_FAT32) return;
    rows(kFat32Rows, sizeof kFat32Rows / sizeof kFat32Rows[0]);
    char a[24], b[24];
    snprintf(a, sizeof a, "%u.%u", f[0].version_major, f[0].version_minor);
    if (n == 2) {
        snprintf(b, sizeof b, "%u.%u", f[1].version_major, f[1].version_minor);
        clog_print(8, "%-13s%s %s\n", "version", a, b);
    } else {
        clog_print(8, "%-13s%s\n", "version", a);
    }
    rows(kFat32RootRows, sizeof kFat32RootRows / sizeof kFat32RootRows[0]);
    // These values come from the sector after the boot sector, so each buffer must hold
    // sector_size + 512 bytes.
    uint32_t free_count[2] = {fat32_free_count(bs1, sector_size), bs2 ? fat32_free_count(bs2, sector_size) : 0};
    uint32_t next_free[2] = {fat32_next_free(bs1, sector_size), bs2 ? fat32_next_free(bs2, sector_size) : 0};
    row("free_count", free_count, "%u", true);
    row("next_free", next_free, "%u", true);
}

}  // namespace

extern "C" {

// Prints no header line; the caller supplies context, as check_FAT does.
int fat_log_boot_sector(const fat_boot_sector* bs, int upart_type, uint32_t sector_size) {
    log_rows(bs, nullptr, upart_type, sector_size);
    return 0;
}

int fat_log_boot_sector_pair(const fat_boot_sector* bs1, const fat_boot_sector* bs2, int upart_type,
                             uint32_t sector_size) {
    switch (upart_type) {
    case UP_FAT12: clog_print(8, "\nFAT12\n"); break;
    case UP_FAT16: clog_print(8, "\nFAT16\n"); break;
    case UP_FAT32: clog_print(8, "\nFAT32\n"); break;
    // An unknown type returns 1 before any row is printed.
    default: return 1;
    }
    log_rows(bs1, bs2, upart_type, sector_size);
    return 0;
}

}  // extern "C"
