// "exe": Windows and DOS executables and libraries. A PE image's size is
// estimated from its section table, relocations and symbol table; NE and DOS
// images end at the next header of any format.
#include <algorithm>
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"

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
    const uint32_t sections = ck_le16(buffer + e + kPeSections);
    uint64_t first = static_cast<uint64_t>(e) + kPeHeadSize + ck_le16(buffer + e + kPeOptionalSize);
    uint64_t d = 0;
    // Only section headers that lie wholly in the buffer count; sums in 64 bits.
    for (uint32_t i = 0; i < sections; ++i) {
        const uint64_t at = first + static_cast<uint64_t>(i) * kSectionSize;
        if (at > buffer_size || buffer_size - at < kSectionSize) break;
        const unsigned char* s = buffer + at;
        const uint64_t raw = ck_le32(s + kSectionRawSize);
        if (raw != 0 && raw % 32 == 0) d = std::max<uint64_t>(d, ck_le32(s + kSectionRawOffset) + raw);
        const uint64_t relocations = ck_le16(s + kSectionRelocationCount);
        if (relocations != 0) d = std::max<uint64_t>(d, ck_le32(s + kSectionRelocations) + 10 * relocations);
    }
    const uint64_t symbols = ck_le32(buffer + e + kPeSymbols);
    if (symbols != 0 && symbols <= kMaxSymbols) d = std::max<uint64_t>(d, ck_le32(buffer + e + kPeSymbolTable) + 18 * symbols);
    return d;
}

int header_check_exe(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 64 || std::memcmp(buffer, kMz, 2) != 0) return 0;
    const uint32_t e = ck_le32(buffer + kNewHeaderOffset);
    if (e != 0 && e <= buffer_size - kPeHeadSize) {
        if (buffer[e] == 'N' && buffer[e + 1] == 'E') {
            carve_file_record_reset(candidate);
            candidate->extension = "exe";
            return 1;
        }
        if (buffer[e] == 'P' && buffer[e + 1] == 'E') {
            const uint16_t characteristics = ck_le16(buffer + e + kPeCharacteristics);
            const char* extension = (characteristics & kLibrary) ? "dll" : (characteristics & kExecutable) ? "exe" : nullptr;
            if (!extension) return 0;
            carve_file_record_reset(candidate);
            candidate->extension = extension;
            candidate->expected_size = pe_size_estimate(buffer, buffer_size, e);
            candidate->data_check = data_check_by_size;
            candidate->end_check = end_check_by_size;
            return 1;
        }
    }
    const uint32_t last = ck_le16(buffer + kDosLastPage);
    const uint32_t pages = ck_le16(buffer + kDosPages);
    if (last > 512 || pages == 0 || ck_le16(buffer + kDosMaxExtra) < ck_le16(buffer + kDosMinExtra)) return 0;
    const uint32_t image = pages * 512 - (last != 0 ? 512 - last : 0);
    // A COFF header for the i386 machine follows the DOS image.
    if (image + 1 >= buffer_size || buffer[image] != 0x4C || buffer[image + 1] != 0x01) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "exe";
    return 1;
}

}  // namespace

void register_exe(format_stat* stat) { register_header_signature(0, kMz, sizeof kMz, header_check_exe, stat); }
