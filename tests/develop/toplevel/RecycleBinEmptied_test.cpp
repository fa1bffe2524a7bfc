// Recycle-bin mode over a FAT32 bin that was emptied: the deletion took the
// "$" of every 8.3-only entry and the short-name rule changed its case, yet
// every file comes back byte-exact under the name its "$I" record holds.
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "develop/image_scan_test.h"
#include "develop/toplevel/KrRecoveryModes.h"

namespace {

class RecycleBinEmptied : public krtest::ImageScanTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(krtest::HavePrograms({"mkfs.fat", "mcopy", "mmd", "mdel", "sfdisk", "iconv"}));
        sDir = krtest::CachedFixture("fat_recycle_emptied.sh");
        ASSERT_FALSE(sDir.empty());
    }
    static std::string sDir;
};
std::string RecycleBinEmptied::sDir;

TEST_F(RecycleBinEmptied, EveryFileComesBackUnderItsOriginalName) {
    ASSERT_TRUE(OpenImage(sDir + "/disk.img"));
    KrDirTreeList trees;
    ASSERT_EQ(RecbinRecoveryScan(trees, mParts), 0);
    ASSERT_EQ(trees.size(), 1u);
    CopyOutAll(trees);

    // What came out, by path below the target folder.
    std::map<std::string, std::string> out;
    namespace fs = boost::filesystem;
    for (fs::recursive_directory_iterator it(mOut.path()), end; it != end; ++it) {
        if (!fs::is_regular_file(it->path())) continue;
        const std::vector<uint8_t> bytes = krtest::ReadFileBytes(it->path().string());
        out[it->path().string().substr(mOut.path().size() + 1)] = std::string(bytes.begin(), bytes.end());
    }

    std::istringstream manifest(krtest::ReadText(sDir + "/manifest"));
    std::string line;
    int lines = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string piece; std::getline(fields, piece, '|');) f.push_back(piece);
        ASSERT_EQ(f.size(), 4u) << line;
        ++lines;
        const std::vector<uint8_t> original = krtest::ReadFileBytes(sDir + "/src/" + f[3]);
        const std::string path = trees.front()->GetName() + "/回收站/" + f[0];
        ASSERT_TRUE(out.count(path)) << path;
        EXPECT_TRUE(out[path] == std::string(original.begin(), original.end())) << path;
        out.erase(path);
    }
    EXPECT_EQ(lines, 8);
    // No "$I" record and no unnamed copy is left over.
    for (const auto& rest : out) ADD_FAILURE() << "left over: " << rest.first;
}

}  // namespace
