// The "doc" checker's operations (compound documents).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libkrcore/carve/carve_contract.h"

int header_check_doc(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Extension from the directory sectors that lie in the header buffer, or null.
const char* ole_extension_from_header(const unsigned char* buffer, uint32_t buffer_size);
// Ends the document at its container's size once its allocation table lies
// in the carved data (read back through file->output).
int data_check_doc(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Bytes of the container that the carved data's table describes; 0 while it
// cannot be read.
uint64_t ole_container_size(virtual_file* file);
void end_check_doc(carve_file_record* file);
void file_rename_doc(carve_file_record* file);
std::vector<uint32_t> ole_load_fat(virtual_file* file, const unsigned char* header);
std::vector<unsigned char> ole_read_chain(virtual_file* file, const std::vector<uint32_t>& fat, uint32_t shift,
                                          uint32_t first, uint64_t size);
std::vector<uint32_t> ole_load_mini_fat(virtual_file* file, const unsigned char* header,
                                        const std::vector<uint32_t>& fat, uint64_t mini_stream_size);
std::vector<unsigned char> ole_read_mini_chain(const std::vector<unsigned char>& mini_stream,
                                               const std::vector<uint32_t>& mini_fat, uint32_t first, uint64_t size,
                                               uint64_t mini_stream_size);
const char* ole_app_name_extension(const char* extension, uint32_t length, const unsigned char* text);
const char* ole_app_name_w_extension(uint32_t length, const unsigned char* text);
// The summary stream of size bytes from its first sector (a mini sector when
// below the cut-off; root_start and root_size locate the mini stream); empty
// when its size is outside 48 bytes to 1 MiB or a read fails.
std::vector<unsigned char> ole_read_summary(virtual_file* file, const unsigned char* header,
                                            const std::vector<uint32_t>& fat, uint32_t start, uint64_t size,
                                            uint32_t root_start, uint64_t root_size);
// Application name, first title and last-saved time of a summary stream.
void ole_parse_summary(const unsigned char* data, uint64_t size, const char** extension, std::string* title,
                       uint32_t* file_time);
