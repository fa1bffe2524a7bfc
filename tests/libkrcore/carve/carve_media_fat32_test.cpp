// End to end: a quick-formatted FAT32 volume that held real pictures, audio
// and video is deep-scanned (every carvable format on, the file-system
// structures off, 512-byte blocks), and every file must come back: byte-exact
// where its format has an end, starting with the whole original otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "carve_test_util.h"
#include "libkrcore/carve/KrCarve.h"
#include "libkrcore/carve/carve_contract.h"
#include "media_samples.h"

namespace {

// One expected file: exact says the carved file must equal the sample byte for byte, otherwise the
// sample need only be its first bytes, for formats whose end the carver cannot find.
struct Expect {
    const char* file;
    const char* extension;
    bool exact;
};

// Each row names a sample under samples/media and the extension the carver must give it; the wmv
// clip comes back as asf.
const Expect kFiles[] = {
    {"photo_q92.jpg", "jpg", true},  {"photo_q40.jpg", "jpg", true},   {"photo_progressive.jpg", "jpg", true},
    {"photo_large.jpg", "jpg", true}, {"photo_small.jpg", "jpg", true}, {"photo_gray.jpg", "jpg", true},
    {"photo_comment.jpg", "jpg", true}, {"photo_444.jpg", "jpg", true}, {"image.png", "png", true},
    {"anim.gif", "gif", true},       {"image.gif", "gif", true},       {"image.bmp", "bmp", true},
    {"icon.ico", "ico", true},       {"image.pcx", "pcx", false},      {"image.psd", "psd", false},
    {"image_le.tif", "tif", false},  {"image_be.tif", "tif", false},   {"tone.wav", "wav", true},
    {"clip.avi", "avi", true},       {"clip.mkv", "mkv", true},        {"clip.flv", "flv", false},
    {"clip.mpg", "mpg", false},      {"clip.wmv", "asf", true},        {"clip.rm", "rm", false},
    {"clip.swf", "swf", true},
};

using carvetest::Extension;

TEST(CarveMediaFat32, QuickFormattedVolumeGivesEveryFileBack) {
    // Skipped rather than failed when the programs the fixture script needs are missing.
    if (!krtest::HavePrograms({"mkfs.fat", "mcopy"})) GTEST_SKIP() << "dosfstools and mtools needed";
    krtest::TempDir dir;
    const std::string path = dir.file("media.img");
    ASSERT_EQ(krtest::RunFixture("carve_media_fat32.sh", {path, krtest::FixturePath("samples/media")}, true), 0);
    // Image bytes kept so the check at the end can show the scan left the image unchanged.
    const std::vector<uint8_t> before = krtest::ReadFileBytes(path);

    bool carved = false;
    const std::map<std::string, std::vector<uint8_t>> data = carvetest::DeepCarveImage(path, &carved);
    ASSERT_TRUE(carved);
    carvetest::FormatTally tally;
    for (const Expect& e : kFiles) {
        const std::vector<uint8_t> original = mediatest::Sample(e.file);
        ASSERT_FALSE(original.empty()) << e.file;
        bool found = false;
        for (const auto& kv : data) {
            // A carved file shorter than the sample cannot hold it, and this length check also
            // keeps the prefix comparison from reading past its end.
            if (Extension(kv.first) != e.extension || kv.second.size() < original.size()) continue;
            if (e.exact ? kv.second == original : std::equal(original.begin(), original.end(), kv.second.begin())) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << e.file;
        // Counted per extension even on a miss, so the printed line shows which formats lost
        // files.
        tally.Add(e.extension, found);
    }
    tally.Print();
    EXPECT_TRUE(krtest::ReadFileBytes(path) == before);   // the scan never writes
}

}  // namespace
