// The core routines' own log and their allocation routine. Plain C interface:
// the disk, partition and carving routines write diagnostics here. Nothing in
// the system opens this log, so by default its messages go nowhere.
#pragma once

#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes when (level & mask) != 0 and the log is open; else returns 0.
int clog_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int clog_vprint(const char* format, va_list args);
// 1 when a line of that level would be written (the log is open and the mask
// holds the level): lets a caller skip work whose only outcome is a log line.
int clog_would_print(int level);
// Replaces the level mask (0x3FE at start) and returns the previous one.
int clog_set_level_mask(int mask);
// Closes the stream when open; returns the error flag.
int clog_close(void);
void clog_hex_dump(const void* buffer, unsigned length);
int clog_hex_dump_pair(const unsigned char* buffer1, const unsigned char* buffer2, unsigned length);
int clog_set_stream(FILE* stream);
FILE* clog_open_file(const char* path, int mode);
FILE* clog_open_in_profile(const char* name, int mode);
int clog_flush(void);

// Zero-filled block, freed with free(). Never returns null: 0 bytes or an
// exhausted heap ends the process with exit code 1.
void* checked_malloc(size_t size);

#ifdef __cplusplus
}
#endif
