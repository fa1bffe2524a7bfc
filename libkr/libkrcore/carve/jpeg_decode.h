// The decoding test of carved JPEG files: the thumbnail and the picture are
// decoded with libjpeg from the carved output, on the calling thread's
// decoder pool; any library error or warning ends the decode, and the
// decoded pixels point at the block where the damage begins.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "libkrcore/carve/carve_contract.h"

struct virtual_file;

// Rows of the row-offset table: entry k is the input position where row 8k began.
const uint32_t kJpgRowTableSize = 10240;
const uint32_t kJpgMaxMarkedRow = 81919;
// Above this many bytes the picture is decoded into one row buffer.
const uint64_t kJpgMaxFrameBytes = 524288000;

struct jpg_error_handler {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct jpg_decoder {
    jpeg_decompress_struct cinfo;
    jpeg_decompress_struct saved;
    unsigned char* frame;
    uint32_t row_bytes;
    uint32_t components;
    uint32_t width;
    uint32_t height;
    uint64_t offset;
    virtual_file* output;
    uint32_t flags;       // 1: keep every decoded row
    uint32_t blocksize;
    jpg_error_handler error;
    int created;          // cinfo holds a decompressor
    uint32_t frame_rows;  // rows frame holds
};

// Decodes the whole output; sets file_size on success, error_offset (and may
// raise good_offset) on a library error.
void jpg_decode_picture(carve_file_record* file);
// 0 when the thumbnail at offset decodes, else the offset where it breaks.
uint64_t jpg_decode_thumbnail(virtual_file* output, uint64_t offset, uint32_t blocksize, uint32_t flags);
uint64_t jpg_locate_error(virtual_file* output, uint32_t rows, uint32_t width, uint32_t components,
                          const unsigned char* frame, const uint32_t* table, uint64_t base);
uint64_t jpg_locate_block(virtual_file* output, uint32_t x, uint32_t y, uint64_t lower, uint64_t upper,
                          uint64_t base, uint32_t step);
uint32_t jpg_border_column(uint32_t rows, uint32_t width, uint32_t components, const unsigned char* frame,
                           uint32_t y);
uint32_t jpg_find_border_start(uint32_t rows, uint32_t width, uint32_t components, const unsigned char* frame);
const char* jpg_library_version();

void jpg_decoder_reset(jpg_decoder* d);
// Creates the decompressor over d->output from d->offset and starts decoding.
// Jumps to d->error.jump on a library error.
void jpg_decoder_start(jpg_decoder* d);
void jpg_decoder_free(jpg_decoder* d);
void jpg_decoder_save(jpg_decoder* d);
int jpg_decoder_resume(jpg_decoder* d);
