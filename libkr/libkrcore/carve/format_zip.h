// The "zip" checker's operations, and the pattern search the MP3 checker shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

int header_check_zip(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// 2 when the end-of-central-directory signature is in the buffer (from the
// file's first byte on); file_size is then the archive's end when the record
// points back at its central directory.
int data_check_zip(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_zip(carve_file_record* file);
void file_rename_zip(carve_file_record* file);
// Distance from the position to the next occurrence (the file is left there), or -1.
int64_t zip_find_forward(virtual_file* file, const void* pattern, uint32_t length);
// Just past the first occurrence that starts within the first count
// positions (buffer holds count + length - 1 bytes), or null.
const unsigned char* find_pattern_end(const unsigned char* buffer, size_t count, const void* pattern, size_t length);
