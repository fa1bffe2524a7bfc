// The replay helper follows the carving loop: a sized test format comes out
// byte-exact whether it ends inside a block or on a block boundary, and a
// second header of the format ends the running file.
#include <gtest/gtest.h>

#include "carve_replay.h"

namespace {

using namespace carvereplay;

TEST(CarveReplay, SizedFileComesOutWhole) {
    for (uint32_t size : {700u, 1024u, 5000u}) {
        const std::vector<uint8_t> file = carvetest::TestFile(size, size);
        ReplayResult r = Replay(&carvetest::kHintA, file);
        ASSERT_TRUE(r.accepted);
        EXPECT_STREQ(r.extension, "krt");
        EXPECT_EQ(r.data, file) << size;
        EXPECT_EQ(r.data_result, 2);
        EXPECT_EQ(r.name, "f0000001.krt");
    }
}

TEST(CarveReplay, NextHeaderEndsTheFile) {
    std::vector<uint8_t> file = carvetest::TestFile(4096, 3);
    krtest::PutLE(file, 8, 100000, 4);   // announces more than there is
    const std::vector<uint8_t> next = carvetest::TestFile(100, 4);
    std::copy(next.begin(), next.end(), file.begin() + 2048);
    ReplayResult r = Replay(&carvetest::kHintA, file);
    EXPECT_TRUE(r.ended_by_header);
    EXPECT_EQ(r.blocks, 4u);
    EXPECT_EQ(r.data, std::vector<uint8_t>(file.begin(), file.begin() + 2048));
}

TEST(CarveReplay, NothingWithoutTheSignature) {
    EXPECT_FALSE(Replay(&carvetest::kHintA, std::vector<uint8_t>(4096, 'x')).accepted);
    EXPECT_FALSE(HeaderAccepts(&carvetest::kHintA, std::vector<uint8_t>(16, 'x')));
}

}  // namespace
