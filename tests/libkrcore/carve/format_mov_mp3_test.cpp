// QuickTime family and MP3: ffmpeg's files carved from their first byte to
// exactly the end of their last atom or tag; frame and atom rules on hand-made bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_mp3.h"

namespace {

using namespace carvereplay;

// One fixture: the file under samples/, the format hint it is replayed with, and the name the
// carved copy must get.
struct SampleRow {
    const char* file;
    const format_hint* hint;
    const char* name;   // after the rename ("isom" among the brands names ffmpeg's 3gp and m4a "mp4")
};

class MediaSample : public ::testing::TestWithParam<SampleRow> {};

// Each file is replayed with two filler values. Both times the carved data must equal the
// original, so its end has to come from the file's own atoms or tags and not from the bytes that
// follow it.
TEST_P(MediaSample, CarvedWholeAndNamed) {
    const std::vector<uint8_t> original =
        krtest::ReadFileBytes(krtest::FixturePath(std::string("samples/") + GetParam().file));
    ASSERT_FALSE(original.empty());
    for (unsigned char filler : {0x00, 0x77}) {
        std::vector<uint8_t> input = original;
        ReplayOptions o;
        o.filler = filler;
        ReplayResult r = Replay(GetParam().hint, input, o);
        ASSERT_TRUE(r.accepted) << GetParam().file;
        // 2 is the stop result of a data check; data_check_by_size in the registry tests returns
        // it once the block holds the end.
        EXPECT_EQ(r.data_result, 2) << GetParam().file;
        EXPECT_EQ(r.data, original) << GetParam().file;
        EXPECT_EQ(r.name, GetParam().name);
        // o is declared inside the loop, so paranoid goes back to its default for the next filler
        // value.
        o.paranoid = 1;
        EXPECT_EQ(Replay(GetParam().hint, input, o).data, original) << GetParam().file;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MediaSample,
                         ::testing::Values(SampleRow{"sample.mp3", &format_hint_mp3, "f0000001.mp3"},
                                           SampleRow{"sample_frames.mp3", &format_hint_mp3, "f0000001.mp3"},
                                           SampleRow{"sample.mov", &format_hint_mov, "f0000001_ftyp.mov"},
                                           SampleRow{"sample.mp4", &format_hint_mov, "f0000001.mp4"},
                                           SampleRow{"sample.3gp", &format_hint_mov, "f0000001.mp4"},
                                           SampleRow{"sample.m4a", &format_hint_mov, "f0000001.mp4"}));

// The size field is written big-endian, whatever the real length. A test can therefore claim an
// atom far larger than the bytes it supplies, as 5000 for an 8-byte mdat header. type must point
// to four readable bytes.
std::vector<uint8_t> Atom(uint32_t size, const char* type, const std::string& payload = std::string()) {
    std::vector<uint8_t> a(8 + payload.size(), 0);
    a[0] = size >> 24;
    a[1] = size >> 16;
    a[2] = size >> 8;
    a[3] = size;
    std::memcpy(a.data() + 4, type, 4);
    std::copy(payload.begin(), payload.end(), a.begin() + 8);
    return a;
}

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MovHeader, AtomWalk) {
    carve_file_record r;
    ASSERT_TRUE(HeaderAccepts(&format_hint_mov, Cat({Atom(16, "free", std::string(8, 0)), Atom(5000, "mdat")}),
                              nullptr, nullptr, &r));
    // The walk adds up the declared atom sizes: 16 for free plus 5000 for mdat gives 5016.
    EXPECT_EQ(r.expected_size, 5016u);
    EXPECT_STREQ(r.extension, "mov");
    // A moov size of 16777216 (2^24) is accepted; one byte more is rejected.
    EXPECT_FALSE(HeaderAccepts(&format_hint_mov, Atom(16777217, "moov")));
    EXPECT_TRUE(HeaderAccepts(&format_hint_mov, Atom(16777216, "moov")));
    const char* extension = nullptr;
    ASSERT_TRUE(HeaderAccepts(&format_hint_mov, Atom(16, "ftyp", "M4A mp42"), nullptr, &extension));
    EXPECT_STREQ(extension, "mp4");
    ASSERT_TRUE(HeaderAccepts(&format_hint_mov, Atom(12, "ftyp", "M4A "), nullptr, &extension));
    // A lone "M4A " brand gives "acc". "M4A " followed by "mp42" gives "mp4".
    EXPECT_STREQ(extension, "acc");
    ASSERT_TRUE(HeaderAccepts(&format_hint_mov, Atom(12, "ftyp", "qt  "), nullptr, nullptr, &r));
    EXPECT_NE(r.rename_file, nullptr);
    // An extended size at the very end of the buffer is not read past it.
    std::vector<uint8_t> block = Atom(0xFFF0, "free");
    // The buffer is padded so that the 8-byte mdat header added next ends at byte 65532. Its size
    // of 1 calls for an 8-byte extended size that these bytes do not hold.
    block.resize(65536 - 12, 0);
    const std::vector<uint8_t> tail = Atom(1, "mdat");
    block.insert(block.end(), tail.begin(), tail.end());
    EXPECT_FALSE(HeaderAccepts(&format_hint_mov, block));
}

TEST(MovHeader, NextAtomOfTheRunningMovie) {
    CurrentFile movie(&format_hint_mov, "mov");
    // Expected size equals file size, so the running movie is already at its full length.
    movie.record.expected_size = movie.record.file_size = 4096;
    // With a movie running, a bare mdat header is not accepted as the start of a new file, but an
    // ftyp atom is.
    EXPECT_FALSE(HeaderAccepts(&format_hint_mov, Atom(5000, "mdat"), &movie.record));
    EXPECT_TRUE(HeaderAccepts(&format_hint_mov, Atom(12, "ftyp", "isom"), &movie.record));
}

// A 128 kbit/s 44.1 kHz MPEG-1 Layer III frame of 417 bytes.
std::vector<uint8_t> Frame(unsigned char b1 = 0xFB, unsigned char b2 = 0x90) {
    // At 128 kbit/s and 44.1 kHz, 144 x 128000 / 44100 = 417.96, truncated to 417 bytes with no
    // padding. The 0x55 bytes only fill the frame.
    std::vector<uint8_t> f(417, 0x55);
    f[0] = 0xFF;
    // By the MPEG audio header layout, 0xFB is MPEG-1 Layer III without CRC, and 0x90 is bitrate
    // index 9 with sample rate index 0 and no padding.
    f[1] = b1;
    f[2] = b2;
    f[3] = 0x00;
    return f;
}

TEST(Mp3Header, Frames) {
    carve_file_record r;
    ASSERT_TRUE(HeaderAccepts(&format_hint_mp3, Cat({Frame(), Frame(), Frame(), Frame(), Frame()}), nullptr, nullptr, &r));
    EXPECT_EQ(r.expected_size, 5u * 417);
    EXPECT_FALSE(HeaderAccepts(&format_hint_mp3, Frame()));                       // one frame
    EXPECT_FALSE(HeaderAccepts(&format_hint_mp3, Cat({Frame(0xFF), Frame(0xFF)})));   // Layer I
    CurrentFile song(&format_hint_mp3, "mp3");
    EXPECT_FALSE(HeaderAccepts(&format_hint_mp3, Cat({Frame(), Frame(), Frame(), Frame(), Frame()}), &song.record));
    // The syncsafe size 0x01,0x00 is 1 << 7 = 128. Flag 0x10 marks a footer, so the file is 10
    // header + 128 + 10 footer = 148 bytes. The tag is accepted even while the song record is
    // running.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x01, 0x00};
    ASSERT_TRUE(HeaderAccepts(&format_hint_mp3, id3, &song.record, nullptr, &r));
    EXPECT_EQ(r.expected_size, 128u + 20);
    id3[4] = 1;
    EXPECT_FALSE(HeaderAccepts(&format_hint_mp3, id3));
}

// MPEG-2 and 2.5 Layer III frames hold half as many samples: 72000 x rate /
// sample rate bytes (+ padding), and the file ends after the last of them.
TEST(Mp3Header, LowSampleRateLayerThreeFrames) {
    struct Row {
        unsigned char b1, b2;
        uint32_t length;
        const char* what;
    };
    // Each row's length is 72 x bitrate / sample rate. For example, 72 x 64000 / 22050 = 208.98,
    // truncated to 208, and a set padding bit (0x82) makes it 209.
    const Row rows[] = {{0xF3, 0x80, 208, "MPEG-2, 22.05 kHz, 64 kbit/s"},
                        {0xF3, 0x82, 209, "MPEG-2, 22.05 kHz, 64 kbit/s, padded"},
                        {0xE3, 0x40, 208, "MPEG-2.5, 11.025 kHz, 32 kbit/s"}};
    for (const Row& row : rows) {
        std::vector<uint8_t> frame = Frame(row.b1, row.b2);
        // This trims the 417-byte MPEG-1 frame down to the row's length.
        frame.resize(row.length);
        std::vector<uint8_t> file;
        for (int i = 0; i < 12; ++i) file.insert(file.end(), frame.begin(), frame.end());
        carve_file_record r;
        ASSERT_TRUE(HeaderAccepts(&format_hint_mp3, file, nullptr, nullptr, &r)) << row.what;
        std::vector<uint8_t> input = file;
        // The 1500 bytes of 0x11 after the twelve frames must not become part of the carved file.
        input.resize(file.size() + 1500, 0x11);
        EXPECT_EQ(Replay(&format_hint_mp3, input).data, file) << row.what;
    }
}

TEST(Mp3Data, TagAfterTheFramesAndUnknownBytesAfterIt) {
    // A 128-byte "TAG" block follows six frames, and the paranoid carve must end right after it.
    std::vector<uint8_t> file = Cat({Frame(), Frame(), Frame(), Frame(), Frame(), Frame()});
    std::vector<uint8_t> tag(128, 'x');
    std::memcpy(tag.data(), "TAG", 3);
    file.insert(file.end(), tag.begin(), tag.end());
    std::vector<uint8_t> input = file;
    input.resize(file.size() + 1500, 0x11);
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_mp3, input, exact).data, file);
}

TEST(Mp3Data, MusicMatchStaysInsideTheBuffer) {
    std::vector<uint8_t> b(300, 0);
    const char version[] = "18273645";
    std::memcpy(b.data() + 280, version, 8);   // r = 256 would read past a short buffer
    EXPECT_EQ(mp3_musicmatch_tag_size(b.data(), 280, b.size()), 0u);
    std::vector<uint8_t> big(20000, 0);
    std::memcpy(big.data(), "jpg ", 4);
    // The image length is four little-endian bytes at offset 4. It claims about 4 GiB inside a
    // 20000-byte buffer, so the result must be 0.
    krtest::PutLE(big, 4, 0xFFFFFFF0, 4);      // image size far past the buffer
    EXPECT_EQ(mp3_musicmatch_tag_size(big.data(), 0, big.size()), 0u);
}

}  // namespace
