// The engine's JPEG decoder pool: where it allocates, how it runs out, and
// that decoders the engine did not create keep libjpeg's own manager.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "libkrcore/carve/jpeg_pool.h"
#include "media_samples.h"

namespace {

struct JumpErr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JumpExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JumpErr*>(cinfo->err)->jump, 1); }

struct PooledDecoder {
    PooledDecoder() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = JumpExit;
        jpeg_create_decompress(&cinfo);
        stock = cinfo.mem;
        jpeg_pool_attach(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    ~PooledDecoder() { jpeg_destroy_decompress(&cinfo); }
    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(&cinfo); }
    jpeg_decompress_struct cinfo;
    JumpErr err;
    jpeg_memory_mgr* stock;
};

// Decodes data with whatever manager cinfo has; rows decoded, -1 on error.
int DecodeAll(jpeg_decompress_struct* cinfo, JumpErr* err, const std::vector<uint8_t>& data) {
    if (setjmp(err->jump)) return -1;
    jpeg_mem_src(cinfo, data.data(), data.size());
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    std::vector<JSAMPLE> row(cinfo->output_width * cinfo->output_components);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(cinfo, &p, 1);
    }
    jpeg_finish_decompress(cinfo);
    return static_cast<int>(cinfo->output_height);
}

TEST(JpegPool, AllocatesAlignedAfterTheReservedBytes) {
    PooledDecoder d;
    jpeg_pool_manager* m = jpeg_pool_current();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(d.cinfo.mem, d.stock);
    EXPECT_EQ(m->used, kJpegPoolReserved);
    auto* a = static_cast<unsigned char*>(jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 5));
    auto* b = static_cast<unsigned char*>(jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 7));
    EXPECT_EQ(a, m->pool + 96);   // 84 rounded up to 32
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kJpegPoolAlign, 0u);
    EXPECT_EQ(d.cinfo.mem->max_alloc_chunk, 1000000000L);
    // Release and teardown of pools give nothing back.
    (*d.cinfo.mem->free_pool)(d.common(), JPOOL_IMAGE);
    EXPECT_EQ(m->used, 96u + 64u);
}

TEST(JpegPool, ExhaustionEndsThroughErrorExitAndStaysExhausted) {
    PooledDecoder d;
    jpeg_pool_manager* m = jpeg_pool_current();
    volatile int exits = 0;
    // Up to the last byte fits.
    ASSERT_NE(jpeg_pool_alloc(d.common(), JPOOL_IMAGE, kJpegPoolCapacity - 96), nullptr);
    EXPECT_EQ(m->used, kJpegPoolCapacity);
    if (setjmp(d.err.jump) == 0) jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 1);
    else ++exits;
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(d.err.pub.msg_code, JERR_OUT_OF_MEMORY);
    if (setjmp(d.err.jump) == 0) jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 0);
    else ++exits;
    EXPECT_EQ(exits, 2);
    // A huge request is refused the same way, without wrapping.
    PooledDecoder fresh;
    if (setjmp(fresh.err.jump) == 0) jpeg_pool_alloc(fresh.common(), JPOOL_IMAGE, SIZE_MAX - 8);
    else ++exits;
    EXPECT_EQ(exits, 3);
}

TEST(JpegPool, VirtualArraysRealiseWholeZeroedAndInRequestOrderReversed) {
    PooledDecoder d;
    jpeg_pool_manager* m = jpeg_pool_current();
    // Dirty the pool first, so zeroing is visible.
    std::memset(m->pool, 0xAB, 65536);
    jpeg_virtual_array* first = jpeg_pool_request_virtual(d.common(), 1, 1, 4, 3, 1);
    jpeg_virtual_array* second = jpeg_pool_request_virtual(d.common(), 1, 0, 2, 2, 1);
    EXPECT_EQ(m->barray_list, second);
    EXPECT_EQ(second->next, first);
    jpeg_pool_realize(d.common());
    ASSERT_NE(first->rows, nullptr);
    EXPECT_LT(second->rows, first->rows);   // realised first
    const unsigned char* row = static_cast<unsigned char*>(first->rows[2]);
    for (size_t i = 0; i < 4 * sizeof(JBLOCK); ++i) ASSERT_EQ(row[i], 0) << i;
    void** rows = jpeg_pool_access_virtual(d.common(), first, 1, 2, 1);
    EXPECT_EQ(rows, first->rows + 1);
    EXPECT_EQ(first->dirty, 1u);
    volatile int refused = 0;
    if (setjmp(d.err.jump) == 0) jpeg_pool_access_virtual(d.common(), first, 2, 2, 0);
    else refused = 1;
    EXPECT_EQ(refused, 1);
}

TEST(JpegPool, SnapshotAndRestore) {
    PooledDecoder d;
    jpeg_pool_manager* m = jpeg_pool_current();
    auto* a = static_cast<unsigned char*>(jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 16));
    std::memset(a, 0x11, 16);
    jpeg_pool_snapshot(d.common());
    const uint32_t used = m->used;
    std::memset(a, 0x22, 16);
    jpeg_pool_alloc(d.common(), JPOOL_IMAGE, 1000);
    EXPECT_EQ(jpeg_pool_restore(d.common()), 0);
    EXPECT_EQ(m->used, used);
    EXPECT_EQ(a[15], 0x11);
}

TEST(JpegPool, PooledDecoderDecodesProgressiveAndLargePictures) {
    for (const char* name : {"photo_progressive.jpg", "photo_large.jpg", "photo_444.jpg"}) {
        const std::vector<uint8_t> data = mediatest::Sample(name);
        ASSERT_FALSE(data.empty()) << name;
        PooledDecoder d;
        EXPECT_GT(DecodeAll(&d.cinfo, &d.err, data), 0) << name;
    }
}

// A decoder made the way any other part of the program (the GUI's pictures)
// makes one keeps libjpeg's own manager, also while an engine decoder exists
// on the same thread and after the pool has run out.
TEST(JpegPool, StockManagerStillServesOtherDecoders) {
    const std::vector<uint8_t> data = mediatest::Sample("photo_large.jpg");
    PooledDecoder engine;
    if (setjmp(engine.err.jump) == 0) jpeg_pool_alloc(engine.common(), JPOOL_IMAGE, kJpegPoolCapacity);

    jpeg_decompress_struct cinfo;
    JumpErr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpExit;
    jpeg_create_decompress(&cinfo);
    jpeg_memory_mgr* stock = cinfo.mem;
    EXPECT_NE(stock, engine.cinfo.mem);
    EXPECT_NE(stock->alloc_small, engine.cinfo.mem->alloc_small);
    EXPECT_EQ(DecodeAll(&cinfo, &err, data), 600);
    EXPECT_EQ(cinfo.mem, stock);
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace
