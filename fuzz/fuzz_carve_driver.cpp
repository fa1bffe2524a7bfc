// The carving driver over the input as a whole disk, with the formats whose
// checks read the carved file back (TIFF walk, compound-document table,
// Photoshop image end) and a few that end by a marker or a size: the loop
// appends, checks, ends, cuts and renames files exactly as in a scan.
// First byte: bit 0 runs the end checks, bit 1 carves in 4096-byte blocks
// (else 512), bit 2 lets the driver find the block size itself.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_carve_support.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

const format_hint* const kFormats[] = {&format_hint_tif, &format_hint_doc, &format_hint_psd, &format_hint_jpg,
                                       &format_hint_ps,  &format_hint_pdf, &format_hint_zip, &format_hint_txt};
const size_t kCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static format_enable_entry table[kCount + 1];
    for (size_t i = 0; i < kCount; ++i) table[i] = {kFormats[i], 1};
    table[kCount] = {nullptr, 0};
    const uint32_t block = data[0] & 2 ? 4096 : 512;
    FuzzCarveDisk disk(data + 1, size - 1, block);
    carve_disk_run_with(disk.disk.get(), table, data[0] & 1, data[0] & 4 ? 0 : block);
    collect_carved_files();   // the descriptors go with the list
    return 0;
}
