// Found files from the entries groups of a FAT directory: the name from the
// long entries or the 8.3 name, the data from the cluster chain fitted to the
// recorded size (extended over the free clusters that follow when a deletion
// freed the chain), the folder check and the times.
#include <boost/make_shared.hpp>

#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrNameRules.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

namespace {

const char kSystemFolder[] = "System Volume Information";

// Clusters a chain needs for bytes, at least one.
size_t ClustersFor(uint64_t bytes, uint32_t clusterBytes) {
    if (clusterBytes == 0)
        return 1;
    const uint64_t n = bytes / clusterBytes + (bytes % clusterBytes != 0 ? 1 : 0);
    return static_cast<size_t>(n == 0 ? 1 : n);
}

// Grows the data of a file whose chain holds fewer than size bytes over the free
// clusters that follow its last block, while they are free.
void ExtendOverFreeClusters(KrFATPartition* fat, KrBlockList& blocks, uint64_t size, const std::string& name) {
    const uint64_t have = GetBlockListSize(blocks);
    const KrCommonDataBlock* last = blocks.empty() ? NULL : dynamic_cast<const KrCommonDataBlock*>(blocks.back().get());
    const uint32_t clusterBytes = fat->GetClusterSize();
    if (last == NULL || have >= size || clusterBytes == 0 || last->mOffset < fat->GetOffset())
        return;
    const uint32_t next = fat->OffsetToCluster(last->mOffset - fat->GetOffset() + last->mSize);
    if (next == 0)
        return;
    const uint64_t missing = size - have;
    // The free run that follows is taken whole by one lookup: a size from a
    // damaged entry must not cost a step per cluster.
    const uint32_t runEnd = fat->FreeRunEnd(next);
    const uint64_t free = runEnd != 0 ? (static_cast<uint64_t>(runEnd) - next + 1) * clusterBytes : 0;
    const uint64_t added = missing < free ? missing : free;
    if (added < missing) {
        log_warning(">>> FATUtils::GenerateFileDescriptor: Adding file size failed.");
        log_warning(name + " : " + std::to_string(size));
    }
    ExtendBlockList(blocks, static_cast<int64_t>(added));
}

}  // namespace

namespace FATUtils {

std::string LowerAscii(std::string text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
    return text;
}

uint32_t LocalTimeToSeconds(const struct tm* record) {
    if (record == NULL)
        return 0;
    struct tm copy = *record;
    return static_cast<uint32_t>(std::mktime(&copy));
}

boost::shared_ptr<KrFileDescriptor> GenerateFileDescriptor(const EntriesGroup& group, KrPartition* part,
                                                           uint64_t parentId, ChainCache* chains) {
    boost::shared_ptr<KrFileDescriptor> none;
    size_t longCount = 0;
    while (longCount < group.size() && group[longCount] && group[longCount]->GetKind() == 1)
        ++longCount;
    if (group.size() != longCount + 1 || !group.back() || group.back()->GetKind() != 0) {
        log_warning(">>> FATUtils::GenerateFileDescriptor: invalid entries-empty or wrong order");
        return none;
    }
    KrDirEntryShort* s = static_cast<KrDirEntryShort*>(group.back().get());
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL)
        return none;
    const std::string& shortName = s->GetName();
    const std::string extension = *s->GetExtension();
    const bool isDir = s->IsDirectory() != 0;
    const uint32_t cluster = s->GetFirstCluster();
    const uint64_t size = s->GetFileSize();
    // A label sits among the entries but names the volume, and would take the root's ID 0.
    if (s->GetAttribute() == kFATAttrVolumeLabel)
        return none;
    if ((!shortName.empty() || !extension.empty()) && !isDir && (size == 0 || cluster == 0)) {
        log_warning(">>> FATUtils::GenerateFileDescriptor: skip non-directory file with 0 size or 0 cluster.");
        log_warning(shortName + (extension.empty() ? "" : "." + extension) + "\tID: " + std::to_string(cluster) +
                    "\tSize: " + std::to_string(size));
        return none;
    }
    const bool dotEntry = s->IsDotEntry();
    // Only "." and ".." may point at cluster 0 (the root); the walk drops them.
    if (isDir && cluster == 0 && !dotEntry) {
        log_warning(">>> FATUtils::GenerateFileDescriptor: skip folder " + shortName + " with cluster 0.");
        return none;
    }

    // The name as stored decides what the entry is; the cleaned one is shown.
    // A dot entry is named by its 8.3 entry, whatever long entries precede it.
    const bool namedByShort = longCount == 0 || dotEntry;
    std::string stored;
    std::string name;
    if (namedByShort) {
        stored = s->GetStoredName();
        name = LowerAscii(extension.empty() ? shortName : shortName + "." + extension);
    } else {
        // The units of all pieces at once: a surrogate pair may span two.
        std::wstring units;
        for (size_t i = longCount; i-- > 0;)
            units += static_cast<const KrDirEntryLong*>(group[i].get())->GetUnits();
        stored = WideToUtf8Replacing(units);
        name = stored;
    }
    if (stored == kSystemFolder)
        return none;
    // Entries hold whatever bytes damage or a hostile disk left there.
    name = KrCleanName(name);

    KrBlockList blocks;
    const uint32_t clusterBytes = fat->GetClusterSize();
    const size_t maxClusters = isDir ? ClustersFor(kMaxDirectoryBytes, clusterBytes) : ClustersFor(size, clusterBytes);
    GenerateBlockList(cluster, part, &blocks, maxClusters, chains);
    MergeBlockList(blocks);
    if (!isDir && cluster != 0) {
        const uint64_t have = GetBlockListSize(blocks);
        if (have > size)
            TruncateBlockList(blocks, size);
        else if (have < size)
            ExtendOverFreeClusters(fat, blocks, size, name);
    }

    bool corrupted = false;
    if (isDir && !dotEntry && cluster != 0 && !IsBlockValidDir(blocks)) {
        blocks.clear();
        corrupted = true;
        log_warning(">>> FATUtils::GenerateFileDescriptor:Invalid entry for a directory found.");
        log_warning("Entry " + shortName + " with ID " + std::to_string(cluster) +
                    " does not have a valid directory in its data block.");
    }

    bool deleted = true;
    for (size_t i = 0; i < group.size(); ++i)
        deleted = deleted && group[i]->IsDeleted();

    boost::shared_ptr<KrFileDescriptor> file = boost::make_shared<KrFileDescriptor>(
        cluster, parentId, isDir, name, size, LocalTimeToSeconds(s->GetModifyTime()), LocalTimeToSeconds(s->GetCreateTime()), 0, false,
        blocks, deleted);
    file->SetCorrupted(corrupted);
    file->SetStoredName(stored);
    file->SetShortName(namedByShort);
    file->SetDotEntry(dotEntry);
    return file;
}

FileListPtr GenerateFileList(const EntriesTable& table, KrPartition* part, FileListPtr list, uint64_t parentId,
                             ChainCache* chains) {
    if (table.empty()) {
        log_warning(">>> FATUtils::GenerateFileList: empty entry table.");
        return list;
    }
    if (!list)
        list = boost::make_shared<FileList>();
    ChainCache own;
    if (chains == NULL)
        chains = &own;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i])
            continue;
        boost::shared_ptr<KrFileDescriptor> file = GenerateFileDescriptor(*table[i], part, parentId, chains);
        if (!file)
            continue;
        list->push_back(file);
        g_TaskStatus.SetSubStatus("当前文件:" + file->mName);
    }
    return list;
}

}  // namespace FATUtils
