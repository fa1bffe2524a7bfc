// "exe": Windows and DOS executables and libraries. A PE image's size is
// estimated from its section table, relocations and symbol table; NE and DOS
// images end at the next header of any format. A kept PE image is named
// after the file name in its version resource.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_exe.h"

namespace {

const unsigned char kMz[2] = {'M', 'Z'};
// DOS header
const uint32_t kDosLastPage = 2;
const uint32_t kDosPages = 4;
const uint32_t kDosMinExtra = 10;
const uint32_t kDosMaxExtra = 12;
const uint32_t kNewHeaderOffset = 60;
// PE header, from its signature
const uint32_t kPeSections = 6;
const uint32_t kPeSymbolTable = 12;
const uint32_t kPeSymbols = 16;
const uint32_t kPeOptionalSize = 20;
const uint32_t kPeCharacteristics = 22;
const uint32_t kPeHeadSize = 24;
// Section header
const uint32_t kSectionSize = 40;
const uint32_t kSectionRawSize = 16;
const uint32_t kSectionRawOffset = 20;
const uint32_t kSectionRelocations = 24;
const uint32_t kSectionRelocationCount = 32;
const uint16_t kLibrary = 0x2000;
const uint16_t kExecutable = 0x0002;
const uint32_t kMaxSymbols = 0xFFFF;

uint64_t pe_size_estimate(const unsigned char* buffer, uint32_t buffer_size, uint32_t e) {
    const uint32_t sections = fsd_le16(buffer + e + kPeSections);
    uint64_t first = static_cast<uint64_t>(e) + kPeHeadSize + fsd_le16(buffer + e + kPeOptionalSize);
    uint64_t d = 0;
    // Only section headers that lie wholly in the buffer count; sums in 64 bits.
    for (uint32_t i = 0; i < sections; ++i) {
        const uint64_t at = first + static_cast<uint64_t>(i) * kSectionSize;
        if (at > buffer_size || buffer_size - at < kSectionSize) break;
        const unsigned char* s = buffer + at;
        const uint64_t raw = fsd_le32(s + kSectionRawSize);
        if (raw != 0 && raw % 32 == 0) d = std::max<uint64_t>(d, fsd_le32(s + kSectionRawOffset) + raw);
        const uint64_t relocations = fsd_le16(s + kSectionRelocationCount);
        if (relocations != 0) d = std::max<uint64_t>(d, fsd_le32(s + kSectionRelocations) + 10 * relocations);
    }
    const uint64_t symbols = fsd_le32(buffer + e + kPeSymbols);
    if (symbols != 0 && symbols <= kMaxSymbols)
        d = std::max<uint64_t>(d, fsd_le32(buffer + e + kPeSymbolTable) + 18 * symbols);
    return d;
}

int header_check_exe(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 64 || std::memcmp(buffer, kMz, 2) != 0) return 0;
    const uint32_t e = fsd_le32(buffer + kNewHeaderOffset);
    if (e != 0 && e <= buffer_size - kPeHeadSize) {
        if (buffer[e] == 'N' && buffer[e + 1] == 'E') {
            carve_file_record_reset(candidate);
            candidate->extension = "exe";
            return 1;
        }
        if (buffer[e] == 'P' && buffer[e + 1] == 'E') {
            const uint16_t characteristics = fsd_le16(buffer + e + kPeCharacteristics);
            const char* extension = (characteristics & kLibrary) ? "dll" : (characteristics & kExecutable) ? "exe" : nullptr;
            if (!extension) return 0;
            carve_file_record_reset(candidate);
            candidate->extension = extension;
            candidate->expected_size = pe_size_estimate(buffer, buffer_size, e);
            candidate->data_check = data_check_by_size;
            candidate->end_check = end_check_by_size;
            candidate->rename_file = file_rename_pe_exe;
            return 1;
        }
    }
    const uint32_t last = fsd_le16(buffer + kDosLastPage);
    const uint32_t pages = fsd_le16(buffer + kDosPages);
    if (last > 512 || pages == 0 || fsd_le16(buffer + kDosMaxExtra) < fsd_le16(buffer + kDosMinExtra)) return 0;
    const uint32_t image = pages * 512 - (last != 0 ? 512 - last : 0);
    // A COFF header for the i386 machine follows the DOS image.
    if (image + 1 >= buffer_size || buffer[image] != 0x4C || buffer[image + 1] != 0x01) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "exe";
    return 1;
}

// The rename reads the carved image: every offset and count in it is
// untrusted, so each read is bounded by the image and the walk by budgets.
const uint32_t kRenameHead = 4096;
const uint32_t kSectionVirtualAddress = 12;
const unsigned char kResourceSection[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
// Resource directory: 16-byte head, then 8-byte entries (id, offset).
const uint32_t kDirectoryHead = 16;
const uint32_t kNamedEntries = 12;
const uint32_t kIdEntries = 14;
const uint32_t kEntrySize = 8;
const uint32_t kMaxEntries = 1024;
const uint32_t kMaxDepth = 2;
const uint32_t kVersionResource = 16;
const uint32_t kSubdirectory = 0x80000000u;
const uint32_t kDataEntrySize = 16;
const uint32_t kMaxVersionSize = 1048576;
// A directory that names itself, or one subdirectory named a thousand times,
// ends the walk soon: a real image needs three directories and one version.
const uint32_t kMaxDirectoryReads = 64;
const uint32_t kMaxVersionReads = 8;
const size_t kMaxNameBytes = 128;
// VS_VERSIONINFO: {u16 length, u16 value length, u16 type, UTF-16 key}.
const uint32_t kBlockHead = 6;
const uint32_t kVersionInfoHead = 40;

struct PeSection {
    uint64_t virtual_address;
    uint64_t raw_size;
    uint64_t raw_offset;
};

struct ResourceWalk {
    const pe_image_reader& read;
    std::vector<PeSection> sections;
    uint64_t base;                  // the resource section's raw data offset
    uint32_t directory_reads;
    uint32_t version_reads;
    std::string name;
};

uint64_t align4(uint64_t at) { return (at + 3) & ~uint64_t(3); }

// The key at data + at equals text as UTF-16LE with its terminating zero.
bool utf16_key_is(const unsigned char* data, uint64_t size, uint64_t at, const char* text) {
    const size_t n = std::strlen(text) + 1;
    if (at > size || (size - at) / 2 < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (data[at + 2 * i] != static_cast<unsigned char>(text[i]) || data[at + 2 * i + 1] != 0) return false;
    return true;
}

// Past the UTF-16 text at data + at (up to its two zero bytes) and on to the
// next multiple of 4; end when the text has no end before it.
uint64_t pe_skip_utf16_text(const unsigned char* data, uint64_t end, uint64_t at) {
    for (uint64_t p = at; p + 2 <= end; p += 2)
        if (data[p] == 0 && data[p + 1] == 0) return std::min(end, align4(p + 2));
    return end;
}

// The UTF-16 text at data + at, up to its terminator or end, as UTF-8 for a
// file name: control characters become '_', lone surrogate halves go, and
// the result stops at kMaxNameBytes on a character boundary.
std::string pe_name_text(const unsigned char* data, uint64_t end, uint64_t at) {
    std::wstring units;
    for (uint64_t p = at; p + 2 <= end && units.size() < kMaxNameBytes; p += 2) {
        const uint16_t c = fsd_le16(data + p);
        if (c == 0) break;
        units.push_back((c < 0x20 || (c >= 0x7F && c < 0xA0)) ? L'_' : static_cast<wchar_t>(c));
    }
    std::string text = WideToUtf8(units);
    if (text.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

// The string tables and strings after a StringFileInfo key, read as one run.
std::string pe_string_run(const unsigned char* data, uint64_t size, uint64_t at, const char* key) {
    while (at <= size && size - at >= kBlockHead) {
        const uint16_t length = fsd_le16(data + at);
        const uint16_t value_length = fsd_le16(data + at + 2);
        if (length == 0 && value_length == 0) break;
        const bool match = utf16_key_is(data, size, at + kBlockHead, key);
        uint64_t next = pe_skip_utf16_text(data, size, at + kBlockHead);
        if (value_length != 0) {
            if (match) {
                std::string text = pe_name_text(data, size, next);
                if (!text.empty()) return text;
            }
            next = pe_skip_utf16_text(data, size, next);
        }
        at = next;
    }
    return std::string();
}

bool pe_read_version_name(ResourceWalk& walk, uint32_t data_entry) {
    if (walk.version_reads >= kMaxVersionReads) return false;
    ++walk.version_reads;
    unsigned char entry[kDataEntrySize];
    if (!walk.read(walk.base + data_entry, entry, sizeof entry)) return false;
    const uint64_t address = fsd_le32(entry);
    const uint32_t size = fsd_le32(entry + 4);
    if (size == 0 || size > kMaxVersionSize) return false;
    for (const PeSection& s : walk.sections) {
        if (address < s.virtual_address || address - s.virtual_address >= s.raw_size) continue;
        // The data lies in the section that maps its address.
        std::vector<unsigned char> data(size);
        if (!walk.read(address - s.virtual_address + s.raw_offset, data.data(), size)) return false;
        walk.name = pe_version_string_find(data.data(), size, "OriginalFilename");
        if (walk.name.empty()) walk.name = pe_version_string_find(data.data(), size, "InternalName");
        return !walk.name.empty();
    }
    return false;
}

// Version resources only at the top; the first language of each at depth 2.
bool pe_resource_walk(ResourceWalk& walk, uint32_t directory, uint32_t depth) {
    if (walk.directory_reads >= kMaxDirectoryReads) return false;
    ++walk.directory_reads;
    unsigned char head[kDirectoryHead];
    const uint64_t at = walk.base + directory;
    if (!walk.read(at, head, sizeof head)) return false;
    const uint32_t count = static_cast<uint32_t>(fsd_le16(head + kNamedEntries)) + fsd_le16(head + kIdEntries);
    if (count == 0 || count > kMaxEntries) return false;
    std::vector<unsigned char> entries(static_cast<size_t>(count) * kEntrySize);
    if (!walk.read(at + kDirectoryHead, entries.data(), entries.size())) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = fsd_le32(entries.data() + i * kEntrySize);
        const uint32_t offset = fsd_le32(entries.data() + i * kEntrySize + 4);
        if (depth == kMaxDepth) return (offset & kSubdirectory) == 0 && pe_read_version_name(walk, offset);
        if ((depth == 0 && id != kVersionResource) || (offset & kSubdirectory) == 0) continue;
        if (pe_resource_walk(walk, offset & ~kSubdirectory, depth + 1)) return true;
        if (walk.directory_reads >= kMaxDirectoryReads || walk.version_reads >= kMaxVersionReads) return false;
    }
    return false;
}

bool ends_with_nocase(const std::string& text, const std::string& tail) {
    if (tail.size() >= text.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const char a = text[text.size() - tail.size() + i];
        const char b = tail[i];
        if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
    }
    return true;
}

}  // namespace

std::string pe_version_string_find(const unsigned char* data, size_t size, const char* key) {
    uint64_t at = 0;
    while (at <= size && size - at >= kBlockHead) {
        const uint16_t length = fsd_le16(data + at);
        const uint16_t value_length = fsd_le16(data + at + 2);
        if (length == 0 && value_length == 0) break;
        if (utf16_key_is(data, size, at + kBlockHead, "VS_VERSION_INFO")) {
            at += kVersionInfoHead + value_length;
        } else if (value_length == 0 && utf16_key_is(data, size, at + kBlockHead, "StringFileInfo")) {
            return pe_string_run(data, size, pe_skip_utf16_text(data, size, at + kBlockHead), key);
        } else {
            at += static_cast<uint64_t>(length) + value_length;
        }
        at = align4(at);
    }
    return std::string();
}

std::string pe_version_name(const pe_image_reader& read) {
    unsigned char head[kRenameHead];
    if (!read(0, head, sizeof head) || std::memcmp(head, kMz, 2) != 0) return std::string();
    const uint32_t e = fsd_le32(head + kNewHeaderOffset);
    if (e == 0 || e > kRenameHead - kPeHeadSize || head[e] != 'P' || head[e + 1] != 'E') return std::string();
    ResourceWalk walk{read, {}, 0, 0, 0, std::string()};
    const uint32_t sections = fsd_le16(head + e + kPeSections);
    const uint64_t first = static_cast<uint64_t>(e) + kPeHeadSize + fsd_le16(head + e + kPeOptionalSize);
    // The table is read from the head only: its count is not trusted to size anything.
    bool have_resources = false;
    for (uint32_t i = 0; i < sections; ++i) {
        const uint64_t at = first + static_cast<uint64_t>(i) * kSectionSize;
        if (at > kRenameHead || kRenameHead - at < kSectionSize) break;
        const unsigned char* s = head + at;
        const PeSection section{fsd_le32(s + kSectionVirtualAddress), fsd_le32(s + kSectionRawSize),
                                fsd_le32(s + kSectionRawOffset)};
        walk.sections.push_back(section);
        if (!have_resources && section.raw_size != 0 &&
            std::memcmp(s, kResourceSection, sizeof kResourceSection) == 0) {
            have_resources = true;
            walk.base = section.raw_offset;
        }
    }
    if (!have_resources) return std::string();
    pe_resource_walk(walk, 0, 0);
    return walk.name;
}

void file_rename_pe_exe(carve_file_record* record) {
    virtual_file* file = virtual_file_open(record->filename, "rb");
    if (!file) return;
    const pe_image_reader read = [file](uint64_t offset, void* out, size_t size) {
        return virtual_file_seek64(file, offset) == 0 && virtual_file_read(out, size, 1, file) == 1;
    };
    std::string name = pe_version_name(read);
    virtual_file_close(file);
    // "setup.exe" names f0000001.exe "f0000001_setup.exe", not "..._setup.exe.exe".
    const char* dot = std::strrchr(record->filename, '.');
    if (dot && ends_with_nocase(name, dot)) name.resize(name.size() - std::strlen(dot));
    if (name.empty()) return;
    rename_carved_file(record->filename, reinterpret_cast<const unsigned char*>(name.c_str()),
                       static_cast<uint32_t>(name.size() + 1), 0, nullptr, 0);
}

void register_exe(format_stat* stat) { register_header_signature(0, kMz, sizeof kMz, header_check_exe, stat); }
