// The header and data checks of the document, archive, executable and media
// formats over the input: the input is the block looked up (exactly as long
// as the input), and when a check accepts it, the file is carved from the
// input as the carving loop carves it (its output reads the input back), the
// end check included. The first byte picks the file being carved meanwhile
// (none or one format).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "fuzz_carve_support.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

const format_hint* const kFormats[] = {&format_hint_txtsig, &format_hint_txt, &format_hint_doc, &format_hint_zip,
                                       &format_hint_rar,    &format_hint_tar, &format_hint_pdf, &format_hint_ps,
                                       &format_hint_exe,    &format_hint_dwg, &format_hint_chm, &format_hint_mov,
                                       &format_hint_mp3};
const size_t kCount = sizeof kFormats / sizeof kFormats[0];

// The index is built and freed for every input, as a carving run does.
format_stat* Index() {
    static format_enable_entry table[kCount + 1];
    for (size_t i = 0; i < kCount; ++i) table[i] = {kFormats[i], 1};
    table[kCount] = {nullptr, 0};
    return format_stats_new(table);
}

struct IndexGuard {
    format_stat* stats;
    ~IndexGuard() {
        free_signature_index();
        free(stats);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    IndexGuard guard{Index()};
    format_stat* stats = guard.stats;
    std::vector<uint8_t> block(data + 1, data + size);
    const uint32_t n = static_cast<uint32_t>(block.size());
    std::unique_ptr<carve_file_record> current(new carve_file_record());
    std::unique_ptr<carve_file_record> candidate(new carve_file_record());
    carve_file_record_reset(current.get());
    carve_file_record_reset(candidate.get());
    const size_t pick = data[0] % (kCount + 1);
    if (pick < kCount) {
        current->stat = &stats[pick];
        current->extension = kFormats[pick]->extension;
        current->file_size = data[0] & 0x80 ? 4096 : 0;
        current->expected_size = 4096;
    }
    if (!signature_index_lookup(block.data(), n, data[0] & 1, current.get(), candidate.get())) return 0;
    FuzzCarveDisk disk(block.data(), block.size(), 512);
    FuzzCarveFile(disk, candidate.get(), 512, true);
    return 0;
}
