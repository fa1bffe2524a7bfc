// JPEG ("jpg" row): JFIF and Exif pictures. The header check skips the
// JPEG-looking blocks that live inside other files (thumbnails, XMP packets,
// motion-JPEG frames); the data checks follow the marker segments to the
// scan and the scan to EOI.
#include "libkrcore/carve/format_jpg.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/carve/carved_reads.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/carve/format_tif.h"
#include "libkrcore/carve/jpeg_decode.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

// SOI followed by APP0, APP1, APP12 or COM; all four are registered at offset 0 with the same
// header check.
const unsigned char kJfif[4] = {0xFF, 0xD8, 0xFF, 0xE0};
const unsigned char kExif[4] = {0xFF, 0xD8, 0xFF, 0xE1};
const unsigned char kSpiff[4] = {0xFF, 0xD8, 0xFF, 0xEC};
const unsigned char kComment[4] = {0xFF, 0xD8, 0xFF, 0xFE};
// The start of the XMP namespace URI, as an APP1 segment carries it.
const char kXmpNamespace[] = "http://ns.adobe.com/xap/";
// The bytes past "AVI1" are zero by aggregate initialisation, and the header check compares all 20
// of them.
const unsigned char kMotionJpeg[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
// The header walk looks this far into the block.
const uint32_t kHeaderWalkLimit = 3072;
// The floor for minimum_size when the header walk stops at a marker that is not APPn, COM or DQT.
const uint64_t kMinimumSize = 288;

// A null record or null stat counts as a different format.
bool is_format(const carve_file_record* file, const format_hint* hint) {
    return file && file->stat && file->stat->hint == hint;
}

bool is_app(unsigned char m) { return m >= 0xE0 && m <= 0xEF; }
bool is_sof(unsigned char m) { return m >= 0xC0 && m <= 0xCF; }

// Markers that may stand between two scans of a progressive or multi-scan file.
bool is_between_scans(unsigned char m) {
    // DHT, DAC, SOS, DQT, DNL, DRI, COM and APPn.
    return m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD || m == 0xFE || is_app(m);
}

// Markers that may start a segment of a JPEG (for the marker search).
bool is_segment_start(unsigned char m) {
    return m == 0xD8 || m == 0xDB || is_sof(m) || m == 0xDA || m == 0xDD || is_app(m) || m == 0xFE;
}

uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

}  // namespace

// Starts after SOI. FF FF fill bytes are skipped one at a time, and any byte other than FF ends
// the search. Only SOF0 is read, so a progressive SOF2 leaves the outputs as they were.
void jpg_frame_size(const unsigned char* buffer, uint32_t size, uint32_t* height, uint32_t* width) {
    uint64_t pos = 2;
    // pos + 8 < size keeps the width's second byte at pos + 8 inside the buffer.
    while (pos + 8 < size) {
        if (buffer[pos] == 0xFF && buffer[pos + 1] == 0xFF) {
            ++pos;
            continue;
        }
        if (buffer[pos] != 0xFF) return;
        if (buffer[pos + 1] == 0xC0) {
            *height = fsd_be16(buffer + pos + 5);
            *width = fsd_be16(buffer + pos + 7);
            return;
        }
        // The segment length counts its own two bytes, so adding 2 for the marker reaches the next
        // FF.
        pos += uint64_t(fsd_be16(buffer + pos + 2)) + 2;
    }
}

// segment_size includes the marker, so the minimum is 2 + 2 + 1 + 16 = 21 bytes plus one per
// symbol. Codes summing to 12 need a segment of at least 33. Counts past the buffer's end are not
// summed.
int jpg_check_huffman_table(const unsigned char* buffer, uint32_t buffer_size, uint32_t position,
                            uint32_t segment_size) {
    if (segment_size < 18) return 2;
    if (uint64_t(position) + 4 < buffer_size) {
        // The low nibble of the class/id byte is the table id; anything above 3 is rejected.
        if ((buffer[position + 4] & 0x0F) > 3) return 2;
        uint32_t sum = 0;
        for (uint64_t k = uint64_t(position) + 5; k <= uint64_t(position) + 20 && k < buffer_size; ++k) sum += buffer[k];
        if (sum > 255) return 2;
        if (segment_size < 21 + sum) return 2;
    }
    return 0;
}

int header_check_jpg(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (buffer_size < 30) return 0;
    uint32_t height = 0, width = 0;
    jpg_frame_size(buffer, buffer_size, &height, &width);
    // The remaining rejections apply only while a jpg is being carved, where the block may be part
    // of that picture.
    const bool in_jpg = is_format(current, &format_hint_jpg);
    if (in_jpg && current->file_size <= 1024 && std::memcmp(buffer, kSpiff, 4) == 0) {
        clog_print(8, "jpg %" PRIu64 " %" PRIu64 "\n", current->expected_size, current->file_size);
        return 0;
    }
    // An embedded thumbnail, not a new picture.
    if (in_jpg && current->file_size <= 4096 && std::memcmp(buffer, kJfif, 4) == 0 && height >= 1 && height <= 199 &&
        width >= 1 && width <= 199)
        return 0;
    // An APP1 whose payload, 6 bytes after the SOI, begins with the 24-byte XMP namespace is a
    // packet inside the current jpg.
    if (in_jpg && std::memcmp(buffer, kExif, 4) == 0 && std::memcmp(buffer + 6, kXmpNamespace, 24) == 0) return 0;
    // Motion-JPEG frames inside an AVI.
    if (is_format(current, &format_hint_riff) &&
        (std::memcmp(buffer, kMotionJpeg, sizeof kMotionJpeg) == 0 || current->data_check == data_check_avi_frames))
        return 0;
    // The four registered signatures differ only after FF D8, so only SOI is checked here.
    if (buffer[0] != 0xFF || buffer[1] != 0xD8) return 0;
    uint32_t file_time = 0;
    uint64_t minimum = 0;
    bool other_marker = false;
    uint64_t pos = 2;
    // Walks whole segments while the 4-byte head fits in the buffer and the walk stays within the
    // first 3072 bytes.
    while (pos < kHeaderWalkLimit && pos + 4 < buffer_size) {
        if (buffer[pos] != 0xFF) return 0;
        const unsigned char marker = buffer[pos + 1];
        const uint32_t length = fsd_be16(buffer + pos + 2);
        if (marker == 0xE1) {
            // Byte 10 is where the APP1's TIFF data begins. Its size is the segment length less 2
            // length bytes and the 6 bytes before the TIFF data, clipped to the buffer, and
            // tiff_date reads the file time from it.
            if (pos + 10 < buffer_size && length > 8) {
                uint64_t size = length - 8;
                if (size > buffer_size - (pos + 10)) size = buffer_size - (pos + 10);
                file_time = tiff_date(buffer + pos + 10, static_cast<uint32_t>(size));
            }
        } else if (!is_app(marker) && marker != 0xFE && marker != 0xDB) {
            // A table or frame marker ends the walk; at least 288 bytes, or the whole walked
            // header if it is longer, must be carved.
            minimum = max64(pos, kMinimumSize);
            other_marker = true;
            break;
        }
        pos += uint64_t(length) + 2;
    }
    // Without such a marker, minimum is where the walk stopped. For example, segments ending at
    // 3100 give 3100, which may lie past the buffer.
    if (!other_marker) minimum = pos;
    carve_file_record_reset(candidate);
    candidate->extension = "jpg";
    candidate->end_check = end_check_jpg;
    candidate->minimum_size = minimum;
    candidate->data_check = data_check_jpg;
    // The data check starts at offset 2, just after SOI.
    candidate->expected_size = 2;
    candidate->file_time = file_time;
    return 1;
}

int data_check_jpg(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // A new picture starts in the new block (which is not this file's first).
    if (buffer_size >= 2 && buffer[half] == 0xFF && buffer[half + 1] == 0xD8 && file->file_size != 0 &&
        file->file_size != file->expected_size) {
        clog_print(8, "data_check_jpg ffd8\n");
        return 2;
    }
    // A zero expected_size would read SOI as a segment, so the walk restarts after it.
    if (file->expected_size == 0) file->expected_size = 2;
    // The loop runs while the next marker's 4-byte head lies inside the window.
    while (file->expected_size + half >= file->file_size && file->expected_size + 4 < file->file_size + half) {
        const uint64_t p = file->expected_size + half - file->file_size;
        if (buffer[p] == 0xFF && buffer[p + 1] == 0xFF) {
            ++file->expected_size;
            continue;
        }
        if (buffer[p] != 0xFF) return 2;
        const unsigned char marker = buffer[p + 1];
        const uint32_t length = fsd_be16(buffer + p + 2);
        // expected_size moves past the segment before the checks, so after SOS it points at the
        // first byte of entropy-coded data.
        file->expected_size += uint64_t(length) + 2;
        if (marker == 0xC4 && jpg_check_huffman_table(buffer, buffer_size, static_cast<uint32_t>(p), length + 2) == 2)
            return 2;
        if (marker == 0xDA) {
            file->data_check = data_check_jpg_scan;
            // The scan is searched in the same buffer without waiting for the next call.
            return data_check_jpg_scan(buffer, buffer_size, file);
        }
    }
    // 1 means the walk is still inside the file and needs the next buffer.
    return 1;
}

int data_check_jpg_scan(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // The scan reads the byte before p, so the state is handed back to the marker walk when fewer
    // than 2 bytes are known.
    if (file->expected_size < 2) {
        file->data_check = data_check_jpg;
        return data_check_jpg(buffer, buffer_size, file);
    }
    if (buffer_size >= 2 && buffer[half] == 0xFF && buffer[half + 1] == 0xD8 && file->file_size != 0 &&
        file->file_size != file->expected_size)
        return 2;
    // p stays between 1 and buffer_size - 1, so buffer[p - 1] and buffer[p] are both readable.
    while (file->file_size < file->expected_size + half && file->expected_size < file->file_size + half) {
        const uint64_t p = file->expected_size + half - file->file_size;
        // Inside the scan, only FF 00 stuffing, RST0–RST7, EOI and the markers that may sit
        // between scans are accepted after FF.
        if (buffer[p - 1] == 0xFF) {
            const unsigned char m = buffer[p];
            if (m == 0xD9) {
                // The file ends just after EOI: keep exactly that much.
                ++file->expected_size;
                file->file_size = file->expected_size;
                return 2;
            }
            // Tables and the next scan of a progressive picture: back to the
            // marker walk, from the FF.
            if (is_between_scans(m)) {
                // Steps back onto the FF so that data_check_jpg reads the marker from its first
                // byte.
                --file->expected_size;
                file->data_check = data_check_jpg;
                return data_check_jpg(buffer, buffer_size, file);
            }
            if (!(m >= 0xD0 && m <= 0xD7) && m != 0x00) {
                // error_offset keeps the file offset of the bad marker byte for the end check.
                file->error_offset = file->expected_size;
                return 2;
            }
        }
        ++file->expected_size;
    }
    return 1;
}

// Reads the output from the block holding error_offset and looks at the same in-block position of
// each later block for FF plus a segment-start byte; extra is the distance to it. Example: with bs
// 512 and error_offset 1300, offsets 1300, 1812 and so on are tried, and a hit at 1812 gives extra
// 512.
void jpg_search_marker(carve_file_record* file) {
    const uint32_t bs = file->blocksize;
    // Without a block size or an open output, nothing is searched and extra is left unchanged.
    if (bs == 0 || !file->output) return;
    uint64_t offset = file->error_offset / bs * bs;
    uint64_t i = file->error_offset % bs;
    if (virtual_file_seek64(file->output, offset) != 0) return;
    std::vector<unsigned char> buf(kJpgWalkSize);
    for (;;) {
        const uint32_t n = virtual_file_read_upto(buf.data(), kJpgWalkSize, file->output);
        if (n == 0) return;
        // i + 1 < n keeps the byte after FF inside this read.
        for (; i + 1 < n; i += bs) {
            if (buf[i] == 0xFF && is_segment_start(buf[i + 1])) {
                file->extra = offset + i - file->error_offset;
                if (file->extra % bs != 0)
                    clog_print(8, "jpg_search_marker %s extra=%" PRIu64 "\n", file->filename, file->extra);
                return;
            }
        }
        offset += n;
        i %= bs;
        // A short read is taken as the end of the output.
        if (n != kJpgWalkSize) return;
    }
}

namespace {

// Checks the markers of an Exif thumbnail at t up to its scan; false (and
// error_offset set) when they are broken.
bool check_thumbnail_markers(carve_file_record* file, const unsigned char* buf, uint32_t n, uint64_t t) {
    // Here t, error_offset and good_offset are offsets in buf, which starts at file offset 0.
    if (buf[t] != 0xFF) {
        file->error_offset = t;
        jpg_search_marker(file);
        return false;
    }
    if (buf[t + 1] != 0xD8) {
        file->error_offset = t + 1;
        return false;
    }
    bool sos = false;
    // The walk stops at the thumbnail's SOS or when a 4-byte segment head no longer fits in n.
    for (uint64_t j = t + 2; j + 4 < n && !sos;) {
        if (buf[j] != 0xFF) {
            file->error_offset = j;
            jpg_search_marker(file);
            return false;
        }
        const unsigned char m = buf[j + 1];
        if (m == 0xFF) {
            ++j;
            continue;
        }
        const uint32_t length = fsd_be16(buf + j + 2);
        if (m == 0xDA) {
            sos = true;
        } else if (m == 0xC4) {
            if (jpg_check_huffman_table(buf, n, static_cast<uint32_t>(j), length + 2) == 2) {
                file->error_offset = j + 2;
                return false;
            }
        } else if (!(m == 0xDB || m == 0xDD || is_sof(m) || is_app(m) || m == 0xFE)) {
            clog_print(8, "%s thumb unknown marker 0x%02x at 0x%x\n", file->filename, m, static_cast<unsigned>(j));
            file->error_offset = j;
            return false;
        }
        // good_offset rises to each accepted marker's position and never drops.
        file->good_offset = max64(file->good_offset, j);
        j += uint64_t(length) + 2;
    }
    return true;
}

}  // namespace

// The walk returns the thumbnail offset found so far even when it stops on an error; it returns 0
// on unreadable output, on a broken TIFF entry, or on broken thumbnail markers.
uint64_t jpg_walk_segments(carve_file_record* file) {
    file->extra = 0;
    uint64_t t = 0;
    if (!file->output || virtual_file_seek(file->output, 0) != 0) return 0;
    std::vector<unsigned char> buf(kJpgWalkSize);
    const uint32_t n = virtual_file_read_upto(buf.data(), kJpgWalkSize, file->output);
    if (n == 0) return 0;
    file->error_offset = 0;
    // Another Exif or SPIFF picture starting inside this one.
    for (uint64_t off = file->blocksize; file->blocksize && off < n && file->error_offset == 0; off += file->blocksize)
        if (off + 4 <= n && (std::memcmp(&buf[off], kExif, 4) == 0 || std::memcmp(&buf[off], kSpiff, 4) == 0))
            file->error_offset = off;
    uint64_t i = 2;
    while (i + 4 < n && (file->error_offset == 0 || i < file->error_offset)) {
        if (buf[i] != 0xFF) {
            file->error_offset = i;
            jpg_search_marker(file);
            return t;
        }
        const unsigned char marker = buf[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const uint32_t length = fsd_be16(&buf[i + 2]);
        const uint64_t next = i + length + 2;
        if (marker == 0xDA) {
            // good_offset is left just past the SOS marker's FF, and the frame tables before it
            // have passed.
            file->good_offset = i + 1;
            return t;
        }
        // TIFF tags 513 and 514 are the thumbnail's offset and length, counted from the TIFF data
        // at i + 10. Example: an APP1 at 2 with offset 0x200 gives t = 12 + 512 = 524.
        if (marker == 0xE1 && i + 10 < n && length > 8) {
            const unsigned char* tiff = &buf[i + 10];
            uint64_t size = length - 8;
            if (size > n - (i + 10)) size = n - (i + 10);
            uint32_t bad = kTiffNoEntry, value = 0, thumb_length = 0;
            bool have_length = false;
            const bool have_offset = tiff_find_tag(tiff, static_cast<uint32_t>(size), 513, &value, &bad) != 0;
            if (have_offset) {
                t = i + 10 + uint64_t(value);
                have_length = tiff_find_tag(tiff, static_cast<uint32_t>(size), 514, &thumb_length, &bad) != 0;
            }
            // bad left at kTiffNoEntry means no broken entry was met; any other value is an offset
            // inside the TIFF data.
            if (bad != kTiffNoEntry) {
                file->error_offset = i + 10 + bad;
                return 0;
            }
            file->good_offset = max64(file->good_offset, i);
            // The thumbnail's markers are checked only when both tags exist and t leaves room for
            // FF D8.
            if (have_offset && have_length && t < n - 1 && !check_thumbnail_markers(file, buf.data(), n, t)) return 0;
        } else if (marker == 0xC4) {
            if (jpg_check_huffman_table(buf.data(), n, static_cast<uint32_t>(i), length + 2) == 2) {
                file->error_offset = i + 2;
                return t;
            }
            file->good_offset = max64(file->good_offset, i + 1);
        } else if (marker == 0xDB || is_sof(marker) || marker == 0xDD || is_app(marker) || marker == 0xFE) {
            file->good_offset = max64(file->good_offset, i + 1);
        } else {
            clog_print(8, "%s unknown marker 0x%02x at 0x%x\n", file->filename, marker, static_cast<unsigned>(i + 1));
            file->error_offset = i + 1;
            return t;
        }
        i = next;
    }
    // A segment that runs past a short read overruns the whole output, so error_offset marks its
    // end.
    if (i > n && n < kJpgWalkSize) file->error_offset = n;
    return t;
}

void end_check_jpg(carve_file_record* file) {
    // checker_flags is set to 1 before it is passed to jpg_decode_thumbnail below.
    file->checker_flags = 1;
    file->file_size = 0;
    // A record that never started its marker walk keeps no error offset.
    if (file->expected_size == 0) file->error_offset = 0;
    // An error found during carving skips both the segment walk and decoding.
    if (file->error_offset != 0) return;
    const uint64_t thumbnail = jpg_walk_segments(file);
    if (thumbnail != 0 && (file->error_offset == 0 || thumbnail < file->error_offset)) {
        const uint64_t e = jpg_decode_thumbnail(file->output, thumbnail, file->blocksize, file->checker_flags);
        // Only an error that comes earlier than the one already known replaces it.
        if (e != 0 && (file->error_offset == 0 || e < file->error_offset)) file->error_offset = e;
    }
    // The main picture is decoded only when the walk and the thumbnail left no error.
    if (file->error_offset == 0) jpg_decode_picture(file);
}

void register_jpg(format_stat* stat) {
    register_header_signature(0, kJfif, 4, header_check_jpg, stat);
    register_header_signature(0, kExif, 4, header_check_jpg, stat);
    register_header_signature(0, kSpiff, 4, header_check_jpg, stat);
    register_header_signature(0, kComment, 4, header_check_jpg, stat);
}
