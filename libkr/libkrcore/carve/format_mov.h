// The "mov" checker's operations.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

// Has the same parameter list as the header_check functions that the mpg, pcx and pdf checkers
// register.
int header_check_mov(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Has the same parameter list as the data_check functions those checkers store in a candidate
// record.
int data_check_mov(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void file_rename_mov(carve_file_record* file);
