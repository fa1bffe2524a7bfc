// Formatted FAT32 volumes rebuilt from their surviving folder clusters: the
// heads are grouped into guessed volumes by the cluster size their neighbours
// imply, the segments go to the guess whose disk range holds them, and each
// guess gives one tree from its heads and one from its segments.
#include "develop/middlelevel/FATUnformat.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

// State shared by every step of Run, cleared by Reset; the head and segment lists are held by
// shared pointer, not copied.
FATUtils::FileListPtr FATUnformat::dir_list_;
FATUtils::FileListPtr FATUnformat::dirseg_list_;
KrPartition* FATUnformat::partition_ = NULL;
std::list<FATUnformat::GuessFATPtr> FATUnformat::fat_list_;
bool FATUnformat::inited_ = false;

namespace {

// The two tree names of each guess; ConstructDirTrees puts "n# " in front of them.
const char kHeadsTree[] = "FAT/丢失的文件";
const char kSegmentsTree[] = "FAT/文件碎片";
const char kRule[] = ">>> ===============================";

void LogBanner(const std::string& title) {
    log_info(kRule);
    log_info(">>> " + title);
    log_info(kRule);
}

void LogNotInited(const std::string& where, bool inited, size_t guesses) {
    log_error(where + ": class not properly inited.");
    log_error("inited_: " + std::to_string(inited ? 1 : 0) + "\tfat_list_ size: " + std::to_string(guesses));
}

// Disk offset of a found cluster; 0 for an empty entry of the list, which
// then bounds no range.
uint64_t OffsetOf(const boost::shared_ptr<KrFileDescriptor>& found) {
    return found ? found->GetFirstBlockOffsetOnDiks() : 0;
}

}  // namespace

// Both bounds start at 0; ClusterDirSegs sets them before assigning segments.
FATUnformat::GuessFAT::GuessFAT() : range_start_(0), range_end_(0) {}

// The steps' results are not checked: after a failed Init or ClusterDirs, the later steps log and
// return -1 because inited_ is false or fat_list_ is empty, and trees gets nothing.
int FATUnformat::Run(FATUtils::FileListPtr heads, FATUtils::FileListPtr segments, KrPartition* partition,
                     TreeList& trees) {
    Reset();
    Init(heads, segments, partition);
    ClusterDirs();
    ClusterDirSegs();
    ConstructDirTrees(trees);
    return 0;
}

void FATUnformat::Reset() {
    dir_list_.reset();
    dirseg_list_.reset();
    fat_list_.clear();
    partition_ = NULL;
    inited_ = false;
}

int FATUnformat::Init(FATUtils::FileListPtr heads, FATUtils::FileListPtr segments, KrPartition* partition) {
    // At least two heads are needed; on failure the state stays as Reset left it, with inited_
    // false.
    if (!heads || heads->size() <= 1 || !segments || partition == NULL)
        return -1;
    // Reset again, so a call made outside Run also starts from empty state.
    Reset();
    SetDirList(heads);
    SetDirSegList(segments);
    SetPartition(partition);
    inited_ = true;
    return 0;
}

// For [4,4,8,8]: from i = 0, j stops at 2 (the first 8), giving run (0,2); then i = 3 reaches the
// end, giving (3,3). The differing index is included because the value before it, which matches
// the run, was measured between that head and the one before it. An empty input gives no runs.
std::vector<std::pair<size_t, size_t>> FATUnformat::GroupRuns(const std::vector<int>& values) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t i = 0;
    while (i < values.size()) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i])
            ++j;
        // At the end of the values the run stops at the last index, so [x] gives (0,0).
        const size_t last = j < values.size() ? j : values.size() - 1;
        runs.push_back(std::make_pair(i, last));
        i = last + 1;
    }
    return runs;
}

int FATUnformat::ClusterDirs() {
    if (!inited_) {
        log_error("FATUnformat::ClusterDirs: class not properly inited.");
        return -1;
    }
    // The heads are copied into a vector so that the run indices can address them directly.
    const std::vector<boost::shared_ptr<KrFileDescriptor>> heads(dir_list_->begin(), dir_list_->end());
    std::vector<int> values = FATUtils::CalcClusterOfNeighbours(*dir_list_);
    std::ostringstream line;
    for (int value : values)
        line << value << "\t";
    log_info("KrFATUnformat::ClusterDirs: Calculated cluster size:");
    log_info(line.str());
    if (values.empty())
        return -1;
    // Neighbour values are one fewer than the heads; repeating the last one lines the run indices
    // up with the heads.
    values.push_back(values.back());   // one value per head

    for (const std::pair<size_t, size_t>& run : GroupRuns(values)) {
        GuessFATPtr guess = boost::make_shared<GuessFAT>();
        // Error codes from CalcClusterOfNeighbours form runs like any other value.
        guess->dir_heads_.assign(heads.begin() + run.first, heads.begin() + run.second + 1);
        // A run of one head is dropped: FakeFATPart needs two heads to derive a geometry.
        if (guess->dir_heads_.size() >= 2)
            fat_list_.push_back(guess);
        else
            log_error(">>> KrFATUnformat::ClusterDirs: not enough dirs.");
    }
    if (fat_list_.empty()) {
        log_error("FATUnformat::ClusterDirs: fail to create even one FAT32 parameter.");
        return -1;
    }
    return 0;
}

int FATUnformat::ClusterDirSegs() {
    if (!inited_ || fat_list_.empty()) {
        LogNotInited("FATUnformat::ClusterDirSegs", inited_, fat_list_.size());
        return -1;
    }
    const uint64_t partStart = partition_->GetOffset();
    for (const GuessFATPtr& guess : fat_list_) {
        // Each range first spans its own heads, from the first head's disk offset to the last
        // one's.
        guess->range_start_ = OffsetOf(guess->dir_heads_.front());
        guess->range_end_ = OffsetOf(guess->dir_heads_.back());
    }
    // The outer guesses are widened to the partition's edges, so segments before the first head or
    // after the last still have an owner; gaps between neighbouring guesses stay unowned.
    fat_list_.front()->range_start_ = partStart;
    fat_list_.back()->range_end_ = partStart + partition_->GetSize();

    // Heads come in disk order, so the ranges usually ascend without
    // overlapping: then the one range that can hold a segment is found by a
    // binary search, not by a walk over every guess.
    std::vector<GuessFAT*> held;
    // A guess whose start is not below its end can hold no offset under the exclusive bounds and
    // is left out.
    for (const GuessFATPtr& guess : fat_list_)
        if (guess->range_start_ < guess->range_end_)
            held.push_back(guess.get());
    bool ascending = true;
    // Ascending means each range ends no later than the next one starts.
    for (size_t i = 1; i < held.size(); ++i)
        ascending = ascending && held[i - 1]->range_end_ <= held[i]->range_start_;

    for (const boost::shared_ptr<KrFileDescriptor>& segment : *dirseg_list_) {
        if (!segment)
            continue;
        const uint64_t o = segment->GetFirstBlockOffsetOnDiks();
        GuessFAT* owner = NULL;
        if (ascending) {
            // after is the first range starting at or beyond o; the one before it starts below o
            // and owns the segment if o is below its end. With ranges (0x1000,0x5000) and
            // (0x5000,0x9000), o = 0x3000 goes to the first, and o = 0x5000 goes to neither.
            std::vector<GuessFAT*>::const_iterator after = std::partition_point(
                held.begin(), held.end(), [o](const GuessFAT* g) { return g->range_start_ < o; });
            if (after != held.begin() && o < (*std::prev(after))->range_end_)
                owner = *std::prev(after);
        } else {
            // Overlapping ranges: the first guess in list order that holds o wins.
            for (GuessFAT* guess : held)
                if (guess->range_start_ < o && o < guess->range_end_) {
                    owner = guess;
                    break;
                }
        }
        const bool taken = owner != NULL;
        if (taken)
            owner->dir_segs_.push_back(segment);
        if (!taken) {
            std::ostringstream where;
            where << "directory segment @ " << std::hex << o - partStart;
            log_warning("FATUnformat::ClusterDirSegs: fail to cluster dirseg");
            log_warning(where.str());
        }
    }
    return 0;
}

int FATUnformat::ConstructDirTrees(TreeList& trees) {
    if (!inited_ || fat_list_.empty()) {
        LogNotInited("FATUnformat::ConstructDirTrees", inited_, fat_list_.size());
        return -1;
    }
    // n counts every guess, so the numbers follow fat_list_ order even when a guess adds no trees.
    int n = 1;
    for (const GuessFATPtr& guess : fat_list_) {
        const size_t before = trees.size();
        UnformatFAT32(trees, guess->dir_heads_, guess->dir_segs_, partition_);
        // UnformatFAT32 appends both trees or none, so the two last trees are renamed only on
        // success, such as "2# FAT/文件碎片".
        if (trees.size() == before + 2) {
            const std::string prefix = std::to_string(n) + "# ";
            for (TreeList::iterator it = std::prev(trees.end(), 2); it != trees.end(); ++it)
                (*it)->SetName(prefix + (*it)->GetName());
        }
        ++n;
    }
    return 0;
}

int UnformatFAT32(FATUnformat::TreeList& trees, FATUtils::FileList& heads, FATUtils::FileList& segments,
                  KrPartition* partition) {
    // What the user reads in the info log: each write repeats what was
    // collected since the last "Ignore" line emptied it.
    std::string buffer = "扫描到 " + std::to_string(heads.size()) + " 个目录头\n" + "扫描到 " +
                         std::to_string(segments.size()) + " 个目录碎片\n";
    log_info(buffer);
    if (heads.size() <= 1) {
        log_error(">>> Unformat FAT32: Unable to find enough FAT directories.");
        return -1;
    }

    g_TaskStatus.SetStatus("计算FAT参数");
    // Progress at one of two while the geometry is worked out.
    g_TaskStatus.SetTotal(2);
    g_TaskStatus.SetDone(1);
    if (partition == NULL) {
        log_error(">>> Unformat FAT32: fail to guess FAT parameters from direcotry heads.");
        return -2;
    }
    // The geometry that FakeFATPart fills in lives only in this local object, which the reads
    // below use.
    KrFATPartition fat(*partition);
    if (FATUtils::FakeFATPart(heads, &fat) != 0) {
        log_error(">>> Unformat FAT32: fail to guess FAT parameters from direcotry heads.");
        return -2;
    }
    buffer += "计算出的FAT参数 :\n簇大小: " + std::to_string(fat.GetClusterSize()) + "\n数据块开始: " +
              std::to_string(fat.GetDataStart()) + "\n最大簇号: " + std::to_string(fat.GetLastCluster());
    log_info(buffer);
    // Heads and segments are grown to whole clusters, and the segments inside heads are dropped,
    // before anything is read.
    FATUtils::MergeDirSectors(&fat, heads, segments);

    LogBanner("DIRHEAD: RECOVERING FILES FROM DIRECTORY HEADS");
    g_TaskStatus.SetStatus("从FAT32目录头中读取文件");
    g_TaskStatus.SetTotal(heads.size());
    g_TaskStatus.SetDone(0);
    FATUtils::FileListPtr found = boost::make_shared<FATUtils::FileList>();
    for (const boost::shared_ptr<KrFileDescriptor>& head : heads) {
        if (!head)
            log_warning(">>> Reading Directory Heads: Empty shared pointer");
        else
            FATUtils::ReadDirectory(head, &fat, 0, 0, found);
        g_TaskStatus.AddDone(1);
    }

    LogBanner("DIRHEAD: REMOVING DUPLICATE FILES");
    FATUtils::ResolveDuplicateIDs(*found, 0);
    LogBanner("DIRHEAD: REMOVING EXTRA DIRECTORY HEADS");
    // Folders of the list by (ID, parent ID): a head whose folder is already
    // an entry of another head's directory adds nothing.
    std::map<std::pair<uint64_t, uint64_t>, std::string> folders;
    for (const boost::shared_ptr<KrFileDescriptor>& e : *found)
        if (e && e->IsDirectory())
            folders.insert(std::make_pair(std::make_pair(e->GetID(), e->GetParentID()), e->GetName()));
    int k = 0;
    // A head already present by (ID, parent ID) is ignored; any other head is renamed DIRHEAD_k,
    // where k counts only the heads added, and is appended.
    for (const boost::shared_ptr<KrFileDescriptor>& head : heads) {
        if (!head)
            continue;
        const std::pair<uint64_t, uint64_t> key(head->GetID(), head->GetParentID());
        std::map<std::pair<uint64_t, uint64_t>, std::string>::const_iterator same = folders.find(key);
        if (same == folders.end()) {
            head->SetName("DIRHEAD_" + std::to_string(k));
            ++k;
            found->push_back(head);
            // Recorded so that a later head with the same key is ignored.
            folders.insert(std::make_pair(key, head->GetName()));
        } else {
            buffer += "Ignore " + head->GetName() + "for existing " + same->second + ".";
            log_info(buffer);
            buffer.clear();
        }
    }

    LogBanner("DIRSEG: RECOVERING FILES FROM DIRECTORY SEGMENTS");
    g_TaskStatus.SetStatus("从FAT目录碎片中读取文件");
    FATUtils::FileListPtr pieces = boost::make_shared<FATUtils::FileList>();
    // No walk, so only the segments' own entries appear; the cluster test runs against the
    // geometry filled in above.
    FATUtils::SegsToFiles(&fat, segments, 0, pieces, 0);
    FATUtils::ResolveDuplicateIDs(*pieces, 0);

    const boost::shared_ptr<KrDirTree> fromHeads = FATUtils::MakeTree(*found, kHeadsTree);
    trees.push_back(fromHeads);
    const boost::shared_ptr<KrDirTree> fromSegments = FATUtils::MakeTree(*pieces, kSegmentsTree);
    trees.push_back(fromSegments);

    // The entry count of both trees; the -1 and -2 returns append no tree.
    return static_cast<int>(fromSegments->GetFileCount() + fromHeads->GetFileCount());
}
