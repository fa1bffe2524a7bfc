/*
 * Finds files by their signatures in the blocks of a search space. A static registry of file types
 * (KrFileCheck) feeds their checkers into a static index (KrFileTypeCheck). For each signature
 * offset, that index keeps 256 checker lists keyed by the byte expected there, so a block meets
 * only the checkers whose byte matches. DeepSearchPart reads a space in chunks and runs each whole
 * block through that index. CarveBlockList instead walks each extent with signature_index_lookup,
 * grows one file in progress block by block through its data check, and turns it into a
 * KrFileDescriptor when it ends.
 */
#include "libkrcore/carve/KrBlockSearch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "develop/lowlevel/KrCommonDataBlock.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/search_space.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// Blocks read at once; the cache keeps one more in front for the previous block.
const uint64_t kBlocksPerRead = 128;
// Bytes a read of many blocks stays within: large clusters (exFAT allows
// 32 MiB) are read fewer at a time, so a read's length fits an int and the
// cache stays small.
const uint64_t kMaxReadBytes = 8 * 1024 * 1024;
// Bytes a header check may look at from its block on.
const uint64_t kMinLookAhead = 65536;
// A block larger than a cluster can be is a caller's mistake.
const uint64_t kMaxBlockSize = 32 * 1024 * 1024;

// One record shared by every CheckBlock call for the life of the process; it is reset before each
// check.
carve_file_record& shared_current() {
    static std::unique_ptr<carve_file_record> r(carve_file_record_reset(new carve_file_record()));
    return *r;
}
carve_file_record& shared_candidate() {
    static std::unique_ptr<carve_file_record> r(carve_file_record_reset(new carve_file_record()));
    return *r;
}

// Gives 1 to 128 blocks per read: 512-byte blocks give 128, 1 MiB blocks give 8, and 32 MiB blocks
// give 1.
uint64_t blocks_per_read(uint64_t block_size) {
    return std::max<uint64_t>(1, std::min<uint64_t>(kBlocksPerRead, kMaxReadBytes / block_size));
}

uint64_t blocks_size(const KrBlockList& blocks) {
    uint64_t total = 0;
    for (const auto& b : blocks)
        if (b) total += b->GetSize();
    return total;
}

}  // namespace

// A null partition gives an empty list; otherwise the list holds either one block spanning the
// partition on disk, or whatever GetFreeSpace appends.
KrSearchBlocks MakePartitionSearchBlocks(KrPartition* part, KrDisk* disk, bool whole) {
    KrSearchBlocks blocks(new KrBlockList());
    if (!part) return blocks;
    if (whole)
        blocks->push_back(boost::shared_ptr<KrFileDataBlock>(new KrCommonDataBlock(part->GetOffset(), part->GetSize(), disk)));
    else
        part->GetFreeSpace(*blocks);
    return blocks;
}

std::list<boost::shared_ptr<KrFileType>>& KrFileCheck::Types() {
    static std::list<boost::shared_ptr<KrFileType>> types;
    return types;
}

// A name already registered is refused with a log line, and a type whose Init fails is refused
// without one. Once a type is registered, each of its checkers goes into the index; a checker the
// index refuses does not undo the registration.
bool KrFileCheck::AddType(const std::string& extension) {
    for (const auto& t : Types()) {
        if (t->GetTypeName() == extension) {
            log_info(">>> KrFileCheck::AddType: type already exists");
            log_info(extension);
            return false;
        }
    }
    boost::shared_ptr<KrFileType> type(new KrFileType(extension));
    if (!type->Init()) return false;
    Types().push_back(type);
    for (const auto& checker : type->GetCheckers()) KrFileTypeCheck::AddChecker(checker);
    return true;
}

// Only the first type of that name is erased. Its checkers leave the index by type name, and false
// is returned if another type of that name is still registered.
bool KrFileCheck::RemoveType(const std::string& extension) {
    auto& types = Types();
    auto it = std::find_if(types.begin(), types.end(),
                           [&](const boost::shared_ptr<KrFileType>& t) { return t->GetTypeName() == extension; });
    if (it == types.end()) {
        log_info(">>> KrFileCheck::RemoveType: type does not exist");
        log_info(extension);
        return false;
    }
    types.erase(it);
    KrFileTypeCheck::RemoveCheckers(extension);
    for (const auto& t : types)
        if (t->GetTypeName() == extension) {
            log_info(">>> KrFileCheck::RemoveType: fail to remove type");
            return false;
        }
    return true;
}

// The table ends at the first row with a null hint; AddType refusals are not reported.
void AddEnabledFileTypes() {
    for (const format_enable_entry* row = format_enable_table; row->hint; ++row)
        if (row->enable) KrFileCheck::AddType(row->hint->extension);
}

std::vector<KrFileTypeCheck::Entry>& KrFileTypeCheck::Entries() {
    static std::vector<Entry> entries;
    return entries;
}

// A checker joins the first entry, in ascending offset, whose offset lies in its window [offset,
// offset + length), under its signature byte at that offset. For example, a checker at offset 4
// with signature ABCD, with entries at 6 and 7, goes into entry 6's list for C. Only when no entry
// fits does it open a new entry at its own offset, keyed by its first byte.
bool KrFileTypeCheck::AddChecker(const boost::shared_ptr<KrTypeChecker>& checker) {
    if (!checker) {
        log_warning("KrFileTypeCheck::AddChecker: empty checker");
        return false;
    }
    const std::string& sig = checker->GetSignature();
    const uint32_t length = std::min<uint32_t>(checker->GetLength(), static_cast<uint32_t>(sig.size()));
    auto& entries = Entries();
    for (Entry& e : entries) {
        // Testing >= first keeps the unsigned difference from wrapping; with length 0 no entry can
        // match, so an empty signature always reaches the error below.
        if (e.offset >= checker->GetOffset() && e.offset - checker->GetOffset() < length) {
            e.lists[static_cast<unsigned char>(sig[e.offset - checker->GetOffset()])].push_back(checker);
            return true;
        }
    }
    if (length == 0) {
        log_error(">>> KrFileTypeCheck:AddChecker: empty signature");
        log_error(checker->GetTypeName());
        return false;
    }
    Entry e;
    e.offset = checker->GetOffset();
    e.lists.resize(256);
    e.lists[static_cast<unsigned char>(sig[0])].push_back(checker);
    entries.push_back(e);
    // Keeping entries sorted by offset makes the loop above pick the lowest fitting offset.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    return true;
}

// Checkers are matched by type name in every list; entries left with all lists empty are dropped,
// so CheckBlock no longer visits them.
void KrFileTypeCheck::RemoveCheckers(const std::string& type_name) {
    auto& entries = Entries();
    for (Entry& e : entries)
        for (auto& list : e.lists)
            list.remove_if([&](const boost::shared_ptr<KrTypeChecker>& c) { return c->GetTypeName() == type_name; });
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry& e) {
                                     for (const auto& list : e.lists)
                                         if (!list.empty()) return false;
                                     return true;
                                 }),
                  entries.end());
}

// Returns the list of the first entry with that offset, or an empty list when there is none or its
// table is not 256 long.
std::list<boost::shared_ptr<KrTypeChecker>> KrFileTypeCheck::QueryChecker(uint32_t offset, unsigned char value) {
    for (const Entry& e : Entries()) {
        if (e.offset != offset) continue;
        if (e.lists.size() != 256) {
            log_error(">>> KrFileTypeCheck::QueryChecker: illegal size for vector(checkerlist)");
            log_error("Actual: " + std::to_string(e.lists.size()) + ". Should be 256.");
            return {};
        }
        return e.lists[value];
    }
    return {};
}

// Entries are visited in offset order, skipping those at or past size. At each entry only the
// checkers filed under the block's byte there are tried, and the first Check that succeeds returns
// true.
bool KrFileTypeCheck::CheckBlock(const unsigned char* block, uint32_t size, int safe) {
    if (!block) return false;
    for (const Entry& e : Entries()) {
        if (e.lists.size() != 256 || e.offset >= size) continue;
        for (const auto& checker : e.lists[block[e.offset]]) {
            carve_file_record_reset(&shared_current());
            if (checker->Check(block, size, safe, &shared_current(), &shared_candidate())) return true;
        }
    }
    return false;
}

// The blocks are read as one stream through a KrFileDescriptor built over them. The cache holds
// one front slot for the previous block, then the chunk: (128 + 1) * 512 = 66048 bytes for
// 512-byte blocks.
int DeepSearchPart(const boost::shared_ptr<KrPartition>& part, const KrSearchBlocks& blocks, uint64_t block_size) {
    if (!part || !blocks) {
        log_error("DeepSearchPart传入参数错误");
        return -1;
    }
    if (block_size == 0 || block_size > kMaxBlockSize) return -1;
    KrFileDescriptor space(0, 0, false, "search_space_on_part", blocks_size(*blocks), 0, 0, 0, false, *blocks, false);
    const uint64_t total = space.GetDataSize();
    const uint64_t per_read = blocks_per_read(block_size);
    std::vector<unsigned char> cache((per_read + 1) * block_size, 0);
    for (uint64_t at = 0; at < total; at += per_read * block_size) {
        const uint64_t want = std::min<uint64_t>(per_read * block_size, total - at);
        const int got = space.ReadData(cache.data() + block_size, at, want);
        const uint64_t have = got > 0 ? static_cast<uint64_t>(got) : 0;
        if (have < per_read * block_size)
            log_debug("缓存实际读入的大小与预计读入大小不一致，只应该在每次搜索的最后一次读入出现此种情况！");
        // Bytes a short read left unread become zeros, so checks never see the previous chunk's
        // data.
        if (have < want) std::memset(cache.data() + block_size + have, 0, want - have);
        // Each whole block is checked with the size of the chunk from that block on, so a check
        // may look past its block. A trailing piece shorter than a block is not checked.
        for (uint64_t b = 0; b + block_size <= want; b += block_size)
            KrFileTypeCheck::CheckBlock(cache.data() + block_size + b,
                                        static_cast<uint32_t>(want - b), 0);
        if (want % block_size) log_debug("cacheBuffer存在残余，这不应该发生，软件可能存在逻辑错误!");
        // The chunk's last block, or the whole chunk when it is shorter, goes to the front slot as
        // the previous block for the next chunk.
        std::memcpy(cache.data(), cache.data() + want - (want >= block_size ? block_size : want) + block_size,
                    std::min<uint64_t>(block_size, want));
    }
    log_debug("已经分析完整个SearchSpace");
    return 0;
}

namespace {

// Nothing happens without a format. A file is kept only when its size is non-zero and at least its
// minimum, and its format is marked to be recovered. Its data blocks are the first location plus
// each linked one, trimmed to the file size.
void finish_file(carve_file_record* file, KrDisk* disk, const partition_record* part,
                 const KrBlockSearchResults& results) {
    if (!file->stat) return;
    if (file->file_size != 0 && file->file_size >= file->minimum_size && file->stat->hint->recover) {
        const uint64_t start = file->location.start;
        // The name uses the 512-byte sector counted from the partition start: a file at
        // part_offset + 1048576 with extension jpg becomes f0002048.jpg.
        const uint64_t sector = (start - (part ? part->part_offset : 0)) / 512;
        char name[64];
        if (file->extension && file->extension[0])
            std::snprintf(name, sizeof name, "f%07" PRIu64 ".%s", sector, file->extension);
        else
            std::snprintf(name, sizeof name, "f%07" PRIu64, sector);
        boost::shared_ptr<KrFileDescriptor> found(new KrFileDescriptor(
            start, 0, false, name, 0, file->file_time, file->file_time, file->file_time, false, KrBlockList(), false));
        auto add = [&](const file_location_entry* r) {
            // Location ends are inclusive, hence the +1; a range whose end lies below its start
            // adds nothing.
            if (r->end >= r->start) found->AddDataBlock(r->start, r->end - r->start + 1, disk);
        };
        add(&file->location);
        for (td_list_link* l = file->location.link.next; l != &file->location.link; l = l->next)
            add(td_list_entry<file_location_entry>(l));
        if (found->GetDataSize() > file->file_size) found->TruncateTo(file->file_size);
        found->SetFileSize(file->file_size);
        results->push_back(found);
    }
    // Rejected files are emptied and reset too.
    td_list_free(&file->location.link);
    carve_file_record_reset(file);
}

}  // namespace

// Results are appended to the list passed in, or to a new one. A file in progress carries over
// from one extent to the next; only a new header, its data check or a size limit ends it.
KrBlockSearchResults CarveBlockList(KrPartition* part, KrDisk* disk, const KrSearchBlocks& blocks,
                                    uint64_t block_size, KrBlockSearchResults results) {
    if (!results) results.reset(new std::list<boost::shared_ptr<KrFileDescriptor>>());
    if (!blocks || block_size == 0 || block_size > kMaxBlockSize) return results;
    const uint32_t bs = static_cast<uint32_t>(block_size);
    format_stat* stats = format_stats_new(format_enable_table);
    const partition_record* prec = part ? part->GetPart() : nullptr;
    const bool fat_limit = prec && partition_is_fat(prec);
    std::unique_ptr<carve_file_record> file_holder(new carve_file_record());
    std::unique_ptr<carve_file_record> candidate_holder(new carve_file_record());
    carve_file_record* file = carve_file_record_reset(file_holder.get());
    carve_file_record* candidate = candidate_holder.get();
    file->blocksize = bs;
    // Header checks may look kMinLookAhead bytes from their block on (zeros
    // past the extent's end), also at the end of a chunk: those bytes are read
    // with the chunk and carried over to the next one.
    const uint64_t ahead = (std::max<uint64_t>(kMinLookAhead, bs) + bs - 1) / bs * bs;
    const uint64_t per_read = blocks_per_read(bs);
    std::vector<unsigned char> cache(bs + per_read * bs + ahead, 0);
    for (const auto& block : *blocks) {
        auto* extent = dynamic_cast<KrCommonDataBlock*>(block.get());
        if (!extent) continue;
        const uint64_t size = extent->GetSize();
        uint64_t carried = 0;   // bytes from at on that the cache already holds
        for (uint64_t at = 0; at + bs <= size; at += per_read * bs) {
            // For an extent of 70000 bytes with 512-byte blocks, the first chunk wants 65536 and
            // needs all 70000. The second chunk wants 4096 and needs 4464, which are already
            // carried, so it reads nothing.
            const uint64_t want = std::min<uint64_t>(per_read * bs, (size - at) / bs * bs);
            const uint64_t need = std::min<uint64_t>(want + ahead, size - at);
            if (need > carried) {
                const int got = extent->Read(cache.data() + bs + carried, at + carried, static_cast<int>(need - carried));
                const uint64_t have = carried + (got > 0 ? static_cast<uint64_t>(got) : 0);
                if (have < need) std::memset(cache.data() + bs + have, 0, need - have);
            }
            std::memset(cache.data() + bs + need, 0, want + ahead - need);
            for (uint64_t b = 0; b < want; b += bs) {
                const unsigned char* cur = cache.data() + bs + b;
                const uint64_t disk_offset = extent->GetOffset() + at + b;
                carve_file_record_reset(candidate);
                candidate->blocksize = bs;
                // A header found here ends the file in progress. The candidate then becomes the
                // file, starting at this block with an empty first range (end one below start).
                if (signature_index_lookup(cur, static_cast<uint32_t>(ahead), 0, file, candidate) &&
                    candidate->stat) {
                    finish_file(file, disk, prec, results);
                    carve_file_record_copy(file, candidate);
                    file->location.start = disk_offset;
                    file->location.end = disk_offset - 1;
                    file->location.data = 1;
                }
                if (!file->stat) continue;
                file_location_add(&file->location, disk_offset, bs, 1);
                int result = 1;
                const uint64_t before = file->file_size;
                // The data check sees the previous block and this one, 2 * bs bytes.
                if (file->data_check) result = file->data_check(cur - bs, 2 * bs, file);
                file->file_size_on_disk += bs;
                if (!data_check_kept_size(file, result, before)) file->file_size += bs;
                const uint64_t maximum = file->stat->hint->maximum_file_size;
                // A data-check result of 2, the format's maximum (0 means none), or on FAT a size
                // about to reach 4294967295 ends the file.
                if (result == 2 || (maximum != 0 && file->file_size >= maximum) ||
                    (fat_limit && file->file_size + bs >= 4294967295ULL))
                    finish_file(file, disk, prec, results);
            }
            // The last block becomes the previous block; the bytes read ahead move behind it.
            std::memmove(cache.data(), cache.data() + want, bs);
            // Bytes read beyond this chunk move to the start of the chunk area, and the next
            // chunk's read skips them.
            carried = need > want ? need - want : 0;
            std::memmove(cache.data() + bs, cache.data() + bs + want, carried);
        }
    }
    // The file still in progress after the last extent is finished too.
    finish_file(file, disk, prec, results);
    std::free(stats);
    free_signature_index();
    return results;
}
