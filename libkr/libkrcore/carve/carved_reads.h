// Reads of a carved file's output that take what is there: the checkers'
// "read up to N bytes" (virtual_file_read itself is all-or-nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carved_files.h"

// Bytes in the output.
uint64_t virtual_file_size(const virtual_file* handle);
// Reads min(size, bytes left after the position) bytes at the position and
// advances it; the count read (0 at the end or on a failed read).
size_t virtual_file_read_upto(void* buffer, size_t size, virtual_file* handle);
// Seeks to a 64-bit offset inside the output: 0 when it lies inside the data.
int virtual_file_seek64(virtual_file* handle, uint64_t offset);
