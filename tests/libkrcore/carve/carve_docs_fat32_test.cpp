// End to end: a quick-formatted FAT32 volume that held real documents,
// archives, audio, a tar, a plain text and an HTML page is deep-scanned
// (every carvable format on, the file-system structures off, 512-byte
// blocks), and every file must come back: byte-exact where its format has an
// end, starting with the whole original otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "carve_test_util.h"
#include "libkrcore/carve/KrCarve.h"
#include "libkrcore/carve/carve_contract.h"

namespace {

// How a file comes back: whole and alone, whole followed by the bytes after
// it (its format has no end), or only its first bytes.
enum Outcome { kExact, kPrefix, kCut };

struct Expect {
    const char* file;
    const char* extension;
    Outcome outcome;
    size_t cut;   // kCut: the bytes that come back
};

// Every format with an end in its data comes back byte-exact; 3gp and m4a
// come back as mp4 ("isom" is among their brands). The text and the HTML page
// have no end: they come back with what follows them. The tar ends where the
// PDF inside it starts: a new header cuts a file once it is past the format's
// header distance.
const Expect kFiles[] = {
    {"sample.doc", "doc", kExact, 0},     {"sample.xls", "xls", kExact, 0},     {"sample.ppt", "ppt", kExact, 0},
    {"sample.docx", "docx", kExact, 0},   {"sample.xlsx", "xlsx", kExact, 0},   {"sample.pptx", "pptx", kExact, 0},
    {"sample.pdf", "pdf", kExact, 0},     {"sample.zip", "zip", kExact, 0},     {"sample.mp3", "mp3", kExact, 0},
    {"sample.mov", "mov", kExact, 0},     {"sample.mp4", "mp4", kExact, 0},     {"sample.3gp", "mp4", kExact, 0},
    {"sample.m4a", "mp4", kExact, 0},     {"samples.tar", "tar", kCut, 9728},   {"license.txt", "txt", kPrefix, 0},
    {"page.html", "html", kPrefix, 0},
};

bool Matches(const Expect& e, const std::vector<uint8_t>& original, const std::vector<uint8_t>& got) {
    switch (e.outcome) {
    case kExact: return got == original;
    case kPrefix: return got.size() >= original.size() && std::equal(original.begin(), original.end(), got.begin());
    case kCut: return got.size() == e.cut && e.cut < original.size() && std::equal(got.begin(), got.end(), original.begin());
    }
    return false;
}

using carvetest::Extension;

TEST(CarveDocsFat32, QuickFormattedVolumeGivesEveryFileBack) {
    if (!krtest::HavePrograms({"mkfs.fat", "mcopy", "tar", "gunzip"}))
        GTEST_SKIP() << "dosfstools, mtools, tar and gzip needed";
    const std::string dir = krtest::CachedFixture("carve_docs_fat32.sh");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/docs.img";
    const uint64_t digest = krtest::FileDigest(path);

    bool carved = false;
    const std::map<std::string, std::vector<uint8_t>> data = carvetest::DeepCarveImage(path, &carved);
    ASSERT_TRUE(carved);
    carvetest::FormatTally tally;
    for (const Expect& e : kFiles) {
        const std::vector<uint8_t> original = krtest::ReadFileBytes(dir + "/files/" + e.file);
        ASSERT_FALSE(original.empty()) << e.file;
        bool found = false;
        for (const auto& kv : data)
            if (Extension(kv.first) == e.extension && Matches(e, original, kv.second)) {
                found = true;
                break;
            }
        EXPECT_TRUE(found) << e.file;
        tally.Add(e.extension, found);
    }
    tally.Print();
    EXPECT_EQ(krtest::FileDigest(path), digest);   // the scan never writes
}

}  // namespace
