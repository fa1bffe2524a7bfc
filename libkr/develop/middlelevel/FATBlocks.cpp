// Cluster chains as data blocks, the root folder of a FAT volume, and the two
// recognisers every FAT scan starts from: a folder's first cluster and the
// recycle-bin folder.
#include <sstream>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/FATUtils.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/common/logger.h"


// True for a live folder whose stored name, upper-cased in ASCII only, is $RECYCLE.BIN or
// RECYCLER. Null entries, files and deleted entries give false.
bool IsRecycleBinDirectory(const boost::shared_ptr<KrFileDescriptor>& entry) {
    if (!entry || !entry->IsDirectory() || entry->IsDeleted())
        return false;
    // As stored: a user's "$RECYCLE.BIN\u202E" shows as the bin's name but is not it.
    std::string name = entry->GetStoredName();
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name == "$RECYCLE.BIN" || name == "RECYCLER";
}

namespace FATUtils {

const ChainCache::Chain& ChainCache::Get(KrFATPartition* fat, uint32_t first, size_t maxClusters) {
    // The first use of a first cluster creates an empty entry here.
    Chain& chain = mChains[first];
    // A shorter walk of a chain is a prefix of a longer one.
    if (chain.whole || (maxClusters != 0 && chain.clusters >= maxClusters) || fat == NULL)
        return chain;
    // Counts real walks of the table, as opposed to cache hits.
    ++mWalks;
    std::vector<uint32_t> clusters;
    fat->WalkChain(first, clusters, maxClusters);
    chain = Chain();
    chain.clusters = clusters.size();
    // A walk is whole when it had no limit or the chain ended before the limit. A whole chain is
    // never walked again.
    chain.whole = maxClusters == 0 || clusters.size() < maxClusters;
    // Consecutive clusters join one run: clusters 5, 6, 7, 10 give runs (5, 3) and (10, 1).
    for (size_t i = 0; i < clusters.size(); ++i) {
        if (!chain.runs.empty() && chain.runs.back().first + chain.runs.back().second == clusters[i])
            ++chain.runs.back().second;
        else
            chain.runs.push_back(Run(clusters[i], 1));
    }
    return chain;
}

void GenerateBlockList(uint32_t cluster, KrPartition* part, KrBlockList* list, size_t maxClusters,
                       ChainCache* chains) {
    // Clusters 0 and 1 never start a chain in FAT, so they are rejected and the list is left
    // untouched.
    if (cluster <= 1 || list == NULL) {
        log_error(">>> FATUtils::GenerateBlockList: invalid cluster_num or empty list pointer.");
        std::ostringstream line;
        line << "cluster_num: " << cluster << "pointer to list: " << static_cast<const void*>(list);
        log_error(line.str());
        return;
    }
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL) {
        log_error(">>> FATUtils::GenerateBlockList: not a FAT partition.");
        return;
    }
    // Without a shared cache, a cache local to this call is used and then dropped.
    ChainCache own;
    const ChainCache::Chain& chain = (chains != NULL ? *chains : own).Get(fat, cluster, maxClusters);
    const uint64_t base = fat->GetOffset();
    const uint32_t size = fat->GetClusterSize();
    // The same split as MergeBlockList makes of one block per cluster.
    const uint64_t perBlock = size != 0 && kMaxMergedBlockSize / size != 0 ? kMaxMergedBlockSize / size : 1;
    // Caps the clusters emitted at maxClusters when a limit is given.
    size_t left = maxClusters != 0 && maxClusters < chain.clusters ? maxClusters : chain.clusters;
    for (size_t r = 0; r < chain.runs.size() && left != 0; ++r) {
        uint64_t first = chain.runs[r].first;
        uint64_t count = chain.runs[r].second < left ? chain.runs[r].second : left;
        left -= static_cast<size_t>(count);
        // A run is split into blocks of at most perBlock clusters: 10 clusters with perBlock 4
        // give blocks of 4, 4 and 2.
        while (count != 0) {
            const uint64_t n = count < perBlock ? count : perBlock;
            list->push_back(boost::make_shared<KrCommonDataBlock>(base + fat->ClusterToOffset(first), n * size,
                                                                  fat->GetDisk()));
            first += n;
            count -= n;
        }
    }
}

boost::shared_ptr<KrFileDescriptor> GetRootDirectory(KrFATPartition* part) {
    KrBlockList blocks;
    uint64_t size = 0;
    // Kind 2: the root is a cluster chain, walked for up to kMaxDirectoryBytes worth of clusters
    // plus one, then merged.
    if (part != NULL && part->GetFATKind() == 2) {
        const uint32_t cluster = part->GetClusterSize();
        GenerateBlockList(part->GetRootCluster(), part, &blocks, cluster ? kMaxDirectoryBytes / cluster + 1 : 1);
        MergeBlockList(blocks);
        size = GetBlockListSize(blocks);
    } else if (part != NULL && part->GetFATKind() == 1) {
        // Kind 1: a fixed root region sized as root entries times the entry size, with no block
        // when it is empty. Any other kind, or a null part, gives an empty root of size 0.
        size = static_cast<uint64_t>(part->GetRootEntries()) * kFATDirEntrySize;
        if (size != 0)
            blocks.push_back(boost::make_shared<KrCommonDataBlock>(part->GetOffset() + part->GetRootDirectoryOffset(),
                                                                   size, part->GetDisk()));
    }
    return boost::make_shared<KrFileDescriptor>(KrFileDescriptor::GetRootID(), 0, true, "FAT_ROOT", size, 0, 0, 0,
                                                false, blocks, false);
}

bool IsDirHead(const uint8_t* bytes, size_t length) {
    // The carver's "fatdir" signature is the one definition of a folder head.
    static KrFileType fatdir = [] {
        KrFileType type("fatdir");
        type.Init();
        return type;
    }();
    // At least 64 bytes and a loaded checker are needed.
    if (bytes == NULL || length < 64 || fatdir.GetCheckerNumber() < 1)
        return false;
    return fatdir.CheckType(bytes, static_cast<uint32_t>(length), NULL, NULL, 0, 1);
}

bool IsBlockValidDir(const KrBlockList& blocks) {
    if (blocks.empty() || !blocks.front())
        return false;
    // Zeroed so that a failed or short read leaves zeros in the log dump.
    uint8_t head[2 * kFATDirEntrySize] = {};
    // A short read leaves zeros, which are no folder head.
    const bool read = blocks.front()->GetSize() >= sizeof head &&
                      blocks.front()->Read(head, 0, static_cast<int>(sizeof head)) == static_cast<int>(sizeof head);
    const bool valid = read && IsDirHead(head, sizeof head);
    // Logs the 64 bytes as hex, 16 per line.
    if (!valid) {
        std::string message = ">>> KrFATUtils::IsBlockValidDir: invalid 32bit as an dir entry\n";
        for (size_t i = 0; i < sizeof head; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%x ", head[i]);
            message += hex;
            if (i % 16 == 15 && i + 1 < sizeof head)
                message += "\n";
        }
        log_info(message);
    }
    return valid;
}

}  // namespace FATUtils
