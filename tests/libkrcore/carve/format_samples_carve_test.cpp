// Real files of the document, archive and media formats laid one after the
// other on a raw image, carved by the whole pass: each comes out starting
// with its whole original, under its own kind.
#include <gtest/gtest.h>

#include "carve_test_util.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"

namespace {

using namespace carvetest;

// Each of the ten samples sits at the start of its own 65536-byte slot, from slot 1 on, and must
// be carved at that place under its own extension. Carved names carry the start sector, so sample
// i is looked up as "f" plus (i + 1) * 65536 / 512 in seven digits.
TEST(CarveSamples, EveryFileStartsWithItsOriginal) {
    struct Row {
        const char* file;
        const char* extension;
    } rows[] = {{"sample.doc", "doc"},  {"sample.xls", "xls"},   {"sample.docx", "docx"}, {"sample.xlsx", "xlsx"},
                {"sample.pptx", "pptx"}, {"sample.zip", "zip"},  {"sample.pdf", "pdf"},   {"sample.mp3", "mp3"},
                {"sample.mov", "mov"},  {"sample.mp4", "mp4"}};
    const uint64_t slot = 65536;
    // One slot more than there are samples: slot 0 stays all zero, so no sample starts at offset
    // 0. With ten rows that is 11 * 65536 = 720896 bytes.
    std::vector<uint8_t> image(slot * (sizeof rows / sizeof rows[0] + 1), 0);
    std::vector<std::vector<uint8_t>> originals;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        originals.push_back(krtest::ReadFileBytes(krtest::FixturePath(std::string("samples/") + rows[i].file)));
        // A sample as large as the slot would run into the next sample's slot and spoil both
        // comparisons.
        ASSERT_LT(originals.back().size(), slot) << rows[i].file;
        std::copy(originals.back().begin(), originals.back().end(), image.begin() + (i + 1) * slot);
    }
    krtest::TempDir dir;
    const std::string path = dir.file("samples.img");
    ASSERT_TRUE(krtest::WriteFileBytes(path, image));
    // Taken before the pass and checked again at the end, so the carve must leave the image file
    // unchanged.
    const uint64_t digest = krtest::FileDigest(path);
    // The list ends with a null hint and 0. The text hints are enabled next to the binary ones, so
    // the binary kinds must still win at their own offsets.
    format_enable_entry table[] = {{&format_hint_txtsig, 1}, {&format_hint_txt, 1}, {&format_hint_doc, 1},
                                   {&format_hint_mov, 1},    {&format_hint_mp3, 1}, {&format_hint_pdf, 1},
                                   {&format_hint_zip, 1},    {nullptr, 0}};
    ImageDisk disk(path);
    ASSERT_TRUE(disk.disk);
    carve_disk_run_with(disk.disk.get(), table, 0, 512);
    auto files = ByName(collect_carved_files());
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char name[32];
        // For i = 0 this gives 65536 / 512 = 128, so "f0000128". It is only a prefix, because
        // carved names also carry an extension.
        std::snprintf(name, sizeof name, "f%07zu", (i + 1) * slot / 512);
        boost::shared_ptr<KrFileDescriptor> found;
        for (auto& kv : files)
            if (kv.first.rfind(name, 0) == 0) found = kv.second;
        ASSERT_TRUE(found) << rows[i].file;
        const std::string got = found->GetName();
        EXPECT_EQ(got.substr(got.rfind('.') + 1), rows[i].extension) << got;
        const std::vector<uint8_t> data = DataOf(*found);
        // A carve may run past the original's end, so only a prefix is compared. This check keeps
        // std::equal from reading beyond data.
        ASSERT_GE(data.size(), originals[i].size()) << rows[i].file;
        EXPECT_TRUE(std::equal(originals[i].begin(), originals[i].end(), data.begin())) << rows[i].file;
    }
    EXPECT_EQ(krtest::FileDigest(path), digest);
}

}  // namespace
