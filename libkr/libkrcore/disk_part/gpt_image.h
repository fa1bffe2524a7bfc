// GPT images built in memory, for the tests, fuzzers and benchmarks that need
// a table of their own shape (counts and entries no partitioning tool writes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a primary header at LBA 1 describing count entries of 128 bytes at
// LBA 2, usable space from the first sector after them to the sector before
// the last, and zeroes the array. 0 done; 1 the image is too small for them
// or the sector size is not 512..65536.
int gpt_image_layout(unsigned char* image, size_t size, uint32_t sector_size, uint32_t count);
// Entry index of that layout: type GUID (16 bytes, on-disk order) and the
// inclusive LBA range. 0 done; 1 index outside the layout.
int gpt_image_set_entry(unsigned char* image, size_t size, uint32_t sector_size, uint32_t index,
                        const unsigned char* type_guid, uint64_t first_lba, uint64_t last_lba);
// Recomputes the array CRC and then the header CRC of the primary header from
// the header's own fields, so an edited table reads as sound. 0 done; 1 the
// header size, array place or array size lies outside the image.
int gpt_image_seal(unsigned char* image, size_t size, uint32_t sector_size);

#ifdef __cplusplus
}
#endif
