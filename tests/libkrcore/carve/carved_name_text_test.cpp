// Text from carved content added to a carved file's name stays valid UTF-8
// when it is cut to length.
#include <gtest/gtest.h>

#include <string>

#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/KrCarve.h"
#include "libkrcore/carve/carved_files.h"

namespace {

// The cut at 128 bytes must not fall inside a two-byte character and
// leave half of it at the end of the name; invalid bytes are dropped.
TEST(CarvedNameText, CutOnACharacterBoundary) {
    virtual_file_open("f0000001.pdf", "w+b");
    std::string title(127, 'a');
    for (int i = 0; i < 10; ++i) title += "\xC3\xA9";
    krrename("f0000001.pdf", title.c_str(), nullptr);
    KrCarvedFiles files = collect_carved_files();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front()->GetName(), "f0000001_" + std::string(127, 'a') + ".pdf");

    virtual_file_open("f0000002.pdf", "w+b");
    krrename("f0000002.pdf", "Caf\xE9 \xC3\xA9t\xE9/x", nullptr);
    files = collect_carved_files();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front()->GetName(), "f0000002_Caf \xC3\xA9t_x.pdf");
}

}  // namespace
