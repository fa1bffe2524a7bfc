#include "develop/toplevel/KrUnformat.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/middlelevel/FATUnformat.h"
#include "develop/middlelevel/KrNTFSUtils.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

namespace {

const char kMftType[] = "mft";
const uint32_t kHalf = kUnformatUnit / 2;
const uint64_t kNoOffset = static_cast<uint64_t>(-1);

// The disk extents of a search space read as one stream, in list order. Stream
// positions map to disk offsets by a binary search, so a space of many small
// free runs costs no more per read than one large run.
class SpaceStream {
public:
    explicit SpaceStream(const KrBlockList& space) : mSize(0) {
        for (const boost::shared_ptr<KrFileDataBlock>& block : space) {
            KrCommonDataBlock* extent = dynamic_cast<KrCommonDataBlock*>(block.get());
            // Only bytes that lie on a disk can hold a structure.
            if (!extent || extent->IsFill() || extent->GetSize() == 0 || extent->GetDisk() == NULL) continue;
            if (extent->GetSize() > kNoOffset - mSize) break;
            mExtents.push_back({mSize, extent});
            mSize += extent->GetSize();
        }
    }
    uint64_t Size() const { return mSize; }

    // Disk offset (and disk) of stream position q; kNoOffset past the end.
    uint64_t Map(uint64_t q, KrDisk** disk) const {
        const size_t i = Find(q);
        if (i == mExtents.size()) return kNoOffset;
        if (disk) *disk = mExtents[i].block->GetDisk();
        return mExtents[i].block->GetOffset() + (q - mExtents[i].start);
    }

    // Up to n bytes at stream position p: bytes read, fewer where a block
    // reads short.
    int Read(uint8_t* out, uint64_t p, uint32_t n) const {
        uint32_t done = 0;
        for (size_t i = Find(p); i < mExtents.size() && done < n; ++i) {
            const uint64_t within = p + done - mExtents[i].start;
            const uint64_t left = mExtents[i].block->GetSize() - within;
            const int take = static_cast<int>(std::min<uint64_t>(n - done, left));
            const int got = mExtents[i].block->Read(out + done, within, take);
            if (got > 0) done += static_cast<uint32_t>(got);
            if (got != take) break;
        }
        return static_cast<int>(done);
    }

private:
    struct Extent {
        uint64_t start;   // stream position of the extent's first byte
        KrCommonDataBlock* block;
    };
    // Index of the extent holding q, or the count.
    size_t Find(uint64_t q) const {
        if (q >= mSize) return mExtents.size();
        auto it = std::upper_bound(mExtents.begin(), mExtents.end(), q,
                                   [](uint64_t value, const Extent& e) { return value < e.start; });
        return static_cast<size_t>(it - mExtents.begin()) - 1;
    }
    std::vector<Extent> mExtents;
    uint64_t mSize;
};

}  // namespace

int UnformatScan(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk) {
    const uint64_t stops = g_TaskStatus.StopsTaken();
    if (UnformatMFTPass(trees, partition, disk) > 0) return 0;
    // A stop during the MFT pass ends the mode: the directory pass would be a
    // search of the whole free space of its own.
    if (g_TaskStatus.StopsTaken() != stops) return -1;
    UnformatDirectoryPass(trees, partition, disk);
    return -1;
}

int UnformatMFTPass(KrDirTreeList& trees, KrPartition* partition, KrDisk*) {
    if (partition == NULL || !(partition->IsNTFS() || partition->IsFAT() || partition->IsExFAT())) return -1;
    boost::shared_ptr<KrDirTree> tree = NamedTree("扫描到的文件");
    KrNTFSMFTRecordList records;
    if (partition->IsNTFS()) {
        // The factory makes NTFS objects for NTFS partitions; any other object
        // is read through an NTFS object on a copy of its record.
        std::unique_ptr<KrNTFSPartition> own;
        KrNTFSPartition* ntfs = partition->IsNTFSObject() ? static_cast<KrNTFSPartition*>(partition) : NULL;
        if (!ntfs) {
            own.reset(new KrNTFSPartition(*partition));
            ntfs = own.get();
        }
        ntfs->ScanMFTTail(records);
    } else {
        ScanAllFileRecordsAsNTFS(records, *partition);
    }
    const int count = static_cast<int>(records.size());
    AddRecords(*tree, records);
    tree->BuildDirTree();
    trees.push_back(tree);
    return count;
}

int UnformatDirectoryPass(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk) {
    if (partition == NULL) return 0;
    if (!partition->IsNTFS()) partition->Init();
    KrBlockList space;
    const int free = partition->GetFreeSpace(space);
    // Without a map of the free clusters the whole partition is searched. An
    // exFAT object offers no map by design: its space stays empty.
    if ((free < 0 || space.empty()) && !partition->IsExFAT()) {
        log_warning("UnformatDirectoryPass: no free-space map, searching the whole partition.");
        space.clear();
        partition->KrPartition::GetFreeSpace(space);
    }

    KrFileTypeList types;
    for (const char* name : {"fatdir", "fatseg", kMftType}) {
        boost::shared_ptr<KrFileType> type = boost::make_shared<KrFileType>(name);
        type->Init();
        types.push_back(type);
    }
    SearchStructureSignatures(partition, disk, space, types);
    auto it = types.begin();
    const boost::shared_ptr<KrFileType> heads = *it++;
    const boost::shared_ptr<KrFileType> segments = *it++;
    const boost::shared_ptr<KrFileType> mft = *it;
    BuildFormattedMFTTree(trees, *mft->GetResultList(), partition, disk);
    FATUnformat::Run(heads->GetResultList(), segments->GetResultList(), partition, trees);
    return 0;
}

int SearchStructureSignatures(KrPartition* partition, KrDisk*, const KrBlockList& space, KrFileTypeList& types) {
    g_TaskStatus.SetStatus("正在搜索文件痕迹");
    const SpaceStream stream(space);
    // A small space needs no full-sized buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kUnformatReadSize, stream.Size())));
    g_TaskStatus.SetTotal(stream.Size());
    g_TaskStatus.SetDone(0);
    g_TaskStatus.SetInterruptible(true);
    const uint64_t partOffset = partition ? partition->GetOffset() : 0;
    // Which type wants the whole unit is settled once, not per unit.
    std::vector<std::pair<KrFileType*, bool>> checks;
    for (const boost::shared_ptr<KrFileType>& type : types)
        checks.push_back(std::make_pair(type.get(), type->GetTypeName() == kMftType));

    bool stopped = false;
    uint64_t p = 0;
    while (!stopped && p < stream.Size()) {
        // The last piece of the space is read too, however short.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kUnformatReadSize, stream.Size() - p));
        const int got = stream.Read(buffer.data(), p, want);
        if (got <= 0) break;
        const uint32_t bytes = static_cast<uint32_t>(got);
        for (uint32_t u = 0; u * kUnformatUnit < bytes; ++u) {
            if (g_TaskStatus.GetStopFlag()) {
                stopped = true;
                break;
            }
            const uint8_t* unit = buffer.data() + u * kUnformatUnit;
            const uint32_t avail = std::min(kUnformatUnit, bytes - u * kUnformatUnit);
            const uint64_t q = p + u * kUnformatUnit;
            // Each half is mapped on its own: free runs of single 512-byte
            // clusters put the halves apart on the disk.
            KrDisk* disk0 = NULL;
            KrDisk* disk1 = NULL;
            const uint64_t d0 = stream.Map(q, &disk0);
            const uint64_t d1 = avail > kHalf ? stream.Map(q + kHalf, &disk1) : kNoOffset;
            for (const std::pair<KrFileType*, bool>& check : checks) {
                KrFileType& type = *check.first;
                if (check.second) {
                    // A record is one piece of the disk; two halves from apart
                    // are no record.
                    if (avail < kUnformatUnit || d1 != d0 + kHalf || disk1 != disk0) continue;
                    if (CheckStructureBlock(disk0, kUnformatUnit, unit, d0 - partOffset, d0, type) != 0) continue;
                    std::ostringstream line;
                    line << "i:" << u << "\t blocksize:" << kUnformatUnit << "\t s:" << bytes << "\t offset:" << q
                         << "\t offDisk:" << d0 << "\t offPart:" << d0 - partOffset << "\t part:" << partOffset
                         << "\n";
                    log_debug(line.str());
                } else {
                    if (avail >= kHalf) CheckStructureBlock(disk0, kHalf, unit, d0 - partOffset, d0, type);
                    if (avail >= kUnformatUnit)
                        CheckStructureBlock(disk1, kHalf, unit + kHalf, d1 - partOffset, d1, type);
                }
            }
        }
        p += bytes;
        g_TaskStatus.SetDone(p);
        size_t found = 0;
        for (const boost::shared_ptr<KrFileType>& type : types) found += type->GetResultCount();
        g_TaskStatus.SetSubStatus("扫描到的文件数量: " + std::to_string(found));
    }
    if (stopped) g_TaskStatus.SetStopFlag(false);
    return 0;
}

uint64_t BuildFormattedMFTTree(KrDirTreeList& trees, const KrFileTypeResults& hits, KrPartition* partition,
                               KrDisk* disk) {
    g_TaskStatus.SetStatus("正在解析扫描到的MFT(1/2)...");
    boost::shared_ptr<KrDirTree> tree = NamedTree("格式化丢失的文件");
    std::list<boost::shared_ptr<KrFileDescriptor>> files;
    g_TaskStatus.SetTotal(hits.size());
    g_TaskStatus.SetDone(0);
    for (const boost::shared_ptr<KrFileDescriptor>& hit : hits) {
        g_TaskStatus.AddDone(1);
        if (hit && partition) ParseFileRecordsInMFTFiles(*hit, files, *partition, disk);
    }
    g_TaskStatus.SetStatus("正在解析扫描到的MFT(2/2)...");
    g_TaskStatus.SetTotal(files.size());
    g_TaskStatus.SetDone(0);
    for (const boost::shared_ptr<KrFileDescriptor>& file : files) {
        g_TaskStatus.AddDone(1);
        std::ostringstream line;
        line << "找到一个文件:" << *file;
        log_debug(line.str());
        tree->AddFile(file);
    }
    tree->BuildDirTree();
    trees.push_back(tree);
    return tree->GetFileCount();
}
