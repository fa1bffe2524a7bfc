// Records stacked on another record (the read cache, the per-disk lock): a copy
// of the record below that shares its texts and scheme and keeps the record
// below in its own state.
#pragma once

#include "libkrcore/disk_part/disk_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new record copied from below with state as private_data, nothing written
// and no bounce buffers; the caller installs the layer's operations.
disk_record* disk_layer_new(const disk_record* below, void* state);
// Geometry and size set on the layer reach the texts the record below writes.
void disk_layer_push_geometry(const disk_record* layer, disk_record* below);
// Closes and frees the record below; not its texts, which the layer shares.
void disk_layer_free_below(disk_record* below);
// Frees a record's bounce buffers and forgets them.
void disk_record_free_bounces(disk_record* disk);

#ifdef __cplusplus
}
#endif
