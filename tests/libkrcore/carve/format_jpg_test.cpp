// The JPEG checker: carving real pictures block by block, the header rules
// for JPEG-looking blocks inside other files, and the decoding end check.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_jpg.h"
#include "libkrcore/carve/jpeg_decode.h"
#include "libkrcore/carve/format_media.h"
#include "media_samples.h"

using carvereplay::CurrentFile;
using carvereplay::HeaderAccepts;
using carvereplay::Replay;
using carvereplay::ReplayOptions;

namespace {

const char* const kPictures[] = {"photo_q92.jpg",  "photo_q40.jpg",     "photo_progressive.jpg",
                                 "photo_large.jpg", "photo_small.jpg",  "photo_gray.jpg",
                                 "photo_comment.jpg", "photo_444.jpg"};

class JpegSamples : public ::testing::TestWithParam<std::tuple<const char*, uint32_t>> {};

// Every picture, progressive ones included, is carved byte-exact: the scan
// walk steps over the tables between scans and the file ends after EOI.
TEST_P(JpegSamples, CarvedByteExact) {
    const std::vector<uint8_t> original = mediatest::Sample(std::get<0>(GetParam()));
    ASSERT_FALSE(original.empty());
    ReplayOptions o;
    o.blocksize = std::get<1>(GetParam());
    o.filler = 0x5A;
    const auto r = Replay(&format_hint_jpg, original, o);
    ASSERT_TRUE(r.accepted);
    EXPECT_STREQ(r.extension, "jpg");
    EXPECT_EQ(r.data_result, 2);
    EXPECT_EQ(r.file_size, original.size());
    EXPECT_TRUE(r.data == original);
}

// With the end check on, the decoding test keeps the clean picture at its length.
TEST_P(JpegSamples, DecodingTestKeepsCleanPicture) {
    const std::vector<uint8_t> original = mediatest::Sample(std::get<0>(GetParam()));
    ReplayOptions o;
    o.blocksize = std::get<1>(GetParam());
    o.paranoid = 1;
    const auto r = Replay(&format_hint_jpg, original, o);
    EXPECT_EQ(r.file_size, original.size());
}

INSTANTIATE_TEST_SUITE_P(All, JpegSamples,
                         ::testing::Combine(::testing::ValuesIn(kPictures), ::testing::Values(512u, 4096u)));

TEST(JpegChecker, TruncatedPictureFailsTheDecodingTest) {
    std::vector<uint8_t> cut = mediatest::Sample("photo_q92.jpg");
    cut.resize(cut.size() * 6 / 10 / 512 * 512);
    ReplayOptions o;
    o.paranoid = 1;
    o.filler = 0x00;
    const auto r = Replay(&format_hint_jpg, cut, o);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.file_size, 0u);
}

TEST(JpegChecker, DamagedScanIsRejected) {
    std::vector<uint8_t> bad = mediatest::Sample("photo_q92.jpg");
    for (size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] ^= 0x5C;
    ReplayOptions o;
    o.paranoid = 1;
    const auto r = Replay(&format_hint_jpg, bad, o);
    EXPECT_EQ(r.file_size, 0u);
}

// FF D8 FF E0, a JFIF APP0, then SOF0 of height x width.
std::vector<uint8_t> JfifWithFrame(uint16_t height, uint16_t width) {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                           uint8_t(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    b.insert(b.end(), sof, sof + sizeof sof);
    return b;
}

TEST(JpegChecker, HeaderRulesForBlocksInsideOtherFiles) {
    CurrentFile small_jpg(&format_hint_jpg, "jpg");
    small_jpg.record.file_size = 1024;
    std::vector<uint8_t> spiff = {0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x04, 0, 0};
    const auto frame = JfifWithFrame(100, 100);
    spiff.insert(spiff.end(), frame.begin() + 20, frame.end());
    EXPECT_FALSE(HeaderAccepts(&format_hint_jpg, spiff, &small_jpg.record));
    small_jpg.record.file_size = 1025;
    EXPECT_TRUE(HeaderAccepts(&format_hint_jpg, spiff, &small_jpg.record));

    CurrentFile jpg(&format_hint_jpg, "jpg");
    jpg.record.file_size = 4096;
    EXPECT_FALSE(HeaderAccepts(&format_hint_jpg, JfifWithFrame(120, 160), &jpg.record));   // its thumbnail
    EXPECT_TRUE(HeaderAccepts(&format_hint_jpg, JfifWithFrame(120, 200), &jpg.record));

    std::vector<uint8_t> xmp = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20};
    const char ns[] = "http://ns.adobe.com/xap/1.0/";
    xmp.insert(xmp.end(), ns, ns + sizeof ns);
    xmp.resize(4 + 0x20, 0);
    xmp.insert(xmp.end(), frame.begin() + 20, frame.end());
    EXPECT_FALSE(HeaderAccepts(&format_hint_jpg, xmp, &jpg.record));
    CurrentFile png(&format_hint_png, "png");
    EXPECT_TRUE(HeaderAccepts(&format_hint_jpg, xmp, &png.record));

    CurrentFile avi(&format_hint_riff, "avi");
    std::vector<uint8_t> mjpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(HeaderAccepts(&format_hint_jpg, mjpeg, &avi.record));
    avi.record.data_check = data_check_avi_frames;
    EXPECT_FALSE(HeaderAccepts(&format_hint_jpg, JfifWithFrame(480, 640), &avi.record));
}

TEST(JpegChecker, MinimumSizeFromTheHeaderWalk) {
    carve_file_record c;
    // SOF0 right after APP0 at position 20: at least 288 bytes.
    EXPECT_TRUE(HeaderAccepts(&format_hint_jpg, JfifWithFrame(100, 100), nullptr, nullptr, &c));
    EXPECT_EQ(c.minimum_size, 288u);
    EXPECT_EQ(c.expected_size, 2u);
    // APPn segments running past 3072: the position reached.
    std::vector<uint8_t> apps = {0xFF, 0xD8};
    for (int i = 0; i < 4; ++i) {
        const uint8_t seg[] = {0xFF, uint8_t(i ? 0xE2 : 0xE0), 0x03, 0xFE};
        apps.insert(apps.end(), seg, seg + 4);
        apps.resize(apps.size() + 0x3FE - 2, 0);
    }
    EXPECT_TRUE(HeaderAccepts(&format_hint_jpg, apps, nullptr, nullptr, &c));
    EXPECT_EQ(c.minimum_size, 2u + 3 * 0x400);
}

// The scan walk over one block pair: FF 00 and restart markers continue,
// FF D9 ends after D9, anything else is an error at that byte.
TEST(JpegChecker, ScanWalk) {
    struct Row {
        uint8_t second;
        int result;
        uint64_t error_offset;
    } rows[] = {{0x00, 1, 0}, {0xD3, 1, 0}, {0xD9, 2, 0}, {0x01, 2, 1000 + 11}};
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer(1024, 0x11);
        buffer[512 + 10] = 0xFF;
        buffer[512 + 11] = row.second;
        carve_file_record f;
        carve_file_record_reset(&f);
        f.file_size = 1000;
        f.expected_size = 1000;
        f.data_check = data_check_jpg_scan;
        EXPECT_EQ(data_check_jpg_scan(buffer.data(), 1024, &f), row.result) << int(row.second);
        EXPECT_EQ(f.error_offset, row.error_offset);
        if (row.second == 0xD9) {
            EXPECT_EQ(f.file_size, 1000u + 12);
        }
    }
}

TEST(JpegChecker, DataCheckRules) {
    // A new picture in the new block ends the file unless the walk is exactly there.
    std::vector<uint8_t> buffer(1024, 0);
    buffer[512] = 0xFF;
    buffer[513] = 0xD8;
    carve_file_record f;
    carve_file_record_reset(&f);
    f.file_size = 512;
    f.expected_size = 400;
    EXPECT_EQ(data_check_jpg(buffer.data(), 1024, &f), 2);
    // ... and goes on when it is exactly there.
    const uint8_t comments[] = {0x00, 0x04, 0, 0, 0xFF, 0xFE, 0x02, 0x00};
    std::memcpy(&buffer[514], comments, sizeof comments);
    f.expected_size = 512;
    EXPECT_EQ(data_check_jpg(buffer.data(), 1024, &f), 1);
    EXPECT_EQ(f.expected_size, 518u + 0x202);
    // The file's own first block starts FF D8; a DHT of length 15 is broken.
    const uint8_t seg[] = {0xFF, 0xFF, 0xFF, 0xC4, 0x00, 0x0F};
    carve_file_record_reset(&f);
    std::vector<uint8_t> d2(1024, 0);
    std::memcpy(&d2[512 + 2], seg + 2, 4);   // FF C4 00 0F at offset 2
    d2[512] = 0xFF;
    d2[513] = 0xD8;
    f.expected_size = 0;
    f.file_size = 0;
    EXPECT_EQ(data_check_jpg(d2.data(), 1024, &f), 2);
    EXPECT_EQ(f.expected_size, 2u + 17);
    EXPECT_EQ(jpg_check_huffman_table(d2.data(), 1024, 514, 17), 2);
}

TEST(JpegChecker, FrameSizeLeavesOutputsWithoutSof0) {
    uint32_t h = 7, w = 9;
    const auto b = JfifWithFrame(33, 44);
    jpg_frame_size(b.data(), static_cast<uint32_t>(b.size()), &h, &w);
    EXPECT_EQ(h, 33u);
    EXPECT_EQ(w, 44u);
    h = 7;
    w = 9;
    jpg_frame_size(b.data(), 20, &h, &w);
    EXPECT_EQ(h, 7u);
    EXPECT_EQ(w, 9u);
}

}  // namespace

namespace {

// A carved output holding bytes (on a small image), for the decoders.
struct Output {
    explicit Output(const std::vector<uint8_t>& bytes) : path(dir.file("o.img")) {
        krtest::WriteFileBytes(path, bytes);
        disk.reset(new carvetest::ImageDisk(path));
        set_carve_disk(disk->disk.get());
        file = virtual_file_open("f0000077.jpg", "w+b");
        virtual_file_append_block(0, bytes.size(), file);
    }
    ~Output() {
        collect_carved_files();
        set_carve_disk(nullptr);
    }
    krtest::TempDir dir;
    std::string path;
    std::unique_ptr<carvetest::ImageDisk> disk;
    virtual_file* file;
};

TEST(JpegDecoding, ThumbnailAtAnOffset) {
    const std::vector<uint8_t> thumb = mediatest::Sample("photo_small.jpg");
    std::vector<uint8_t> bytes(1000, 0x33);
    bytes.insert(bytes.end(), thumb.begin(), thumb.end());
    bytes.resize(bytes.size() + 512, 0);
    {
        Output out(bytes);
        EXPECT_EQ(jpg_decode_thumbnail(out.file, 1000, 512, 1), 0u);
    }
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 1000 + thumb.size() / 2);
    Output half(cut);
    const uint64_t e = jpg_decode_thumbnail(half.file, 1000, 512, 1);
    EXPECT_GT(e, 1000u);
    EXPECT_LE(e, cut.size());
}

// Too few rows for the band energies: nothing is read past the frame.
TEST(JpegDecoding, LocatorNeedsTenRows) {
    std::vector<uint8_t> frame(16 * 9 * 3, 0x80);
    uint32_t table[kJpgRowTableSize] = {};
    EXPECT_EQ(jpg_locate_error(nullptr, 9, 16, 3, frame.data(), table, 0), 0u);
    EXPECT_EQ(jpg_find_border_start(30, 13, 3, frame.data()), 30u);
    EXPECT_STREQ(jpg_library_version(), "62");
}

}  // namespace
