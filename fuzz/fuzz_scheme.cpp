// Scheme detection and the table read as the engine runs them: a read cache
// over a memory disk made from the input, then detect_partition_scheme and
// read_partition_table (the table-less probes first, GPT, then MBR), and the
// table-less reading on its own. The first input byte holds options: bit 0
// picks 4096-byte sectors (else 512), bit 1 pads the disk with zeros to 8 MiB
// (zeros cost no memory: partitions and backup boot sectors may lie far out),
// bit 2 recomputes the primary GPT's CRCs; the rest is the disk. The lists
// must stay bounded, wrap-free and hold sound texts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_support.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/gpt.h"
#include "libkrcore/disk_part/mbr.h"
#include "libkrcore/disk_part/partition_none.h"
#include "libkrcore/disk_part/partition_scheme.h"

static const size_t kPaddedSize = 8u << 20;

// The cache takes the memory disk over: closing the cache closes it.
static disk_record* Cached(const uint8_t* data, size_t size, FuzzDisk** owner) {
    *owner = new FuzzDisk(data, size, kPaddedSize);
    disk_record* device = (*owner)->disk;
    (*owner)->disk = nullptr;
    return disk_cache_new(device, DISK_MODE_READAHEAD_32K);
}

static void Release(disk_record* cached, FuzzDisk* owner) {
    // The cached record shares the device record's path text.
    cached->close_and_free(cached);
    free(cached->device_path);
    free(cached->model_text);
    free(cached);
    delete owner;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzDisk* owner = nullptr;
    disk_record* disk = Cached(data, size, &owner);

    disk->scheme = &partition_none;
    partition_list_node* list = read_partition_table(disk);
    FUZZ_CONTRACT(disk->scheme == &partition_none || disk->scheme == &partition_gpt ||
                  disk->scheme == &partition_i386);
    FuzzCheckPartitionList(list, GPT_MAX_ENTRY_COUNT + 4 * (1 + MBR_MAX_EBR_COUNT));
    partition_list_free(list);

    disk->scheme = &partition_none;
    list = read_table_none(disk, 2, 1);
    FUZZ_CONTRACT(list && !list->next && list->part->part_offset == 0);
    FuzzCheckPartitionList(list, 1);
    partition_list_free(list);

    Release(disk, owner);
    return 0;
}
