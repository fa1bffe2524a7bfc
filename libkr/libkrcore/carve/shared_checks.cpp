// Data checks, end checks and the footer search that many format checkers
// plug into their records.
#include <cstring>
#include <vector>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"

int data_check_by_size(const unsigned char*, uint32_t buffer_size, carve_file_record* file) {
    // The new block (the second half of the buffer) is not counted yet: stop
    // in the block that holds the end, so the file is not one block too long.
    // Ending exactly there also rejects a file whose header announced 0 bytes.
    const uint64_t with_block = file->file_size + buffer_size / 2;
    if (with_block >= file->expected_size) return data_check_end_at(file, file->expected_size);
    return 1;
}

int data_check_end_at(carve_file_record* file, uint64_t end) {
    file->file_size = end;
    file->exact_end = 1;
    return 2;
}

int data_check_nonzero(const unsigned char* buffer, uint32_t buffer_size, carve_file_record*) {
    for (uint32_t i = 0; i < buffer_size; ++i)
        if (buffer[i] != 0) return 1;
    return 2;
}

void end_check_by_size(carve_file_record* file) {
    file->file_size = file->file_size >= file->expected_size ? file->expected_size : 0;
}

void end_check_clamp_size(carve_file_record* file) {
    if (file->file_size > file->expected_size) file->file_size = file->expected_size;
}

uint64_t search_backward(virtual_file* handle, uint64_t offset, const unsigned char* needle, uint32_t needle_length) {
    const uint32_t kChunk = 4096;
    if (!handle || needle_length == 0) return 0;
    // The chunk sits at the end of its 4096 bytes, followed by the carried
    // first bytes of the chunk read before (zero at first).
    std::vector<unsigned char> buffer(kChunk + needle_length - 1, 0);
    while (offset > 0) {
        const uint64_t chunk_start = offset % kChunk ? offset / kChunk * kChunk : offset - kChunk;
        const uint32_t chunk_length = static_cast<uint32_t>(offset - chunk_start);
        if (virtual_file_seek64(handle, chunk_start) != 0) return 0;
        unsigned char* data = buffer.data() + (kChunk - chunk_length);
        if (virtual_file_read(data, chunk_length, 1, handle) != 1) return 0;
        for (uint32_t p = chunk_length; p-- > 0;)
            if (data[p] == needle[0] && std::memcmp(data + p, needle, needle_length) == 0) return chunk_start + p;
        std::memmove(buffer.data() + kChunk, data, needle_length - 1);
        offset = chunk_start;
    }
    return 0;
}

void search_footer(carve_file_record* file, const unsigned char* footer, uint32_t footer_length,
                   uint32_t extra_length) {
    if (footer_length == 0 || file->file_size <= extra_length || !file->output) return;
    file->file_size = search_backward(file->output, file->file_size - extra_length, footer, footer_length);
    if (file->file_size != 0) file->file_size += footer_length + extra_length;
}

void allow_trailing_newline(carve_file_record* file, uint32_t mode) {
    // Any seek refusal means that nothing follows file_size.
    if (!file->output || virtual_file_seek64(file->output, file->file_size) != 0) return;
    // What follows, however little: a file cut just after its line end
    // keeps it.
    unsigned char buffer[2];
    const size_t n = virtual_file_read_upto(buffer, sizeof buffer, file->output);
    if (n == 0) return;
    if ((mode & 1) && buffer[0] == '\n')
        file->file_size += 1;
    else if ((mode & 2) && n == 2 && buffer[0] == '\r' && buffer[1] == '\n')
        file->file_size += 2;
    else if ((mode & 4) && buffer[0] == '\r')
        file->file_size += 1;
}
