// "mov": files made of QuickTime atoms (QuickTime, MP4, 3GP, 3G2, M4A, JPEG
// 2000). The header check walks the atoms of the first block; the data check
// follows the chain of top-level atoms and ends the file, exactly, where the
// first atom it does not know would start.
#include <cinttypes>
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_mov.h"
#include "libkrcore/common/core_log.h"

namespace {

const char kAtomTypes[][5] = {"cmov", "cmvd", "dcom", "free", "ftyp", "jp2h", "mdat", "mdia",
                              "moov", "PICT", "pnot", "skip", "stbl", "trak", "wide", "jP  "};
const uint32_t kAtomHead = 8;
const uint32_t kExtendedHead = 16;
const uint64_t kMaxPreviewAtom = 256;          // pnot, wide
const uint64_t kMaxMovieAtom = 16777216;       // moov in the first block
const uint32_t kRenameWindow = 512;

bool known_type(const unsigned char* type) {
    for (const char* t : kAtomTypes)
        if (std::memcmp(type, t, 4) == 0) return true;
    return std::memcmp(type, "uuid", 4) == 0;
}

// The n bytes at p (fewer than an atom head) can begin an atom of a known type.
bool atom_may_start(const unsigned char* p, uint64_t n) {
    if (n < 4) return true;
    const uint32_t size = fsd_be32(p);
    if (size < kAtomHead && size != 1) return false;
    for (const char* t : kAtomTypes)
        if (std::memcmp(p + 4, t, static_cast<size_t>(n - 4)) == 0) return true;
    return std::memcmp(p + 4, "uuid", static_cast<size_t>(n - 4)) == 0;
}

bool type_is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct Brand {
    const char* text;
    const char* extension;
};
const Brand kBrands[] = {{"isom", "mp4"}, {"mp41", "mp4"}, {"mp42", "mp4"}, {"mmp4", "mp4"}, {"M4B", "mp4"},
                         {"M4P", "mp4"}, {"M4A", "acc"}, {"3gp", "3gp"}, {"3g2", "3g2"}, {"jp2", "jp2"},
                         {"qt", "mov"}};

}  // namespace

int header_check_mov(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (buffer_size < kExtendedHead) return 0;
    // The next atom of the movie being carved starts here: only a new file type box starts a file.
    if (carving_format(current, &format_hint_mov) && current->expected_size == current->file_size &&
        !type_is(buffer + 4, "ftyp"))
        return 0;
    const char* extension = nullptr;
    bool rename = false;
    uint64_t a = 0;
    while (a + kAtomHead < buffer_size) {
        uint64_t size = fsd_be32(buffer + a);
        const unsigned char* type = buffer + a + 4;
        if (size == 1) {
            if (a + kExtendedHead > buffer_size) return 0;
            size = fsd_be64(buffer + a + 8);
            if (size < kExtendedHead) return 0;
        } else if (size < kAtomHead) {
            return 0;
        }
        const uint64_t next = a + size;
        if (size > UINT32_MAX || next < a) return 0;
        if (type_is(type, "pnot") || type_is(type, "wide")) {
            if (size > kMaxPreviewAtom) return 0;
            extension = "mov";
        } else if (type_is(type, "moov")) {
            if (size > kMaxMovieAtom) return 0;
            extension = "mov";
            rename = true;
        } else if (type_is(type, "ftyp")) {
            const uint64_t in_buffer = size < buffer_size - a ? size : buffer_size - a;
            const unsigned char* payload = buffer + a + kAtomHead;
            const size_t payload_size = in_buffer > kAtomHead ? static_cast<size_t>(in_buffer - kAtomHead) : 0;
            for (const Brand& brand : kBrands)
                if (find_bytes(payload, payload_size, brand.text, std::strlen(brand.text))) {
                    extension = brand.extension;
                    rename = std::strcmp(brand.text, "qt") == 0;
                    break;
                }
        } else if (type_is(type, "mdat")) {
            extension = "mov";
        }
        if (extension) {
            carve_file_record_reset(candidate);
            candidate->extension = extension;
            candidate->data_check = data_check_mov;
            candidate->end_check = end_check_by_size;
            candidate->expected_size = next;
            if (rename) candidate->rename_file = file_rename_mov;
            return 1;
        }
        if (next >= (1ULL << 32)) return 0;
        a = next;
    }
    return 0;
}

int data_check_mov(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    for (;;) {
        // The buffer covers file offsets file_size - half up to file_size + half.
        if (file->expected_size + half < file->file_size) return 1;
        const uint64_t p = file->expected_size + half - file->file_size;
        if (p + kAtomHead > buffer_size) {
            // A head cut by the buffer's end: what is seen of it may already
            // show that no atom starts there.
            if (p < buffer_size && !atom_may_start(buffer + p, buffer_size - p))
                return data_check_end_at(file, file->expected_size);
            return 1;
        }
        // From here on a stop means the movie ends with the atom before p.
        const unsigned char* atom = buffer + p;
        uint64_t size = fsd_be32(atom);
        if (size == 1) {
            // The extended size must be there before it is read.
            if (p + kExtendedHead > buffer_size) return 1;
            size = fsd_be64(atom + 8);
            if (size < kExtendedHead) return data_check_end_at(file, file->expected_size);
        } else if (size < kAtomHead) {
            return data_check_end_at(file, file->expected_size);
        }
        if (!known_type(atom + 4)) {
            if (atom[4] | atom[5] | atom[6] | atom[7]) {
                clog_print(64, "file_mov: unknown atom 0x%02x%02x%02x%02x at %" PRIu64 "\n", atom[4], atom[5], atom[6],
                           atom[7], file->expected_size);
            }
            return data_check_end_at(file, file->expected_size);
        }
        if (file->expected_size + size < file->expected_size) return data_check_end_at(file, file->expected_size);
        file->expected_size += size;
    }
}

void file_rename_mov(carve_file_record* record) {
    virtual_file* file = virtual_file_open(record->filename, "rb");
    if (!file) return;
    unsigned char head[kRenameWindow];
    const bool read = virtual_file_read(head, sizeof head, 1, file) == 1;
    virtual_file_close(file);
    if (!read) return;
    head[8] = 0;
    // The suffix is the first atom's type.
    rename_carved_file(record->filename, head, sizeof head, 4, nullptr, 0);
}

void register_mov(format_stat* stat) {
    for (const char* type : kAtomTypes)
        register_header_signature(4, type, 4, header_check_mov, stat);
}
