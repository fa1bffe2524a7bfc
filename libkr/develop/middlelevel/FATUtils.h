// The FAT file-system utilities: data blocks from cluster chains, found files
// from directory entries, the settling of duplicate file IDs, and the walk of
// a FAT16/FAT32 directory tree with its deleted entries and recycle bin. Every
// function expects an initialised KrFATPartition (passed as KrPartition where
// the callers hold the base class). A found file's ID is its first cluster;
// its parent ID is the ID of the folder it was read from (0 for the root).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrFATPartition.h"
#include "develop/middlelevel/KrDirEntry.h"
#include "develop/middlelevel/KrFileDescriptor.h"

class KrDirTree;
class KrFileType;

// True for a live folder stored as "$RECYCLE.BIN" or "RECYCLER" (ASCII letters
// in any case).
bool IsRecycleBinDirectory(const boost::shared_ptr<KrFileDescriptor>& entry);

namespace FATUtils {

typedef std::list<boost::shared_ptr<KrFileDescriptor>> FileList;
typedef boost::shared_ptr<FileList> FileListPtr;

// Most bytes one directory may hold: 65536 entries of 32 bytes. A chain or a
// size claiming more is damage, and no directory is read past it.
const uint32_t kMaxDirectoryBytes = 65536 * 32;

// ---- cluster chains and the root ----
// The chains one walk has followed, by first cluster, as runs of consecutive
// clusters. A hostile directory can point every entry at one long chain; each
// chain is then read from the FAT once per walk, not once per entry.
class ChainCache {
public:
    typedef std::pair<uint32_t, uint32_t> Run;   // first cluster, cluster count
    struct Chain {
        std::vector<Run> runs;
        size_t clusters = 0;   // clusters in runs
        bool whole = false;    // the chain ended before the walk's limit
    };
    // The chain of first walked to at least maxClusters clusters (0: all),
    // read from the FAT only when no earlier walk reached that far.
    const Chain& Get(KrFATPartition* fat, uint32_t first, size_t maxClusters);
    // FAT walks made so far.
    size_t Walks() const { return mWalks; }

private:
    std::unordered_map<uint32_t, Chain> mChains;
    size_t mWalks = 0;
};

// Appends the chain of cluster (in chain order) to list as one block per run
// of consecutive clusters (split where a block would pass
// kMaxMergedBlockSize); part is a KrFATPartition. At most maxClusters
// clusters (0: no limit but the volume). With chains, a chain walked before is
// not read again. A bad cluster number or a null list only logs.
void GenerateBlockList(uint32_t cluster, KrPartition* part, KrBlockList* list, size_t maxClusters = 0,
                       ChainCache* chains = NULL);
// The root folder "FAT_ROOT" (ID 0, parent 0) with the root directory's blocks.
boost::shared_ptr<KrFileDescriptor> GetRootDirectory(KrFATPartition* part);
// True when the 64 bytes start a FAT folder's first cluster: a "." then a ".."
// folder entry.
bool IsDirHead(const uint8_t* bytes, size_t length);

// ---- found files from directory entries ----
// An 8.3 name as FAT shows it: its case means nothing, so in small letters.
std::string LowerAscii(std::string text);
// A decoded FAT date and time (local time of the machine) as seconds since 1970.
uint32_t LocalTimeToSeconds(const struct tm* record);
// True when the first block starts with the "." and ".." entries of a folder.
bool IsBlockValidDir(const KrBlockList& blocks);
// The found file of a group (long entries then the short entry), or empty when
// the group makes none (bad shape, empty file, volume label, system folder).
// chains, when given, holds the chains walked before (see ChainCache).
boost::shared_ptr<KrFileDescriptor> GenerateFileDescriptor(const EntriesGroup& group, KrPartition* part,
                                                           uint64_t parentId, ChainCache* chains = NULL);
// Appends the found files of every group of table to list (made when empty).
// Without chains, the table's own entries share one ChainCache.
FileListPtr GenerateFileList(const EntriesTable& table, KrPartition* part, FileListPtr list, uint64_t parentId,
                             ChainCache* chains = NULL);

// ---- duplicate IDs ----
// Sorts list by ID (signed, stable) and settles each run of one ID. merge is 1
// for the entries of one directory, 0 for a whole volume's.
void ResolveDuplicateIDs(FileList& list, int merge);
void ResolveDuplicateRun(size_t count, FileList& list, FileList::iterator first, FileList::iterator after,
                         int merge);
// A found file's name as shown and as stored (KrFileDescriptor::GetStoredName).
typedef std::pair<std::string, std::string> NamePair;
// One entry's names in a run: shown and stored, and whether the stored name is
// an 8.3 name (KrFileDescriptor::IsShortName).
struct DuplicateName {
    NamePair name;
    bool shortName;
};
// Sorted, repeats and temp names dropped, joined (the shown and the stored
// names alike); 0, or -1 with out "UNKNOWN_" when no name is left. A temp name
// holds ".tmp" as stored, an 8.3 name in small letters, as FAT shows it.
int MergeDuplicateNames(std::vector<DuplicateName> names, NamePair& out);

// ---- directory walk ----
// Appends folder's entries (and with recurse its subtrees) to list, made when
// empty. With prune, a subtree without deleted entries is left out.
FileListPtr ReadDirectory(const boost::shared_ptr<KrFileDescriptor>& folder, KrPartition* part, int recurse,
                          int prune, FileListPtr list);
// Looks for the real first cluster of a deleted FAT32 folder whose cluster lost
// its high half: -1 when the entry does not qualify, else 0.
int FixCorruptedDir(KrPartition* part, const boost::shared_ptr<KrFileDescriptor>& folder);
// Every entry of the volume, live and deleted; 0.
int FindFAT32DeletedFiles(KrPartition* part, FileListPtr& list);
boost::shared_ptr<KrFileDescriptor> FindRecycleBinDirectory(KrPartition* part);
// The recycle bin's folders leading to deleted entries, and those entries;
// empty pointer when the volume has no recycle bin.
FileListPtr ReadRecycleBin(KrPartition* part);

// ---- directory clusters anywhere on the volume ----
// Checks every whole unit of the regions (disk extents) against types (one or
// two of "fatdir", "fatseg"); each hit becomes a found cluster in its type's
// results. With stopAfter > 0 the scan ends once the "fatdir" type holds that
// many. 0, or -1 for a negative stopAfter or an unsuitable type list. Stops
// early (0) on a stop request.
int ScanForDirClusters(KrPartition* part, const KrBlockList& regions, uint32_t unit,
                       std::list<boost::shared_ptr<KrFileType>>& types, int stopAfter);
// The found files of each directory segment, under a made-up folder
// "SEGDIR_<n>" (parent parentId), appended to out; with walk, the folders found
// are read too. Files whose first cluster is in use are dropped. -1 when there
// are no segments or no out list, else 0.
int SegsToFiles(KrPartition* part, const std::list<boost::shared_ptr<KrFileDescriptor>>& segments,
                uint64_t parentId, FileListPtr out, int walk);
// A tree named name of the files (in list order), linked.
boost::shared_ptr<KrDirTree> MakeTree(const FileList& files, const std::string& name);
// The files of the directory segments in the free space of part; 0.
int UndeleteFAT32Dirs(KrPartition* part, FileListPtr& out);

// ---- geometry of a formatted volume from its directory heads ----
// Heads are found folder clusters (one disk block each, ID = the cluster of
// their "." entry); segments are other found sectors of directory entries.
// True for 512 to 65536 bytes in powers of two.
bool IsValidClusterSize(uint32_t bytes);
// The cluster size in bytes that the heads' distances and IDs imply: -1 for
// fewer than two heads, equal IDs or an illegal size; -2 when the heads
// differ in size or one is empty (or longer than any cluster); -3 when one
// is no folder head.
int CalcClusterFromDirs(const FileList& heads);
// CalcClusterFromDirs of each two neighbouring heads, every head read once.
std::vector<int> CalcClusterOfNeighbours(const FileList& heads);
// Bytes from the partition's start (partOffset, on the disk) to cluster 2,
// from head's disk offset and ID; 0 when the inputs are unusable or cluster 2
// would lie before the partition.
uint64_t CalcDataStart(uint64_t partOffset, const boost::shared_ptr<KrFileDescriptor>& head, int clusterBytes);
// Fills part (a KrFATPartition) with the geometry the heads imply: no usable
// FAT, every cluster free. 0, or -1 with part unchanged (no geometry, cluster
// 2 outside the partition, not one whole cluster, more than 32-bit clusters).
int FakeFATPart(const FileList& heads, KrPartition* part);
// Grows heads, and segments that start a cluster, to whole clusters of part
// (filled by FakeFATPart; never past its end) and drops the segments inside
// them. -1 when both lists are empty or part has no cluster size, else 0.
int MergeDirSectors(KrPartition* part, FileList& heads, FileList& segments);

}  // namespace FATUtils

// A lost FAT32 partition (part is a KrFATPartition): appends the tree of its
// root walk ("..._文件") and the tree of its directory segments ("..._碎片",
// only scanned when the walk finds nothing on a volume of at most 0x400000
// sectors). Every cluster counts as free afterwards. -1 when the boot sector
// is unusable, else 0.
int PartRecoverFAT32(KrPartition* part, std::list<boost::shared_ptr<KrDirTree>>& trees);
