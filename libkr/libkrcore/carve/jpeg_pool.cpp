// libjpeg memory manager over one preallocated pool per decoding thread.
#include "libkrcore/carve/jpeg_pool.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>

#include "libkrcore/common/core_log.h"

namespace {

// What cinfo->mem points at while the pool serves a decompressor: the
// library's interface first, then the pool and the library's own manager,
// which still owns the objects jpeg_create_decompress made and frees them.
struct jpeg_pool_link {
    // Must stay the first member: cinfo->mem points at pub, and manager_of and self_destruct cast
    // that pointer back to the whole link.
    jpeg_memory_mgr pub;
    jpeg_pool_manager* manager;
    jpeg_memory_mgr* stock;
};

// Frees the raw blocks from thread_manager, not pool and backup, which are aligned pointers into
// them. It runs when the owning thread ends and its thread_local is destroyed.
struct PoolDeleter {
    void operator()(jpeg_pool_manager* m) const {
        std::free(m->pool_block);
        std::free(m->backup_block);
        std::free(m);
    }
};

// One pool per thread: two scans on two threads never share one, and the
// GUI's decoders never see it.
thread_local std::unique_ptr<jpeg_pool_manager, PoolDeleter> t_manager;

// Valid only while cinfo->mem is the link installed by jpeg_pool_attach; after self_destruct has
// swapped the library's manager back in, this cast no longer applies.
jpeg_pool_manager* manager_of(j_common_ptr cinfo) { return reinterpret_cast<jpeg_pool_link*>(cinfo->mem)->manager; }

// Rounds up to the next multiple of kJpegPoolAlign. For example, 0x1005 becomes 0x1020, and 0x1020
// stays as it is.
unsigned char* align_up(void* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<unsigned char*>((v + kJpegPoolAlign - 1) & ~static_cast<uintptr_t>(kJpegPoolAlign - 1));
}

// Allocates the pool and its backup once per thread, on first use. Each block is kJpegPoolAlign
// bytes larger than needed, so kJpegPoolCapacity bytes still fit after align_up moves the start
// forward by up to 31 bytes. Later attaches on the same thread reuse both blocks.
jpeg_pool_manager* thread_manager() {
    if (!t_manager) {
        auto* m = static_cast<jpeg_pool_manager*>(checked_malloc(sizeof(jpeg_pool_manager)));
        m->pool_block = checked_malloc(kJpegPoolCapacity + kJpegPoolAlign);
        m->backup_block = checked_malloc(kJpegPoolCapacity + kJpegPoolAlign);
        m->pool = align_up(m->pool_block);
        m->backup = align_up(m->backup_block);
        t_manager.reset(m);
    }
    return t_manager.get();
}

// The pool id is ignored: permanent and per-image requests come from the same bump region, and the
// next attach reclaims them together.
void* alloc_small(j_common_ptr cinfo, int pool_id, size_t size) { return jpeg_pool_alloc(cinfo, pool_id, size); }

// samples_per_row is turned into bytes here; jpeg_pool_alloc_rows then widens each row to a
// multiple of 64.
JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int, JDIMENSION samples_per_row, JDIMENSION rows) {
    return reinterpret_cast<JSAMPARRAY>(jpeg_pool_alloc_rows(cinfo, samples_per_row * sizeof(JSAMPLE), rows, 0));
}

// Block rows pass the block count unchanged; jpeg_pool_alloc_rows multiplies it by sizeof(JBLOCK).
JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int, JDIMENSION blocks_per_row, JDIMENSION rows) {
    return reinterpret_cast<JBLOCKARRAY>(jpeg_pool_alloc_rows(cinfo, blocks_per_row, rows, 1));
}

jvirt_sarray_ptr request_sarray(j_common_ptr cinfo, int, boolean pre_zero, JDIMENSION samples_per_row,
                                JDIMENSION rows, JDIMENSION max_access) {
    return reinterpret_cast<jvirt_sarray_ptr>(
        jpeg_pool_request_virtual(cinfo, 0, pre_zero, samples_per_row, rows, max_access));
}

jvirt_barray_ptr request_barray(j_common_ptr cinfo, int, boolean pre_zero, JDIMENSION blocks_per_row,
                                JDIMENSION rows, JDIMENSION max_access) {
    return reinterpret_cast<jvirt_barray_ptr>(
        jpeg_pool_request_virtual(cinfo, 1, pre_zero, blocks_per_row, rows, max_access));
}

JSAMPARRAY access_sarray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION start, JDIMENSION rows,
                         boolean writable) {
    return reinterpret_cast<JSAMPARRAY>(
        jpeg_pool_access_virtual(cinfo, reinterpret_cast<jpeg_virtual_array*>(array), start, rows, writable));
}

JBLOCKARRAY access_barray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION rows,
                          boolean writable) {
    return reinterpret_cast<JBLOCKARRAY>(
        jpeg_pool_access_virtual(cinfo, reinterpret_cast<jpeg_virtual_array*>(array), start, rows, writable));
}

// Memory is only ever given back by the next attach.
void free_pool(j_common_ptr, int) {}

// Hands the decompressor back to the library's manager, which frees what it
// allocated (this link included).
void self_destruct(j_common_ptr cinfo) {
    jpeg_memory_mgr* stock = reinterpret_cast<jpeg_pool_link*>(cinfo->mem)->stock;
    cinfo->mem = stock;
    (*stock->self_destruct)(cinfo);
}

// Arrays that already have rows are skipped. Each remaining array gets all of its rows in memory
// at once, so first_row stays 0 and access never has to swap rows in. rows_per_chunk comes from
// the manager, which attach sets to 0.
void realize_list(j_common_ptr cinfo, jpeg_virtual_array* list, int block_rows) {
    for (jpeg_virtual_array* a = list; a; a = a->next) {
        if (a->rows) continue;
        a->rows_in_memory = a->rows_in_array;
        a->rows = jpeg_pool_alloc_rows(cinfo, a->row_width, a->rows_in_array, block_rows);
        a->rows_per_chunk = manager_of(cinfo)->rows_per_chunk;
        a->first_row = 0;
        a->first_undefined_row = 0;
        a->dirty = 0;
        if (a->pre_zero) {
            // Progressive decoding accumulates coefficients into these arrays.
            const size_t row_bytes = block_rows ? static_cast<size_t>(a->row_width) * sizeof(JBLOCK) : a->row_width;
            // For block arrays, each row holds row_width JBLOCKs. For sample arrays, row_width
            // bytes are zeroed, which fits inside the 64-byte-rounded rows.
            for (uint32_t r = 0; r < a->rows_in_array; ++r) std::memset(a->rows[r], 0, row_bytes);
        }
    }
}

}  // namespace

// The link comes from the library's permanent pool, so the library's own self_destruct frees it
// later. Resetting used and both lists reclaims every block of a decoder attached earlier on this
// thread, which is why that decoder must not decode again.
void jpeg_pool_attach(j_common_ptr cinfo) {
    jpeg_memory_mgr* stock = cinfo->mem;
    auto* link = static_cast<jpeg_pool_link*>((*stock->alloc_small)(cinfo, JPOOL_PERMANENT, sizeof(jpeg_pool_link)));
    jpeg_pool_manager* m = thread_manager();
    link->pub.alloc_small = alloc_small;
    link->pub.alloc_large = reinterpret_cast<decltype(link->pub.alloc_large)>(alloc_small);
    link->pub.alloc_sarray = alloc_sarray;
    link->pub.alloc_barray = alloc_barray;
    link->pub.request_virt_sarray = request_sarray;
    link->pub.request_virt_barray = request_barray;
    link->pub.realize_virt_arrays = jpeg_pool_realize;
    link->pub.access_virt_sarray = access_sarray;
    link->pub.access_virt_barray = access_barray;
    link->pub.free_pool = free_pool;
    link->pub.self_destruct = self_destruct;
    // max_memory_to_use is set to 0 and max_alloc_chunk to 1000000000, and nothing in this file
    // reads either value back.
    link->pub.max_memory_to_use = 0;
    link->pub.max_alloc_chunk = 1000000000;
    link->manager = m;
    link->stock = stock;
    m->sarray_list = nullptr;
    m->barray_list = nullptr;
    m->rows_per_chunk = 0;
    m->capacity = kJpegPoolCapacity;
    // Allocation starts after the reserved bytes. With 84 reserved and 32-byte alignment, the
    // first block begins at offset 96.
    m->used = kJpegPoolReserved;
    m->saved_used = 0;
    cinfo->mem = &link->pub;
}

jpeg_pool_manager* jpeg_pool_current() { return t_manager.get(); }

// Bump allocation. For example, with used = 100 and size = 10: start becomes 128, rounded becomes
// 32, and used becomes 160. The three checks, done in 64-bit arithmetic, keep start + rounded
// within capacity without overflowing.
void* jpeg_pool_alloc(j_common_ptr cinfo, int, size_t size) {
    jpeg_pool_manager* m = manager_of(cinfo);
    // used may already lie past the capacity: an exhausted pool stays so
    // until the next attach.
    const uint64_t start = (static_cast<uint64_t>(m->used) + kJpegPoolAlign - 1) & ~uint64_t(kJpegPoolAlign - 1);
    const uint64_t rounded = (static_cast<uint64_t>(size) + kJpegPoolAlign - 1) & ~uint64_t(kJpegPoolAlign - 1);
    if (size > m->capacity || start > m->capacity || rounded > m->capacity - start) {
        clog_print(512, "suspend: no memory left\n");
        // Setting used past capacity makes every later request fail the start check until the next
        // attach.
        m->used = m->capacity + 1;
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        return nullptr;   // only reached when error_exit returns, which it must not
    }
    m->used = static_cast<uint32_t>(start + rounded);
    return m->pool + start;
}

// Returns an array of row_count row pointers, followed by one block per row, all from the pool.
// For example, a sample row of 100 bytes takes 128 bytes. The early bound check keeps the sizes
// far below overflow; a pointer array larger than the pool then fails inside jpeg_pool_alloc.
void** jpeg_pool_alloc_rows(j_common_ptr cinfo, uint32_t row_width, uint32_t row_count, int block_rows) {
    // libjpeg's SIMD routines write sample rows in whole 64-byte steps.
    const uint64_t row_bytes = block_rows ? static_cast<uint64_t>(row_width) * sizeof(JBLOCK)
                                          : (static_cast<uint64_t>(row_width) + 63) / 64 * 64;
    if (row_bytes > kJpegPoolCapacity || row_count > kJpegPoolCapacity) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    auto** rows = static_cast<void**>(jpeg_pool_alloc(cinfo, JPOOL_IMAGE, sizeof(void*) * row_count));
    for (uint32_t r = 0; r < row_count; ++r) rows[r] = jpeg_pool_alloc(cinfo, JPOOL_IMAGE, row_bytes);
    return rows;
}

// Only records the request and links it onto the sample or block list; no rows exist until
// jpeg_pool_realize.
jpeg_virtual_array* jpeg_pool_request_virtual(j_common_ptr cinfo, int block_array, int pre_zero,
                                              uint32_t row_width, uint32_t row_count, uint32_t max_access) {
    jpeg_pool_manager* m = manager_of(cinfo);
    auto* a = static_cast<jpeg_virtual_array*>(jpeg_pool_alloc(cinfo, JPOOL_IMAGE, sizeof(jpeg_virtual_array)));
    std::memset(a, 0, sizeof *a);
    a->rows_in_array = row_count;
    a->row_width = row_width;
    a->max_access = max_access;
    a->pre_zero = pre_zero ? 1 : 0;
    jpeg_virtual_array*& list = block_array ? m->barray_list : m->sarray_list;
    a->next = list;
    list = a;
    return a;
}

// needed only tells whether any array still lacks rows. realize_list then allocates every row of
// each such array, not just max_access rows.
void jpeg_pool_realize(j_common_ptr cinfo) {
    jpeg_pool_manager* m = manager_of(cinfo);
    uint64_t needed = 0;
    for (jpeg_virtual_array* a = m->sarray_list; a; a = a->next)
        if (!a->rows) needed += static_cast<uint64_t>(a->max_access) * a->row_width;
    for (jpeg_virtual_array* a = m->barray_list; a; a = a->next)
        if (!a->rows) needed += static_cast<uint64_t>(a->max_access) * a->row_width * sizeof(JBLOCK);
    if (needed == 0) return;
    realize_list(cinfo, m->sarray_list, 0);
    realize_list(cinfo, m->barray_list, 1);
}

// A writable access marks the array dirty. Because first_row is 0 after realisation, the returned
// pointer is simply rows + start_row.
void** jpeg_pool_access_virtual(j_common_ptr cinfo, jpeg_virtual_array* array, uint32_t start_row,
                                uint32_t row_count, int writable) {
    // The whole array is in memory; a request outside it is the library's
    // own error, reported as its manager reports it.
    if (!array->rows || start_row < array->first_row || start_row > array->rows_in_array ||
        row_count > array->rows_in_array - start_row)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (writable) array->dirty = 1;
    return array->rows + (start_row - array->first_row);
}

// Clamps used because an exhausted pool holds capacity + 1. Only the used prefix is copied, so
// saving a lightly used 4 MiB pool is cheap.
void jpeg_pool_snapshot(j_common_ptr cinfo) {
    jpeg_pool_manager* m = manager_of(cinfo);
    const uint32_t used = m->used > m->capacity ? m->capacity : m->used;
    std::memcpy(m->backup, m->pool, used);
    m->saved_used = used;
}

// Pointers handed out earlier remain meaningful after the restore, because pool keeps its address
// and only its contents and used roll back to the snapshot. It always returns 0.
int jpeg_pool_restore(j_common_ptr cinfo) {
    jpeg_pool_manager* m = manager_of(cinfo);
    std::memcpy(m->pool, m->backup, m->saved_used);
    m->used = m->saved_used;
    return 0;
}
