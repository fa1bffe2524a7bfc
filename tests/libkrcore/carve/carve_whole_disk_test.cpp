// End to end: an MBR disk whose quick-formatted FAT32 partition held TIFF
// photos with their directory at the end, a compound document, a spreadsheet,
// a Photoshop image and a PostScript file. The deep scan of the partition and
// the deep scan of the whole disk (its block grid is the sector, not the
// cluster) must both give every file back byte-exact, and leave the image
// unchanged.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "carve_test_util.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "support/recovered_files.h"

namespace {

// SHA-256 of every carved file of the scan's tree.
std::set<std::string> CarvedSums(const KrDirTreeList& trees) {
    krtest::TempDir out;
    int n = 0;
    for (const auto& tree : trees)
        for (const auto& e : tree->mFileMap)
            if (!e.second->IsDirectory())
                krtest::WriteFileBytes(out.file(std::to_string(n++)), carvetest::DataOf(*e.second));
    std::set<std::string> sums;
    for (const auto& kv : krtest::TreeSums(out.file(""))) sums.insert(kv.second);
    return sums;
}

struct Way {
    const char* name;
    int whole_disk;
};

TEST(CarveWholeDisk, EveryFileComesBackExactFromThePartitionAndFromTheWholeDisk) {
    if (!krtest::HavePrograms({"convert", "sfdisk", "mkfs.fat", "mcopy", "sha256sum"}))
        GTEST_SKIP() << "ImageMagick, fdisk, dosfstools and mtools needed";
    const std::string dir = krtest::CachedFixture("carve_tiff_disk.sh");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/disk.img";
    const uint64_t digest = krtest::FileDigest(path);
    const std::vector<std::vector<std::string>> originals = krtest::ReadFieldLines(dir + "/files.sha256", ' ');
    ASSERT_GE(originals.size(), 20u);

    for (const Way& way : {Way{"partition", 0}, Way{"whole disk", 1}}) {
        carvetest::ImageDisk disk(path);
        ASSERT_NE(disk.disk, nullptr);
        KrPartitionList parts = ListPartitions(disk.disk.get());
        ASSERT_EQ(parts.size(), 1u);
        KrDirTreeList trees;
        DeepRecoveryScan(trees, parts.front().get(), disk.disk.get(), way.whole_disk);
        const std::set<std::string> sums = CarvedSums(trees);
        int exact = 0;
        for (const auto& line : originals) {
            ASSERT_EQ(line.size(), 3u);   // "<sum>  <name>"
            const bool found = sums.count(line[0]) != 0;
            EXPECT_TRUE(found) << way.name << ": " << line[2];
            exact += found;
        }
        std::printf("%s: %d/%zu byte-exact\n", way.name, exact, originals.size());
    }
    EXPECT_EQ(krtest::FileDigest(path), digest);
}

}  // namespace
