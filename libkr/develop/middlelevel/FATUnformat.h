// Rebuilds the folder trees of formatted FAT32 volumes from the directory
// heads and directory segments that a signature search found in a partition's
// free space. The heads are grouped into runs that agree on a cluster size
// (one guessed volume each); every segment goes to the guess whose disk range
// holds it; each guess then gives a tree from its heads and one from its
// segments. Static state only: one run at a time, kept until the next run.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/FATUtils.h"

class KrDirTree;

class FATUnformat {
public:
    typedef std::list<boost::shared_ptr<KrDirTree>> TreeList;

    // One guessed old volume: the heads of one run and the segments between
    // range_start_ and range_end_ (disk offsets, both exclusive).
    class GuessFAT {
    public:
        GuessFAT();
        FATUtils::FileList dir_heads_;
        FATUtils::FileList dir_segs_;
        uint64_t range_start_;
        uint64_t range_end_;
    };
    typedef boost::shared_ptr<GuessFAT> GuessFATPtr;

    // Reset, Init, ClusterDirs, ClusterDirSegs, ConstructDirTrees; 0.
    static int Run(FATUtils::FileListPtr heads, FATUtils::FileListPtr segments, KrPartition* partition,
                   TreeList& trees);
    static void Reset();
    // -1 unless heads holds more than one head and segments is set.
    static int Init(FATUtils::FileListPtr heads, FATUtils::FileListPtr segments, KrPartition* partition);
    static int ClusterDirs();
    // The runs of ClusterDirs over one value per head: a run reaches from its
    // first value to the first later value that differs (that one included),
    // or to the end. First and last index of each run, inclusive.
    static std::vector<std::pair<size_t, size_t>> GroupRuns(const std::vector<int>& values);
    static int ClusterDirSegs();
    static int ConstructDirTrees(TreeList& trees);

    static void SetDirList(FATUtils::FileListPtr heads) { dir_list_ = heads; }
    static void SetDirSegList(FATUtils::FileListPtr segments) { dirseg_list_ = segments; }
    static void SetPartition(KrPartition* partition) { partition_ = partition; }
    static const std::list<GuessFATPtr>& GetFATList() { return fat_list_; }
    static bool IsInited() { return inited_; }

private:
    static FATUtils::FileListPtr dir_list_;
    static FATUtils::FileListPtr dirseg_list_;
    static KrPartition* partition_;
    static std::list<GuessFATPtr> fat_list_;
    static bool inited_;
};

// The trees of one guessed volume: "FAT/丢失的文件" from the heads, then
// "FAT/文件碎片" from the segments, appended to trees. Their entry count; -1
// for fewer than two heads, -2 when the geometry cannot be worked out.
int UnformatFAT32(FATUnformat::TreeList& trees, FATUtils::FileList& heads, FATUtils::FileList& segments,
                  KrPartition* partition);
