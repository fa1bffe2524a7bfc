// LZNT1 compression blocks made by hand from the format.
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSWrapper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A compressed sub-block around its token bytes (header: stored size - 3, bit 15).
Bytes Compressed(const Bytes& tokens) {
    const size_t stored = tokens.size() + 2;
    Bytes b = {static_cast<uint8_t>((stored - 3) & 0xFF), static_cast<uint8_t>(0xB0 | ((stored - 3) >> 8))};
    b.insert(b.end(), tokens.begin(), tokens.end());
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Unpacks `block` (padded with zeros to blockSize) into destSize bytes.
int Unpack(const Bytes& block, size_t blockSize, size_t destSize, Bytes* out) {
    Bytes in = block;
    in.resize(blockSize, 0);
    out->assign(destSize, 0xEE);
    return krntfs::ntfs_decompress(out->data(), static_cast<uint32_t>(destSize), in.data(),
                                   static_cast<uint32_t>(blockSize));
}

struct Row {
    const char* what;
    Bytes block;
    size_t destSize;
    std::string prefix;   // expected start of the output
    size_t zeroUpTo;      // bytes after the prefix expected as 0, up to here
};

TEST(Lznt1, UnpacksSubBlocks) {
    Bytes plain(4096);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>('A' + i % 26);
    Bytes uncompressed = Cat({0xFF, 0x3F}, plain);

    Bytes seventeen = {0x00};
    for (char c = 'a'; c <= 'h'; ++c) seventeen.push_back(static_cast<uint8_t>(c));
    seventeen.push_back(0x00);
    for (char c = 'i'; c <= 'p'; ++c) seventeen.push_back(static_cast<uint8_t>(c));
    // 'q' as a literal, then at position 17 (12-4 split after 16 bytes) a
    // reference 17 back, 5 long.
    const Bytes tail = {0x02, 'q', 0x02, 0x80};
    seventeen.insert(seventeen.end(), tail.begin(), tail.end());

    const Row rows[] = {
        {"literals only", Compressed({0x00, 'a', 'b', 'c'}), 4096, "abc", 4096},
        {"overlapping reference repeats", Compressed({0x04, 'a', 'b', 0x03, 0x10}), 4096, "abababab", 4096},
        {"split moves after 16 bytes", Compressed(seventeen), 4096, "abcdefghijklmnopqabcde", 4096},
        {"reference filling the sub-block", Compressed({0x02, 'a', 0xFC, 0x0F}), 4096, std::string(4096, 'a'), 4096},
        {"stored sub-block", uncompressed, 4096, std::string(plain.begin(), plain.end()), 4096},
        {"two sub-blocks", Cat(Compressed({0x00, 'x'}), Compressed({0x00, 'y'})), 8192, "x", 4096},
        {"a full destination ends the block", Cat(Compressed({0x00, 'x'}), Compressed({0x00, 'y'})), 4096, "x", 4096},
        {"0 header ends at once", Bytes{0x00, 0x00, 0x00, 0xB0, 'z'}, 4096, "", 0},
    };
    for (const Row& r : rows) {
        Bytes out;
        ASSERT_EQ(Unpack(r.block, 65536, r.destSize, &out), 0) << r.what;
        EXPECT_EQ(std::string(out.begin(), out.begin() + r.prefix.size()), r.prefix) << r.what;
        for (size_t i = r.prefix.size(); i < r.zeroUpTo; ++i) ASSERT_EQ(out[i], 0) << r.what << " at " << i;
    }
    // The second sub-block lands at 4096.
    Bytes out;
    ASSERT_EQ(Unpack(Cat(Compressed({0x00, 'x'}), Compressed({0x00, 'y'})), 65536, 8192, &out), 0);
    EXPECT_EQ(out[4096], 'y');
    // Nothing is written for an empty block.
    ASSERT_EQ(Unpack(Bytes{0x00, 0x00}, 65536, 4096, &out), 0);
    EXPECT_EQ(out[0], 0xEE);
}

struct BadRow {
    const char* what;
    Bytes block;
    size_t blockSize;
    size_t destSize;
};

TEST(Lznt1, RejectsDamagedBlocksWithEoverflow) {
    const BadRow rows[] = {
        {"first token is a reference", Compressed({0x01, 0x00, 0x00}), 65536, 4096},
        {"reference before the sub-block", Compressed({0x02, 'a', 0x00, 0x40}), 65536, 4096},
        {"reference past 4096 bytes", Compressed({0x02, 'a', 0xFF, 0x0F}), 65536, 4096},
        {"sub-block ends past the block", Compressed({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}), 8, 4096},
        {"stored sub-block not 4096 bytes", Cat({0xF0, 0x3F}, Bytes(4096, 1)), 65536, 4096},
        {"destination smaller than a sub-block", Compressed({0x00, 'a'}), 65536, 100},
        {"fewer than 6 bytes left", Bytes{0x01, 0xB0, 0x00, 'a'}, 4, 4096},
        {"reference cut by the sub-block end", Compressed({0x02, 'a', 0x03}), 65536, 4096},
    };
    for (const BadRow& r : rows) {
        Bytes out;
        errno = 0;
        EXPECT_EQ(Unpack(r.block, r.blockSize, r.destSize, &out), -1) << r.what;
        EXPECT_EQ(errno, EOVERFLOW) << r.what;
    }
}

// A sub-block that unpacks to more than 4096 bytes must not write past them.
TEST(Lznt1, NeverWritesPastTheSubBlock) {
    Bytes tokens = {0x02, 'a', 0xFC, 0x0F};   // 4096 bytes of 'a'
    tokens.push_back(0x00);                    // then one literal too many
    tokens.push_back('b');
    Bytes out;
    errno = 0;
    EXPECT_EQ(Unpack(Compressed(tokens), 65536, 4096, &out), -1);
    EXPECT_EQ(errno, EOVERFLOW);
}

// Cut short at every length and damaged at random: never a crash or a read
// outside the buffers (the sanitizer build checks that).
TEST(Lznt1, SurvivesCutAndDamagedBlocks) {
    Bytes block = Compressed({0x04, 'a', 'b', 0x03, 0x10, 0x00, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    block = Cat(block, Cat({0xFF, 0x3F}, Bytes(4096, 'k')));
    block = Cat(block, Compressed({0x00, 'z'}));
    Bytes out(16384);
    for (size_t cut = 0; cut <= block.size(); cut += 7) {
        Bytes in(block.begin(), block.begin() + cut);
        krntfs::ntfs_decompress(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                static_cast<uint32_t>(in.size()));
    }
    std::mt19937 rng(8);
    for (int round = 0; round < 2000; ++round) {
        Bytes in = block;
        for (size_t k = 0; k < in.size() / 100 + 1; ++k) in[rng() % in.size()] = static_cast<uint8_t>(rng());
        krntfs::ntfs_decompress(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                static_cast<uint32_t>(in.size()));
    }
}

}  // namespace
