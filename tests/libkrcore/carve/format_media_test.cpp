// The picture (other than JPEG), audio and video checkers over real files
// made by ImageMagick and ffmpeg, and their rules on hand-made headers.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_images.h"
#include "libkrcore/carve/format_media.h"
#include "libkrcore/carve/format_tif.h"
#include "media_samples.h"

using carvereplay::CurrentFile;
using carvereplay::HeaderAccepts;
using carvereplay::Replay;
using carvereplay::ReplayOptions;

namespace {

struct SampleRow {
    const char* file;
    const format_hint* hint;
    const char* extension;
    bool exact;   // the checks find the end; otherwise the file starts with the original
};

const SampleRow kSamples[] = {
    {"image.png", &format_hint_png, "png", true},     {"anim.gif", &format_hint_gif, "gif", true},
    {"image.gif", &format_hint_gif, "gif", true},     {"image.bmp", &format_hint_bmp, "bmp", true},
    {"icon.ico", &format_hint_ico, "ico", true},      {"image.pcx", &format_hint_pcx, "pcx", false},
    {"image.psd", &format_hint_psd, "psd", false},    {"image_le.tif", &format_hint_tif, "tif", false},
    {"image_be.tif", &format_hint_tif, "tif", false}, {"tone.wav", &format_hint_riff, "wav", true},
    {"clip.avi", &format_hint_riff, "avi", true},     {"clip.mkv", &format_hint_mkv, "mkv", true},
    {"clip.flv", &format_hint_flv, "flv", false},     {"clip.mpg", &format_hint_mpg, "mpg", false},
    {"clip.wmv", &format_hint_asf, "asf", true},      {"clip.rm", &format_hint_rm, "rm", false},
    {"clip.swf", &format_hint_swf, "swf", true},
};

class MediaSamples : public ::testing::TestWithParam<std::tuple<SampleRow, uint32_t>> {};

TEST_P(MediaSamples, Carved) {
    const SampleRow& row = std::get<0>(GetParam());
    const std::vector<uint8_t> original = mediatest::Sample(row.file);
    ASSERT_FALSE(original.empty()) << row.file;
    ReplayOptions o;
    o.blocksize = std::get<1>(GetParam());
    o.filler = 0xA5;
    const auto r = Replay(row.hint, original, o);
    ASSERT_TRUE(r.accepted) << row.file;
    EXPECT_STREQ(r.extension, row.extension);
    if (row.exact) {
        EXPECT_EQ(r.file_size, original.size()) << row.file;
        EXPECT_TRUE(r.data == original) << row.file;
    } else {
        ASSERT_GE(r.data.size(), original.size()) << row.file;
        EXPECT_TRUE(std::equal(original.begin(), original.end(), r.data.begin())) << row.file;
    }
}

INSTANTIATE_TEST_SUITE_P(All, MediaSamples, ::testing::Combine(::testing::ValuesIn(kSamples),
                                                               ::testing::Values(512u, 4096u)));

// An AVI whose last RIFF list ends exactly at a block end keeps no block more.
TEST(MediaEnds, AviEndingAtABlockEnd) {
    for (uint32_t bs : {512u, 4096u}) {
        std::vector<uint8_t> avi = mediatest::Sample("clip.avi");
        ASSERT_GE(avi.size(), 12u);
        // Grow the RIFF list by a JUNK chunk up to the next block end.
        uint32_t junk = bs - static_cast<uint32_t>((avi.size() + 8) % bs);
        if (junk == bs) junk = 0;
        const uint32_t riff = static_cast<uint32_t>(avi[4] | avi[5] << 8 | avi[6] << 16 | avi[7] << 24);
        const uint32_t grown = riff + 8 + junk;
        for (int i = 0; i < 4; ++i) avi[4 + i] = static_cast<uint8_t>(grown >> (8 * i));
        const uint8_t head[8] = {'J', 'U', 'N', 'K', uint8_t(junk), uint8_t(junk >> 8), 0, 0};
        avi.insert(avi.end(), head, head + 8);
        avi.resize(avi.size() + junk, 0);
        ASSERT_EQ(avi.size() % bs, 0u);
        ReplayOptions o;
        o.blocksize = bs;
        o.filler = 0xA5;
        const auto r = Replay(&format_hint_riff, avi, o);
        ASSERT_TRUE(r.accepted);
        EXPECT_EQ(r.file_size, avi.size()) << bs;
        EXPECT_TRUE(r.data == avi) << bs;
    }
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b, size_t size = 0) {
    std::vector<uint8_t> v(b);
    if (v.size() < size) v.resize(size, 0);
    return v;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x, bool be = false) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(be ? x >> (24 - 8 * i) : x >> (8 * i));
}

TEST(ImageHeaders, AcceptanceTable) {
    carve_file_record c;
    // GIF: global colour table of 256 entries.
    auto gif = Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87}, 64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_gif, gif, nullptr, nullptr, &c));
    EXPECT_EQ(c.expected_size, 781u);
    // BMP: pixels starting at the file's end are refused.
    auto bmp = Bytes({'B', 'M'}, 64);
    Put32(bmp, 2, 1000);
    Put32(bmp, 10, 54);
    bmp[14] = 40;
    EXPECT_TRUE(HeaderAccepts(&format_hint_bmp, bmp));
    Put32(bmp, 10, 1000);
    EXPECT_FALSE(HeaderAccepts(&format_hint_bmp, bmp));
    // ICO: square only.
    auto ico = Bytes({0, 0, 1, 0, 1, 0, 48, 48, 0, 0, 1, 0, 8, 0}, 64);
    Put32(ico, 14, 100);
    Put32(ico, 18, 22);
    ASSERT_TRUE(HeaderAccepts(&format_hint_ico, ico, nullptr, nullptr, &c));
    EXPECT_EQ(c.expected_size, 122u);
    ico[7] = 32;
    EXPECT_FALSE(HeaderAccepts(&format_hint_ico, ico));
    // PCX: bytes per line must be even.
    auto pcx = Bytes({0x0A, 5, 1, 8, 0, 0, 0, 0, 63, 0, 47, 0}, 128);
    pcx[64] = 0x00;
    pcx[65] = 0x01;
    EXPECT_TRUE(HeaderAccepts(&format_hint_pcx, pcx));
    pcx[64] = 0x01;
    EXPECT_FALSE(HeaderAccepts(&format_hint_pcx, pcx));
    // X3F: rotation 45 refused.
    auto x3f = Bytes({'F', 'O', 'V', 'b'}, 64);
    EXPECT_TRUE(HeaderAccepts(&format_hint_x3f, x3f));
    x3f[36] = 45;
    EXPECT_FALSE(HeaderAccepts(&format_hint_x3f, x3f));
    // PNG preview inside a solid-model OLE file.
    const auto png = mediatest::Sample("image.png");
    CurrentFile sldprt(&format_hint_doc, "sldprt");
    CurrentFile doc(&format_hint_doc, "doc");
    EXPECT_FALSE(HeaderAccepts(&format_hint_png, png, &sldprt.record));
    EXPECT_TRUE(HeaderAccepts(&format_hint_png, png, &doc.record));
    // CRW and Contax raw.
    EXPECT_TRUE(HeaderAccepts(&format_hint_crw, Bytes({'I', 'I', 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'})));
    auto contax = Bytes({}, 64);
    std::memcpy(&contax[25], "ARECOYK", 7);
    EXPECT_TRUE(HeaderAccepts(&format_hint_raw, contax));
}

TEST(ImageChecks, PngChunkTypeWithDigitEndsAfterThatChunk) {
    std::vector<uint8_t> buffer(1024, 0);
    const uint8_t chunk[] = {0, 0, 0, 4, 'a', 'b', '1', 'd'};
    std::memcpy(&buffer[512 + 8], chunk, sizeof chunk);
    carve_file_record f;
    carve_file_record_reset(&f);
    f.expected_size = 8;
    EXPECT_EQ(data_check_png(buffer.data(), 1024, &f), 2);
    EXPECT_EQ(f.expected_size, 8u + 16);
}

// A long run of tiny GIF extension blocks is walked in a loop, not by
// recursion: a 1 MiB block pair of them must not exhaust the stack.
TEST(ImageChecks, GifTinyBlocksDoNotRecurse) {
    const uint32_t half = 1 << 20;
    std::vector<uint8_t> buffer(2 * half, 0);
    for (uint32_t i = half; i + 3 <= 2 * half; i += 3) {
        buffer[i] = 0x21;
        buffer[i + 1] = 0xF9;
        buffer[i + 2] = 0x00;
    }
    carve_file_record f;
    carve_file_record_reset(&f);
    f.expected_size = 0;
    f.data_check = data_check_gif;
    EXPECT_EQ(data_check_gif(buffer.data(), 2 * half, &f), 1);
    EXPECT_GT(f.expected_size, half - 30);
    // An image descriptor with a local table of 4 entries: 10 + 12 + 1.
    std::vector<uint8_t> b2(1024, 0);
    b2[512] = 0x2C;
    b2[512 + 9] = 0x81;
    carve_file_record_reset(&f);
    data_check_gif(b2.data(), 1024, &f);
    EXPECT_GE(f.expected_size, 23u);
}

// PSD dimensions at their maximum: computed without overflow.
TEST(ImageChecks, PsdSizesWithoutOverflow) {
    std::vector<uint8_t> buffer(1024, 0);
    uint8_t* h = &buffer[512];
    std::memcpy(h, "8BPS\0\1", 6);
    h[12] = 0xFF, h[13] = 0xFF;
    for (int i = 14; i < 22; ++i) h[i] = 0xFF;
    h[23] = 16;
    carve_file_record f;
    carve_file_record_reset(&f);
    f.expected_size = 26;
    data_check_psd(buffer.data(), 1024, &f);
    EXPECT_EQ(psd_image_data_size(), UINT64_MAX);
    // A colour-mode length that would wrap ends the walk at once.
    Put32(buffer, 512 + 26, 4294967292u, true);
    carve_file_record_reset(&f);
    f.expected_size = 26;
    EXPECT_EQ(data_check_psd(buffer.data(), 1024, &f), 2);
}

TEST(TiffHeaders, MakerNamesAndCr2) {
    auto tif = Bytes({'I', 'I', 42, 0, 8, 0, 0, 0}, 256);
    tif[8] = 1;   // one entry: make (271), ASCII, at 100
    tif[10] = 0x0F, tif[11] = 0x01, tif[12] = 2, tif[14] = 6;
    tif[18] = 100;
    const struct {
        const char* make;
        const char* extension;
    } rows[] = {{"SONY DSC", "arw"}, {"SONY", "sr2"}, {"sony", "tif"}, {"NIKON CORPORATION", "nef"}, {"Kodak", "dcr"}};
    for (const auto& row : rows) {
        std::memset(&tif[100], 0, 40);
        std::memcpy(&tif[100], row.make, std::strlen(row.make));
        const char* ext = nullptr;
        ASSERT_TRUE(HeaderAccepts(&format_hint_tif, tif, nullptr, &ext));
        EXPECT_STREQ(ext, row.extension) << row.make;
    }
    tif[8] = 'C', tif[9] = 'R', tif[10] = 2;
    const char* ext = nullptr;
    ASSERT_TRUE(HeaderAccepts(&format_hint_tif, tif, nullptr, &ext));
    EXPECT_STREQ(ext, "cr2");
}

TEST(TiffLookup, BadTypeLowersPositionAndDatesNeedNineteenBytes) {
    setenv("TZ", "UTC0", 1);
    tzset();
    auto t = Bytes({'I', 'I', 42, 0, 8, 0, 0, 0}, 64);
    t[8] = 2;
    t[10] = 0x01, t[12] = 19;               // entry 0: tag 1, type 19
    t[22] = 0x32, t[23] = 0x01, t[24] = 2;   // entry 1: date (306) at 40
    t[30] = 40;
    std::memcpy(&t[40], "2020:01:02 03:04:05", 19);
    uint32_t value = 0, bad = kTiffNoEntry;
    EXPECT_TRUE(tiff_find_tag(t.data(), static_cast<uint32_t>(t.size()), 306, &value, &bad));
    EXPECT_EQ(value, 40u);
    EXPECT_EQ(bad, 10u + 3);
    EXPECT_EQ(tiff_date(t.data(), 64), 1577934245u);
    EXPECT_EQ(tiff_date(t.data(), 58), 0u);
}

// An IFD whose sub-IFD entries all point back at IFDs already walked, and a
// chain that loops: bounded, and each IFD is read once.
TEST(TiffWalk, LoopsAndFanOutAreBounded) {
    std::vector<uint8_t> t(8192, 0);
    t[0] = 'I', t[1] = 'I', t[2] = 42, t[4] = 8;
    // IFD at 8: 40 entries, each an Exif IFD pointer (type LONG, count 32) to an offset table at 600.
    const uint32_t entries = 40;
    t[8] = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = &t[10 + 12 * i];
        e[0] = 0x69, e[1] = 0x87, e[2] = 4, e[4] = 32;
        e[8] = 0x58, e[9] = 0x02;   // 600
    }
    Put32(t, 10 + 12 * entries, 8);   // next IFD: itself
    for (int k = 0; k < 32; ++k) Put32(t, 600 + 4 * k, 8);   // every sub-IFD is the IFD itself
    carve_file_record f;
    carve_file_record_reset(&f);
    krtest::TempDir dir;
    const std::string path = dir.file("t.img");
    krtest::WriteFileBytes(path, t);
    carvetest::ImageDisk disk(path);
    ASSERT_TRUE(disk.disk);
    set_carve_disk(disk.disk.get());
    f.output = virtual_file_open("f0000009.tif", "w+b");
    virtual_file_append_block(0, t.size(), f.output);
    f.extension = "tif";
    f.file_size = t.size();
    EXPECT_EQ(tiff_walk_le(&f, 8, 0, 0, false), 0u);   // the loop into itself is a failed walk
    end_check_tif(&f);
    EXPECT_EQ(f.file_size, t.size());
    collect_carved_files();
    set_carve_disk(nullptr);
}

// More strips than the walk reads offsets of: where they end is unknown, so
// the file is not ended at its directory and arrays (a truncated TIFF taken
// as exact) but carved on, and keeps its strips.
TEST(TiffWalk, StripArrayAboveTheCapDoesNotEndTheFile) {
    const uint32_t strips = (1u << 20) + 1;
    const uint32_t offsets = 64, lengths = offsets + 4 * strips;
    const uint32_t data = lengths + 2 * strips + 1000, strip_bytes = 4096;
    std::vector<uint8_t> t(data + strip_bytes, 0);
    t[0] = 'I', t[1] = 'I', t[2] = 42, t[4] = 8;
    t[8] = 2;
    // StripOffsets, LONG, every strip at data; StripByteCounts, SHORT.
    krtest::PutLE(t, 10, 273, 2), krtest::PutLE(t, 12, 4, 2), Put32(t, 14, strips), Put32(t, 18, offsets);
    krtest::PutLE(t, 22, 279, 2), krtest::PutLE(t, 24, 3, 2), Put32(t, 26, strips), Put32(t, 30, lengths);
    for (uint32_t i = 0; i < strips; ++i) {
        Put32(t, offsets + 4 * i, data);
        krtest::PutLE(t, lengths + 2 * i, strip_bytes, 2);
    }
    for (uint32_t i = 0; i < strip_bytes; ++i) t[data + i] = static_cast<uint8_t>(i * 7 + 1);
    ReplayOptions o;
    o.blocksize = 4096;
    o.filler = 0xA5;
    const auto r = Replay(&format_hint_tif, t, o);
    ASSERT_TRUE(r.accepted);
    EXPECT_NE(r.data_result, 2);
    ASSERT_GE(r.data.size(), t.size());
    EXPECT_TRUE(std::equal(t.begin(), t.end(), r.data.begin()));
}

TEST(MediaHeaders, AcceptanceTable) {
    carve_file_record c;
    auto wav = Bytes({'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'}, 64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_riff, wav, nullptr, nullptr, &c));
    EXPECT_EQ(c.expected_size, 44u);
    auto nund = Bytes({'R', 'I', 'F', 'F', 0, 0, 1, 0, 'N', 'U', 'N', 'D'}, 64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_riff, nund, nullptr, nullptr, &c));
    EXPECT_STREQ(c.extension, "cpr");
    EXPECT_EQ(c.expected_size, 256u + 12);
    // An AVI whose RIFF size is below 12 is not read before the buffer.
    auto tiny = Bytes({'R', 'I', 'F', 'F', 2, 0, 0, 0, 'A', 'V', 'I', ' '}, 64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_riff, tiny, nullptr, nullptr, &c));
    EXPECT_EQ(c.data_check, data_check_avix);
    // An AVI ending with an empty movie list, then frames.
    auto frames = Bytes({'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'm', 'o',
                         'v', 'i', '0', '0', 'd', 'b'},
                        64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_riff, frames, nullptr, nullptr, &c));
    EXPECT_EQ(c.data_check, data_check_avi_frames);
    // MPEG: a first pack starts a file even inside an MPEG; a sequence header does not.
    CurrentFile mpg(&format_hint_mpg, "mpg");
    EXPECT_TRUE(HeaderAccepts(&format_hint_mpg, Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4}, 64), &mpg.record));
    EXPECT_FALSE(HeaderAccepts(&format_hint_mpg, Bytes({0, 0, 1, 0xB3, 0x06, 0x40, 0x48, 0x13}, 64), &mpg.record));
    EXPECT_TRUE(HeaderAccepts(&format_hint_mpg, Bytes({0, 0, 1, 0xB3, 0x06, 0x40, 0x48, 0x13}, 64)));
    // SWF versions.
    EXPECT_FALSE(HeaderAccepts(&format_hint_swf, Bytes({'C', 'W', 'S', 5, 0, 1, 0, 0, 0x78}, 64)));
    EXPECT_TRUE(HeaderAccepts(&format_hint_swf, Bytes({'C', 'W', 'S', 6, 0, 1, 0, 0, 0x78}, 64)));
    EXPECT_FALSE(HeaderAccepts(&format_hint_swf, Bytes({'F', 'W', 'S', 0, 0, 1, 0, 0}, 64)));
    // Matroska of unknown size, and WebM.
    auto mkv = Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm', 0x18, 0x53, 0x80, 0x67, 0x01,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                     64);
    ASSERT_TRUE(HeaderAccepts(&format_hint_mkv, mkv, nullptr, nullptr, &c));
    EXPECT_STREQ(c.extension, "webm");
    EXPECT_EQ(c.expected_size, 0u);
    mkv[7] = 0x85;   // DocType running past the header body
    EXPECT_FALSE(HeaderAccepts(&format_hint_mkv, mkv));
}

TEST(MediaChecks, MpegProgramEnd) {
    std::vector<uint8_t> buffer(1024, 0);
    const uint8_t end[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0xB9};
    std::memcpy(&buffer[512 - 4], end, 8);
    carve_file_record f;
    carve_file_record_reset(&f);
    f.file_size = 5120;
    EXPECT_EQ(data_check_mpg(buffer.data(), 1024, &f), 2);
    EXPECT_EQ(f.file_size, 5124u);
}

}  // namespace
