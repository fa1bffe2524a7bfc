// Conversion of NTFS (UTF-16LE) names to the engine's 8-bit text, which is UTF-8.
#pragma once

#include <stdint.h>

// Converts length code units of text. With *output null the result is
// allocated (caller frees with free()); otherwise *output is the caller's
// buffer of outputSize bytes. Returns the converted length in bytes, or a
// negative value after reporting a warning. Thread-safe: the locale is changed
// for the calling thread only.
int NTFSUcsToMbs(const uint16_t* text, int length, char** output, int outputSize);
