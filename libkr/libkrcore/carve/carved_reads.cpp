/*
 * Clamped and budgeted reads over a carved file's output. The size comes from the descriptor.
 * virtual_file_read_upto builds a partial read on the all-or-nothing virtual_file_read by
 * shrinking the request to what is left. The budget is a counter on each record that the checks
 * draw on.
 */
#include "libkrcore/carve/carved_reads.h"

#include "develop/middlelevel/KrFileDescriptor.h"

uint64_t virtual_file_size(const virtual_file* handle) {
    return handle && handle->descriptor ? handle->descriptor->GetDataSize() : 0;
}

size_t virtual_file_read_upto(void* buffer, size_t size, virtual_file* handle) {
    const uint64_t data = virtual_file_size(handle);
    if (!handle || handle->position >= data) return 0;
    // Example: 100 bytes of data, position 90 and a request of 32 leave 10, so one 10-byte element
    // is read and 10 is returned.
    const uint64_t left = data - handle->position;
    const size_t n = left < size ? static_cast<size_t>(left) : size;
    if (n == 0 || virtual_file_read(buffer, n, 1, handle) != 1) return 0;
    return n;
}

int virtual_file_seek64(virtual_file* handle, uint64_t offset) {
    if (!handle || offset >= virtual_file_size(handle)) return 1;
    handle->position = offset;
    return 0;
}

bool carve_read_budget_take(carve_file_record* file, uint64_t bytes) {
    // The test subtracts from the budget instead of adding to check_reads, so a huge bytes value
    // cannot overflow the sum.
    if (bytes > kCarveCheckReadBudget - file->check_reads) return false;
    file->check_reads += bytes;
    return true;
}
