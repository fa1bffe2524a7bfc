// The core routines' log: one process-wide C stream, a level mask and an error
// flag. No lock: the mask is the only state changed while workers run, and
// only by the thread that probes partition tables.
#include "libkrcore/common/core_log.h"

#include <stdlib.h>
#include <string.h>

namespace {

FILE* g_stream = nullptr;
int g_mask = 0x3FE;
int g_error = 0;

const int kHexDumpLevel = 8;
const int kAllocFailLevel = 512;
const size_t kProfilePathMax = 4096;

bool level_on(int level) { return (level & g_mask) != 0 && g_stream != nullptr; }

// Appends printf-style text to a line buffer; the lines below never exceed it.
void append(char* line, size_t cap, size_t* used, const char* format, unsigned value) {
    if (*used >= cap)
        return;
    int n = snprintf(line + *used, cap - *used, format, value);
    if (n > 0)
        *used += (size_t)n < cap - *used ? (size_t)n : cap - *used - 1;
}

void append_text(char* line, size_t cap, size_t* used, const char* text) {
    size_t n = strlen(text);
    if (*used + n >= cap)
        return;
    memcpy(line + *used, text, n + 1);
    *used += n;
}

char printable(unsigned char c) { return (c >= 32 && c <= 126) ? (char)c : '.'; }

// Hex columns of one block: "%02x" per byte, two blanks past the end, one more
// blank after every fourth column.
void hex_columns(char* line, size_t cap, size_t* used, const unsigned char* bytes, unsigned have,
                 unsigned columns) {
    for (unsigned col = 0; col < columns; ++col) {
        if (col < have)
            append(line, cap, used, "%02x", bytes[col]);
        else
            append_text(line, cap, used, "  ");
        if (col % 4 == 3)
            append_text(line, cap, used, " ");
    }
}

void char_columns(char* line, size_t cap, size_t* used, const unsigned char* bytes, unsigned have,
                  unsigned columns, const char* pad) {
    for (unsigned col = 0; col < columns; ++col) {
        if (col < have) {
            char c[2] = {printable(bytes[col]), 0};
            append_text(line, cap, used, c);
        } else {
            append_text(line, cap, used, pad);
        }
    }
}

// One block's hex columns, two blanks, then its characters.
void dump_columns(char* line, size_t cap, size_t* used, const unsigned char* bytes, unsigned have,
                  unsigned columns, const char* pad) {
    hex_columns(line, cap, used, bytes, have, columns);
    append_text(line, cap, used, "  ");
    char_columns(line, cap, used, bytes, have, columns, pad);
}

// One dump line: the offset, the block of first and, when given, two blanks
// and the block of second.
void print_dump_line(unsigned offset, const unsigned char* first, const unsigned char* second, unsigned have,
                     unsigned columns, const char* pad) {
    char line[128];
    size_t used = 0;
    line[0] = 0;
    append(line, sizeof line, &used, "%04X ", offset);
    dump_columns(line, sizeof line, &used, first, have, columns, pad);
    if (second != nullptr) {
        append_text(line, sizeof line, &used, "  ");
        dump_columns(line, sizeof line, &used, second, have, columns, pad);
    }
    append_text(line, sizeof line, &used, "\n");
    clog_print(kHexDumpLevel, "%s", line);
}

}  // namespace

extern "C" {

int clog_print(int level, const char* format, ...) {
    if (!level_on(level))
        return 0;
    va_list args;
    va_start(args, format);
    int result = clog_vprint(format, args);
    va_end(args);
    return result;
}

int clog_vprint(const char* format, va_list args) {
    // Called directly on a closed log it writes nothing rather than crash.
    if (g_stream == nullptr)
        return 0;
    int result = vfprintf(g_stream, format, args);
    if (result < 0)
        g_error = 1;
    return result;
}

int clog_would_print(int level) { return level_on(level) ? 1 : 0; }

int clog_set_level_mask(int mask) {
    int previous = g_mask;
    g_mask = mask;
    return previous;
}

int clog_close(void) {
    if (g_stream != nullptr) {
        if (fclose(g_stream) != 0)
            g_error = 1;
        g_stream = nullptr;
    }
    return g_error;
}

void clog_hex_dump(const void* buffer, unsigned length) {
    if (buffer == nullptr || !level_on(kHexDumpLevel))
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (unsigned offset = 0; offset < length; offset += 16) {
        unsigned have = length - offset < 16 ? length - offset : 16;
        print_dump_line(offset, bytes + offset, nullptr, have, 16, "  ");
    }
}

int clog_hex_dump_pair(const unsigned char* buffer1, const unsigned char* buffer2, unsigned length) {
    if (buffer1 == nullptr || buffer2 == nullptr)
        return 0;
    int lines = 0;
    for (unsigned offset = 0; offset < length; offset += 8, ++lines) {
        if (!level_on(kHexDumpLevel))
            continue;
        unsigned have = length - offset < 8 ? length - offset : 8;
        print_dump_line(offset, buffer1 + offset, buffer2 + offset, have, 8, " ");
    }
    return lines;
}

int clog_set_stream(FILE* stream) {
    g_stream = stream;
    return 0;
}

FILE* clog_open_file(const char* path, int mode) {
    // The previous stream would otherwise leak.
    if (g_stream != nullptr)
        clog_close();
    g_stream = fopen(path, mode == 1 ? "w" : "a");
    if (mode != 1 && g_stream != nullptr) {
        // A log that cannot be appended to is started afresh.
        if (fprintf(g_stream, "\n") <= 0 || fflush(g_stream) != 0) {
            fclose(g_stream);
            g_stream = fopen(path, "w");
        }
    }
    return g_stream;
}

FILE* clog_open_in_profile(const char* name, int mode) {
    if (g_stream != nullptr)
        return g_stream;
    if (name == nullptr)
        return nullptr;
    const char* folder = getenv("USERPROFILE");
    if (folder == nullptr)
        folder = getenv("HOMEPATH");
    if (folder == nullptr)
        folder = getenv("HOME");  // the profile folder's name on Linux
    size_t folderLen = folder != nullptr ? strlen(folder) : 0;
    size_t nameLen = strlen(name);
    if (folder != nullptr && folderLen + nameLen + 2 <= kProfilePathMax) {
        char path[kProfilePathMax];
        memcpy(path, folder, folderLen);
        path[folderLen] = '/';
        memcpy(path + folderLen + 1, name, nameLen + 1);
        return clog_open_file(path, mode);
    }
    return clog_open_file(name, mode);
}

int clog_flush(void) {
    if (g_stream == nullptr)
        return 0;
    return fflush(g_stream);
}

void* checked_malloc(size_t size) {
    if (size == 0) {
        clog_print(kAllocFailLevel, "Try to allocate 0 byte of memory\n");
        clog_close();
        exit(1);
    }
    void* block = calloc(1, size);
    if (block == nullptr) {
        clog_print(kAllocFailLevel, "\nCan't allocate %lu bytes of memory.\n", (unsigned long)size);
        clog_close();
        exit(1);
    }
    return block;
}

}  // extern "C"
