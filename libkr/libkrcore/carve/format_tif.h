// TIFF and the camera raw files built on it ("tif" row), and the tag look-up
// and date reading over a TIFF header held in memory that the JPEG checker
// uses for Exif data.
#pragma once

#include <cstdint>

#include "libkrcore/carve/carve_contract.h"

const uint32_t kTiffNoEntry = UINT32_MAX;

int header_check_tif(const unsigned char* buffer, uint32_t buffer_size, int safe, const carve_file_record* current,
                     carve_file_record* candidate);
// Ends the file where its directories say, once they are carved (read back
// through file->output).
int data_check_tif(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file);
void end_check_tif(carve_file_record* file);
// Looks tag up in IFD 0, the Exif IFD and IFD 1 of the TIFF header at
// tiff[0..size). 1 with *value = the entry's 32-bit value field (an offset
// from tiff, or a length) when found, else 0. *bad_entry is lowered to the
// offset of an entry's type field + 1 (entry start + 3) for every entry
// examined whose type is above 18; the caller sets it to kTiffNoEntry first.
int tiff_find_tag(const unsigned char* tiff, uint32_t size, uint16_t tag, uint32_t* value, uint32_t* bad_entry);
// The capture time from the date tags, as local time; 0 when none is usable.
uint32_t tiff_date(const unsigned char* tiff, uint32_t size);
uint32_t tiff_type_size(uint32_t type);
// End of the furthest data that the IFD chain at ifd_offset refers to, read
// from the carved output; 0 when a walk failed. strict (while carving): an
// IFD, array or chain link not yet carved fails the walk rather than
// shortening it.
uint64_t tiff_walk_le(carve_file_record* file, uint32_t ifd_offset, uint32_t depth, uint32_t chain_position,
                      bool strict);
uint64_t tiff_walk_be(carve_file_record* file, uint32_t ifd_offset, uint32_t depth, uint32_t chain_position,
                      bool strict);
// IFDs one end check may read at most, sub-IFDs and chains together.
const uint32_t kTiffMaxIfdReads = 512;
