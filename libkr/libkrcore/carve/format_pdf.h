// The "pdf" and "ps" checkers' operations.
#pragma once

#include <cstdint>
#include <string>

#include "libkrcore/carve/carve_contract.h"

int header_check_pdf(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Ends a PDF just after the end of its last "%%EOF" line: one followed by
// something other than an update section, a stream's or object's end.
int data_check_pdf(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_pdf(carve_file_record* file);
void end_check_pdf_linearized(carve_file_record* file);
void pdf_read_create_date(carve_file_record* file);
void file_rename_pdf(carve_file_record* file);
// The title of a "/Title" value (buffer starts after "/Title"; decoded in place).
std::string pdf_title_from(unsigned char* buffer, uint32_t size);
int hex_digit_value(int c);
int data_check_ps(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
