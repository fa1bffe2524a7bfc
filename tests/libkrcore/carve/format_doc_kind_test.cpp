// A compound document's kind comes from its own bytes: texts that lie past
// its last sector, in the next file on the disk, never name it.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"

namespace {

using namespace carvereplay;

TEST(DocKind, TextsOfTheNextFileDoNotNameTheDocument) {
    const std::vector<uint8_t> original = krtest::ReadFileBytes(krtest::FixturePath("samples/sample.doc"));
    ASSERT_FALSE(original.empty());
    for (const char* neighbour : {"Microsoft PowerPoint", "Workbook", "StarCalc"}) {
        // The next file on the disk, within the header check's read window.
        std::vector<uint8_t> input = original;
        input.resize(original.size() + 20000, 0x20);
        std::memcpy(input.data() + original.size() + 9000, neighbour, std::strlen(neighbour));
        const char* extension = nullptr;
        ASSERT_TRUE(HeaderAccepts(&format_hint_doc, input, nullptr, &extension)) << neighbour;
        EXPECT_STREQ(extension, "doc") << neighbour;
        const ReplayResult r = Replay(&format_hint_doc, input);
        EXPECT_EQ(r.name, "f0000001.doc") << neighbour;
    }
    // The document's own texts still decide: the same bytes inside its last
    // sector name it.
    std::vector<uint8_t> own = original;
    const char text[] = "Microsoft PowerPoint";
    std::memcpy(own.data() + own.size() - 100, text, sizeof text - 1);
    const char* extension = nullptr;
    ASSERT_TRUE(HeaderAccepts(&format_hint_doc, own, nullptr, &extension));
    EXPECT_STREQ(extension, "ppt");
}

}  // namespace
