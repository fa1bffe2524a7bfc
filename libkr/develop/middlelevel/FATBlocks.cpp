// Cluster chains as data blocks, the root folder of a FAT volume, and the two
// recognisers every FAT scan starts from: a folder's first cluster and the
// recycle-bin folder.
#include <sstream>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/FATUtils.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/common/logger.h"


bool IsRecycleBinDirectory(const boost::shared_ptr<KrFileDescriptor>& entry) {
    if (!entry || !entry->IsDirectory() || entry->IsDeleted())
        return false;
    std::string name = entry->mName;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name == "$RECYCLE.BIN" || name == "RECYCLER";
}

namespace FATUtils {

void GenerateBlockList(uint32_t cluster, KrPartition* part, KrBlockList* list, size_t maxClusters) {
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
    std::vector<uint32_t> clusters;
    fat->WalkChain(cluster, clusters, maxClusters);
    const uint64_t base = fat->GetOffset();
    const uint32_t size = fat->GetClusterSize();
    for (size_t i = 0; i < clusters.size(); ++i)
        list->push_back(boost::make_shared<KrCommonDataBlock>(base + fat->ClusterToOffset(clusters[i]), size,
                                                              fat->GetDisk()));
}

boost::shared_ptr<KrFileDescriptor> GetRootDirectory(KrFATPartition* part) {
    KrBlockList blocks;
    uint64_t size = 0;
    if (part != NULL && part->GetFATKind() == 2) {
        const uint32_t cluster = part->GetClusterSize();
        GenerateBlockList(part->GetRootCluster(), part, &blocks, cluster ? kMaxDirectoryBytes / cluster + 1 : 1);
        MergeBlockList(blocks);
        size = GetBlockListSize(blocks);
    } else if (part != NULL && part->GetFATKind() == 1) {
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
    if (bytes == NULL || length < 64 || fatdir.GetCheckerNumber() < 1)
        return false;
    return fatdir.CheckType(bytes, static_cast<uint32_t>(length), NULL, NULL, 0, 1);
}

bool IsBlockValidDir(const KrBlockList& blocks) {
    if (blocks.empty() || !blocks.front())
        return false;
    uint8_t head[2 * kFATDirEntrySize] = {};
    // A short read leaves zeros, which are no folder head.
    const bool read = blocks.front()->GetSize() >= sizeof head &&
                      blocks.front()->Read(head, 0, static_cast<int>(sizeof head)) == static_cast<int>(sizeof head);
    const bool valid = read && IsDirHead(head, sizeof head);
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
