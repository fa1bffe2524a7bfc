// Small pieces the format checkers share: byte search, the byte-order loads
// of the detectors (fsd_le32...), the "current file is of format X" test and
// reads of a carved file that clamp to what it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/disk_part/fs_detectors.h"

struct virtual_file;

// First occurrence of pattern in data, or null; an empty pattern is found at
// the start; a pattern longer than the data never.
const unsigned char* find_bytes(const unsigned char* data, size_t data_length, const void* pattern,
                                size_t pattern_length);
// The same with ASCII letters compared without case.
const unsigned char* find_bytes_nocase(const unsigned char* data, size_t data_length, const char* pattern,
                                       size_t pattern_length);

// True while a file of the format described by hint is being carved.
inline bool carving_format(const carve_file_record* current, const format_hint* hint) {
    return current && current->stat && current->stat->hint == hint;
}

// Seconds since 1970 of a local date and time (daylight saving left to the
// conversion); 0 when it cannot be converted.
uint32_t carve_local_time(int year, int month, int day, int hour, int minute, int second);
// The decimal value of n digit characters at text (the caller checked them).
int carve_digits(const unsigned char* text, int n);
