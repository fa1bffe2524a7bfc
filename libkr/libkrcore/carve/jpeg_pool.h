// The memory manager of the engine's own JPEG decoders: every allocation is a
// pointer bump inside one 4 MiB pool per decoding thread, so a decoder's whole
// library state is the pool plus its decompressor record and can be saved by
// copying the two. Only decoders that call jpeg_pool_attach use it; every
// other decoder in the process (the GUI's pictures) keeps libjpeg's own
// manager. Blocks are 32-byte aligned; virtual arrays asked for zeroed are
// zeroed; an exhausted pool ends the decode through the error manager's
// error_exit (JERR_OUT_OF_MEMORY).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

const uint32_t kJpegPoolCapacity = 4194304;
// The first bytes of the pool are never handed out.
const uint32_t kJpegPoolReserved = 84;
const uint32_t kJpegPoolAlign = 32;

// One requested virtual array, allocated from the pool.
struct jpeg_virtual_array {
    void** rows;   // null until realised
    uint32_t rows_in_array;
    uint32_t row_width;   // samples per row, or blocks per row
    uint32_t max_access;
    uint32_t rows_in_memory;
    uint32_t rows_per_chunk;
    uint32_t first_row;
    uint32_t first_undefined_row;
    uint32_t pre_zero;
    uint32_t dirty;
    uint32_t backing_store_open;
    jpeg_virtual_array* next;
};

// The pool of one thread.
struct jpeg_pool_manager {
    jpeg_virtual_array* sarray_list;
    jpeg_virtual_array* barray_list;
    uint32_t rows_per_chunk;
    unsigned char* pool;     // kJpegPoolCapacity bytes, 32-byte aligned
    unsigned char* backup;   // snapshot of pool
    uint32_t capacity;
    uint32_t used;            // above capacity once the pool ran out
    uint32_t saved_used;
    void* pool_block;         // the allocations behind pool and backup
    void* backup_block;
};

// Binds the calling thread's pool to a decompressor that jpeg_create_decompress
// has just created, and empties the pool. The library's own manager stays
// behind it and frees its few start-up objects when the decompressor is
// destroyed. Any decoder attached earlier on this thread must not be used
// for decoding afterwards (destroying it is fine).
void jpeg_pool_attach(j_common_ptr cinfo);
// This thread's pool; null before the first attach on the thread.
jpeg_pool_manager* jpeg_pool_current();

void* jpeg_pool_alloc(j_common_ptr cinfo, int pool_id, size_t size);
// row_width counts bytes per row (sample rows) or blocks per row (block rows).
void** jpeg_pool_alloc_rows(j_common_ptr cinfo, uint32_t row_width, uint32_t row_count, int block_rows);
jpeg_virtual_array* jpeg_pool_request_virtual(j_common_ptr cinfo, int block_array, int pre_zero,
                                              uint32_t row_width, uint32_t row_count, uint32_t max_access);
void jpeg_pool_realize(j_common_ptr cinfo);
void** jpeg_pool_access_virtual(j_common_ptr cinfo, jpeg_virtual_array* array, uint32_t start_row,
                                uint32_t row_count, int writable);
// Copies the used part of the pool aside / back.
void jpeg_pool_snapshot(j_common_ptr cinfo);
int jpeg_pool_restore(j_common_ptr cinfo);
