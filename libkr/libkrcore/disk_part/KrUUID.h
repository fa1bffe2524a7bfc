// New GUIDs for the GPT write side: random version-4 UUIDs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills out (16 bytes) with a random version-4 UUID, its bytes in generation
// order. 0 done, 1 no randomness was available (out is then zeroed).
int new_partition_guid(uint8_t* out);

#ifdef __cplusplus
}
#endif
