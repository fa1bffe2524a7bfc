// Replays what the carving loop does for one file over a buffer, so a format
// checker is tested apart from a whole scan: the format's signatures are
// registered and indexed, the first block is looked up as the loop looks it
// up, and every following block is appended and handed to the data check
// with the block before it (2 x block size), while the format's own headers
// are looked up again with the running file as the current record. The file
// ends where the data check says, at the format's size limit, at a header
// that starts a new file, or when the input (plus trailing filler blocks)
// runs out. Then the end step runs: the end check (only with paranoid > 0),
// the minimum size, the cut to file_size and the rename, on a carved-file
// table entry whose blocks lie on a small image of the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carve_test_util.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/carve/carved_files.h"

namespace carvereplay {

struct ReplayOptions {
    uint32_t blocksize = 512;
    int paranoid = 0;
    // Filler blocks after the input, so a check that looks past the file
    // sees what the disk holds there.
    uint32_t tail_blocks = 8;
    unsigned char filler = 0;
    // A file being carved when the first block is looked up (its stat, name,
    // extension and sizes are what the header checks compare); null: none.
    const carve_file_record* current = nullptr;
    int safe = 0;
};

struct ReplayResult {
    bool accepted = false;            // a header check of the format took the first block
    carve_file_record header;         // the candidate as the header check left it
    const char* extension = nullptr;  // extension chosen by the header check
    uint64_t file_size = 0;           // bytes kept after the end step; 0 = rejected
    int data_result = 0;              // last data check result (2 = ended by it)
    uint64_t blocks = 0;              // blocks appended
    bool ended_by_header = false;     // a new header of the format ended the file
    std::string name;                 // output name after the rename ("" when rejected)
    std::vector<uint8_t> data;        // the kept bytes
    uint64_t check_reads = 0;         // bytes the checks read back from the output
};

// The blocks of the input padded with filler, 65536 more bytes readable past
// the last block (the loop reads at least that much).
inline std::vector<uint8_t> PaddedInput(const std::vector<uint8_t>& input, const ReplayOptions& o) {
    const uint64_t bs = o.blocksize;
    const uint64_t blocks = (input.size() + bs - 1) / bs + o.tail_blocks;
    std::vector<uint8_t> out(blocks * bs + 65536 + bs, o.filler);
    // One block before the file, so the first data check has a previous block.
    std::copy(input.begin(), input.end(), out.begin() + bs);
    return out;
}

// Runs the format of hint over input (the file starts at its first byte).
inline ReplayResult Replay(const format_hint* hint, const std::vector<uint8_t>& input,
                           const ReplayOptions& o = ReplayOptions()) {
    ReplayResult r;
    const uint32_t bs = o.blocksize;
    const uint32_t read_size = bs > 65536 ? bs : 65536;
    std::vector<uint8_t> image = PaddedInput(input, o);
    const uint64_t block_count = (image.size() - 65536 - bs) / bs;

    // The carved output reads its blocks from this image, as from a disk.
    krtest::TempDir dir;
    const std::string path = dir.file("replay.img");
    krtest::WriteFileBytes(path, image);
    carvetest::ImageDisk disk(path);
    if (!disk.disk) return r;
    set_carve_disk(disk.disk.get());

    format_enable_entry table[] = {{hint, 1}, {nullptr, 0}};
    format_stat* stats = format_stats_new(table);

    carve_file_record* file = new carve_file_record();
    carve_file_record* candidate = new carve_file_record();
    carve_file_record_reset(file);
    carve_file_record_reset(candidate);
    file->blocksize = candidate->blocksize = bs;
    const carve_file_record* first_current = o.current ? o.current : file;

    if (signature_index_lookup(image.data() + bs, read_size, o.safe, first_current, candidate)) {
        r.accepted = true;
        r.header = *candidate;
        r.extension = candidate->extension;
        carve_file_record_copy(file, candidate);
        file->blocksize = bs;
        std::snprintf(file->filename, kCarveNameSize, "f0000001%s%s", file->extension && file->extension[0] ? "." : "",
                      file->extension ? file->extension : "");
        virtual_file_remove(file->filename);
        if (file->stat->hint->recover) file->output = virtual_file_open(file->filename, "w+b");
        for (uint64_t b = 1; b <= block_count; ++b) {
            const uint64_t offset = b * bs;
            if (b > 1) {
                const uint64_t distance = file->stat->hint->minimum_header_distance;
                carve_file_record probe;
                carve_file_record_reset(&probe);
                probe.blocksize = bs;
                if ((distance == 0 || file->file_size > distance) &&
                    signature_index_lookup(image.data() + offset, read_size, 0, file, &probe)) {
                    r.ended_by_header = true;
                    break;
                }
            }
            if (file->output) virtual_file_append_block(offset, bs, file->output);
            r.blocks += 1;
            int result = 1;
            const uint64_t before = file->file_size;
            if (file->data_check) result = file->data_check(image.data() + offset - bs, 2 * bs, file);
            file->file_size_on_disk += bs;
            if (!data_check_kept_size(file, result, before)) file->file_size += bs;
            r.data_result = result;
            const uint64_t maximum = file->stat->hint->maximum_file_size;
            if (result == 2 || (maximum != 0 && file->file_size >= maximum)) break;
        }
        // The end step of the loop.
        if (file->output) {
            if (file->end_check && o.paranoid > 0) file->end_check(file);
            if (file->file_size != 0 && file->file_size < file->minimum_size) file->file_size = 0;
            virtual_file_truncate(file->output, file->file_size);
            file->output = nullptr;
            if (file->file_size == 0) {
                virtual_file_remove(file->filename);
            } else if (file->rename_file) {
                file->rename_file(file);
            }
        }
        r.file_size = file->file_size;
        r.check_reads = file->check_reads;
        KrCarvedFiles files = collect_carved_files();
        for (auto& f : *files) {
            r.name = f->GetName();
            r.data = carvetest::DataOf(*f);
        }
    }
    delete file;
    delete candidate;
    std::free(stats);
    free_signature_index();
    set_carve_disk(nullptr);
    return r;
}

// Only the header check's verdict on a buffer (zero padded to 65536 bytes
// readable, as the loop passes it), without a carved output.
inline bool HeaderAccepts(const format_hint* hint, const std::vector<uint8_t>& block,
                          const carve_file_record* current = nullptr, const char** extension = nullptr,
                          carve_file_record* out = nullptr) {
    std::vector<uint8_t> buffer(block);
    if (buffer.size() < 65536) buffer.resize(65536, 0);
    format_enable_entry table[] = {{hint, 1}, {nullptr, 0}};
    format_stat* stats = format_stats_new(table);
    carve_file_record* none = new carve_file_record();
    carve_file_record* candidate = new carve_file_record();
    carve_file_record_reset(none);
    carve_file_record_reset(candidate);
    const bool ok = signature_index_lookup(buffer.data(), static_cast<uint32_t>(buffer.size()), 0,
                                           current ? current : none, candidate) != nullptr;
    if (ok && extension) *extension = candidate->extension;
    if (ok && out) *out = *candidate;
    delete none;
    delete candidate;
    std::free(stats);
    free_signature_index();
    return ok;
}

// A record that stands for a file being carved in format hint.
struct CurrentFile {
    CurrentFile(const format_hint* hint, const char* extension, const char* name = "f0000000") {
        carve_file_record_reset(&record);
        stat.hint = hint;
        stat.recovered = stat.unrecovered = 0;
        record.stat = &stat;
        record.extension = extension;
        std::snprintf(record.filename, kCarveNameSize, "%s", name);
    }
    format_stat stat;
    carve_file_record record;
};

}  // namespace carvereplay
