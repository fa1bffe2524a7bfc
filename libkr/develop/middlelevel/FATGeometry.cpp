// The geometry of a formatted FAT32 volume worked out from the folder heads
// that survived the format: a head's "." entry names its own cluster, so two
// heads give the cluster size and one head the offset of cluster 2. Also the
// tidying of the scan's hits into whole clusters.
#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrStructureHit.h"
#include "libkrcore/common/logger.h"

namespace {

// The largest valid cluster; a longer head is no single folder cluster, and
// its size is never used to size a buffer.
const uint64_t kMaxClusterBytes = 65536;
const uint64_t kNoOffset = static_cast<uint64_t>(-1);

typedef std::pair<uint64_t, uint64_t> Range;   // first and last disk byte, inclusive

// Sorted, overlapping ranges joined, so a lookup is one binary search.
std::vector<Range> Disjoint(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> out;
    for (const Range& r : ranges) {
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

bool InAny(const std::vector<Range>& ranges, uint64_t offset) {
    std::vector<Range>::const_iterator after =
        std::upper_bound(ranges.begin(), ranges.end(), Range(offset, kNoOffset));
    if (after == ranges.begin())
        return false;
    --after;
    return after->first <= offset && offset <= after->second;
}

// Drops every segment whose first byte lies in one of the ranges.
void DropInside(FATUtils::FileList& segments, const std::vector<Range>& ranges) {
    if (ranges.empty())
        return;
    const std::vector<Range> joined = Disjoint(ranges);
    for (FATUtils::FileList::iterator it = segments.begin(); it != segments.end();) {
        const bool inside = *it && InAny(joined, (*it)->GetFirstBlockOffsetOnDiks());
        it = inside ? segments.erase(it) : std::next(it);
    }
}

// Grows a hit of the partition to one whole cluster by the bytes that follow
// it, never past the partition's end. The range added, or none.
bool GrowToCluster(KrPartition* part, uint32_t clusterBytes, const boost::shared_ptr<KrFileDescriptor>& hit,
                   Range& added) {
    const uint64_t offset = hit->GetFirstBlockOffsetOnDiks();
    const uint64_t size = hit->GetDataSize();
    const uint64_t start = part->GetOffset();
    const uint64_t end = start + part->GetSize();
    if (offset == kNoOffset || offset < start || offset >= end || size >= clusterBytes)
        return false;
    const uint64_t want = std::min<uint64_t>(clusterBytes, end - offset);
    if (want <= size)
        return false;
    hit->AddDataBlock(offset + size, want - size, part->GetDisk());
    added = Range(offset + size, offset + want - 1);
    return true;
}

// What the cluster-size reckoning needs of one head, read from the disk once.
struct HeadFacts {
    uint64_t size;     // 0 for an empty entry of the list
    bool head;         // read whole, a folder head, with a disk offset
    uint64_t offset;
    uint32_t id;
};

std::vector<HeadFacts> ReadHeadFacts(const FATUtils::FileList& heads) {
    std::vector<uint8_t> buffer;
    std::vector<HeadFacts> facts;
    for (const boost::shared_ptr<KrFileDescriptor>& h : heads) {
        HeadFacts f = {h ? h->GetDataSize() : 0, false, kNoOffset, 0};
        if (f.size != 0 && f.size <= kMaxClusterBytes) {
            buffer.resize(static_cast<size_t>(f.size));
            f.offset = h->GetFirstBlockOffsetOnDiks();
            f.id = static_cast<uint32_t>(h->GetID());
            f.head = h->ReadData(buffer.data(), 0, f.size) == static_cast<int>(f.size) &&
                     FATUtils::IsDirHead(buffer.data(), buffer.size()) &&
                     f.offset != kNoOffset;
        }
        facts.push_back(f);
    }
    return facts;
}

// The cluster size the heads [first, last) imply; the results of
// FATUtils::CalcClusterFromDirs for two heads or more.
int ClusterFromFacts(std::vector<HeadFacts>::const_iterator first, std::vector<HeadFacts>::const_iterator last) {
    uint64_t size = 0;
    uint64_t minOffset = kNoOffset, maxOffset = 0;
    uint32_t minId = UINT32_MAX, maxId = 0;
    for (std::vector<HeadFacts>::const_iterator f = first; f != last; ++f) {
        if (size != 0 && f->size != size)
            return -2;
        if (f->size == 0 || f->size > kMaxClusterBytes)
            return -2;
        size = f->size;
        if (!f->head)
            return -3;
        minOffset = std::min(minOffset, f->offset);
        maxOffset = std::max(maxOffset, f->offset);
        minId = std::min(minId, f->id);
        maxId = std::max(maxId, f->id);
    }
    if (minId == maxId)
        return -1;
    const uint64_t quotient = (maxOffset - minOffset) / (maxId - minId);
    // A quotient past 32 bits would wrap into a plausible size.
    const uint32_t clusterBytes = quotient > UINT32_MAX ? 0 : static_cast<uint32_t>(quotient);
    if (FATUtils::IsValidClusterSize(clusterBytes))
        return static_cast<int>(clusterBytes);
    log_error(">>> KrFATUtils::CalcClusterFromDirs: Illegal cluster size.");
    log_error(std::to_string(quotient));
    return -1;
}

}  // namespace

namespace FATUtils {

bool IsValidClusterSize(uint32_t bytes) {
    if (bytes == 0 || bytes % 512 != 0)
        return false;
    const uint32_t sectors = bytes / 512;
    return sectors <= 128 && (sectors & (sectors - 1)) == 0;
}

int CalcClusterFromDirs(const FileList& heads) {
    if (heads.size() < 2) {
        log_warning(">>> FATUtils::CalcClusterFromDirs: not enough dir heads");
        log_warning(std::to_string(heads.size()));
        return -1;
    }
    const std::vector<HeadFacts> facts = ReadHeadFacts(heads);
    return ClusterFromFacts(facts.begin(), facts.end());
}

std::vector<int> CalcClusterOfNeighbours(const FileList& heads) {
    const std::vector<HeadFacts> facts = ReadHeadFacts(heads);
    std::vector<int> values;
    for (size_t i = 0; i + 1 < facts.size(); ++i)
        values.push_back(ClusterFromFacts(facts.begin() + i, facts.begin() + i + 2));
    return values;
}

uint64_t CalcDataStart(uint64_t partOffset, const boost::shared_ptr<KrFileDescriptor>& head, int clusterBytes) {
    const uint32_t id = head ? static_cast<uint32_t>(head->GetID()) : 0;
    if (clusterBytes < 512 || id == 0 || head->GetDataBlocks().empty()) {
        log_warning(">>> FATUtils::CalcDataStart: invalid cluster bytes or file");
        log_warning(std::to_string(clusterBytes));
        return 0;
    }
    const uint64_t offset = head->GetFirstBlockOffsetOnDiks();
    const uint64_t cs = static_cast<uint64_t>(clusterBytes);
    // A head before the partition, or a cluster number that puts cluster 2
    // before the partition's first byte, gives no usable data start: the
    // 64-bit difference would wrap to a huge offset.
    if (offset == kNoOffset || offset < partOffset) {
        log_warning(">>> FATUtils::CalcDataStart: head lies outside the partition.");
        return 0;
    }
    const uint64_t inPart = offset - partOffset;
    if (id == 1)
        return inPart > UINT64_MAX - cs ? 0 : inPart + cs;
    const uint64_t before = static_cast<uint64_t>(id - 2) * cs;   // < 2^64: both factors < 2^32
    if (before >= inPart) {
        log_warning(">>> FATUtils::CalcDataStart: cluster 2 would lie before the partition.");
        return 0;
    }
    return inPart - before;
}

int FakeFATPart(const FileList& heads, KrPartition* part) {
    if (heads.size() < 2)
        return -1;
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    if (fat == NULL)
        return -1;
    const int cs = CalcClusterFromDirs(heads);
    if (cs <= 0) {
        log_error(">>> KrFATUtils::FakeFATPart: calculate cluster size failed");
        return -1;
    }
    const uint64_t ds = CalcDataStart(fat->GetOffset(), heads.front(), cs);
    const uint64_t size = fat->GetSize();
    // Cluster 2 must lie inside the partition, and at least that cluster must
    // fit; more clusters than 32 bits can number is no FAT32 volume.
    const uint64_t clusters = ds != 0 && ds < size ? (size - ds) / static_cast<uint64_t>(cs) : 0;
    if (clusters == 0 || clusters + 1 > UINT32_MAX) {
        log_error(">>> KrFATUtils::FakeFATPart: calculate data start failed");
        return -1;
    }
    const uint32_t last = static_cast<uint32_t>(clusters + 1);
    fat->SetFATUsable(0);
    fat->SetClusterSize(static_cast<uint32_t>(cs));
    fat->SetDataStart(ds);
    fat->SetLastCluster(last);
    KrFATPartition::FreeMap free;
    free[2] = last;
    fat->SetFreeClusterMap(free);
    fat->SetInitialised();
    return 0;
}

int MergeDirSectors(KrPartition* part, FileList& heads, FileList& segments) {
    if (heads.empty() && segments.empty())
        return -1;
    KrFATPartition* fat = dynamic_cast<KrFATPartition*>(part);
    const uint32_t cs = fat != NULL ? fat->GetClusterSize() : 0;
    if (cs == 0) {
        log_error(">>> FATUtils::MergeDirSectors: partition without a cluster size.");
        return -1;
    }

    std::vector<Range> headClusters;
    for (const boost::shared_ptr<KrFileDescriptor>& head : heads) {
        if (!head)
            continue;
        Range added;
        GrowToCluster(part, cs, head, added);
        const uint64_t offset = head->GetFirstBlockOffsetOnDiks();
        if (offset != kNoOffset && head->GetDataSize() != 0)
            headClusters.push_back(Range(offset, offset + head->GetDataSize() - 1));
    }
    DropInside(segments, headClusters);

    if (!segments.empty()) {
        std::vector<Range> grown;
        for (const boost::shared_ptr<KrFileDescriptor>& segment : segments) {
            if (!segment)
                continue;
            const uint64_t offset = segment->GetFirstBlockOffsetOnDiks();
            if (offset == kNoOffset || offset < part->GetOffset() ||
                fat->OffsetToCluster(offset - part->GetOffset()) == 0)
                continue;
            Range added;
            if (GrowToCluster(part, cs, segment, added))
                grown.push_back(added);
        }
        if (!grown.empty())
            DropInside(segments, grown);
        else
            log_warning(">>> FATUtils::MergeDirSectors: no segments on current cluster offset found.");
    } else {
        log_warning(">>> FATUtils:: MergeDirSectors: no directory segments actually found.");
    }

    log_info("合并文件碎片后, 还剩下" + std::to_string(segments.size()) + " 文件碎片.");
    std::ostringstream list;
    for (const boost::shared_ptr<KrFileDescriptor>& head : heads)
        if (head)
            list << "DIRHEAD @ " << HexString(head->GetFirstBlockOffsetOnDiks() - part->GetOffset())
                 << "\tsize: " << head->GetDataSize() << "\n";
    for (const boost::shared_ptr<KrFileDescriptor>& segment : segments)
        if (segment)
            list << "DIRSEG @ 0x" << HexString(segment->GetFirstBlockOffsetOnDiks() - part->GetOffset())
                 << "\tsize: " << segment->GetDataSize() << "\n";
    log_info(list.str());
    return 0;
}

}  // namespace FATUtils
