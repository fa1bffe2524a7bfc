// GIF ("gif" row): block walk to the trailer. The walk is one loop over its
// two states (between blocks, inside sub-blocks), so a long run of tiny
// blocks costs no stack.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"

namespace {

// The GIF87a and GIF89a signatures: each is registered at offset 0, and the header check accepts
// either one.
const unsigned char kGif87[6] = {'G', 'I', 'F', '8', '7', 'a'};
const unsigned char kGif89[6] = {'G', 'I', 'F', '8', '9', 'a'};
// The zero-length block that ends the last sub-block chain, then the 0x3B trailer byte; the end
// check passes it to search_footer.
const unsigned char kTrailer[2] = {0x00, 0x3B};

// Bit 7 says a colour table follows, and the low three bits n give 2^(n+1) entries of 3 bytes
// each. For example, 0xF7 gives 3 << 8 = 768 bytes, 0x80 gives 6, and 0x7F gives 0.
uint64_t colour_table(unsigned char packed) { return (packed & 0x80) ? uint64_t(3) << ((packed & 7) + 1) : 0; }

// expected_size is the file offset of the next byte to parse, and the buffer holds offsets
// file_size - half up to file_size + half. Returns 1 when more data is needed, 2 after the
// trailer, and 0 on a byte that starts no block.
int gif_walk(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file, bool in_blocks) {
    const uint64_t half = buffer_size / 2;
    for (;;) {
        // The bytes that must lie in the buffer past p before the walk reads; 20 covers the
        // descriptor's packed byte at p + 9.
        const uint64_t need = in_blocks ? 2 : 20;
        // When the next position leaves the window, the current state is stored as the data check,
        // so the next block resumes inside sub-blocks or between blocks as before.
        if (!(file->expected_size + half >= file->file_size && file->expected_size + need < file->file_size + half)) {
            file->data_check = in_blocks ? data_check_gif_blocks : data_check_gif;
            return 1;
        }
        // Example: with buffer_size 1024 (half 512), file_size 4096 and expected_size 4100, p is
        // 516.
        const uint64_t p = file->expected_size + half - file->file_size;
        if (in_blocks) {
            // A sub-block is a length byte n followed by n data bytes, so the step is n + 1; a
            // zero length ends the chain.
            const unsigned char n = buffer[p];
            file->expected_size += uint64_t(n) + 1;
            if (n == 0) in_blocks = false;   // block terminator
            continue;
        }
        switch (buffer[p]) {
        case 0x2C:   // image descriptor, its colour table, the LZW code size
            // The descriptor is 0x2C plus 9 bytes, with its packed byte last; then come the local
            // colour table and one LZW code-size byte, and its sub-blocks follow.
            file->expected_size += 10 + colour_table(buffer[p + 9]) + 1;
            in_blocks = true;
            break;
        case 0x3B:   // trailer: the file ends here
            file->expected_size += 1;
            // Setting file_size to expected_size cuts the carved file just after the 0x3B byte.
            file->file_size = file->expected_size;
            return 2;
        case 0x21:   // extension introducer and label
            file->expected_size += 2;
            in_blocks = true;
            break;
        default:
            return 0;
        }
    }
}

}  // namespace

int data_check_gif(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return gif_walk(buffer, buffer_size, file, false);
}

int data_check_gif_blocks(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    return gif_walk(buffer, buffer_size, file, true);
}

// Unlike data_check_gif and data_check_gif_blocks, which return status codes, this end check
// returns nothing; it only passes the trailer bytes to search_footer.
void end_check_gif(carve_file_record* file) { search_footer(file, kTrailer, 2, 0); }

int header_check_gif(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // 13 bytes are the 6-byte signature plus the 7-byte logical screen descriptor, whose packed
    // byte is buffer[10].
    if (buffer_size < 13 || (std::memcmp(buffer, kGif87, 6) != 0 && std::memcmp(buffer, kGif89, 6) != 0)) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = "gif";
    candidate->minimum_size = 42;
    // Example: a packed byte of 0x91 gives a 12-byte table, so the first block is expected at 25.
    candidate->expected_size = 13 + colour_table(buffer[10]);
    candidate->data_check = data_check_gif;
    candidate->end_check = end_check_gif;
    return 1;
}

void register_gif(format_stat* stat) {
    register_header_signature(0, kGif87, 6, header_check_gif, stat);
    register_header_signature(0, kGif89, 6, header_check_gif, stat);
}
