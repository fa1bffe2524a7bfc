// A test over a disk image opened the way the device list opens a disk: its
// partitions listed by the partition factory, the image's digest checked
// after the test (a scan never writes), and the trees copied out to a folder
// of the test's own.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrCopyOut.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace krtest {

class ImageScanTest : public ::testing::Test {
protected:
    // False unless the image opens as exactly one disk.
    bool OpenImage(const std::string& image) {
        mImage = image;
        mDigest = FileDigest(mImage);
        mEnv.reset(new DiskMapEnv(mImage, ""));
        std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
        if (disks.size() != 1) return false;
        mDisk = disks.front();
        mParts = ListPartitions(mDisk.get());
        return true;
    }
    void TearDown() override {
        if (mImage.empty()) return;
        mParts.clear();
        mDisk.reset();
        EXPECT_EQ(FileDigest(mImage), mDigest) << "the scan changed the image";
    }
    // Copies the trees out with every file ticked; no copy may fail.
    void CopyOutAll(const std::list<boost::shared_ptr<KrDirTree>>& trees) {
        for (const auto& t : trees) t->SetAllChecked(true);
        KrCopyCounts counts;
        RecoverDirTrees(trees, mOut.path(), counts);
        EXPECT_EQ(counts.failed, 0u);
    }

    std::string mImage;
    uint64_t mDigest = 0;
    std::unique_ptr<DiskMapEnv> mEnv;
    boost::shared_ptr<KrDisk> mDisk;
    KrPartitionList mParts;
    TempDir mOut;
};

}  // namespace krtest
