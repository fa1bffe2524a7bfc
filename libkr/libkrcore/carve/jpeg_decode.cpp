// libjpeg decoding of carved JPEG files. The library reports errors through
// the error manager, whose error_exit must not return: it jumps back into the
// decode function that set the target. Between setjmp and the library calls
// nothing here has a destructor, and locals changed after setjmp are volatile.
#include "libkrcore/carve/jpeg_decode.h"

#include <cstdlib>
#include <cstring>

#include <jerror.h>

#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/carve/jpeg_pool.h"
#include "libkrcore/common/core_log.h"

namespace {

// A libjpeg source manager. pub comes first so that source_of can cast cinfo->src back. bytes_read
// counts every byte handed to the library, inserted EOI markers included, and limit is measured in
// that same count.
struct jpg_source {
    jpeg_source_mgr pub;
    virtual_file* output;
    JOCTET* buffer;   // buffer_size bytes plus 2 for an inserted EOI
    uint32_t start_of_file;
    uint32_t start;
    uint32_t bytes_read;
    uint32_t limit;      // 0: no cut-off
    // The count of the next unconsumed byte, noted by mark_row and by skips. The picture's error
    // path raises good_offset to it.
    uint32_t position;
    uint32_t buffer_size;
};

// The contexts of one thread: the picture, the thumbnail, the block finder.
struct DecoderSet {
    jpg_decoder picture;
    jpg_decoder thumbnail;
    jpg_decoder locator;
    // Entry r/8 holds the input count where band r/8 began, and zero means not yet seen.
    uint32_t picture_rows[kJpgRowTableSize];
    uint32_t thumbnail_rows[kJpgRowTableSize];
    int picture_open;
};
thread_local DecoderSet t_set;

void jpg_output_message(j_common_ptr) {}

// Must not return to libjpeg: control goes back to the setjmp of the decode that installed the
// handler.
void jpg_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<jpg_error_handler*>(cinfo->err)->jump, 1);
}

// Warnings end the decode as errors do: a picture with one is damaged.
void jpg_emit_message(j_common_ptr cinfo, int level) {
    jpeg_error_mgr* err = cinfo->err;
    // Negative levels are warnings, which are counted and then jumped out of. Other levels are
    // traces, printed only as trace_level allows.
    if (level < 0) {
        if (err->num_warnings == 0 || err->trace_level >= 3) (*err->output_message)(cinfo);
        err->num_warnings++;
        longjmp(reinterpret_cast<jpg_error_handler*>(err)->jump, 1);
    }
    if (err->trace_level >= level) (*err->output_message)(cinfo);
}

// With warnings_jump 0, as the block locator uses, warnings keep libjpeg's default handling and a
// cut trial keeps decoding. jpeg_std_error resets the manager on each call.
void install_handler(jpg_decoder* d, int warnings_jump) {
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = jpg_error_exit;
    d->error.pub.output_message = jpg_output_message;
    if (warnings_jump) d->error.pub.emit_message = jpg_emit_message;
}

jpg_source* source_of(jpeg_decompress_struct* cinfo) { return reinterpret_cast<jpg_source*>(cinfo->src); }

// Runs from jpeg_read_header and clears limit, so callers must set limit only after
// jpg_decoder_start, as the picture and locator paths do.
void jpg_source_init(j_decompress_ptr cinfo) {
    jpg_source* src = source_of(cinfo);
    src->start_of_file = 1;
    src->start = 0;
    src->bytes_read = 0;
    src->limit = 0;
}

boolean jpg_source_fill(j_decompress_ptr cinfo) {
    jpg_source* src = source_of(cinfo);
    // Reads end on multiples of the block size counted from where decoding began.
    const uint32_t want = src->buffer_size - (src->start + src->bytes_read) % src->buffer_size;
    uint32_t n = virtual_file_read_upto(src->buffer, want, src->output);
    // An empty first read is fatal. Later, end of data becomes a warning plus an EOI marker in the
    // two spare bytes. The picture's handler ends the decode there, while the locator's lets the
    // trial finish.
    if (n == 0) {
        if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    // Cuts the data at limit and appends EOI: limit 1000, bytes_read 924 and n 512 give cut 76 and
    // n 78. Once bytes_read has passed limit, cut is 0 and each fill yields only the marker.
    if (src->limit != 0 && uint64_t(src->bytes_read) + n > src->limit) {
        const uint32_t cut = src->limit > src->bytes_read ? src->limit - src->bytes_read : 0;
        src->buffer[cut] = 0xFF;
        src->buffer[cut + 1] = JPEG_EOI;
        n = cut + 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->start_of_file = 0;
    src->bytes_read += n;
    return TRUE;
}

void jpg_source_skip(j_decompress_ptr cinfo, long count) {
    jpg_source* src = source_of(cinfo);
    if (count <= 0) return;
    src->position = src->bytes_read - static_cast<uint32_t>(src->pub.bytes_in_buffer);
    // Refills until the skip fits. Fill always returns TRUE, so no suspension case is needed.
    while (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        jpg_source_fill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= count;
}

void jpg_source_term(j_decompress_ptr) {}

void jpg_source_attach(j_decompress_ptr cinfo, virtual_file* output, uint64_t offset, uint32_t blocksize) {
    // A freshly created decompress object has no source. The struct and a buffer of blocksize + 2
    // bytes are then taken from its permanent pool.
    if (!cinfo->src) {
        auto* src = static_cast<jpg_source*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                        JPOOL_PERMANENT, sizeof(jpg_source)));
        std::memset(src, 0, sizeof *src);
        src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                      JPOOL_PERMANENT, blocksize + 2));
        cinfo->src = &src->pub;
    }
    jpg_source* src = source_of(cinfo);
    src->pub.init_source = jpg_source_init;
    src->pub.fill_input_buffer = jpg_source_fill;
    src->pub.skip_input_data = jpg_source_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = jpg_source_term;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->output = output;
    src->start = static_cast<uint32_t>(offset);
    src->buffer_size = blocksize;
}

uint32_t usable_blocksize(uint32_t blocksize) { return blocksize ? blocksize : 512; }

// Notes where in the input each band of 8 rows begins.
void mark_row(jpg_decoder* d, uint32_t* table) {
    jpg_source* src = source_of(&d->cinfo);
    if (!src) return;
    // Records the count before the band's first row is read, once per band. Rows past
    // kJpgMaxMarkedRow are not recorded.
    src->position = src->bytes_read - static_cast<uint32_t>(src->pub.bytes_in_buffer);
    const uint32_t r = d->cinfo.output_scanline;
    if (r <= kJpgMaxMarkedRow && table[r / 8] == 0) table[r / 8] = src->position;
}

// Room for rows + 1 rows (the damage locator reads one past the last row),
// or one row when that is too large or cannot be had.
void alloc_frame(jpg_decoder* d) {
    const uint64_t rows = uint64_t(d->height) + 1;
    // Nonzero flags ask for the whole picture: 640 x 480 x 3 needs 481 rows of 1920 bytes, or
    // 923,520 bytes. Empty rows, a frame over kJpgMaxFrameBytes or a failed malloc drop to one
    // reused row.
    if (d->flags && (d->row_bytes == 0 || uint64_t(d->height) * d->row_bytes > kJpgMaxFrameBytes)) d->flags = 0;
    d->frame_rows = d->flags ? static_cast<uint32_t>(rows) : 1;
    const size_t bytes = static_cast<size_t>(d->frame_rows) * (d->row_bytes ? d->row_bytes : 1);
    d->frame = static_cast<unsigned char*>(std::malloc(bytes));
    if (!d->frame && d->flags) {
        d->flags = 0;
        d->frame_rows = 1;
        d->frame = static_cast<unsigned char*>(checked_malloc(d->row_bytes ? d->row_bytes : 1));
    } else if (!d->frame) {
        d->frame = static_cast<unsigned char*>(checked_malloc(bytes));
    }
    // 0x80 marks bytes not yet decoded, and row_differs looks for anything else.
    std::memset(d->frame, 0x80, static_cast<size_t>(d->frame_rows) * d->row_bytes);
}

void decode_rows(jpg_decoder* d, uint32_t* table) {
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        mark_row(d, table);
        JSAMPROW row = d->frame + (d->flags ? size_t(d->cinfo.output_scanline) * d->row_bytes : 0);
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
}

int row_differs(const unsigned char* row, uint32_t from, uint32_t row_bytes) {
    for (uint32_t j = from; j < row_bytes; ++j)
        if (row[j] != 0x80) return 1;
    return 0;
}

uint32_t diff(const unsigned char* frame, uint32_t n, uint32_t r, uint32_t j) {
    // The vertical second difference at byte j of row r, |2p - above - below|. It reads rows r - 1
    // and r + 1, which is why the frame has a spare row.
    const int v = 2 * frame[size_t(r) * n + j] - frame[size_t(r - 1) * n + j] - frame[size_t(r + 1) * n + j];
    return static_cast<uint32_t>(v < 0 ? -v : v);
}

}  // namespace

void jpg_decoder_reset(jpg_decoder* d) {
    d->frame = nullptr;
    d->row_bytes = 0;
    d->components = 0;
    d->width = 0;
    d->height = 0;
    d->offset = 0;
    d->output = nullptr;
    d->flags = 0;
    d->frame_rows = 0;
}

void jpg_decoder_start(jpg_decoder* d) {
    jpeg_create_decompress(&d->cinfo);
    // Set before anything can fail, so the error paths know the object must be destroyed.
    d->created = 1;
    jpeg_pool_attach(reinterpret_cast<j_common_ptr>(&d->cinfo));
    if (!d->output || virtual_file_seek64(d->output, d->offset) != 0) ERREXIT(&d->cinfo, JERR_INPUT_EMPTY);
    jpg_source_attach(&d->cinfo, d->output, d->offset, usable_blocksize(d->blocksize));
    jpeg_read_header(&d->cinfo, TRUE);
    // Trades fidelity for speed: no dithering, the fast integer DCT, and no fancy upsampling or
    // block smoothing.
    d->cinfo.two_pass_quantize = FALSE;
    d->cinfo.dither_mode = JDITHER_NONE;
    d->cinfo.dct_method = JDCT_IFAST;
    d->cinfo.do_fancy_upsampling = FALSE;
    d->cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&d->cinfo);
    d->width = d->cinfo.output_width;
    d->height = d->cinfo.output_height;
    d->components = static_cast<uint32_t>(d->cinfo.output_components);
    d->row_bytes = d->width * d->components;
    d->frame = nullptr;
}

void jpg_decoder_free(jpg_decoder* d) {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    d->created = 0;
    std::free(d->frame);
    d->frame = nullptr;
    d->row_bytes = 0;
}

void jpg_decoder_save(jpg_decoder* d) {
    jpeg_pool_snapshot(reinterpret_cast<j_common_ptr>(&d->cinfo));
    std::memcpy(&d->saved, &d->cinfo, sizeof d->cinfo);
}

// A saved context is never resumed: the carving loop decodes afresh.
int jpg_decoder_resume(jpg_decoder*) { return -1; }

const char* jpg_library_version() {
    static char version[16];
    std::snprintf(version, sizeof version, "%d", JPEG_LIB_VERSION);
    return version;
}

void jpg_decode_picture(carve_file_record* file) {
    DecoderSet& set = t_set;
    jpg_decoder* d = &set.picture;
    if (set.picture_open) jpg_decoder_free(d);
    jpg_decoder_reset(d);
    d->flags = file->checker_flags;
    d->blocksize = file->blocksize;
    set.picture_open = 1;
    d->output = file->output;
    install_handler(d, 1);
    if (setjmp(d->error.jump) == 0) {
        std::memset(set.picture_rows, 0, sizeof set.picture_rows);
        jpg_decoder_start(d);
        // file_size becomes the cut-off, and zero leaves the input uncut.
        source_of(&d->cinfo)->limit = static_cast<uint32_t>(file->file_size);
        alloc_frame(d);
        decode_rows(d, set.picture_rows);
        jpg_source* src = source_of(&d->cinfo);
        const uint64_t p = src->bytes_read - src->pub.bytes_in_buffer;
        jpeg_finish_decompress(&d->cinfo);
        jpg_decoder_free(d);
        set.picture_open = 0;
        file->resume_status = 0;
        // A known expected_size wins. Otherwise file_size becomes the consumed count, and
        // search_footer is given the FF D9 end marker.
        if (p != 0) {
            if (file->expected_size != 0) {
                file->file_size = file->expected_size;
            } else {
                static const unsigned char kEoi[2] = {0xFF, 0xD9};
                file->file_size = p;
                search_footer(file, kEoi, 2, 0);
            }
        }
        return;
    }
    jpg_source* src = d->created ? source_of(&d->cinfo) : nullptr;
    if (src) {
        // Buffered bytes count as unread only when more than 3 remain. With 3 or fewer, the whole
        // buffer counts as consumed.
        const uint64_t p = src->bytes_read - (src->pub.bytes_in_buffer > 3 ? src->pub.bytes_in_buffer : 0);
        if (p != 0) file->error_offset = p;
        // good_offset is raised to the last noted position only while it is below both 4 GiB and
        // that position.
        if (file->good_offset < (uint64_t(1) << 32) && file->good_offset < src->position)
            file->good_offset = src->position;
    }
    // With a full frame, the image-based locator may name an earlier offset, and the smaller of
    // the two is kept.
    if (d->frame && d->flags) {
        const uint64_t r = jpg_locate_error(d->output, d->cinfo.output_scanline, d->width, d->components, d->frame,
                                            set.picture_rows, 0);
        if (r != 0 && r < file->error_offset) file->error_offset = r;
    }
    jpg_decoder_free(d);
    set.picture_open = 0;
}

// Returns 0 when the thumbnail decodes. Otherwise it returns the absolute offset where decoding
// stopped, or the earlier block offset the locator finds.
uint64_t jpg_decode_thumbnail(virtual_file* output, uint64_t offset, uint32_t blocksize, uint32_t flags) {
    DecoderSet& set = t_set;
    jpg_decoder* d = &set.thumbnail;
    jpg_decoder_reset(d);
    d->flags = flags;
    d->output = output;
    d->offset = offset;
    d->blocksize = blocksize;
    d->created = 0;
    install_handler(d, 1);
    if (setjmp(d->error.jump) == 0) {
        std::memset(set.thumbnail_rows, 0, sizeof set.thumbnail_rows);
        jpg_decoder_start(d);
        // The thumbnail's size comes from the carved data: the picture's cap
        // applies, and the frame keeps the spare row the locator reads.
        const uint32_t keep = d->flags;
        // Forcing flags to 1 makes alloc_frame try a full frame under the same cap. If the frame
        // is kept, the caller's flags come back; if alloc_frame fell back, flags stay 0.
        d->flags = 1;
        alloc_frame(d);
        if (d->flags == 1) d->flags = keep;
        decode_rows(d, set.thumbnail_rows);
        jpeg_finish_decompress(&d->cinfo);
        jpg_decoder_free(d);
        return 0;
    }
    uint64_t e = 0;
    jpg_source* src = d->created ? source_of(&d->cinfo) : nullptr;
    if (src) e = offset + src->bytes_read - src->pub.bytes_in_buffer;
    if (d->frame && d->flags && d->frame_rows > 1) {
        const uint64_t r = jpg_locate_error(output, d->cinfo.output_scanline, d->width, d->components, d->frame,
                                            set.thumbnail_rows, offset);
        if (r != 0 && r < e) e = r;
    }
    jpg_decoder_free(d);
    return e;
}

uint32_t jpg_border_column(uint32_t rows, uint32_t width, uint32_t components, const unsigned char* frame,
                           uint32_t y) {
    // Scores each block's last column (7, 15, ...) in the band at y by horizontal second
    // differences over all components, keeping the highest and the later one on ties. The result
    // is that column's distance from the right edge: for width 64, column 63 gives 0 and column 7
    // gives 56.
    const size_t n = size_t(width) * components;
    uint64_t best_sum = 0;
    uint32_t best = 0;
    int have = 0;
    for (uint32_t x = 7; x < width; x += 8) {
        uint64_t sum = 0;
        for (uint32_t r = y; r < y + 8 && r < rows; ++r) {
            const unsigned char* row = frame + r * n;
            for (uint32_t c = 0; c < components; ++c) {
                const int p = row[size_t(x) * components + c];
                const int left = row[size_t(x - 1) * components + c];
                const int right = x + 1 < width ? row[size_t(x + 1) * components + c] : left;
                const int v = 2 * p - left - right;
                sum += static_cast<uint64_t>(v < 0 ? -v : v);
            }
        }
        if (!have || sum >= best_sum) {
            best_sum = sum;
            best = x;
            have = 1;
        }
    }
    return have ? width - best - 1 : 0;
}

uint32_t jpg_find_border_start(uint32_t rows, uint32_t width, uint32_t components, const unsigned char* frame) {
    // Needs whole blocks across the width. Walks bands upward from rows - 8 while s > 7 (rows 100
    // gives 92, 84, ... 12). A score of 0 returns s + 8, a changed score returns s, and no change
    // returns rows.
    if (width % 8 != 0) return rows;
    uint32_t previous = 0;
    for (int64_t s = int64_t(rows) - 8; s > 7; s -= 8) {
        const uint32_t r = jpg_border_column(rows, width, components, frame, static_cast<uint32_t>(s));
        if (r == 0 || (previous != 0 && r != previous)) return r ? static_cast<uint32_t>(s) : static_cast<uint32_t>(s + 8);
        previous = r;
    }
    return rows;
}

uint64_t jpg_locate_error(virtual_file* output, uint32_t rows, uint32_t width, uint32_t components,
                          const unsigned char* frame, const uint32_t* table, uint64_t base) {
    // The energy of band 8 needs rows 7 to 9, and the walk compares bands.
    if (rows >= kJpgMaxMarkedRow + 1 || rows < 10 || width == 0 || components == 0) return 0;
    const uint32_t g = jpg_find_border_start(rows, width, components, frame);
    const uint32_t n = width * components;
    // e starts as the energy across the band edge at row 8, summed over every byte of the row.
    uint64_t e = 0;
    for (uint32_t j = 0; j < n; ++j) e += diff(frame, n, 8, j);
    uint64_t m = e;
    uint32_t best_x = 0, best_y = 8;
    // After byte j of band y, e mixes row y + 8 for bytes up to j with row y beyond it, a row-wide
    // window sliding down eight rows. Row y + 9 is at most rows, the spare row. At each block
    // start (0 and 24 for width 16 with 3 components), e is compared with the maximum m.
    for (uint32_t y = 8; y + 8 < rows; y += 8) {
        for (uint32_t j = 0; j < n; ++j) {
            if (j % (8 * components) == 0) {
                bool flag;
                if (m < e) {
                    // A flag is raised when a new maximum is more than twice the old one, when e
                    // falls below half of a maximum above 12 per byte, or once y passes the border
                    // start g.
                    flag = 2 * m < e;
                    m = e;
                    best_x = j / components;
                    best_y = y;
                } else {
                    flag = (2 * e < m && uint64_t(12) * n < m) || g < y;
                }
                if (flag && jpg_border_column(rows, width, components, frame, y) != 0) {
                    // Also needs a nonzero border score for band y. The table entries of the best
                    // band and the next bound the input span. If they are ordered, 512-byte steps
                    // are tried inside it; otherwise the second entry is taken.
                    const uint32_t a = table[best_y / 8], b = table[best_y / 8 + 1];
                    return a < b ? jpg_locate_block(output, best_x, best_y, a, b, base, 512) : b + base;
                }
            }
            e += diff(frame, n, y + 8, j);
            e -= diff(frame, n, y, j);
        }
    }
    return 0;
}

uint64_t jpg_locate_block(virtual_file* output, uint32_t x, uint32_t y, uint64_t lower, uint64_t upper,
                          uint64_t base, uint32_t step) {
    jpg_decoder* d = &t_set.locator;
    if (step == 0) return base + upper;
    // Trials cut the input at c bytes past base, where c is the first multiple of step not below
    // lower - base % step. For example, lower 1300, base 0 and step 512 try 1536, 2048, ... below
    // upper.
    const uint64_t shift = base % step;
    const uint64_t from = lower > shift ? lower - shift : 0;
    // volatile because c changes between setjmp and a longjmp back to it.
    volatile uint64_t c = (from + step - 1) / step * step;
    d->created = 0;
    d->frame = nullptr;
    while (c < upper) {
        install_handler(d, 0);
        // A library error in a trial lands here. If row y was reached and bytes from column x
        // differ from the fill, the data up to c already reaches the block.
        if (setjmp(d->error.jump) != 0) {
            // The library gave up inside this trial: did the row show up?
            const uint32_t comp = d->components;
            if (d->frame && y <= d->cinfo.output_scanline && row_differs(d->frame, comp * x, d->row_bytes)) {
                jpg_decoder_free(d);
                return base + c;
            }
            c += step;
            continue;
        }
        jpg_decoder_free(d);
        jpg_decoder_reset(d);
        d->output = output;
        d->offset = base;
        d->blocksize = step;
        jpg_decoder_start(d);
        d->frame_rows = 1;
        d->frame = static_cast<unsigned char*>(checked_malloc(d->row_bytes ? d->row_bytes : 1));
        source_of(&d->cinfo)->limit = static_cast<uint32_t>(c);
        while (d->cinfo.output_scanline < d->height && d->cinfo.output_scanline < y) {
            JSAMPROW row = d->frame;
            jpeg_read_scanlines(&d->cinfo, &row, 1);
        }
        // Saved only when the cut was not reached, and never resumed.
        if (source_of(&d->cinfo)->bytes_read < source_of(&d->cinfo)->limit) jpg_decoder_save(d);
        if (d->cinfo.output_scanline < d->height) {
            std::memset(d->frame, 0x80, d->row_bytes);
            JSAMPROW row = d->frame;
            jpeg_read_scanlines(&d->cinfo, &row, 1);
            // Decoded bytes past column x + 1 of row y mean the cut at c already covers the target
            // block.
            if (row_differs(d->frame, d->components * (x + 1), d->row_bytes)) {
                // The rest of the picture is of no interest: drop it unread.
                jpg_decoder_free(d);
                return base + c;
            }
        }
        c += step;
    }
    jpg_decoder_free(d);
    return base + upper;
}
