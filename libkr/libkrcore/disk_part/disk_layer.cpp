/*
 * Builds layered records: a layer starts as a copy of the record below, sharing its texts and
 * scheme pointers. The other routines copy geometry down, close the record below and drop bounce
 * buffers.
 */
#include "libkrcore/disk_part/disk_layer.h"

#include <cstdlib>

#include "libkrcore/common/core_log.h"

extern "C" {

disk_record* disk_layer_new(const disk_record* below, void* state) {
    auto* disk = static_cast<disk_record*>(checked_malloc(sizeof(disk_record)));
    *disk = *below;
    disk->private_data = state;
    disk->was_written = 0;
    // Cleared so the layer never shares the bounce buffers of the record below, which each record
    // frees on its own close.
    disk->read_bounce = nullptr;
    disk->write_bounce = nullptr;
    disk->read_bounce_size = 0;
    disk->write_bounce_size = 0;
    return disk;
}

void disk_layer_push_geometry(const disk_record* layer, disk_record* below) {
    below->cylinder_count = layer->cylinder_count;
    below->head_count = layer->head_count;
    below->sectors_per_track = layer->sectors_per_track;
    below->usable_size = layer->usable_size;
}

void disk_layer_free_below(disk_record* below) {
    if (!below) return;
    if (below->close_and_free) below->close_and_free(below);
    // close_and_free releases only private state and bounces, so the record's own memory is freed
    // here; its texts are left alone.
    std::free(below);
}

void disk_record_free_bounces(disk_record* disk) {
    std::free(disk->read_bounce);
    std::free(disk->write_bounce);
    disk->read_bounce = nullptr;
    disk->write_bounce = nullptr;
    disk->read_bounce_size = 0;
    disk->write_bounce_size = 0;
}

}  // extern "C"
