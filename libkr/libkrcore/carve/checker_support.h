// Small pieces the format checkers share: byte search, big- and little-endian
// loads, the "current file is of format X" test and reads of a carved file
// that clamp to what it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_reads.h"

struct virtual_file;

// First occurrence of pattern in data, or null; an empty pattern is found at
// the start; a pattern longer than the data never.
const unsigned char* find_bytes(const unsigned char* data, size_t data_length, const void* pattern,
                                size_t pattern_length);
// The same with ASCII letters compared without case.
const unsigned char* find_bytes_nocase(const unsigned char* data, size_t data_length, const char* pattern,
                                       size_t pattern_length);

inline uint16_t ck_le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ck_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ck_le64(const unsigned char* p) {
    return static_cast<uint64_t>(ck_le32(p)) | (static_cast<uint64_t>(ck_le32(p + 4)) << 32);
}
inline uint16_t ck_be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ck_be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t ck_be64(const unsigned char* p) {
    return (static_cast<uint64_t>(ck_be32(p)) << 32) | ck_be32(p + 4);
}

// True while a file of the format described by hint is being carved.
inline bool carving_format(const carve_file_record* current, const format_hint* hint) {
    return current && current->stat && current->stat->hint == hint;
}

// Seconds since 1970 of a local date and time (daylight saving left to the
// conversion); 0 when it cannot be converted.
uint32_t carve_local_time(int year, int month, int day, int hour, int minute, int second);
// The decimal value of n digit characters at text (the caller checked them).
int carve_digits(const unsigned char* text, int n);
