// Checks of the audio and video formats that other checkers look at.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

// Frame walk of an AVI whose RIFF ends with an empty movie list: "xxdb" chunks.
int data_check_avi_frames(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);

int header_check_riff(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                      carve_file_record* candidate);
int data_check_avix(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_riff(carve_file_record* file);
void riff_check_list(carve_file_record* file, uint32_t depth, uint64_t start, uint64_t end);
int header_check_asf(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_exs(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
void file_rename_exs(carve_file_record* file);
int header_check_flv(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_mkv(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// EBML variable-length number: its length in bytes (1 to 8) or -1.
int ebml_read_size(const unsigned char* bytes, uint32_t count, uint64_t* value);
// A size-prefixed string: bytes used or -1; *text is malloc'd, NUL-ended.
int ebml_read_string(const unsigned char* bytes, uint32_t count, char** text);
// Position just after the first occurrence of pattern, or null (also when
// it occupies the last bytes exactly).
const unsigned char* ebml_find_id(const unsigned char* bytes, uint32_t count, const unsigned char* pattern,
                                  uint32_t pattern_length);
int header_check_mpg(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int data_check_mpg(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int header_check_rm(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                    carve_file_record* candidate);
int header_check_swf(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
