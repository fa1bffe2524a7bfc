// The "mp3" checker's operations.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

int data_check_id3(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_mp3(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
// Size of a MusicMatch tag at position s of a buffer of n bytes, or 0.
uint64_t mp3_musicmatch_tag_size(const unsigned char* buffer, uint64_t s, uint64_t n);
