// The "jpg" format: JFIF and Exif files, followed marker by marker while they
// are carved, ended after EOI; the end check walks the segments of the whole
// carved file and decodes its thumbnail and picture (jpeg_decode.h).
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

int header_check_jpg(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int data_check_jpg(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_jpg_scan(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_jpg(carve_file_record* file);
// Height and width from the first SOF0 segment of buffer[0..size); the
// outputs stay untouched when there is none.
void jpg_frame_size(const unsigned char* buffer, uint32_t size, uint32_t* height, uint32_t* width);
// Segment walk over the first 327680 bytes of the output: the offset of an
// Exif thumbnail or 0; sets error_offset and good_offset.
uint64_t jpg_walk_segments(carve_file_record* file);
void jpg_search_marker(carve_file_record* file);
// 0 when the first table of the DHT segment at position looks right, 2 when broken.
int jpg_check_huffman_table(const unsigned char* buffer, uint32_t buffer_size, uint32_t position,
                            uint32_t segment_size);
const uint32_t kJpgWalkSize = 327680;
