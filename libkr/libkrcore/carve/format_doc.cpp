// "doc": compound documents (Word, Excel, PowerPoint, Visio and many more).
// The header check validates the container header and guesses the kind from
// the directory sectors inside the header buffer; the rename walks the carved
// file's directory again and takes the title and the last-saved time from
// the summary stream. Every table the header announces is bounded by the
// carved data before it is read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_doc.h"

namespace {

const unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Container header (little-endian).
const uint32_t kHeaderSize = 512;
const uint32_t kMajorVersion = 26;
const uint32_t kByteOrder = 28;
const uint32_t kSectorShift = 30;
const uint32_t kMiniSectorShift = 32;
const uint32_t kReserved16 = 34;
const uint32_t kReserved32 = 36;
const uint32_t kDirSectors = 40;
const uint32_t kFatSectors = 44;
const uint32_t kFirstDirSector = 48;
const uint32_t kMiniCutoff = 56;
const uint32_t kFirstMiniFatSector = 60;
const uint32_t kMiniFatSectors = 64;
const uint32_t kFirstDifatSector = 68;
const uint32_t kDifatSectors = 72;
// The header's own list of allocation-table sector numbers starts here: 109 entries of 4 bytes run
// from 76 to 512 and fill the header.
const uint32_t kHeaderFat = 76;
const uint32_t kHeaderFatEntries = 109;
// Caps the extension sectors a header may announce. That bounds both the index ole_load_fat
// allocates and the sectors it reads.
const uint32_t kMaxDifatSectors = 50;

// Chain markers: the end of a sector chain and an unused table entry.
const uint32_t kEndOfChain = 0xFFFFFFFE;
const uint32_t kFreeSector = 0xFFFFFFFF;

// Directory entry.
const uint32_t kDirEntrySize = 128;
// Offsets inside a 128-byte directory entry. The UTF-16LE name starts at 0, its byte length is a
// 16-bit value at 64, the type byte is at 66, the first sector at 116 and the 32-bit stream size
// at 120.
const uint32_t kEntryNameLength = 64;
const uint32_t kEntryType = 66;
const uint32_t kEntryStart = 116;
const uint32_t kEntrySize = 120;

const uint32_t kMiniSectorSize = 64;
// The summary stream and the mini stream it may live in.
const uint32_t kMinSummarySize = 48;
const uint32_t kMaxSummarySize = 0x100000;
const uint32_t kMaxMiniStreamSize = 0xFFFFF;
// Seconds from 1601 to 1970, used to turn a FILETIME into seconds since 1970.
const uint64_t kFileTimeTo1970 = 11644473600ULL;

// A copy of the 512-byte header with accessors. After read_header succeeds, shift is 9 or 12, so
// sector_size is 512 or 4096.
struct OleHeader {
    unsigned char bytes[kHeaderSize];
    uint32_t shift() const { return fsd_le16(bytes + kSectorShift); }
    uint32_t sector_size() const { return 1u << shift(); }
    uint32_t fat_sectors() const { return fsd_le32(bytes + kFatSectors); }
    uint32_t difat_sectors() const { return fsd_le32(bytes + kDifatSectors); }
};

// The bounds the end check and the rename rely on: a FAT that the header
// and its extension sectors can name, at most 50 extension sectors.
bool header_bounds_ok(const unsigned char* h, uint32_t shift) {
    const uint32_t fat = fsd_le32(h + kFatSectors);
    const uint32_t difat = fsd_le32(h + kDifatSectors);
    if (fat == 0 || difat > kMaxDifatSectors) return false;
    if (shift != 9 && shift != 12) return false;
    // Each extension sector names per_sector - 1 table sectors, because its last entry links
    // onward. With 512-byte sectors and difat 2, at most 109 + 2 * 127 = 363 table sectors are
    // allowed.
    return fat <= kHeaderFatEntries + difat * ((1u << shift) / 4 - 1);
}

bool header_valid(const unsigned char* h) {
    if (std::memcmp(h, kOleMagic, sizeof kOleMagic) != 0) return false;
    if (fsd_le16(h + kByteOrder) != 0xFFFE) return false;
    const uint32_t version = fsd_le16(h + kMajorVersion);
    if (version != 3 && version != 4) return false;
    if (fsd_le16(h + kReserved16) != 0 || fsd_le32(h + kReserved32) != 0) return false;
    if (fsd_le16(h + kMiniSectorShift) != 6) return false;
    const uint32_t shift = fsd_le16(h + kSectorShift);
    // Version 3 must use 512-byte sectors and version 4 must use 4096-byte ones. Only version 4
    // may set a directory-sector count.
    if (shift != (version == 3 ? 9u : 12u)) return false;
    const uint32_t dir_sectors = fsd_le32(h + kDirSectors);
    if (version == 3 ? dir_sectors != 0 : dir_sectors == 0) return false;
    return header_bounds_ok(h, shift);
}

// Entry name equals text, as UTF-16LE with its terminating zero.
bool entry_named(const unsigned char* entry, const char* text) {
    const size_t n = std::strlen(text);
    // The length field counts bytes including the terminating zero: "Scene" needs 2 * 6 = 12.
    if (fsd_le16(entry + kEntryNameLength) != 2 * (n + 1)) return false;
    for (size_t i = 0; i <= n; ++i) {
        // The step i == n compares the terminating zero character.
        const unsigned char c = i < n ? static_cast<unsigned char>(text[i]) : 0;
        if (entry[2 * i] != c || entry[2 * i + 1] != 0) return false;
    }
    return true;
}

bool entry_starts_dgn(const unsigned char* entry) {
    // Checks only the first three UTF-16 characters and ignores the name's length.
    return entry[0] == 'D' && entry[1] == 0 && entry[2] == 'g' && entry[3] == 0 && entry[4] == 'n' && entry[5] == 0;
}

// Pairs a stream name or an 8-bit text with the extension it selects.
struct NameRule {
    const char* name;
    const char* extension;
};

// Stream names seen in the header buffer's directory sectors.
const NameRule kHeaderNames[] = {
    {"Scene", "max"}, {"Licom", "amb"}, {"CONTENTS", "wps"}, {"PageMaker", "p65"}, {"JNBVersion", "jnb"},
    {"ImagesStore", "albm"}, {"WksSSWorkBook", "xlr"}, {"VisioDocument", "vsd"}, {"swXmlContents", "sldprt"},
    {"StarCalcDocument", "sdc"}, {"StarDrawDocument3", "sda"}, {"NativeContent_MAIN", "qpw"},
    {"StarWriterDocument", "sdw"}, {"PowerPoint Document", "ppt"}, {"__nameid_version1.0", "msg"},
    {"ISolidWorksInformation", "sldprt"}, {"\x05WilcomDesignInformationDDD", "emb"},
};

// Stream names of the rename's walk (a later match replaces an earlier one).
const NameRule kRenameNames[] = {
    {"Scene", "max"}, {"Licom", "amb"}, {"CONTENTS", "wps"}, {"PageMaker", "p65"}, {"JNBVersion", "jnb"},
    {"ImagesStore", "albm"}, {"WksSSWorkBook", "xlr"}, {"VisioDocument", "vsd"}, {"swXmlContents", "sldprt"},
    {"manifest.camxml", "camrec"}, {"StarCalcDocument", "sdc"}, {"file_COMPANY_FILE", "qbb"},
    {"NativeContent_MAIN", "qpw"}, {"StarWriterDocument", "sdw"}, {"PowerPoint Document", "ppt"},
    {"__nameid_version1.0", "msg"}, {"ISolidWorksInformation", "sldprt"},
    {"\x05WilcomDesignInformationDDD", "emb"},
};

// 8-bit texts of the header buffer, when the directory said nothing.
const NameRule kHeaderTexts[] = {
    {"WordDocument", "doc"}, {"StarDraw", "sda"}, {"StarCalc", "sdc"}, {"StarImpress", "sdd"},
    {"Worksheet", "xls"}, {"Book", "xls"}, {"Workbook", "xls"}, {"Calc", "xls"}, {"Power", "ppt"},
    {"AccessObjSiteData", "mdb"}, {"Visio", "vsd"}, {"SfxDocument", "sdw"}, {"CPicPage", "fla"},
    {"Microsoft Publisher", "pub"}, {"Microsoft Works Database", "wdb"}, {"MSWorksDBDoc", "wdb"},
    {"MetaStock", "mws"},
};

bool contains(const unsigned char* buffer, uint32_t size, const char* text) {
    return find_bytes(buffer, size, text, std::strlen(text)) != nullptr;
}

// Bytes of the container: up to the last sector its allocation table uses
// (entries of the table's sectors; fat holds at least that many).
uint64_t container_size(const std::vector<uint32_t>& fat, uint64_t entries, uint32_t shift) {
    uint64_t free_tail = 0;
    while (free_tail + 1 < entries && fat[entries - 1 - free_tail] == kFreeSector) ++free_tail;
    // Trailing free entries are dropped, but at least one entry is always kept. The +1 counts the
    // header, which fills the sector slot before sector 0. Example: 128 entries whose last 28 are
    // free, with shift 9, give (100 + 1) << 9 = 51712 bytes.
    return (entries - free_tail + 1) << shift;
}

// The container's size from a header buffer whose allocation table lies in
// the buffer (named by the header itself), else 0.
uint64_t container_size_in_buffer(const unsigned char* buffer, uint32_t buffer_size) {
    const uint32_t shift = fsd_le16(buffer + kSectorShift);
    const uint32_t fat_sectors = fsd_le32(buffer + kFatSectors);
    if ((shift != 9 && shift != 12) || fat_sectors == 0 || fat_sectors > kHeaderFatEntries) return 0;
    const uint32_t per_sector = (1u << shift) / 4;
    std::vector<uint32_t> fat;
    fat.reserve(static_cast<size_t>(fat_sectors) * per_sector);
    for (uint32_t i = 0; i < fat_sectors; ++i) {
        // Sector n starts at (n + 1) << shift because the header takes the first slot. Only the
        // table sectors in the header's 109-entry list are used.
        const uint64_t at = (static_cast<uint64_t>(fsd_le32(buffer + kHeaderFat + 4 * i)) + 1) << shift;
        // at > buffer_size is tested first so that the subtraction cannot wrap; the whole sector
        // must then lie in the buffer.
        if (at > buffer_size || buffer_size - at < (1u << shift)) return 0;
        for (uint32_t k = 0; k < per_sector; ++k) fat.push_back(fsd_le32(buffer + at + 4 * k));
    }
    return container_size(fat, fat.size(), shift);
}

// ---- reading the carved file ----

// While a data or end check runs: the file whose read budget its reads draw
// on, and whether one was refused. Other readers (rename, preview) are not
// budgeted.
thread_local carve_file_record* t_budgeted = nullptr;
thread_local bool t_refused = false;

// Scope guard for the data and end checks: while it lives, every read_at charges the record's
// budget. The destructor clears only the target, so t_refused can still be read after a refusal.
struct BudgetedReads {
    explicit BudgetedReads(carve_file_record* file) {
        t_budgeted = file;
        t_refused = false;
    }
    ~BudgetedReads() { t_budgeted = nullptr; }
};

// A refused read sets t_refused and charges nothing. A read that fits is charged before the seek,
// even if the seek or the read then fails.
bool read_at(virtual_file* file, uint64_t offset, void* buffer, uint32_t size) {
    if (t_budgeted && !carve_read_budget_take(t_budgeted, size)) {
        t_refused = true;
        return false;
    }
    // virtual_file_seek64 rejects offsets at or past the data size, and virtual_file_read either
    // fills the whole buffer or reports failure.
    return virtual_file_seek64(file, offset) == 0 && virtual_file_read(buffer, size, 1, file) == 1;
}

// Also applies header_bounds_ok, so every caller may size its arrays from the header's table
// counts.
bool read_header(virtual_file* file, OleHeader* header) {
    return read_at(file, 0, header->bytes, kHeaderSize) && header_bounds_ok(header->bytes, header->shift());
}

}  // namespace

// Guesses the extension from directory sectors that lie inside the header buffer, looking at the
// first four entries of each. A Workbook entry is only remembered, so a name rule matching later
// in the same sector still wins. Names 1 and 2, or Catalog, in slots 1 and 2 give db. Null means
// no guess.
const char* ole_extension_from_header(const unsigned char* buffer, uint32_t buffer_size) {
    if (buffer_size < kHeaderSize) return nullptr;
    const uint32_t shift = fsd_le16(buffer + kSectorShift);
    if (shift != 9 && shift != 12) return nullptr;
    // The table is taken to run on contiguously from the first listed table sector. The entry
    // count is cut to what the buffer holds from there.
    const uint64_t fat_start = (static_cast<uint64_t>(fsd_le32(buffer + kHeaderFat)) + 1) << shift;
    uint64_t entries = (static_cast<uint64_t>(fsd_le32(buffer + kFatSectors)) << shift) / 4;
    if (fat_start >= buffer_size)
        entries = 0;
    else if (entries > (buffer_size - fat_start) / 4)
        entries = (buffer_size - fat_start) / 4;
    const unsigned char* fat = buffer + fat_start;
    const char* remembered = nullptr;
    uint32_t sector = fsd_le32(buffer + kFirstDirSector);
    // visited ends a cyclic chain. sector < entries keeps the link read at fat + 4 * sector inside
    // the clamped table.
    for (uint64_t visited = 0; sector < entries && visited < entries; ++visited) {
        const uint64_t offset = (static_cast<uint64_t>(sector) + 1) << shift;
        // Four 128-byte entries, 512 bytes in all, must fit in the buffer. buffer_size is at least
        // 512 here, so the subtraction cannot wrap.
        if (offset > buffer_size - kHeaderSize) break;
        const unsigned char* dir = buffer + offset;
        int marks = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const unsigned char* entry = dir + i * kDirEntrySize;
            // A zero type byte marks an unused entry and ends the scan of this sector.
            if (entry[kEntryType] == 0) break;
            if (i == 1 && entry_named(entry, "1")) ++marks;
            if (i == 2 && (entry_named(entry, "2") || entry_named(entry, "Catalog"))) ++marks;
            if (entry_named(entry, "Workbook")) {
                remembered = "xls";
                continue;
            }
            for (const NameRule& rule : kHeaderNames)
                if (entry_named(entry, rule.name)) return rule.extension;
            if (i == 1 && entry_starts_dgn(entry)) return "dgn";
        }
        // A remembered Workbook outranks the db marks of the same sector.
        if (remembered) return remembered;
        if (marks == 2) return "db";
        // Moves to the next directory sector through the table in the buffer.
        sector = fsd_le32(fat + 4 * static_cast<uint64_t>(sector));
    }
    return nullptr;
}

int header_check_doc(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < kHeaderSize || !header_valid(buffer)) return 0;
    carve_file_record_reset(candidate);
    candidate->data_check = data_check_doc;
    candidate->end_check = end_check_doc;
    candidate->rename_file = file_rename_doc;
    const char* extension = ole_extension_from_header(buffer, buffer_size);
    // The texts are looked for in the container's own bytes: what follows it
    // on the disk belongs to other files.
    const uint64_t container = container_size_in_buffer(buffer, buffer_size);
    // Example: a container of 20480 bytes in a 65536-byte buffer limits the text search to 20480
    // bytes. A size of 0, or one not below the buffer size, searches the whole buffer.
    const uint32_t text_size = container != 0 && container < buffer_size ? static_cast<uint32_t>(container) : buffer_size;
    if (!extension) {
        extension = "doc";
        // The first match in kHeaderTexts order wins, so WordDocument outranks every later text;
        // doc stays when none matches.
        for (const NameRule& rule : kHeaderTexts)
            if (contains(buffer, text_size, rule.name)) {
                extension = rule.extension;
                break;
            }
    }
    // Two texts refine a guess: StarImpress turns sda into sdd, and Microsoft Publisher turns wps
    // into pub.
    if (std::strcmp(extension, "sda") == 0 && contains(buffer, text_size, "StarImpress")) extension = "sdd";
    if (std::strcmp(extension, "wps") == 0 && contains(buffer, text_size, "Microsoft Publisher")) extension = "pub";
    candidate->extension = extension;
    return 1;
}

void register_doc(format_stat* stat) { register_header_signature(0, kOleMagic, sizeof kOleMagic, header_check_doc, stat); }

// The whole allocation table, or empty. Its sectors must lie within the
// carved data, so a forged count cannot size the table.
std::vector<uint32_t> ole_load_fat(virtual_file* file, const unsigned char* header) {
    const uint32_t shift = fsd_le16(header + kSectorShift);
    const uint32_t sector_size = 1u << shift;
    const uint32_t per_sector = sector_size / 4;
    const uint32_t fat_sectors = fsd_le32(header + kFatSectors);
    const uint32_t difat_sectors = fsd_le32(header + kDifatSectors);
    // A table larger than the carved data is rejected before anything is allocated. The product is
    // computed in 64 bits.
    if (static_cast<uint64_t>(fat_sectors) * sector_size > virtual_file_size(file)) return {};
    // Room for the header's 109 entries plus every extension sector. difat_sectors is at most 50
    // once read_header has accepted the header.
    std::vector<uint32_t> index(kHeaderFatEntries + static_cast<size_t>(difat_sectors) * per_sector);
    for (uint32_t i = 0; i < kHeaderFatEntries; ++i) index[i] = fsd_le32(header + kHeaderFat + 4 * i);
    std::vector<unsigned char> sector(sector_size);
    uint32_t next = fsd_le32(header + kFirstDifatSector);
    size_t at = kHeaderFatEntries;
    // The walk stops after difat_sectors sectors or at a free or end marker. Slots that are never
    // filled stay zero.
    for (uint32_t i = 0; i < difat_sectors && next != kFreeSector && next != kEndOfChain; ++i) {
        if (!read_at(file, (static_cast<uint64_t>(next) + 1) << shift, sector.data(), sector_size)) return {};
        for (uint32_t k = 0; k < per_sector; ++k) index[at + k] = fsd_le32(sector.data() + 4 * k);
        // The last entry names the next extension sector; the next one overwrites it.
        next = index[at + per_sector - 1];
        // Example with 128 entries per sector: the first extension sector fills slots 109 to 236.
        // The next one then starts at 236 and overwrites the link.
        at += per_sector - 1;
    }
    std::vector<uint32_t> fat(static_cast<size_t>(fat_sectors) * per_sector);
    // header_bounds_ok caps fat_sectors to what the index can hold, so index[i] stays in range.
    // Any failed or refused read discards the whole table.
    for (uint32_t i = 0; i < fat_sectors; ++i) {
        if (!read_at(file, (static_cast<uint64_t>(index[i]) + 1) << shift, sector.data(), sector_size)) return {};
        for (uint32_t k = 0; k < per_sector; ++k)
            fat[static_cast<size_t>(i) * per_sector + k] = fsd_le32(sector.data() + 4 * k);
    }
    return fat;
}

// A stream's bytes by its chain, rounded up to whole sectors; empty when the
// chain leaves the table or a read fails.
std::vector<unsigned char> ole_read_chain(virtual_file* file, const std::vector<uint32_t>& fat, uint32_t shift,
                                          uint32_t first, uint64_t size) {
    const uint32_t sector_size = 1u << shift;
    // Example: 5000 bytes with 512-byte sectors need 10 sectors, 5120 bytes.
    const uint64_t count = (size + sector_size - 1) / sector_size;
    // A chain longer than the table cannot be valid. This also bounds the allocation by the table,
    // whose size the carved data already limits.
    if (count == 0 || count > fat.size()) return {};
    std::vector<unsigned char> out(count * sector_size);
    uint32_t sector = first;
    for (uint64_t i = 0; i < count; ++i) {
        // A link outside the table while sectors are still due discards the whole read.
        if (sector >= fat.size()) return {};
        if (!read_at(file, (static_cast<uint64_t>(sector) + 1) << shift, out.data() + i * sector_size, sector_size))
            return {};
        sector = fat[sector];
    }
    return out;
}

// The mini table, one sector at a time along its chain; at most as many
// sectors as the mini stream can need, so a forged count sizes nothing.
std::vector<uint32_t> ole_load_mini_fat(virtual_file* file, const unsigned char* header, const std::vector<uint32_t>& fat,
                                        uint64_t mini_stream_size) {
    const uint32_t shift = fsd_le16(header + kSectorShift);
    const uint32_t sector_size = 1u << shift;
    // One 4-byte entry per 64-byte mini sector, in whole sectors, plus one. A 65536-byte mini
    // stream has 1024 mini sectors and 4096 bytes of entries, which is 8 sectors of 512, so needed
    // is 9.
    const uint64_t needed = (mini_stream_size / kMiniSectorSize * 4 + sector_size - 1) / sector_size + 1;
    uint64_t count = fsd_le32(header + kMiniFatSectors);
    // A zero count, or one above the table's entries, gives an empty table, and ole_read_summary
    // then reads nothing.
    if (count == 0 || count > fat.size()) return {};
    if (count > needed) count = needed;
    std::vector<unsigned char> bytes = ole_read_chain(file, fat, shift, fsd_le32(header + kFirstMiniFatSector),
                                                      count * sector_size);
    // A failed chain read gives empty bytes and so an empty table.
    std::vector<uint32_t> table(bytes.size() / 4);
    for (size_t i = 0; i < table.size(); ++i) table[i] = fsd_le32(bytes.data() + 4 * i);
    return table;
}

std::vector<unsigned char> ole_read_mini_chain(const std::vector<unsigned char>& mini_stream,
                                               const std::vector<uint32_t>& mini_fat, uint32_t first, uint64_t size,
                                               uint64_t mini_stream_size) {
    // The output is whole zero-filled mini sectors: a size of 100 gives 2 mini sectors, 128 bytes.
    const uint64_t count = (size + kMiniSectorSize - 1) / kMiniSectorSize;
    std::vector<unsigned char> out(count * kMiniSectorSize, 0);
    uint32_t sector = first;
    for (uint64_t i = 0; i < count; ++i) {
        // A link outside the mini table discards the whole read, as in the main chain.
        if (sector >= mini_fat.size()) return {};
        const uint64_t at = static_cast<uint64_t>(sector) * kMiniSectorSize;
        // A mini sector past the mini stream stays zero.
        if (at + kMiniSectorSize <= mini_stream_size && at + kMiniSectorSize <= mini_stream.size())
            std::memcpy(out.data() + i * kMiniSectorSize, mini_stream.data() + at, kMiniSectorSize);
        sector = mini_fat[sector];
    }
    return out;
}

namespace {
// At each call here min_length equals the prefix's length, so memcmp stays within the length bytes
// of text.
bool text_starts(const unsigned char* text, uint32_t length, const char* prefix, uint32_t min_length) {
    return length >= min_length && std::memcmp(text, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

// Maps the summary's 8-bit application name to an extension. Excel keeps an existing sldprt, and
// unknown names leave extension unchanged.
const char* ole_app_name_extension(const char* extension, uint32_t length, const unsigned char* text) {
    if (text_starts(text, length, "MicroStation", 12)) return "dgn";
    if (text_starts(text, length, "Microsoft Word", 14)) return "doc";
    if (text_starts(text, length, "Microsoft Excel", 15))
        return extension && std::strcmp(extension, "sldprt") == 0 ? extension : "xls";
    if (text_starts(text, length, "Microsoft PowerPoint", 20)) return "ppt";
    if (length > 20 && std::memcmp(text, "Microsoft Office Word", 21) == 0) return "doc";
    // Length 21 with 20 compared bytes matches the text plus its terminating zero; the next test
    // works the same way with 22 and 21.
    if (length == 21 && std::memcmp(text, "TurboCAD for Windows", 20) == 0) return "tcw";
    if (length == 22 && std::memcmp(text, "TurboCAD pour Windows", 21) == 0) return "tcw";
    return extension;
}

// The name is UTF-16LE and length is in bytes. At least 34 bytes are needed for the 17 characters,
// and any mismatch returns null.
const char* ole_app_name_w_extension(uint32_t length, const unsigned char* text) {
    static const char kDelcam[] = "Delcam PowerSHAPE";
    if (length <= 16 || length < 2 * (sizeof kDelcam - 1)) return nullptr;
    for (size_t i = 0; i + 1 < sizeof kDelcam; ++i)
        if (text[2 * i] != static_cast<unsigned char>(kDelcam[i]) || text[2 * i + 1] != 0) return nullptr;
    return "psmodel";
}

void ole_parse_summary(const unsigned char* data, uint64_t size, const char** extension, std::string* title,
                       uint32_t* file_time) {
    // Offset 44 holds the section's offset, which must leave room for the section's 8-byte header.
    if (size < kMinSummarySize || data[0] != 0xFE || data[1] != 0xFF) return;
    const uint64_t section = fsd_le32(data + 44);
    if (section > size || size - section < 8) return;
    const uint64_t count = fsd_le32(data + section + 4);
    // count is bounded by the 8-byte id and offset pairs that fit after that header, so every pair
    // read stays in the stream.
    if (count > (size - section - 8) / 8) return;
    bool have_title = false;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* pair = data + section + 8 + 8 * i;
        const uint32_t id = fsd_le32(pair);
        // Property offsets count from the section start; a property that does not fit ends the
        // walk.
        const uint64_t at = section + fsd_le32(pair + 4);
        // type at +0, length or value at +4, text from +8
        if (at > size || size - at < 8) break;
        const uint32_t type = fsd_le32(data + at);
        const uint32_t length = fsd_le32(data + at + 4);
        // The text follows the 8 bytes of type and length; text_fits keeps length bytes inside the
        // stream.
        const bool text_fits = length <= size - at - 8;
        const unsigned char* text = data + at + 8;
        // Property 18 as an 8-bit string (type 30) refines the extension. As a UTF-16 string (type
        // 31) it replaces the extension, with null when unrecognised. Property 2 gives the title
        // once, and property 13 of type 64 gives the time.
        if (id == 18 && type == 30 && text_fits) {
            *extension = ole_app_name_extension(*extension, length, text);
        } else if (id == 18 && type == 31 && length <= (size - at - 8) / 2) {
            *extension = ole_app_name_w_extension(length * 2, text);
        } else if (id == 2 && type == 30 && text_fits && !have_title) {
            // The title stops at the first zero within length bytes.
            title->assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
            have_title = true;
        } else if (id == 13 && type == 64 && size - at - 4 >= 8) {
            // The 8-byte value at +4 counts 100-ns units since 1601. It is cut to seconds and
            // moved to 1970, and earlier times leave file_time as it was.
            const uint64_t seconds = fsd_le64(data + at + 4) / 10000000;
            if (seconds > kFileTimeTo1970) *file_time = static_cast<uint32_t>(seconds - kFileTimeTo1970);
        }
    }
}

// Bytes of the document that the table in file describes, or 0 while the
// table cannot be read from the carved data.
uint64_t ole_container_size(virtual_file* file) {
    OleHeader header;
    if (!read_header(file, &header)) return 0;
    const std::vector<uint32_t> fat = ole_load_fat(file, header.bytes);
    if (fat.empty()) return 0;
    const uint32_t shift = header.shift();
    // entries counts every entry of the table sectors the header names, and ole_load_fat filled
    // all of them.
    return container_size(fat, (static_cast<uint64_t>(header.fat_sectors()) << shift) / 4, shift);
}

int data_check_doc(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    // have is file_size plus half the buffer. While file_size is 0, the header is read from buffer
    // + half.
    const uint64_t half = buffer_size / 2;
    const uint64_t have = file->file_size + half;
    // Once a size is known, the check only waits until that much is there.
    if (file->expected_size != 0)
        return have >= file->expected_size ? data_check_end_at(file, file->expected_size) : 1;
    if (file->file_size == 0) {
        // The header's table sectors (and the first extension sector) must be
        // carved before the table can be read: extra is where that is so.
        const unsigned char* h = buffer + half;
        // Fewer than 512 bytes in view: wait for more.
        if (half < kHeaderSize) return 1;
        const uint32_t shift = fsd_le16(h + kSectorShift);
        const uint32_t listed = std::min(fsd_le32(h + kFatSectors), kHeaderFatEntries);
        uint64_t need = kHeaderSize;
        // Example: table sector 3 with shift 9 needs (3 + 2) << 9 = 2560 bytes, the end of that
        // sector.
        for (uint32_t i = 0; i < listed; ++i)
            need = std::max<uint64_t>(need, (static_cast<uint64_t>(fsd_le32(h + kHeaderFat + 4 * i)) + 2) << shift);
        if (fsd_le32(h + kDifatSectors) != 0)
            need = std::max<uint64_t>(need, (static_cast<uint64_t>(fsd_le32(h + kFirstDifatSector)) + 2) << shift);
        // Until have reaches extra, later calls return at once without reading the output.
        file->extra = need;
    }
    // Without an output handle there is nothing to read yet.
    if (have < file->extra || !file->output) return 1;
    BudgetedReads budget(file);
    const uint64_t container = ole_container_size(file->output);
    if (container == 0) {
        // Extension sectors or tables further on: try again a little later,
        // not on every block; out of reads, the end check decides.
        file->extra = t_refused ? UINT64_MAX : have + std::max<uint64_t>(half, have / 16);
        return 1;
    }
    // From here the file ends at the table's size once that much is carved.
    file->expected_size = container;
    return have >= container ? data_check_end_at(file, container) : 1;
}

void end_check_doc(carve_file_record* file) {
    const uint64_t carved = file->file_size;
    // Zeroed first so every early return leaves 0; only a fully checked container sets the size
    // again.
    file->file_size = 0;
    if (!file->output) return;
    OleHeader header;
    BudgetedReads budget(file);
    if (!read_header(file->output, &header)) return;
    const std::vector<uint32_t> fat = ole_load_fat(file->output, header.bytes);
    if (fat.empty()) return;
    const uint32_t shift = header.shift();
    const uint64_t entries = (static_cast<uint64_t>(header.fat_sectors()) << shift) / 4;
    const uint64_t container = container_size(fat, entries, shift);
    // The carved data must cover the whole container.
    if (carved < container) return;
    const uint32_t cutoff = fsd_le32(header.bytes + kMiniCutoff);
    std::vector<unsigned char> dir(header.sector_size());
    uint32_t sector = fsd_le32(header.bytes + kFirstDirSector);
    // visited bounds the directory walk, so a cyclic chain ends.
    for (uint64_t visited = 0; sector != kEndOfChain && visited < entries; ++visited) {
        if (sector >= entries) return;
        if (!read_at(file->output, (static_cast<uint64_t>(sector) + 1) << shift, dir.data(), header.sector_size())) return;
        for (uint32_t e = 0; e + kDirEntrySize <= header.sector_size(); e += kDirEntrySize) {
            const unsigned char* entry = dir.data() + e;
            if (entry[kEntryType] == 0) break;
            const uint32_t start = fsd_le32(entry + kEntryStart);
            const uint32_t size = fsd_le32(entry + kEntrySize);
            // An entry with a start and a size rejects the file in two cases: a stream at or above
            // the mini cutoff starts past the table, or any stream is larger than the container.
            if (start != 0 && size != 0 && ((size >= cutoff && start > entries) || size > container)) return;
        }
        sector = fat[sector];
    }
    // The file is cut to the container, dropping any carved tail.
    file->file_size = container;
}

std::vector<unsigned char> ole_read_summary(virtual_file* file, const unsigned char* header,
                                            const std::vector<uint32_t>& fat, uint32_t start, uint64_t size,
                                            uint32_t root_start, uint64_t root_size) {
    // Streams under 48 bytes or over 1 MiB are not read.
    if (size < kMinSummarySize || size > kMaxSummarySize) return {};
    const uint32_t shift = fsd_le16(header + kSectorShift);
    std::vector<unsigned char> summary;
    // Below the cutoff, the root entry's chain is read through the main table as the mini stream.
    // The summary's chain is then read through the mini table.
    if (size < fsd_le32(header + kMiniCutoff)) {
        // Small streams lie in the mini stream, which the root entry holds.
        if (root_size == 0 || root_size > kMaxMiniStreamSize) return {};
        const std::vector<uint32_t> mini_fat = ole_load_mini_fat(file, header, fat, root_size);
        if (mini_fat.empty()) return {};
        const std::vector<unsigned char> mini = ole_read_chain(file, fat, shift, root_start, root_size);
        if (mini.empty()) return {};
        summary = ole_read_mini_chain(mini, mini_fat, start, size, root_size);
    } else {
        summary = ole_read_chain(file, fat, shift, start, size);
    }
    // A short or empty result gives nothing.
    if (summary.size() < size) return {};
    return summary;
}

void file_rename_doc(carve_file_record* record) {
    // A name that already contains .sdd starts with sdd as its guess.
    const char* extension = std::strstr(record->filename, ".sdd") ? "sdd" : nullptr;
    virtual_file* file = virtual_file_open(record->filename, "rb");
    if (!file) return;
    OleHeader header;
    if (!read_header(file, &header)) return;
    const std::vector<uint32_t> fat = ole_load_fat(file, header.bytes);
    if (fat.empty()) return;
    const uint32_t shift = header.shift();
    const uint32_t sector_size = header.sector_size();
    // Clamped to the loaded table, so fat[sector] and the bounds test stay in range.
    const uint64_t entries = std::min<uint64_t>((static_cast<uint64_t>(header.fat_sectors()) << shift) / 4, fat.size());
    std::string title;
    uint32_t time = 0;
    uint32_t root_start = 0;
    uint64_t root_size = 0;
    std::vector<unsigned char> dir(sector_size);
    uint32_t sector = fsd_le32(header.bytes + kFirstDirSector);
    // The directory chain is walked through the carved table; visited ends a cycle. These reads
    // are not budgeted.
    for (uint64_t visited = 0; sector < entries && visited < entries; ++visited) {
        if (!read_at(file, (static_cast<uint64_t>(sector) + 1) << shift, dir.data(), sector_size)) return;
        for (uint32_t e = 0; e + kDirEntrySize <= sector_size; e += kDirEntrySize) {
            const unsigned char* entry = dir.data() + e;
            const uint32_t index = e / kDirEntrySize;
            // Unused entries are skipped here, while the header scan stops at them.
            if (entry[kEntryType] == 0) continue;
            // The first entry of the first directory sector is the root; its start and size locate
            // the mini stream.
            if (visited == 0 && index == 0) {
                root_start = fsd_le32(entry + kEntryStart);
                root_size = fsd_le32(entry + kEntrySize);
            }
            if (index == 1 && entry_named(entry, "doc.det")) extension = "psmodel";
            if (index == 1 && entry_named(entry, "Version")) extension = "snt";
            if (entry_named(entry, "Workbook") && !extension) extension = "xls";
            if (entry_named(entry, "StarDrawDocument3") && !(extension && std::strcmp(extension, "sdd") == 0))
                extension = "sda";
            // Later tests override earlier ones: the name rules run after the Workbook and
            // StarDraw tests, and a summary stream's application name can still change the result.
            for (const NameRule& rule : kRenameNames)
                if (entry_named(entry, rule.name)) extension = rule.extension;
            if (index == 1 && fsd_le16(entry + kEntryNameLength) > 5 && entry_starts_dgn(entry)) extension = "dgn";
            if (entry_named(entry, "\x05SummaryInformation")) {
                const uint64_t size = fsd_le32(entry + kEntrySize);
                const std::vector<unsigned char> summary =
                    ole_read_summary(file, header.bytes, fat, fsd_le32(entry + kEntryStart), size, root_start, root_size);
                // Only the declared size is parsed, not the sector-rounded buffer.
                if (!summary.empty()) ole_parse_summary(summary.data(), size, &extension, &title, &time);
            }
        }
        sector = fat[sector];
    }
    virtual_file_close(file);
    // The time goes to the carved file itself, never to a file on disk.
    if (time != 0 && time != 0xFFFFFFFF && file->descriptor) file->descriptor->SetTimes(time, time);
    // The title goes with its terminating zero counted, and no title passes null text.
    rename_carved_file(record->filename, title.empty() ? nullptr : reinterpret_cast<const unsigned char*>(title.c_str()),
                       static_cast<uint32_t>(title.size() + 1), 0, extension, 0);
}
