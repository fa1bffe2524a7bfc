// Checkers of the four file-system structure formats: a FAT directory head
// ("fatdir"), a run of FAT directory entries ("fatseg"), a FAT boot sector
// ("fat") and an NTFS MFT record ("mft"). The file-system scans call the
// header checks directly through KrFileType.
#pragma once

#include "libkrcore/carve/carve_contract.h"

int header_check_fatdir(const unsigned char* buffer, uint32_t buffer_size, int safe,
                        const carve_file_record* current, carve_file_record* candidate);
int header_check_fat(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_mft(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
int header_check_fatseg(const unsigned char* buffer, uint32_t buffer_size, int safe,
                        const carve_file_record* current, carve_file_record* candidate);
int data_check_fatseg(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
int data_check_mft(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);

// 32-byte FAT directory entries; 1 = plausible.
int fat_dir_entry_short_valid(const unsigned char* entry);
int fat_dir_entry_long_valid(const unsigned char* entry);
int fat_dir_entries_valid(const unsigned char* entries, uint32_t buffer_size);
