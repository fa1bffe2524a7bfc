/*
 * Builds a GPT in a memory image the caller owns. gpt_image_layout writes the primary header at
 * LBA 1 and zeroes the array at LBA 2. gpt_image_set_entry fills one 128-byte entry of that array.
 * gpt_image_seal computes both CRCs from the header's fields, so it must run after the last edit,
 * or the table keeps stale CRCs. Only the primary table is built: the alternate LBA is recorded,
 * but nothing is written at that sector.
 */
#include "libkrcore/disk_part/gpt_image.h"

#include <cstring>

#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/gpt.h"

namespace {

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Accepts powers of two from 512 to 65536: 4096 & 4095 is 0, while 1536 & 1535 is 1024, so 1536 is
// refused.
bool sector_size_ok(uint32_t ss) { return ss >= 512 && ss <= 65536 && (ss & (ss - 1)) == 0; }

}  // namespace

extern "C" {

int gpt_image_layout(unsigned char* image, size_t size, uint32_t ss, uint32_t count) {
    if (!image || !sector_size_ok(ss) || count == 0 || count > GPT_MAX_ENTRY_COUNT) return 1;
    const uint64_t array_bytes = static_cast<uint64_t>(count) * GPT_ENTRY_MIN_SIZE;
    // Rounded up to whole sectors: 128 entries are 16384 bytes, which is 32 sectors of 512 bytes
    // or 4 of 4096.
    const uint64_t array_sectors = (array_bytes + ss - 1) / ss;
    const uint64_t sectors = size / ss;
    // Header, array, at least one usable sector and the last sector kept free.
    if (sectors < 2 + array_sectors + 2) return 1;
    // The header sector is cleared first, so the disk GUID, the reserved field and both CRCs stay
    // zero until gpt_image_seal fills the CRCs.
    unsigned char* h = image + ss;
    std::memset(h, 0, ss);
    std::memcpy(h + GPT_H_SIGNATURE, "EFI PART", 8);
    put_le32(h + GPT_H_REVISION, 0x00010000u);
    put_le32(h + GPT_H_SIZE, GPT_HEADER_MIN_SIZE);
    put_le64(h + GPT_H_MY_LBA, 1);
    // With 512-byte sectors and a 2048-sector image, the alternate header is at LBA 2047 and the
    // last usable LBA is 2046.
    put_le64(h + GPT_H_ALTERNATE_LBA, sectors - 1);
    put_le64(h + GPT_H_FIRST_USABLE, 2 + array_sectors);
    put_le64(h + GPT_H_LAST_USABLE, sectors - 2);
    put_le64(h + GPT_H_ENTRIES_LBA, 2);
    put_le32(h + GPT_H_ENTRY_COUNT, count);
    put_le32(h + GPT_H_ENTRY_SIZE, GPT_ENTRY_MIN_SIZE);
    std::memset(image + 2 * static_cast<size_t>(ss), 0, static_cast<size_t>(array_sectors * ss));
    return 0;
}

int gpt_image_set_entry(unsigned char* image, size_t size, uint32_t ss, uint32_t index,
                        const unsigned char* type_guid, uint64_t first_lba, uint64_t last_lba) {
    if (!image || !sector_size_ok(ss) || size < 2 * static_cast<size_t>(ss)) return 1;
    const unsigned char* h = image + ss;
    // Only the shape gpt_image_layout writes is accepted, which lets the offset below assume
    // 128-byte entries starting at LBA 2.
    if (index >= fsd_le32(h + GPT_H_ENTRY_COUNT) || fsd_le32(h + GPT_H_ENTRY_SIZE) != GPT_ENTRY_MIN_SIZE ||
        fsd_le64(h + GPT_H_ENTRIES_LBA) != 2)
        return 1;
    const size_t at = 2 * static_cast<size_t>(ss) + static_cast<size_t>(index) * GPT_ENTRY_MIN_SIZE;
    if (at + GPT_ENTRY_MIN_SIZE > size) return 1;
    unsigned char* e = image + at;
    std::memset(e, 0, GPT_ENTRY_MIN_SIZE);
    std::memcpy(e + GPT_E_TYPE_GUID, type_guid, 16);
    // A partition GUID of its own per entry: the index.
    put_le32(e + GPT_E_PART_GUID, index + 1);
    put_le64(e + GPT_E_FIRST_LBA, first_lba);
    put_le64(e + GPT_E_LAST_LBA, last_lba);
    return 0;
}

int gpt_image_seal(unsigned char* image, size_t size, uint32_t ss) {
    if (!image || !sector_size_ok(ss) || size < 2 * static_cast<size_t>(ss)) return 1;
    unsigned char* h = image + ss;
    const uint32_t header_size = fsd_le32(h + GPT_H_SIZE);
    if (header_size < GPT_HEADER_MIN_SIZE || header_size > ss) return 1;
    const uint64_t array_bytes =
        static_cast<uint64_t>(fsd_le32(h + GPT_H_ENTRY_COUNT)) * fsd_le32(h + GPT_H_ENTRY_SIZE);
    const uint64_t lba = fsd_le64(h + GPT_H_ENTRIES_LBA);
    // lba is at most size / ss, so lba * ss stays within the image and the subtraction cannot wrap
    // before the array size is compared.
    if (lba > size / ss || array_bytes > size - lba * ss) return 1;
    // The array CRC is stored first because the header CRC covers its field, and the header's own
    // CRC field is zeroed before it is hashed.
    put_le32(h + GPT_H_ENTRIES_CRC, gpt_crc32(image + lba * ss, static_cast<size_t>(array_bytes)));
    put_le32(h + GPT_H_CRC, 0);
    put_le32(h + GPT_H_CRC, gpt_crc32(h, header_size));
    return 0;
}

}  // extern "C"
