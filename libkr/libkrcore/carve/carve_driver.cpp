// The carving driver and its main loop. The loop itself does no I/O outside
// buffer refills, no allocation and no logging per block: the block-by-block
// debug lines are dropped, the progress line is written once per percent and
// the done counter is published every kDoneStride blocks.
#include "libkrcore/carve/carve_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/format.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/lowlevel/locked_disk.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/fs_detectors.h"

// Refill reads, bytes requested and blocks visited, summed over every pass in the process; nothing
// here resets them.
carve_pass_counters g_carve_counters = {0, 0, 0};

namespace {

// Bytes a header check may look at from the block on.
const uint32_t kMinReadSize = 65536;
// Device bytes one refill asks for at most (more when a block is larger).
const uint32_t kChunk = 4 * 1024 * 1024;
// How many blocks go by between two updates of the done counter.
const uint64_t kDoneStride = 256;
// Entries looked at ahead of a refill to size it.
const int kSpanEntries = 256;
// A refill reads on over a gap of at most this many bytes to the next entry;
// farther entries get a read of their own.
const uint64_t kGapMerge = 262144;

// A record that reports sector size 0 is treated as having 512-byte sectors.
uint32_t sector_size_of(const disk_record* disk) { return disk->sector_size ? disk->sector_size : 512; }

// Advises sequential reading on the device under the record's lock and cache.
void advise_sequential(disk_record* disk) {
    // Peels at most four wrappers: a locked disk leads to its inner record and a cache leads to
    // its underlying device. A Win32 file gets the advice and ends the walk, and any other reader
    // ends it without advice.
    for (int depth = 0; disk && depth < 4; ++depth) {
        if (locked_disk_is(disk)) {
            disk = locked_disk_inner(disk);
        } else if (disk->pread == cache_pread) {
            disk = static_cast<disk_cache*>(disk->private_data)->underlying;
        } else if (disk->pread == file_win32_pread_aligned || disk->pread == file_win32_pread) {
            auto* state = static_cast<win32_device_state*>(disk->private_data);
            if (state) krplat::device_advise_sequential(state->handle);
            return;
        } else {
            return;
        }
    }
}

// The loop's window on the device: mem[0, bs) holds the previous block,
// mem[bs, bs + covered) the device bytes [base, base + covered) (zeros where
// the device had nothing). cur points at the current block; at least
// read_size bytes from cur are always covered.
class CarveWindow {
public:
    // The chunk is at least twice the read size. With 512-byte blocks the read size is 64 KiB and
    // the chunk stays 4 MiB; with 4 MiB blocks the chunk becomes 8 MiB. The memory is one block
    // plus one chunk, zero-filled.
    CarveWindow(disk_record* disk, uint32_t bs, uint32_t read_size)
        : mDisk(disk), mBs(bs), mReadSize(read_size),
          mChunk(std::max<uint64_t>(kChunk, 2ull * read_size)), mMem(bs + mChunk, 0) {}

    unsigned char* cur() { return mCur; }
    unsigned char* prev() { return mCur - mBs; }

    // The window holds [offset, offset + read_size).
    bool Holds(uint64_t offset) const {
        // Example: base 0, covered 4 MiB, read size 64 KiB. Offset 4 MiB − 64 KiB is held, but one
        // byte further is not, because a header check could then read past the covered bytes.
        return offset >= mBase && offset - mBase <= mCovered && mCovered - (offset - mBase) >= mReadSize;
    }

    // New window at offset; the previous-block area gets prev_block (a block
    // inside or outside the window) or zeros.
    void Refill(uint64_t offset, const unsigned char* prev_block, search_space_entry* head,
                search_space_entry* entry) {
        // prev_block may point into mMem itself (the current block), so memmove is needed.
        if (prev_block)
            std::memmove(mMem.data(), prev_block, mBs);
        else
            std::memset(mMem.data(), 0, mBs);
        // Read with nothing kept rewrites mBase, mCovered and mCur, so the window starts exactly
        // at offset.
        Read(offset, 0, Span(offset, head, entry));
    }

    // One block further: sequential blocks slide on inside the window; once
    // it runs out, the bytes still ahead move to the front and only the rest
    // is read.
    void Advance(uint64_t offset, search_space_entry* head, search_space_entry* entry) {
        if (Holds(offset)) {
            // After the slide, prev() is the block just handled, which is still in memory right
            // before cur.
            mCur += mBs;
            return;
        }
        const uint64_t from = offset - mBs;   // the block just handled
        // keep is the number of bytes from the block just handled to the end of the covered area.
        // Example: base 0, covered 4 MiB, 512-byte blocks, offset 4128768 + 512: from is 4128768
        // and keep is 65536, so 65024 bytes at offset are already present.
        const uint64_t keep = mBase + mCovered > from ? mBase + mCovered - from : 0;
        // If the handled block lies before the window, a full refill is done instead, with the
        // current block as the previous block.
        if (from < mBase || keep > mMem.size()) {
            Refill(offset, mCur, head, entry);
            return;
        }
        // The handled block lands in the previous-block slot and the bytes ahead follow it, so
        // only the remainder has to be read.
        std::memmove(mMem.data(), mMem.data() + mBs + (from - mBase), keep);
        Read(offset, keep - mBs, Span(offset, head, entry));
    }

    // A jump forward to offset inside the window: the block just handled
    // becomes the previous block in front of it, as after a refill.
    bool Reposition(uint64_t offset) {
        // Only a forward jump is repositioned: the slot in front of the target must lie at or
        // beyond the end of the current block. With 512-byte blocks, a jump of 1024 bytes or more
        // qualifies.
        if (!Holds(offset)) return false;
        unsigned char* target = mMem.data() + mBs + (offset - mBase);
        if (target - mBs < mCur + mBs) return false;   // would overlap the block just handled
        // The device bytes overwritten in front of the target lie behind the new position and are
        // no longer needed.
        std::memmove(target - mBs, mCur, mBs);
        mCur = target;
        return true;
    }

private:
    // Bytes worth reading at offset: up to the end of the entries that follow
    // closely within one chunk, plus the header window, so scattered free
    // space is not read whole.
    uint64_t Span(uint64_t offset, search_space_entry* head, search_space_entry* entry) const {
        uint64_t need = mReadSize;
        int n = 0;
        for (search_space_entry* e = entry; e && e != head && n < kSpanEntries; e = search_space_next(e), ++n) {
            // Stops at an entry that starts a chunk or more away, or one that starts more than 256
            // KiB past what is needed so far. Example: read size 64 KiB, entry [0, 99999], next
            // entry at 500000. need becomes 165536, the next entry is past 165536 + 262144, and
            // the read is rounded up to 167936 bytes.
            if (e->start >= offset + mChunk || (e->start > offset && e->start - offset > need + kGapMerge)) break;
            // An entry that ended before offset contributes nothing, so need stays as it is.
            const uint64_t end = e->end >= offset ? e->end - offset + 1 : 0;
            need = std::max<uint64_t>(need, end + mReadSize);
            if (need >= mChunk) return mChunk;
        }
        // If 256 entries fit without a break, the whole chunk is read.
        if (n == kSpanEntries) return mChunk;
        // Rounded up to a multiple of 4096 and capped at the chunk size.
        return std::min<uint64_t>(mChunk, (need + 4095) / 4096 * 4096);
    }

    // Reads [offset + have, offset + want) into the window after the have
    // bytes already there.
    void Read(uint64_t offset, uint64_t have, uint64_t want) {
        // When the bytes kept exceed the new span, the window covers just those bytes and nothing
        // is read.
        if (want < have) want = have;
        unsigned char* at = mMem.data() + mBs + have;
        uint64_t left = want - have;
        uint64_t pos = offset + have;
        while (left > 0) {
            // Reads in pieces of at most 1 GiB, so each request length fits the pread interface.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, 1u << 30));
            const int got = mDisk->pread(mDisk, at, n, pos);
            g_carve_counters.reads += 1;
            // Counts the bytes requested, not the bytes the device returned.
            g_carve_counters.bytes_read += n;
            // What the device did not give is zeros, never stale bytes.
            const uint32_t valid = got > 0 ? static_cast<uint32_t>(got) : 0;
            if (valid < n) std::memset(at + valid, 0, n - valid);
            at += n;
            pos += n;
            left -= n;
        }
        mBase = offset;
        // Covered includes the zero-filled bytes after a short read, so Holds treats them as
        // device data.
        mCovered = want;
        mCur = mMem.data() + mBs;
    }

    disk_record* mDisk;
    uint32_t mBs;
    uint32_t mReadSize;
    uint64_t mChunk;
    std::vector<unsigned char> mMem;
    uint64_t mBase = 0;
    uint64_t mCovered = 0;
    unsigned char* mCur = nullptr;
};

// With no file in progress a header search is always allowed. Example: with a minimum distance of
// 4096, a file of 4096 bytes blocks the search and one of 4608 allows it.
bool header_search_allowed(const carve_file_record* file) {
    if (!file->stat) return true;
    const uint64_t distance = file->stat->hint->minimum_header_distance;
    return distance == 0 || file->file_size > distance;
}

uint64_t search_space_total(search_space_entry* head) {
    uint64_t total = 0;
    for (search_space_entry* e = search_space_next(head); e != head; e = search_space_next(e))
        total += e->end - e->start + 1;
    return total;
}

// One head for all disk runs and one for all partition runs; each run reinitialises its head, so
// two runs of the same kind cannot overlap.
search_space_entry g_disk_space;
search_space_entry g_partition_space;

}  // namespace

const char kCarvePrePassStatus[] = "正在搜索文件痕迹";

void carve_pre_pass_begin(uint64_t total) {
    g_TaskStatus.SetStatus(kCarvePrePassStatus);
    g_TaskStatus.SetTotal(total);
    g_TaskStatus.SetDone(0);
    // Marked interruptible so that a user stop request can reach carve_take_stop.
    g_TaskStatus.SetInterruptible(true);
}

bool carve_take_stop() {
    if (!g_TaskStatus.TakeStopRequest()) return false;
    log_debug("user stop");
    return true;
}

// Names a file by its first sector, counted from the start of the partition, or from the start of
// the disk in a disk run.
void carve_file_name(carve_file_record* file, const carve_run_params* params) {
    uint64_t start = file->location.start;
    if (params->partition) start -= params->partition->part_offset;
    // Example: partition at 1 MiB, file at 1 MiB + 4096, 512-byte sectors: the sector is 8 and the
    // name is "f0000008.jpg". Numbers are padded to at least seven digits.
    const uint64_t sector = start / sector_size_of(params->disk);
    // The whole sector number: names past 2 TiB stay unique; below it the
    // name is the same as with 32 bits.
    if (file->extension && file->extension[0])
        std::snprintf(file->filename, kCarveNameSize, "%c%07" PRIu64 ".%s", 'f', sector, file->extension);
    else
        std::snprintf(file->filename, kCarveNameSize, "%c%07" PRIu64, 'f', sector);
}

virtual_file* carve_open_output(const char* name, const char* mode) {
    // Three attempts, with a wait of 1 s and then 2 s between them; null after the third failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (virtual_file* handle = virtual_file_open(name, mode)) return handle;
        if (attempt < 2) std::this_thread::sleep_for(std::chrono::seconds(attempt + 1));
    }
    return nullptr;
}

// Closes the file in progress and returns a code. 0 means nothing moved. 1 means a kept file's
// bytes were cut out of the search space and the position set to the returned entry. -1 means a
// rejected file with an error offset split the space and the position moved to the new entry.
int carve_file_finish(carve_file_record* file, carve_run_params* params, const carve_run_options* options,
                      search_space_entry* head, search_space_entry** current, uint64_t* offset) {
    int result = 0;
    if (file->output) {
        // The end check runs only when paranoid is above 0. The size is then capped to the usable
        // size and then to the device size.
        if (file->stat && file->end_check && options->paranoid > 0) file->end_check(file);
        if (params->disk->usable_size > 0 && file->file_size > params->disk->usable_size)
            file->file_size = params->disk->usable_size;
        if (params->disk->device_size > 0 && file->file_size > params->disk->device_size)
            file->file_size = params->disk->device_size;
        // A file below its format's minimum becomes size 0, so its output is removed below. A file
        // already at size 0 is dropped without this log line.
        if (file->stat && file->file_size != 0 && file->file_size < file->minimum_size) {
            log_debug(boost::str(boost::format("File too small ( %1% < %2%), reject it\n") % file->file_size %
                                 file->minimum_size));
            file->file_size = 0;
            file->file_size_on_disk = 0;
        }
        // The output is truncated to the final size even when that size is 0 and the file is about
        // to be removed.
        if (virtual_file_truncate(file->output, file->file_size) < 0) log_debug("ftruncate failed.\n");
        file->output = nullptr;
        if (file->file_size == 0) {
            virtual_file_remove(file->filename);
        } else {
            // Only kept files are renamed and counted as recovered in their format's stat.
            if (file->rename_file) file->rename_file(file);
            if (file->stat) file->stat->recovered += 1;
        }
    }
    if (file->stat) {
        // If the split finds no entry, the position stays and the result remains 0.
        if (file->file_size == 0 && file->error_offset != 0) {
            if (search_space_entry* e = search_space_error_split(head, file, params->blocksize)) {
                *current = e;
                *offset = e->start;
                result = -1;
            }
        } else if (file->file_size != 0) {
            search_space_entry* e =
                search_space_truncate_file(head, file, sector_size_of(params->disk), params->blocksize);
            *current = e;
            *offset = e->start;
            result = 1;
        }
        // Every file with a format has its location list freed, whether it was kept or dropped.
        td_list_free(&file->location.link);
    }
    // The record is left as it is only for a size-0 file with an error offset; in all other cases
    // it is reset.
    if (!(file->file_size == 0 && file->error_offset != 0)) carve_file_record_reset(file);
    return result;
}

// Walks the search space block by block. It looks up headers, grows the file in progress with each
// block and finishes it when a check, a limit, a new header or the end of the space says so. It
// returns 2 after an output failed to open, else 0.
int carve_main_loop(carve_run_params* params, const carve_run_options* options, search_space_entry* head) {
    KrTaskStatus& status = g_TaskStatus;
    const uint64_t total = search_space_total(head);
    status.SetStatus("按文件类型深度搜索文件");
    // The total shown is 2% above the bytes to visit. At the end, done is set to the total anyway.
    status.SetTotal(static_cast<uint64_t>(static_cast<double>(total) * 1.02));
    status.SetDone(0);

    const uint32_t bs = params->blocksize;
    // The header check may read 64 KiB from the block even when blocks are 512 bytes.
    const uint32_t read_size = std::max(bs, kMinReadSize);
    const bool fat_limit = params->partition && partition_is_fat(params->partition);
    search_space_entry* current = search_space_next(head);
    uint64_t offset = current->start;
    int loop_status = 0;
    // Heap records: each holds a 2 KiB name.
    std::unique_ptr<carve_file_record> file_holder(new carve_file_record());
    std::unique_ptr<carve_file_record> candidate_holder(new carve_file_record());
    carve_file_record* file = file_holder.get();
    carve_file_record* candidate = candidate_holder.get();
    carve_file_record_reset(file);
    carve_file_record_reset(candidate);
    file->blocksize = candidate->blocksize = bs;
    file->start_entry = candidate->start_entry = nullptr;

    advise_sequential(params->disk);
    CarveWindow window(params->disk, bs, read_size);
    // The first block has zeros as its previous block.
    window.Refill(offset, nullptr, head, current);
    status.SetInterruptible(true);

    uint64_t counter = 0;
    int64_t last_percent = -1;
    while (current != head) {
        int end_result = 0;
        const uint64_t old_offset = offset;
        unsigned char* block = window.cur();

        // Safe mode 0 here, whereas the block-size pre-pass uses 1. The current file goes to the
        // lookup so that header checks can take the file in progress into account.
        if (header_search_allowed(file) &&
            signature_index_lookup(block, read_size, 0, file, candidate) != nullptr) {
            if (candidate->extension && candidate->extension[0])
                status.SetSubStatus(std::string("当前文件:.") + candidate->extension);
            current = search_space_mark_header(current, offset, candidate->stat);
            candidate->start_entry = current;
            candidate->location.start = offset;
            // end = start − 1 is an empty range until the first block is added.
            candidate->location.end = offset - 1;
            candidate->location.data = 1;
            log_debug("A known header has been found recovery of the previous file is finished\n");
            end_result = carve_file_finish(file, params, options, head, &current, &offset);
            log_debug("File saved!");
            carve_file_record_reset(file);
            // When finishing moved the position (result 1 or −1), the candidate is dropped and the
            // walk continues from that position.
            if (end_result == 0) carve_file_record_copy(file, candidate);
        }

        // An empty name marks a file that has just started. Formats with recover 1 get an output
        // file; others are followed without one. An open failure sets loop_status 2.
        if (file->stat && file->filename[0] == '\0') {
            carve_file_name(file, params);
            if (file->stat->hint->recover == 1) {
                file->output = carve_open_output(file->filename, "w+b");
                if (!file->output) {
                    log_fatal(std::string("Cannot create file ") + file->filename + ": " + std::strerror(errno));
                    loop_status = 2;
                }
            }
        }

        if (file->stat) {
            int data_result = 1;
            if (file->output) {
                virtual_file_append_block(offset, bs, file->output);
                file_location_add(&file->location, offset, bs, 1);
            }
            // After an output failure, blocks are neither claimed in the search space nor checked,
            // and data_result stays 1.
            if (loop_status == 0) {
                current = file_add_data(current, offset, 1);
                const uint64_t before = file->file_size;
                // prev() points at the previous block, with the current one right after it, so the
                // check sees 2 × bs bytes.
                if (file->data_check) data_result = file->data_check(window.prev(), 2 * bs, file);
                file->file_size_on_disk += bs;
                // A check that ended the file at its true length keeps it.
                if (!data_check_kept_size(file, data_result, before)) file->file_size += bs;
                if (data_result == 2 && options->verbosity > 1) log_info("EOF found\n");
            }
            const uint64_t maximum = file->stat->hint->maximum_file_size;
            if (data_result != 2 && maximum != 0 && file->file_size >= maximum) {
                data_result = 2;
                log_debug(boost::str(boost::format("File should not be bigger than %1%"
                                                   "(reaching file type limit), stop adding data\n") % maximum));
            }
            // On FAT the file stops when one more block would bring it to 4294967295 bytes.
            if (data_result != 2 && fat_limit && file->file_size + bs >= 4294967295ULL) {
                data_result = 2;
                log_debug("File should not be bigger than 4294967295(reaching file system limit), stop adding data.\n");
            }
            if (data_result == 2) {
                end_result = carve_file_finish(file, params, options, head, &current, &offset);
                carve_file_record_reset(file);
            }
        }

        // After a stop the walk ends. Result 0 steps to the next block, 1 goes back through
        // search_space_previous_header, and −1 keeps the position the split set.
        const bool stopped = carve_take_stop();
        if (stopped) {
            current = head;
        } else if (end_result == 0) {
            search_space_next_block(head, &current, &offset, bs);
        } else if (end_result == 1) {
            search_space_previous_header(head, &current, &offset);
        }
        // At the end of the space, the open file is finished like any other: it is kept or dropped
        // by the same size rules.
        if (current == head) {
            log_error("扫描区域的末尾，最后一个文件无法正常恢复，将其舍弃！");
            carve_file_finish(file, params, options, head, &current, &offset);
            carve_file_record_reset(file);
            // A stop ends the pass even when the end step moved the position.
            if (stopped) current = head;
        }

        counter += 1;
        // Result 1 always refills with a zero previous block, because the position went back. A
        // plain next block slides the window, a forward jump inside the window is repositioned,
        // and anything else refills with the last block as the previous one.
        if (current != head) {
            if (end_result == 1)
                window.Refill(offset, nullptr, head, current);
            else if (offset == old_offset + bs)
                window.Advance(offset, head, current);
            else if (!(end_result == 0 && offset > old_offset && window.Reposition(offset)))
                window.Refill(offset, block, head, current);
        }

        if (counter % kDoneStride == 0 || current == head) {
            // done counts blocks visited times the block size, so blocks visited again after a
            // step back are counted twice.
            const uint64_t done = counter * bs;
            status.SetDone(done);
            const double ratio = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
            const int64_t percent = static_cast<int64_t>(ratio * 100);
            // The progress line is logged only when the whole percentage changes.
            if (percent != last_percent) {
                last_percent = percent;
                log_debug(boost::str(boost::format("\r扫描进度:%1%/%2%(%3%)\n") % counter % (total / bs) % ratio));
            }
        }
    }
    g_carve_counters.blocks += counter;
    status.SetDone(status.GetTotal());
    return loop_status;
}

// A header-only pass with safe mode 1. It opens no output, claims no data and finishes no file;
// its result is the header marks search_space_mark_header leaves in the space, which
// find_block_size reads in carve_driver.
void scan_headers_for_block_size(carve_run_params* params, const carve_run_options* options,
                                 search_space_entry* head) {
    const uint32_t bs = params->blocksize;
    const uint32_t read_size = std::max(bs, kMinReadSize);
    std::unique_ptr<carve_file_record> file_holder(new carve_file_record());
    std::unique_ptr<carve_file_record> candidate_holder(new carve_file_record());
    carve_file_record* file = carve_file_record_reset(file_holder.get());
    carve_file_record* candidate = carve_file_record_reset(candidate_holder.get());
    file->blocksize = candidate->blocksize = bs;
    file->start_entry = candidate->start_entry = nullptr;
    search_space_entry* current = search_space_next(head);
    // An empty space returns before any status is set.
    if (current == head) return;
    uint64_t offset = current->start;
    carve_pre_pass_begin(search_space_total(head));
    uint64_t counter = 0;
    if (options->verbosity > 0) search_space_count_tags(head, current, sector_size_of(params->disk), options->verbosity);
    advise_sequential(params->disk);
    CarveWindow window(params->disk, bs, read_size);
    window.Refill(offset, nullptr, head, current);
    while (current != head) {
        const uint64_t old_offset = offset;
        unsigned char* block = window.cur();
        if (header_search_allowed(file) && signature_index_lookup(block, read_size, 1, file, candidate)) {
            current = search_space_mark_header(current, offset, candidate->stat);
            carve_file_record_copy(file, candidate);
        }
        if (file->stat) {
            int data_result = 1;
            if (file->data_check) data_result = file->data_check(window.prev(), 2 * bs, file);
            file->file_size += bs;
            file->file_size_on_disk += bs;
            const uint64_t maximum = file->stat->hint->maximum_file_size;
            // The file is forgotten at its end or its size limit; this pass has no FAT limit.
            if (data_result == 2 || (maximum != 0 && file->file_size >= maximum)) carve_file_record_reset(file);
        }
        search_space_next_block(head, &current, &offset, bs);
        if (current == head) break;
        // The request stays for the run, which then carves nothing.
        if (g_TaskStatus.GetStopFlag()) break;
        if (++counter % kDoneStride == 0) g_TaskStatus.SetDone(counter * bs);
        // The same window moves as in the main loop, without the result-1 case.
        if (offset == old_offset + bs) {
            window.Advance(offset, head, current);
        } else if (!(offset > old_offset && window.Reposition(offset))) {
            if (options->verbosity > 1) {
                const uint64_t base = params->partition ? params->partition->part_offset : 0;
                const uint64_t last = params->partition ? params->partition->part_size : params->disk->device_size;
                const uint32_t ss = sector_size_of(params->disk);
                clog_print(8, "Reading sector %10" PRIu64 "/%" PRIu64 "\n", (offset - base) / ss,
                           last / ss ? last / ss - 1 : 0);
            }
            window.Refill(offset, block, head, current);
        }
    }
}

// format_stats_new registers and indexes the enabled formats' signatures. The block size is either
// the caller's (with an alignment) or found by the pre-pass. The space is then aligned and carved,
// and the stats, space and index are freed. The function always returns 0.
int carve_driver(carve_run_params* params, const carve_run_options* options, search_space_entry* head) {
    format_stat* stats = format_stats_new(options->table);
    params->stats = stats;
    const bool preset = params->blocksize != 0;
    if (!preset) params->blocksize = sector_size_of(params->disk);
    log_debug("========================================\n blocksize: " + std::to_string(params->blocksize) +
              "\n======================================\n");
    uint64_t alignment = 0;
    if (preset) {
        // Example with 4096-byte clusters: a grid alignment or a first entry at 1050624 gives
        // alignment 2048.
        if (params->grid_known)
            alignment = params->grid_alignment % params->blocksize;
        else if (!td_list_empty(&head->link))
            alignment = search_space_next(head)->start % params->blocksize;
    } else {
        scan_headers_for_block_size(params, options, head);
        params->blocksize = find_block_size(head, sector_size_of(params->disk), &alignment);
    }
    // Only a run without a preset block size checks for a stop here. A stopped run still aligns
    // and frees the space, but it skips the main loop.
    const bool stopped = !preset && carve_take_stop();
    align_search_space(params->blocksize, head, alignment);
    set_carve_disk(params->carve_disk);
    if (!stopped && !td_list_empty(&head->link)) carve_main_loop(params, options, head);
    // The tags left in the space are counted at verbosity 3 before the space is freed.
    search_space_count_tags(head, nullptr, sector_size_of(params->disk), 3);
    search_space_free(head);
    std::free(stats);
    params->stats = nullptr;
    // The index is freed last, so each run registers its signatures afresh through
    // format_stats_new.
    free_signature_index();
    return 0;
}

int carve_disk_run_with(KrDisk* disk, const format_enable_entry* table, int paranoid, uint32_t blocksize) {
    // Verbosity is fixed at 3 for both entry points.
    carve_run_options options = {paranoid, 3, table};
    carve_run_params params = {blocksize, disk->GetDiskRecord(), nullptr, nullptr, disk, 0, 0};
    search_space_head_init(&g_disk_space);
    search_space_init_disk(&g_disk_space, params.disk);
    return carve_driver(&params, &options, &g_disk_space);
}

int carve_partition_run_with(KrDisk* disk, const partition_record* part, const format_enable_entry* table,
                             int carve_free_space_only, int paranoid, uint32_t blocksize) {
    carve_run_options options = {paranoid, 3, table};
    carve_run_params params = {blocksize, disk->GetDiskRecord(), part, nullptr, disk, 0, 0};
    search_space_head_init(&g_partition_space);
    search_space_init_partition(&g_partition_space, params.disk, part);
    if (carve_free_space_only > 0) {
        // The cluster size of the file system found, or 0 when none was recognised. With 0 the
        // grid is unknown and carve_driver detects the block size itself.
        params.blocksize = remove_used_space_by_fs(params.disk, part, &g_partition_space, &params.grid_alignment);
        params.grid_known = params.blocksize != 0;
        // A stop during the removal returns before carve_driver, so no signatures are registered
        // for this run.
        if (carve_take_stop()) {
            search_space_free(&g_partition_space);
            return 0;
        }
    }
    log_debug("Scan settings:\n\tparanoid: " + std::to_string(paranoid) +
              "\n\tcarve_free_space_only: " + std::to_string(carve_free_space_only) +
              "\n\tpreset blocksize: " + std::to_string(params.blocksize) + "\n");
    return carve_driver(&params, &options, &g_partition_space);
}

int carve_disk_run(KrDisk* disk, int paranoid, uint32_t blocksize) {
    // Without a disk record nothing runs and the result is 0.
    if (!disk || !disk->GetDiskRecord()) return 0;
    return carve_disk_run_with(disk, format_enable_table, paranoid, blocksize);
}

int carve_partition_run(KrDisk* disk, KrPartition* partition, int carve_free_space_only, int paranoid,
                        uint32_t blocksize) {
    // A placeholder partition (no record or disk) has nothing to carve.
    if (!disk || !disk->GetDiskRecord() || !partition || !partition->GetPart()) return 0;
    return carve_partition_run_with(disk, partition->GetPart(), format_enable_table, carve_free_space_only,
                                    paranoid, blocksize);
}

int carve_always_one() { return 1; }

// Counts the nodes after head; the head itself is not counted.
uint32_t carve_list_count(const td_list_link* head) {
    uint32_t n = 0;
    for (const td_list_link* l = head->next; l != head; l = l->next) ++n;
    return n;
}

uint32_t carve_list_count_flag(const td_list_link* head) {
    uint32_t n = 0;
    for (const td_list_link* l = head->next; l != head; l = l->next)
        if (reinterpret_cast<const file_location_entry*>(l)->data & 2) ++n;
    return n;
}

// Prints the name, the extension, every start and end byte range, and the size to standard output.
void carve_file_record_dump(const carve_file_record* file) {
    std::printf("Filename:%s\n", file->filename);
    std::printf("Extentsion:%s\n", file->extension ? file->extension : "");
    std::printf("Start\tEnd\n");
    for (const td_list_link* l = file->location.link.next; l != &file->location.link; l = l->next) {
        const auto* e = reinterpret_cast<const file_location_entry*>(l);
        std::printf("%" PRIu64 "\t%" PRIu64 "\n", e->start, e->end);
    }
    std::printf("FileSize:%" PRIu64 "\n", file->file_size);
}
