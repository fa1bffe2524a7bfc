/*
 * Recognizes FAT and NTFS structures in raw data for the carver. Each register_ function ties a
 * header check to a byte signature at a fixed offset. A passing check resets the candidate and
 * sets its extension, sizes and follow-up checks. For "mft" and "fatseg", a data check then sets
 * or grows expected_size from later buffers.
 */
#include "libkrcore/carve/fs_signatures.h"

#include <cstring>

#include "develop/lowlevel/ntfs_layout.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/disk_part/fat_boot_sector.h"

namespace {

using krntfs::LoadLE16;
using krntfs::LoadLE32;

// FAT directory entry fields.
const uint32_t kDirEntrySize = 32;
// Offsets inside one 32-byte entry: the attribute byte, the low 16 bits of the first cluster, and
// the file size.
const uint32_t kDirAttr = 11;
const uint32_t kDirClusterLow = 26;
const uint32_t kDirFileSize = 28;
// How far the segment check looks.
const uint32_t kSegmentWindow = 4096;

using krntfs::kMftAttrsOffset;
using krntfs::kMftBytesAllocated;
using krntfs::kMftBytesInUse;
// Record size the "mft" data check steps by.
const uint32_t kMftRecordStep = 1024;

const unsigned char kDotEntry[] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const unsigned char kDotDotEntry[] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const unsigned char kBootSignature[] = {0x55, 0xAA};
const unsigned char kMftMagic[] = {'F', 'I', 'L', 'E'};
// These attribute bytes are registered at offset 11. The 0x1_ and 0x2_ values pass
// entry_plausible's nibble test, and 0x0F selects the long-name rules.
const unsigned char kSegmentAttributes[] = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x0F};

// The end marker FF FF FF FF within the eight bytes ending at in_use, before
// any zero byte there.
bool end_marker_ok(const unsigned char* record, uint32_t in_use) {
    // Scans record[in_use-8 .. in_use-1] for the marker starting at offsets 0 to 4, and a zero
    // byte met first fails. Example: 12 34 FF FF FF FF 00 00 passes at offset 2, while 00 FF FF FF
    // FF fails at once.
    if (in_use < 8) return false;
    const unsigned char* tail = record + in_use - 8;
    for (uint32_t i = 0; i + 4 <= 8; ++i) {
        if (tail[i] == 0xFF && tail[i + 1] == 0xFF && tail[i + 2] == 0xFF && tail[i + 3] == 0xFF) return true;
        if (tail[i] == 0) return false;
    }
    return false;
}

bool is_directory_head(const unsigned char* buffer) {
    return std::memcmp(buffer, kDotEntry, 8) == 0 && std::memcmp(buffer + 32, kDotDotEntry, 8) == 0;
}

// Any attribute other than 0x1_, 0x2_ or exactly 0x0F is rejected, such as 0x30 or 0x00.
bool entry_plausible(const unsigned char* entry) {
    const unsigned char attr = entry[kDirAttr];
    if ((attr & 0xF0) == 0x10 || (attr & 0xF0) == 0x20) return fat_dir_entry_short_valid(entry) != 0;
    if (attr == 0x0F) return fat_dir_entry_long_valid(entry) != 0;
    return false;
}

}  // namespace

// A zero first byte is refused. Files (0x2_) need a nonzero size and directories (0x1_) a zero
// one. Other high nibbles pass here, so callers filter them first, as entry_plausible does.
int fat_dir_entry_short_valid(const unsigned char* entry) {
    const unsigned char kind = entry[kDirAttr] & 0xF0;
    const uint32_t size = LoadLE32(entry + kDirFileSize);
    if (entry[0] == 0) return 0;
    if (kind == 0x20 && size == 0) return 0;
    if (kind == 0x10 && size != 0) return 0;
    return 1;
}

// Offset 26 must be zero. The sequence byte passes as 0xE5, with 0x40 set and 0x20 and 0x80 clear
// (0x43), or with a zero high nibble (0x05); 0x85 fails.
int fat_dir_entry_long_valid(const unsigned char* entry) {
    if (LoadLE16(entry + kDirClusterLow) != 0) return 0;
    const unsigned char seq = entry[0];
    return seq == 0xE5 || (seq & 0xE0) == 0x40 || (seq & 0xF0) == 0 ? 1 : 0;
}

// Entry 0 is left to the caller, and entries 1 onward are checked within the first 4096 bytes. The
// verdict is 1 only for a multiple of 32: a 100-byte buffer checks entries 1 and 2 and still
// returns 0.
int fat_dir_entries_valid(const unsigned char* entries, uint32_t buffer_size) {
    const int result = buffer_size % kDirEntrySize == 0 ? 1 : 0;
    const uint32_t n = (buffer_size < kSegmentWindow ? buffer_size : kSegmentWindow) / kDirEntrySize;
    for (uint32_t i = 1; i < n; ++i) {
        const unsigned char* entry = entries + i * kDirEntrySize;
        const unsigned char attr = entry[kDirAttr];
        // A zero attribute needs a fully zero entry, which ends the scan early with the size
        // verdict.
        if (attr == 0) {
            for (uint32_t b = 0; b < kDirEntrySize; ++b)
                if (entry[b] != 0) return 0;
            return result;   // the end of the directory
        }
        if (!entry_plausible(entry)) return 0;
    }
    return result;
}

int header_check_fatdir(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                        carve_file_record* candidate) {
    if (buffer_size < 64) return 0;
    // The attribute bytes of entries 0 and 1 must both be exactly 0x10, a plain directory.
    if (buffer[11] != 0x10 || buffer[43] != 0x10) return 0;
    if (std::memcmp(buffer, kDotEntry, 11) != 0 || std::memcmp(buffer + 32, kDotDotEntry, 11) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = format_hint_fatdir.extension;
    return 1;
}

int header_check_fat(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < FAT_BOOT_SECTOR_SIZE) return 0;
    fat_boot_fields f;
    fat_boot_read(buffer, &f);
    if (f.signature != 0xAA55 || (buffer[0] != 0xEB && buffer[0] != 0xE9) || (f.fats != 1 && f.fats != 2))
        return 0;
    if (!((buffer[0] == 0xEB && buffer[2] == 0x90) || buffer[0] == 0xE9)) return 0;
    if (f.bytes_per_sector == 0 || f.bytes_per_sector % 512 != 0) return 0;
    switch (f.sectors_per_cluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
        break;
    default:
        return 0;
    }
    if (f.media != 0xF0 && f.media < 0xF8) return 0;
    fat_geometry g;
    // Geometry that cannot be derived (data area past the end) is no volume.
    if (fat_geometry_compute(&f, &g) != 0) return 0;
    // The cluster count picks FAT12 (up to 4084), FAT16 (up to 65524) or FAT32, each with its own
    // root-directory and FAT-length rules.
    if (g.no_of_cluster <= 4084) {
        if (f.dir_entries == 0 || f.dir_entries % 16 != 0 || f.fat_length16 < 1 || f.fat_length16 > 256) return 0;
    } else if (g.no_of_cluster <= 65524) {
        if (f.fat_length16 == 0 || f.dir_entries == 0 || f.dir_entries % 16 != 0) return 0;
    } else {
        // The FAT32 root cluster must lie from 2 to no_of_cluster + 1. The 64-bit sum keeps the +
        // 2 from wrapping.
        if (f.sectors16 != 0 || f.dir_entries != 0 || f.root_cluster < 2 ||
            static_cast<uint64_t>(f.root_cluster) >= static_cast<uint64_t>(g.no_of_cluster) + 2)
            return 0;
    }
    if (g.fat_length < g.calculated_fat_length) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = format_hint_fat.extension;
    // The whole volume is expected; for example, 2,097,152 sectors of 512 bytes give 1 GiB.
    candidate->expected_size = static_cast<uint64_t>(g.sectors) * f.bytes_per_sector;
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    return 1;
}

int header_check_mft(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (buffer_size < 32 || std::memcmp(buffer, kMftMagic, 4) != 0) return 0;
    const uint32_t usa_offset = LoadLE16(buffer + krntfs::kRecUsaOffset);
    const uint32_t usa_count = LoadLE16(buffer + krntfs::kRecUsaCount);
    const uint32_t attrs = LoadLE16(buffer + kMftAttrsOffset);
    const uint32_t in_use = LoadLE32(buffer + kMftBytesInUse);
    const uint32_t allocated = LoadLE32(buffer + kMftBytesAllocated);
    // For example, usa_offset 48, usa_count 3, attrs 56, in_use 416 and allocated 1024 pass.
    // in_use must lie inside the buffer because end_marker_ok reads up to it.
    if (attrs < usa_offset + usa_count || attrs < 42 || attrs % 8 != 0 || attrs >= in_use) return 0;
    if (in_use > allocated || in_use >= 1024 || in_use > buffer_size) return 0;
    if (!end_marker_ok(buffer, in_use)) return 0;
    // A record inside a running "mft" carve belongs to it.
    if (current && current->stat && current->stat->hint == &format_hint_mft) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = format_hint_mft.extension;
    candidate->minimum_size = 1024;
    candidate->data_check = data_check_mft;
    candidate->end_check = end_check_by_size;
    return 1;
}

int header_check_fatseg(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                        carve_file_record* candidate) {
    if (buffer_size < kDirEntrySize) return 0;
    // With 64 bytes in hand, a "." / ".." head is left to "fatdir".
    if (buffer_size >= 64 && is_directory_head(buffer)) return 0;
    if (!entry_plausible(buffer)) return 0;
    if (!fat_dir_entries_valid(buffer, buffer_size)) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = format_hint_fatseg.extension;
    candidate->data_check = data_check_fatseg;
    candidate->end_check = end_check_by_size;
    return 1;
}

// Ignores the data: expected_size becomes half the buffer (8192 bytes give 4096), and 2 is
// returned at once.
int data_check_fatseg(const unsigned char*, uint32_t buffer_size, carve_file_record* file) {
    file->expected_size = buffer_size / 2;
    return 2;
}

int data_check_mft(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    // Steps through the buffer's second half by 1024 while at least 32 bytes remain; 4096 bytes
    // give offsets 2048 and 3072. A new FILE magic returns 2, and a slot with a plausible used
    // size and end marker adds 1024.
    for (uint32_t at = buffer_size / 2; at < buffer_size && buffer_size - at >= 32; at += kMftRecordStep) {
        const unsigned char* step = buffer + at;
        if (std::memcmp(step, kMftMagic, 4) == 0) return 2;
        const uint32_t in_use = LoadLE32(step + kMftBytesInUse);
        if (in_use <= 1022 && in_use <= buffer_size - at && end_marker_ok(step, in_use))
            file->expected_size += kMftRecordStep;
    }
    return 1;
}

void register_fatdir(format_stat* stat) {
    register_header_signature(0, kDotEntry, sizeof kDotEntry, header_check_fatdir, stat);
}

void register_fat(format_stat* stat) {
    register_header_signature(510, kBootSignature, sizeof kBootSignature, header_check_fat, stat);
}

void register_mft(format_stat* stat) {
    register_header_signature(0, kMftMagic, sizeof kMftMagic, header_check_mft, stat);
}

void register_fatseg(format_stat* stat) {
    // Makes nine single-byte registrations, all at offset 11.
    for (const unsigned char& attribute : kSegmentAttributes)
        register_header_signature(11, &attribute, 1, header_check_fatseg, stat);
}
