// The text checkers' shared routines ("tx?" and "txt").
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

// 1 when the value counts as text (a value of 256 or more never does).
int text_byte_printable(uint32_t value);
// 1 when a code point counts as text: the one-byte table below 0xA0, every
// character from there on but noncharacters and private-use planes.
int text_value_printable(uint32_t value);
// Leading bytes that form text: well-formed UTF-8 of printable characters and
// the table's single bytes; a character cut by count counts whole.
uint32_t utf8_text_length(const unsigned char* bytes, uint32_t count);
// One-byte lower-case text for analysis; output holds input_length + 1 bytes.
// The number of input bytes converted.
uint32_t utf8_to_cp1252_lower(unsigned char* output, const unsigned char* input, uint32_t input_length);
int data_check_txt(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_html(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_ttd(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int header_check_txt(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
