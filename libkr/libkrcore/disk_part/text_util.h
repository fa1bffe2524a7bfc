// Small text helpers of the disk layer and the detectors.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copy of text without leading/trailing white space, or null when nothing (or a
// single character) is left. Free with free().
char* trim_dup_text(const char* text);
// Copies at most n characters of src (stopping at its terminator), terminates dst
// (which holds n + 1 bytes) and returns the number copied.
int copy_text_bounded(char* dst, const char* src, unsigned n);
// The same, then removes trailing blanks (0x20) from dst.
void copy_text_trimmed(char* dst, const char* src, unsigned n);
uint32_t bit_length(uint32_t n);
uint32_t round_up_power_of_two(uint32_t n);

#ifdef __cplusplus
}
#endif
