// "mp3": MPEG audio that starts with an ID3v2 tag or with Layer III frames.
// The data check follows frames and the trailing tags (Lyrics3, APE, ID3v1,
// MusicMatch) and ends the file exactly where the first structure it does not
// know starts.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_mp3.h"
#include "libkrcore/carve/format_zip.h"

namespace {

const unsigned char kId3[3] = {'I', 'D', '3'};
const unsigned char kFrameSync[1] = {0xFF};
const uint64_t kMinimumSize = 287;
// How far the frame header check walks.
const uint32_t kFrameWindow = 2048;

// kbit/s by [MPEG-1?][layer 1..3][index]
const uint32_t kBitRates[2][4][16] = {
    {{0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
// Hz by version bits (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index.
const uint32_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Frame length of the header at p (4 bytes), 0 for an invalid header.
// Layer bits: 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved.
uint32_t frame_length(const unsigned char* p) {
    const uint32_t version = (p[1] >> 3) & 3;
    const uint32_t layer_bits = (p[1] >> 1) & 3;
    const uint32_t rate_index = p[2] >> 4;
    const uint32_t sample_index = (p[2] >> 2) & 3;
    const uint32_t padding = (p[2] >> 1) & 1;
    if (layer_bits == 3 || layer_bits == 0 || version == 1) return 0;
    const uint32_t layer = 4 - layer_bits;   // 2 or 3
    const uint32_t bit_rate = kBitRates[version == 3 ? 1 : 0][layer][rate_index];
    const uint32_t sample_rate = kSampleRates[version][sample_index];
    if (bit_rate == 0 || sample_rate == 0) return 0;
    if (layer == 3 && version != 3) return 72000 * bit_rate / sample_rate + padding;
    return 144000 * bit_rate / sample_rate + padding;
}

int accept(carve_file_record* candidate, uint64_t expected_size, data_check_fn check) {
    carve_file_record_reset(candidate);
    candidate->expected_size = expected_size;
    candidate->minimum_size = kMinimumSize;
    candidate->data_check = check;
    candidate->end_check = end_check_by_size;
    candidate->extension = "mp3";
    return 1;
}

int header_check_id3(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    if (buffer_size < 10 || std::memcmp(buffer, kId3, 3) != 0) return 0;
    if (buffer[3] < 2 || buffer[3] > 4 || buffer[4] != 0) return 0;
    uint64_t size = (static_cast<uint64_t>(buffer[6] & 0x7F) << 21) | ((buffer[7] & 0x7F) << 14) |
                    ((buffer[8] & 0x7F) << 7) | (buffer[9] & 0x7F);
    size += 10;
    if (buffer[3] == 4 && (buffer[5] & 0x10)) size += 10;
    return accept(candidate, size, data_check_id3);
}

int header_check_mp3(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    if (carving_format(current, &format_hint_mp3) || carving_format(current, &format_hint_mkv)) return 0;
    if (buffer_size < 4 || buffer[0] != 0xFF) return 0;
    const unsigned char b1 = buffer[1] & 0xFE;
    if (b1 != 0xFA && b1 != 0xF2 && b1 != 0xE2) return 0;
    uint32_t offset = 0;
    uint32_t frames = 0;
    while (offset + 1 < buffer_size && offset + 1 < kFrameWindow) {
        if (offset + 4 > buffer_size || buffer[offset] != 0xFF) return 0;
        const uint32_t length = frame_length(buffer + offset);
        if (length == 0) return 0;
        ++frames;
        offset += length;
    }
    if (frames < 2) return 0;
    return accept(candidate, offset, data_check_mp3);
}

bool at(const unsigned char* p, uint64_t left, const char* text) {
    const size_t n = std::strlen(text);
    return left >= n && std::memcmp(p, text, n) == 0;
}

}  // namespace

namespace {

const unsigned char kMusicMatchVersion[10] = {'1', '8', '2', '7', '3', '6', '4', '5', 0, 0};

// A MusicMatch tag can start with the bytes at p (at least 10 readable).
bool musicmatch_may_start(const unsigned char* p) {
    return std::memcmp(p, kMusicMatchVersion, sizeof kMusicMatchVersion) == 0 || std::memcmp(p, "    ", 4) == 0 ||
           std::memcmp(p, "bmp ", 4) == 0 || std::memcmp(p, "jpg ", 4) == 0;
}

}  // namespace

uint64_t mp3_musicmatch_tag_size(const unsigned char* buffer, uint64_t s, uint64_t n) {
    static const unsigned char kSeparator[14] = {0, 0, 0, 0, '1', '8', '2', '7', '3', '6', '4', '5', 0, 0};
    static const char kBrava[] = "Brava Software Inc.";
    uint64_t r = 0;
    if (s > n || n - s < 10 || !musicmatch_may_start(buffer + s)) return 0;
    if (std::memcmp(buffer + s, kMusicMatchVersion, sizeof kMusicMatchVersion) == 0) r = 256;
    // image extension, its size and the image data
    if (n - s < r + 8) return 0;
    r += 8 + fsd_le32(buffer + s + r + 4);
    if (n - s < r || n - s - r < 14 || std::memcmp(buffer + s + r, kSeparator, sizeof kSeparator) != 0) return 0;
    r += 280;
    if (n - s < r || n - s - r < 8133) return 0;
    const uint64_t offsets[] = {7868, 7936, 8004, 8132};
    uint64_t found = 0;
    for (uint64_t o : offsets) {
        const unsigned char* p = buffer + s + r + o;
        const uint64_t left = n - s - r - o;
        if (at(p, left, kBrava) || at(p, left, "TAG")) {
            found = o;
            break;
        }
    }
    if (found == 0) return 0;
    r += found;
    return at(buffer + s + r, n - s - r, kBrava) ? r + 48 : r + 128;
}

namespace {

// The n bytes at p (fewer than a whole structure head) can begin a frame or
// a tag.
bool structure_may_start(const unsigned char* p, uint64_t n) {
    if (n == 0) return true;
    const auto prefix = [p, n](const char* text) {
        const size_t length = std::strlen(text);
        return std::memcmp(p, text, n < length ? static_cast<size_t>(n) : length) == 0;
    };
    if (p[0] == 0xFF && (n < 2 || p[1] > 0xDF) && (n < 3 || frame_length(p) > 2)) return true;
    if (prefix("LYRICSBEGIN") || prefix("APETAGEX") || prefix("TAG")) return true;
    return prefix("18273645") || prefix("    ") || prefix("bmp ") || prefix("jpg ");
}

}  // namespace

int data_check_mp3(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // The buffer holds the file bytes from file_size - half. A stop ends the
    // file exactly after the last frame or tag walked.
    for (;;) {
        if (file->expected_size + half < file->file_size) return 1;
        if (file->expected_size + 16 >= file->file_size + half) {
            // Too near the end to be walked: bytes that no frame or tag can
            // begin with still end the file here, not one block later.
            const uint64_t p = file->expected_size + half - file->file_size;
            if (p < buffer_size && !structure_may_start(buffer + p, buffer_size - p))
                return data_check_end_at(file, file->expected_size);
            return 1;
        }
        const uint64_t p = file->expected_size + half - file->file_size;
        const unsigned char* b = buffer + p;
        const uint64_t left = buffer_size - p;
        if (b[0] == 0xFF && b[1] > 0xDF) {
            const uint32_t length = frame_length(b);
            if (length <= 2) return data_check_end_at(file, file->expected_size);
            file->expected_size += length;
        } else if (at(b, left, "LYRICSBEGIN")) {
            if (file->expected_size + 5100 >= file->file_size + half) return 1;
            const unsigned char* end = find_pattern_end(b, 4096, "LYRICS200", 9);
            // The search window stays inside the buffer.
            const uint64_t window = left - 8 < 5100 ? left - 8 : 5100;
            if (!end) end = find_pattern_end(b, static_cast<size_t>(window), "LYRICSEND", 9);
            if (!end) return data_check_end_at(file, file->expected_size);
            file->expected_size += static_cast<uint64_t>(end - b);
        } else if (at(b, left, "APETAGEX")) {
            file->expected_size += static_cast<uint64_t>(fsd_le32(b + 12)) + 32;
        } else if (at(b, left, "TAG")) {
            file->expected_size += 128;
        } else {
            // Bytes that cannot start a MusicMatch tag end the file at once;
            // a possible tag is looked at again from the first half.
            if (!musicmatch_may_start(b)) return data_check_end_at(file, file->expected_size);
            if (file->expected_size > file->file_size) return 1;
            const uint64_t tag = mp3_musicmatch_tag_size(buffer, p, buffer_size);
            if (tag == 0) return data_check_end_at(file, file->expected_size);
            file->expected_size += tag;
        }
    }
}

int data_check_id3(const unsigned char* buffer, uint32_t buffer_size, carve_file_record* file) {
    const uint64_t half = buffer_size / 2;
    // Zero bytes pad the tag.
    for (;;) {
        if (file->expected_size + half < file->file_size || file->expected_size + 1 >= file->file_size + half)
            return 1;
        if (buffer[file->expected_size + half - file->file_size] != 0) break;
        file->expected_size += 1;
    }
    file->data_check = data_check_mp3;
    file->end_check = end_check_by_size;
    return data_check_mp3(buffer, buffer_size, file);
}

void register_mp3(format_stat* stat) {
    register_header_signature(0, kId3, sizeof kId3, header_check_id3, stat);
    register_header_signature(0, kFrameSync, sizeof kFrameSync, header_check_mp3, stat);
}
