// Every header and data check of the picture, audio and video formats over
// the input: the signatures of those formats are indexed, the input is looked
// up as a block, and an accepted file's data checks run over the following
// block pairs as the carving loop runs them, with the input as the carved
// file's output, then its end check. The in-memory TIFF look-up and
// the EBML readers are run on the input too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_carve_support.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_jpg.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/carve/format_tif.h"

namespace {

const format_hint* const kFormats[] = {
    &format_hint_jpg, &format_hint_tif, &format_hint_png, &format_hint_gif, &format_hint_bmp, &format_hint_ico,
    &format_hint_pcx, &format_hint_psd, &format_hint_crw, &format_hint_raw, &format_hint_x3f, &format_hint_asf,
    &format_hint_exs, &format_hint_flv, &format_hint_mkv, &format_hint_mpg, &format_hint_riff, &format_hint_rm,
    &format_hint_swf,
};
const uint32_t kBlock = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the file being carved (which some checks look at).
    const format_hint* current_hint = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    data += 1;
    size -= 1;
    // The loop guarantees 65536 readable bytes and the block before.
    std::vector<uint8_t> image(kBlock + size + 65536 + 2 * kBlock, 0);
    std::memcpy(image.data() + kBlock, data, size);

    static format_enable_entry table[sizeof kFormats / sizeof kFormats[0] + 1];
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) table[i] = {kFormats[i], 1};
    format_stat* stats = format_stats_new(table);
    carve_file_record* current = new carve_file_record();
    carve_file_record* file = new carve_file_record();
    carve_file_record_reset(current);
    carve_file_record_reset(file);
    format_stat current_stat = {0, 0, current_hint};
    current->stat = &current_stat;
    current->file_size = size % 8192;
    if (signature_index_lookup(image.data() + kBlock, 65536, 0, current, file) && file->data_check) {
        FuzzCarveDisk disk(data, size, kBlock);
        FuzzCarveFile(disk, file, kBlock, true);
    }
    uint32_t value = 0, bad = kTiffNoEntry;
    tiff_find_tag(data, static_cast<uint32_t>(size), 513, &value, &bad);
    tiff_date(data, static_cast<uint32_t>(size));
    uint32_t h = 0, w = 0;
    jpg_frame_size(data, static_cast<uint32_t>(size), &h, &w);
    char* text = nullptr;
    if (ebml_read_string(data, static_cast<uint32_t>(size), &text) >= 0) std::free(text);
    delete current;
    delete file;
    std::free(stats);
    free_signature_index();
    return 0;
}
