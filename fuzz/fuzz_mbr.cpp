// The MBR scheme over a memory disk made from the input: sector 0, the EBR
// chain, the file-system dispatch, the structure operations and a dry-run write.
// The first input byte holds options: bit 0 picks 4096-byte sectors (else
// 512), bit 1 pads the disk with zeros to 128 KiB (so a seed need not carry the
// zeros between its tables); the rest is the disk. The list must stay
// bounded, wrap-free and hold sound texts.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_support.h"
#include "libkrcore/disk_part/mbr.h"

static const size_t kPaddedSize = 128 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzDisk input(data, size, kPaddedSize);
    disk_record* disk = input.disk;
    partition_list_node* list = read_table_i386(disk, 2, 0);
    // Four entries and one record per EBR entry at most.
    FuzzCheckPartitionList(list, 4 * (1 + MBR_MAX_EBR_COUNT));
    test_structure_i386(list);
    init_part_order_i386(disk, list);
    write_table_i386(disk, list, 1, 2);
    for (partition_list_node* n = list; n; n = n->next) {
        type_name_i386(n->part);
        is_known_type_i386(n->part);
    }
    init_structure_i386(disk, list, 2);
    partition_list_free(list);

    if (input.size >= MBR_SECTOR_SIZE) {
        const std::vector<uint8_t> sector = input.Prefix(MBR_SECTOR_SIZE);
        const uint8_t* bytes = sector.data();
        disk_geometry geometry = {};
        get_geometry_from_i386mbr(bytes, 2, &geometry);
        // As the lost-partition search meets it: the sector found one track in.
        partition_record part;
        partition_record_reset(&part, &partition_i386);
        part.part_offset = 63 * 512;
        entry_as_deleted_i386(disk, bytes, &part);
        FuzzCheckRecordTexts(&part);
    }
    return 0;
}
