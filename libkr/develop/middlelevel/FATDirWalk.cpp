// The walk of a FAT16/FAT32 directory tree through its directory clusters,
// live and deleted entries alike, with the checked marks that lead to deleted
// entries, the search for a deleted FAT32 folder whose cluster lost its high
// half, the whole-volume listing and the recycle bin.
#include <sstream>
#include <unordered_set>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/FATUtils.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

namespace {

using FATUtils::FileList;
using FATUtils::FileListPtr;
typedef boost::shared_ptr<KrFileDescriptor> Entry;

const uint32_t kFAT16Kind = 1;
const uint32_t kFAT32Kind = 2;
// A FAT path has at most 260 characters, so real folders nest far less deep.
const int kMaxDepth = 256;
// Piece of a directory read when it does not lie in clusters (the FAT16 root).
const uint64_t kRootPiece = 64 * 1024;
// A FAT32 first cluster that lost its high half is one of ID + k * 65536.
const uint64_t kHighHalfStep = 65536;

// What one walk has seen: every directory cluster and every chain is read
// once, and the depth stays bounded whatever the entries point at.
struct WalkState {
    std::unordered_set<uint32_t> clustersRead;
    FATUtils::ChainCache chains;
    int depth = 0;
    bool stopped = false;
};

// A stop ends the whole walk, not only the folder it is seen in: the flag is
// cleared once and the walk remembers it.
bool Stopped(WalkState& state) {
    if (!state.stopped && g_TaskStatus.TakeStopRequest())
        state.stopped = true;
    return state.stopped;
}

void LogDump(void (*level)(const std::string&), const std::string& line, const KrFileDescriptor& entry) {
    level(line);
    std::ostringstream dump;
    dump << entry;
    level(dump.str());
}

// Reads one block of a directory in pieces (one cluster each where the block
// lies in clusters), at most budget bytes; pieces already read by this walk
// are left out, and a failed read ends the block with what came before it.
std::vector<uint8_t> ReadDirectoryBlock(KrFATPartition* fat, KrFileDataBlock& block, uint64_t budget,
                                        WalkState& state) {
    std::vector<uint8_t> bytes;
    const uint64_t take = block.GetSize() < budget ? block.GetSize() : budget;
    const KrCommonDataBlock* onDisk = dynamic_cast<const KrCommonDataBlock*>(&block);
    const uint32_t clusterBytes = fat->GetClusterSize();
    const bool inClusters = onDisk != NULL && !onDisk->mIsFill && onDisk->mOffset >= fat->GetOffset() &&
                            clusterBytes != 0 &&
                            fat->OffsetToCluster(onDisk->mOffset - fat->GetOffset()) != 0;
    const uint64_t piece = inClusters ? clusterBytes : kRootPiece;
    bytes.reserve(static_cast<size_t>(take));
    for (uint64_t pos = 0; pos < take; pos += piece) {
        const uint64_t n = take - pos < piece ? take - pos : piece;
        if (inClusters) {
            const uint32_t cluster = fat->OffsetToCluster(onDisk->mOffset - fat->GetOffset() + pos);
            if (cluster != 0 && !state.clustersRead.insert(cluster).second) {
                log_warning(">>> FATUtils::ReadDirectory: directory cluster " + std::to_string(cluster) +
                            " was read before, skipped.");
                continue;
            }
        }
        const size_t old = bytes.size();
        bytes.resize(old + static_cast<size_t>(n));
        const int got = block.Read(bytes.data() + old, pos, static_cast<int>(n));
        if (got != static_cast<int>(n)) {
            log_warning(">>> FATUtils::ReadDirectory: directory block unreadable at " + std::to_string(pos) + ".");
            bytes.resize(old);
            break;
        }
    }
    bytes.resize(bytes.size() / kFATDirEntrySize * kFATDirEntrySize);
    return bytes;
}

FileListPtr Walk(WalkState& state, const Entry& folder, KrPartition* part, int recurse, int prune, FileListPtr list) {
    if (!list)
        list = boost::make_shared<FileList>();
    if (!folder->IsDirectory()) {
        LogDump(log_info, ">>> FATUtils::ReadDirectory: not a directory.", *folder);
        return list;
    }
    if (folder->GetDataBlocks().empty()) {
        LogDump(log_warning, ">>> FATUtils::ReadDirectory: datablock list empty.", *folder);
        return list;
    }
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL || Stopped(state))
        return list;

    FileListPtr entries = boost::make_shared<FileList>();
    uint64_t budget = FATUtils::kMaxDirectoryBytes;
    const KrBlockList blocks = folder->GetDataBlocks();
    for (KrBlockList::const_iterator it = blocks.begin(); it != blocks.end() && budget != 0; ++it) {
        if (!*it)
            continue;
        const uint64_t blockSize = (*it)->GetSize();
        std::vector<uint8_t> bytes = ReadDirectoryBlock(fat, **it, budget, state);
        budget -= blockSize < budget ? blockSize : budget;
        if (bytes.empty())
            continue;
        boost::shared_ptr<EntriesTable> table =
            FATUtils::ReadEntriesTable(bytes.data(), static_cast<uint32_t>(bytes.size()), boost::shared_ptr<EntriesTable>());
        if (table)
            FATUtils::GenerateFileList(*table, part, entries, 0, &state.chains);
    }

    const uint32_t kind = fat->GetFATKind();
    if (!entries->empty()) {
        FileList::iterator second = std::next(entries->begin());
        // Dot entries are told by their 8.3 entries (IsDotEntry): a folder
        // whose long name reads ".." is read like any other.
        if (entries->front()->IsDotEntry() && second != entries->end() && (*second)->IsDotEntry()) {
            entries->erase(entries->begin(), std::next(second));
        } else if (entries->front()->IsDirectory() && entries->front()->GetID() == 0) {
            entries->pop_front();
        }
        for (FileList::iterator it = entries->begin(); it != entries->end();) {
            Entry& e = *it;
            if (e->IsDeleted() && !fat->IsClusterFree(static_cast<uint32_t>(e->GetID()))) {
                if (kind == kFAT16Kind) {
                    it = entries->erase(it);
                    continue;
                }
                if (kind == kFAT32Kind) {
                    e->SetCorrupted(1);
                    e->ClearDataBlocks();
                }
            }
            ++it;
        }
        FATUtils::ResolveDuplicateIDs(*entries, 1);
    }

    bool mark = false;
    if (!entries->empty()) {
        const FileList::iterator last = std::prev(entries->end());
        bool done = false;
        // Subtrees are appended behind the folder's own entries and are not visited here.
        for (FileList::iterator it = entries->begin(); !done; ++it) {
            done = it == last;
            Entry e = *it;
            e->SetParentID(folder->GetID());
            if (kind == kFAT32Kind) {
                if (e->IsDeleted() && e->IsCorrupted() && e->IsDirectory())
                    FATUtils::FixCorruptedDir(part, e);
                if (e->IsCorrupted())
                    continue;
            } else if (kind == kFAT16Kind && e->IsCorrupted()) {
                continue;
            }
            if (folder->IsDeleted())
                e->SetDeleted(true);
            else if (e->IsDeleted())
                mark = true;
            if (recurse && e->IsDirectory() && !e->IsDotEntry()) {
                if (state.depth >= kMaxDepth) {
                    log_warning(">>> FATUtils::ReadDirectory: folder " + e->GetName() + " lies deeper than " +
                                std::to_string(kMaxDepth) + " levels, not read.");
                } else {
                    log_info(">>> FATUtils::ReadDirectory: reading subdirectory.");
                    log_info(e->GetName() + " under " + folder->GetName());
                    g_TaskStatus.SetSubStatus("当前文件:" + folder->GetName());
                    ++state.depth;
                    Walk(state, e, part, 1, prune, entries);
                    --state.depth;
                }
            }
            if (e->IsChecked())
                mark = true;
        }
        folder->SetChecked(mark);
        if (prune && !folder->IsChecked() && !folder->IsDeleted())
            entries->clear();
    } else {
        folder->SetChecked(false);
        LogDump(log_info, ">>> FATUtils::ReadDirectory: empty directory", *folder);
    }

    if (!entries->empty())
        list->splice(list->end(), *entries);
    return list;
}

}  // namespace

namespace FATUtils {

FileListPtr ReadDirectory(const Entry& folder, KrPartition* part, int recurse, int prune, FileListPtr list) {
    WalkState state;
    if (!folder) {
        if (!list)
            list = boost::make_shared<FileList>();
        return list;
    }
    return Walk(state, folder, part, recurse, prune, list);
}

int FixCorruptedDir(KrPartition* part, const Entry& folder) {
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL || !folder || !folder->IsCorrupted() || !folder->IsDeleted() || folder->GetID() > kHighHalfStep)
        return -1;
    bool found = false;
    for (uint64_t c = folder->GetID() + kHighHalfStep; c < fat->GetLastCluster(); c += kHighHalfStep) {
        uint8_t head[2 * kFATDirEntrySize] = {};
        if (part->Read(fat->ClusterToOffset(c), static_cast<int>(sizeof head), head) != static_cast<int>(sizeof head))
            continue;
        if (!IsDirHead(head, sizeof head))
            continue;
        boost::shared_ptr<KrDirEntry> self = MakeDirEntry(head);
        boost::shared_ptr<KrDirEntry> parent = MakeDirEntry(head + kFATDirEntrySize);
        if (!self || !parent || self->GetKind() != 0 || parent->GetKind() != 0)
            continue;
        if (LocalTimeToSeconds(self->GetCreateTime()) != folder->GetCreateTime() ||
            parent->GetFirstCluster() != folder->GetParentID())
            continue;
        log_info("FATUtils::FixCorruptedDir: correct dirhead found @ cluster " + std::to_string(c));
        folder->SetID(c);
        KrBlockList blocks;
        const uint32_t clusterBytes = fat->GetClusterSize();
        GenerateBlockList(self->GetFirstCluster(), part, &blocks,
                          clusterBytes ? kMaxDirectoryBytes / clusterBytes + 1 : 1);
        if (!blocks.empty())
            folder->SetDataBlocks(blocks);
        found = true;
        break;
    }
    folder->SetCorrupted(!found);
    return 0;
}

int FindFAT32DeletedFiles(KrPartition* part, FileListPtr& list) {
    g_TaskStatus.SetStatus("读取FAT目录结构");
    g_TaskStatus.SetInterruptible(true);
    g_TaskStatus.SetTotal(2);
    g_TaskStatus.SetDone(1);
    log_info(">>> READING DIRECTORY TREE");
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    list = boost::make_shared<FileList>();
    if (fat != NULL)
        list = ReadDirectory(GetRootDirectory(fat), part, 1, 0, list);
    log_info(">>> REMOVING POSSIBLE DUPLICATES ID FOR DIRECTORY TREE");
    ResolveDuplicateIDs(*list, 0);
    return 0;
}

Entry FindRecycleBinDirectory(KrPartition* part) {
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL)
        return Entry();
    FileListPtr list = ReadDirectory(GetRootDirectory(fat), part, 0, 0, FileListPtr());
    for (FileList::const_iterator it = list->begin(); it != list->end(); ++it)
        if (IsRecycleBinDirectory(*it))
            return *it;
    return Entry();
}

FileListPtr ReadRecycleBin(KrPartition* part) {
    Entry bin = FindRecycleBinDirectory(part);
    if (!bin)
        return FileListPtr();
    return ReadDirectory(bin, part, 1, 1, FileListPtr());
}

}  // namespace FATUtils
