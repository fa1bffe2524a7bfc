// The GPT scheme over a memory disk made from the input: header checks, the
// entry array, names, the file-system checks and the structure operations.
// The first input byte holds options: bit 0 picks 4096-byte sectors (else
// 512), bit 1 pads the disk with zeros to 128 KiB (so a seed need not carry
// the zeros of a 16 KiB entry array), bit 2 recomputes both CRCs of the
// primary table (so mutated headers and entries reach the parser); the rest
// is the disk. The list must stay bounded, wrap-free and hold sound texts.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_support.h"
#include "libkrcore/disk_part/gpt.h"

static const size_t kPaddedSize = 128 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzDisk input(data, size, kPaddedSize);
    disk_record* disk = input.disk;
    const std::vector<uint8_t>& image = input.image;

    partition_list_node* list = read_table_gpt(disk, 2, 0);
    FuzzCheckPartitionList(list, GPT_MAX_ENTRY_COUNT);
    test_structure_gpt(list);
    init_part_order_gpt(disk, list);
    for (partition_list_node* n = list; n; n = n->next) {
        type_name_gpt(n->part);
        is_known_type_gpt(n->part);
    }
    init_structure_gpt(disk, list, 2);
    partition_list_free(list);

    if (image.size() >= 2 * GPT_NAME_UNITS) {
        char text[GPT_NAME_TEXT_SIZE];
        gpt_name_to_text(image.data(), text, sizeof text);
        FUZZ_CONTRACT(FuzzTextIsUtf8(text, sizeof text));
    }
    return 0;
}
