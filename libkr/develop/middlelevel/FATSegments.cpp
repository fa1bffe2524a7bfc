// Directory clusters found anywhere on a volume: the cluster scan for FAT
// folder heads and directory segments, the found files a segment describes,
// and the recovery of a lost FAT32 partition, which falls back on segments
// when its root can no longer be walked.
#include <ctime>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrStructureHit.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

namespace {

// Type names that ScanForDirClusters accepts and checks each type against: "fatdir" for folder
// heads, "fatseg" for directory segments.
const char kDirHeadType[] = "fatdir";
const char kSegmentType[] = "fatseg";
// Prefix of the made-up folders in SegsToFiles; a running count follows it, so the first becomes
// "SEGDIR_0".
const char kSegmentFolder[] = "SEGDIR_";
// A lost volume's segment scan covers at most this many sectors.
const uint32_t kMaxSegmentScanSectors = 0x400000;

// Whole seconds since `since`, split into minutes and remaining seconds: 125 seconds gives 2 and
// 5.
std::string ElapsedText(time_t since) {
    const long seconds = static_cast<long>(std::time(NULL) - since);
    std::ostringstream out;
    out << "已花费时间: " << seconds / 60 << "分" << seconds % 60 << "秒";
    return out.str();
}

// The file-system type name, the size in GB and kind, joined by underscores; PartRecoverFAT32
// names both of its trees this way.
std::string TreeName(KrPartition* part, const char* kind) {
    std::ostringstream out;
    out << part->GetFSTypeName() << "_" << part->GetSizeGB() << "GB_" << kind;
    return out.str();
}

}  // namespace

namespace FATUtils {

int ScanForDirClusters(KrPartition* part, const KrBlockList& regions, uint32_t unit,
                       std::list<boost::shared_ptr<KrFileType>>& types, int stopAfter) {
    // The progress total comes from every non-null region and is set before any argument check, so
    // a call that returns -1 still resets the progress.
    uint64_t total = 0;
    for (const boost::shared_ptr<KrFileDataBlock>& region : regions)
        if (region)
            total += region->GetSize();
    g_TaskStatus.SetTotal(total);
    g_TaskStatus.SetDone(0);
    if (stopAfter < 0 || types.empty() || types.size() > 2)
        return -1;
    for (const boost::shared_ptr<KrFileType>& type : types)
        if (!type || (type->GetTypeName() != kDirHeadType && type->GetTypeName() != kSegmentType))
            return -1;
    if (part == NULL || unit == 0)
        return -1;

    // One unit-sized buffer is reused for every cluster of every region.
    std::vector<uint8_t> buffer(unit);
    const time_t t0 = std::time(NULL);
    // Starting one second before t0 makes the first cluster always update the sub-status.
    time_t shown = t0 - 1;
    g_TaskStatus.SetInterruptible(true);
    size_t k = 1;
    for (const boost::shared_ptr<KrFileDataBlock>& block : regions) {
        // Regions that are not KrCommonDataBlock are skipped without reading, though their bytes
        // were counted in the total above.
        boost::shared_ptr<KrCommonDataBlock> region = boost::dynamic_pointer_cast<KrCommonDataBlock>(block);
        if (!region)
            continue;
        // The region's start within the partition; with j * unit added it gives each cluster's
        // partition-relative position, passed alongside its disk offset.
        const uint64_t rel = region->GetOffset() - part->GetOffset();
        // Only whole units are read: a 10000-byte region with a 4096-byte unit gives n = 2, and
        // its last 1808 bytes are never checked.
        const uint64_t n = region->GetSize() / unit;
        std::ostringstream line;
        line << "扫描" << k << "/" << regions.size() << "数据段.\n"
             << "当前数据段包含" << n << "个" << unit << "字节的数据块.\n";
        log_info(line.str());
        ++k;
        for (uint64_t j = 0; j < n; ++j) {
            const int got = region->Read(buffer.data(), j * unit, static_cast<int>(unit));
            // A short read skips the checks for this cluster, but its bytes still count as done.
            if (got == static_cast<int>(unit)) {
                for (const boost::shared_ptr<KrFileType>& type : types) {
                    // A nonzero result skips this type; a zero result is followed by the
                    // stop-count test.
                    if (CheckStructureBlock(region->GetDisk(), unit, buffer.data(), rel + j * unit,
                                            region->GetOffset() + j * unit, *type) != 0)
                        continue;
                    // Only the "fatdir" count can end the scan, and only when it equals stopAfter
                    // exactly after a hit.
                    if (type->GetTypeName() == kDirHeadType && stopAfter != 0 &&
                        type->GetResultCount() == static_cast<size_t>(stopAfter))
                        return 0;
                }
            }
            g_TaskStatus.AddDone(unit);
            // The elapsed time is shown (and logged) when its second changes,
            // not once per cluster.
            const time_t now = std::time(NULL);
            if (now != shown) {
                shown = now;
                g_TaskStatus.SetSubStatus(ElapsedText(t0));
            }
            if (g_TaskStatus.GetStopFlag()) {
                // The flag is cleared before returning, so the next task does not see the same
                // stop, and the caller gets 0 as for a finished scan.
                g_TaskStatus.SetStopFlag(false);
                return 0;
            }
        }
    }
    return 0;
}

int SegsToFiles(KrPartition* part, const std::list<boost::shared_ptr<KrFileDescriptor>>& segments,
                uint64_t parentId, FileListPtr out, int walk) {
    if (segments.empty() || !out || part == NULL)
        return -1;
    g_TaskStatus.SetStatus("从FAT目录碎片中读取文件");
    g_TaskStatus.SetInterruptible(true);
    g_TaskStatus.SetTotal(segments.size());
    g_TaskStatus.SetDone(0);
    int count = 0;
    // The made-up folders, told apart from found ones whatever those are named.
    std::unordered_set<const KrFileDescriptor*> madeUp;
    // A segment is read whole into one cluster-sized buffer, which is why larger segments are
    // skipped below.
    const uint32_t cs = part->GetClusterSize();
    std::vector<uint8_t> buffer(cs);
    for (const boost::shared_ptr<KrFileDescriptor>& segment : segments) {
        g_TaskStatus.AddDone(1);
        if (!segment)
            continue;
        const uint64_t size = segment->GetDataSize();
        if (size > cs) {
            log_warning(">>> FATUtils::SegsToFiles: directory segments > clustersize");
            std::ostringstream line;
            line << size << " > " << cs;
            log_warning(line.str());
            continue;
        }
        // A new ID is taken even for segments skipped later; it becomes the parent ID of the
        // segment's files and the ID of its made-up folder.
        const uint64_t id = KrDirTree::NewFileID();
        const int got = segment->ReadData(buffer.data(), 0, size);
        // A failed (negative) read counts as zero bytes, so no table is made and the segment is
        // skipped.
        const uint32_t length = got > 0 ? static_cast<uint32_t>(got) : 0;
        boost::shared_ptr<EntriesTable> table =
            length != 0 ? ReadEntriesTable(buffer.data(), length, boost::shared_ptr<EntriesTable>())
                        : boost::shared_ptr<EntriesTable>();
        if (!table) {
            log_warning(">>> FATUtils::SegsToFiles: unable to create directory entry table.");
            continue;
        }
        FileListPtr files = GenerateFileList(*table, part, FileListPtr(), id);
        const std::string where = "Directory Segment @ 0x" + HexString(segment->GetFirstBlockOffsetOnDiks() - part->GetOffset());
        if (files && !files->empty()) {
            std::ostringstream line;
            line << where << " contains " << files->size() << " items\n";
            log_info(line.str());
            // Duplicates are settled with merge 1 inside one segment's files before they join out;
            // the folder goes in after its files.
            ResolveDuplicateIDs(*files, 1);
            out->insert(out->end(), files->begin(), files->end());
            std::ostringstream name;
            name << kSegmentFolder << count;
            out->push_back(KrDirTree::CreateFolder(id, parentId, name.str()));
            madeUp.insert(out->back().get());
            ++count;
        } else {
            log_info(where + " is empty.\n");
        }
    }
    std::ostringstream summary;
    summary << "====== 一共有" << count << "个有效的目录碎片. ======";
    log_info(summary.str());

    if (walk) {
        // Only the entries found so far: ReadDirectory appends behind them.
        const size_t m = out->size();
        FileList::iterator it = out->begin();
        for (size_t i = 0; i < m; ++i, ++it) {
            const boost::shared_ptr<KrFileDescriptor> entry = *it;
            // Skipped are files, entries with ID 0, dot entries and the made-up folders, whose IDs
            // come from NewFileID rather than from a cluster.
            if (!entry || !entry->IsDirectory() || entry->GetID() == 0 || entry->IsDotEntry() ||
                madeUp.count(entry.get()) != 0)
                continue;
            // Recursion 1 and no pruning: each found folder's whole subtree is appended.
            ReadDirectory(entry, part, 1, 0, out);
            log_info("Reading directory: " + entry->GetName());
        }
    }

    // Without a KrFATPartition, only directories survive the filter below.
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    for (FileList::iterator it = out->begin(); it != out->end();) {
        const boost::shared_ptr<KrFileDescriptor>& entry = *it;
        // Directories are always kept, including the made-up ones. A file is kept only when its ID
        // fits 32 bits and that cluster is free, so a file with ID 5 is erased when cluster 5 is
        // in use.
        const bool keep = entry && (entry->IsDirectory() ||
                                    (fat != NULL && entry->GetID() <= UINT32_MAX &&
                                     fat->IsClusterFree(static_cast<uint32_t>(entry->GetID()))));
        it = keep ? std::next(it) : out->erase(it);
    }
    return 0;
}

// Null entries are skipped; the tree is linked only after every file is added, then named.
boost::shared_ptr<KrDirTree> MakeTree(const FileList& files, const std::string& name) {
    boost::shared_ptr<KrDirTree> tree = boost::make_shared<KrDirTree>();
    for (const boost::shared_ptr<KrFileDescriptor>& file : files)
        if (file)
            tree->AddFile(file);
    tree->BuildDirTree();
    tree->SetName(name);
    return tree;
}

int UndeleteFAT32Dirs(KrPartition* part, FileListPtr& out) {
    // out is made even when part is null, so the caller always gets a list, empty in that case.
    if (!out)
        out = boost::make_shared<FileList>();
    if (part == NULL)
        return 0;
    boost::shared_ptr<KrFileType> segments = boost::make_shared<KrFileType>(kSegmentType);
    segments->Init();
    std::list<boost::shared_ptr<KrFileType>> types(1, segments);
    KrBlockList regions;
    // Only the partition's free space is scanned.
    part->GetFreeSpace(regions);
    log_info(">>> SCANNING FOR DIRECTORY SEGMENTS");
    const time_t t0 = std::time(NULL);
    g_TaskStatus.SetStatus("扫描FAT目录碎片");
    // stopAfter 0 puts no limit on the scan; its result is not checked, and the hits are read from
    // the type's results below.
    ScanForDirClusters(part, regions, part->GetClusterSize(), types, 0);
    const long d = static_cast<long>(std::time(NULL) - t0);
    std::ostringstream line;
    line << "\n扫描目录碎片花费 " << d << " 秒，" << "大约 " << d / 60 << " 分钟。" << "\n";
    log_info(line.str());
    log_info(">>> RECOVERING FILES FROM DIRECTORY SEGMENTS");
    if (segments->GetResultCount() != 0) {
        // Parent 0 places every SEGDIR_ folder under the root; the walk reads their folders too.
        // Duplicates across the whole volume are then settled with merge 0.
        SegsToFiles(part, *segments->GetResultList(), 0, out, 1);
        ResolveDuplicateIDs(*out, 0);
    } else {
        log_info(">>> FATUtils::UndeleteFAT32Dirs: no directory segment found.");
    }
    return 0;
}

}  // namespace FATUtils

int PartRecoverFAT32(KrPartition* part, std::list<boost::shared_ptr<KrDirTree>>& trees) {
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL || fat->Init() < 0)
        return -1;
    // Called before the root walk and the segment scan, so both run after the clusters are marked
    // free.
    fat->MarkAllClustersFree();
    FATUtils::FileListPtr rootFiles = boost::make_shared<FATUtils::FileList>();
    FATUtils::FileListPtr segmentFiles = boost::make_shared<FATUtils::FileList>();
    // A snapshot of the stop counter; a change after the walk means the walk was stopped.
    const uint64_t stops = g_TaskStatus.StopsTaken();
    FATUtils::FindFAT32DeletedFiles(fat, rootFiles);
    boost::shared_ptr<KrDirTree> first = FATUtils::MakeTree(*rootFiles, TreeName(fat, "文件"));
    // A walk left on a stop found nothing because it was stopped: the segment
    // scan, a search of its own, is left out.
    const bool stopped = g_TaskStatus.StopsTaken() != stops;
    if (first->IsEmpty() && !stopped && fat->GetTotalSectors() <= kMaxSegmentScanSectors)
        FATUtils::UndeleteFAT32Dirs(fat, segmentFiles);
    // The second tree is built and appended even when the scan was skipped, so trees always gains
    // two entries on success, first the root walk's.
    boost::shared_ptr<KrDirTree> second = FATUtils::MakeTree(*segmentFiles, TreeName(fat, "碎片"));
    trees.push_back(first);
    trees.push_back(second);
    return 0;
}
