// Reads of a carved file's output that take what is there: the checkers'
// "read up to N bytes" (virtual_file_read itself is all-or-nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_files.h"

// Bytes in the output.
uint64_t virtual_file_size(const virtual_file* handle);
// Reads min(size, bytes left after the position) bytes at the position and
// advances it; the count read (0 at the end or on a failed read).
size_t virtual_file_read_upto(void* buffer, size_t size, virtual_file* handle);
// Seeks to a 64-bit offset inside the output: 0 when it lies inside the data.
int virtual_file_seek64(virtual_file* handle, uint64_t offset);

// Bytes the checks of one carved file may read back from its output over all
// their walks and retries: a few passes over the largest tables a sane file
// has (a TIFF's 2^20 strip offsets and lengths, 8 MiB; the allocation table
// of a 2 GiB compound document, 16 MiB), while a file whose tables all name
// one huge array can no longer make every walk read gigabytes.
const uint64_t kCarveCheckReadBudget = 64ull << 20;
// Takes bytes from the file's budget: false, taking nothing, when they do
// not fit in what is left.
bool carve_read_budget_take(carve_file_record* file, uint64_t bytes);
