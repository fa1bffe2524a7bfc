// Checks of the still-image formats other than JPEG and TIFF, for tests and
// the fuzz target. Each format lives in its own format_<name>.cpp.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

// The shown header checks, gif and ico, return 0 to reject the block; otherwise they reset
// candidate, fill its extension, size and checks, and return 1.
int header_check_png(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int data_check_png(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_mng(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Accepts GIF87a or GIF89a in at least 13 bytes and expects the first block after the header and
// any global colour table.
int header_check_gif(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Walks blocks from expected_size; when the buffer runs out it installs itself or
// data_check_gif_blocks, so that the next buffer continues in the same state.
int data_check_gif(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Same walk as data_check_gif, entered inside a sub-block chain, where expected_size points at a
// length byte.
int data_check_gif_blocks(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Searches for the zero terminator plus the 0x3B trailer through search_footer.
void end_check_gif(carve_file_record* file);
int header_check_bmp(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Accepts a one-entry icon of square size 16 or more and a plausible bit depth, and sizes the file
// as image offset plus image length.
int header_check_ico(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_pcx(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_psd(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int data_check_psd(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_psd_resources(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_psd_layers(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_psd_done(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_psd(carve_file_record* file);
// Bytes of image data the last PSD header announced (this thread's).
uint64_t psd_image_data_size();
int header_check_crw(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
void end_check_crw(carve_file_record* file);
int header_check_raw(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_x3f(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
