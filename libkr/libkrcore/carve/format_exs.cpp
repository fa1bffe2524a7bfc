// Apple Logic EXS instruments ("exs" row): named after the text in the file.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/carve/format_media.h"

namespace {
// The eight bytes that every file of this format must begin with.
const unsigned char kExs[8] = {0x01, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00};
// The byte offset in the file's head where the name text that rename_carved_file uses begins.
const uint32_t kNameOffset = 20;
}  // namespace

int header_check_exs(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The size test comes first so that memcmp never reads past a buffer shorter than the
    // signature.
    if (buffer_size < 8 || std::memcmp(buffer, kExs, 8) != 0) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "exs";
    candidate->rename_file = file_rename_exs;
    return 1;
}

void file_rename_exs(carve_file_record* file) {
    virtual_file* handle = virtual_file_open(file->filename, "rb");
    if (!handle) return;
    unsigned char head[512];
    // n may be under 512 for a short file, and only those n bytes reach the rename.
    const uint32_t n = virtual_file_read_upto(head, sizeof head, handle);
    virtual_file_close(handle);
    rename_carved_file(file->filename, head, n, kNameOffset, "exs", 0);
}

void register_exs(format_stat* stat) { register_header_signature(0, kExs, 8, header_check_exs, stat); }
