#include "develop/lowlevel/KrNTFSMFTRecord.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrNameRules.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/common/ntfs_name.h"

using namespace krntfs;

namespace {

const uint64_t kLow48 = 0xFFFFFFFFFFFFull;
const int64_t kNtfsEpochDelta = 116444736000000000ll;   // 1601 .. 1970 in 100 ns
// Output room of one converted name (a name is at most 255 UTF-16 units).
const int kNameBytes = 1024;
// Slack past the file size, in clusters, above which the extents are not trusted.
const uint64_t kMaxSlackClusters = 100;
// Cluster sizes a record's own allocation may stand for.
const uint64_t kMinAdjustCluster = 512;
const uint64_t kMaxAdjustCluster = 65536;

const char* const kSystemNames[] = {"$AttrDef", "$BadClus", "$Bitmap", "$Boot",   "$LogFile", "$MFTMirr", "$MFT",
                                    "$UpCase",  "$Volume",  "$Tops",   "$Repair", "$RmMetadata", "$Extend", ".",
                                    "$ObjId",   "$Reparse", "$Secure", "$Quota",  "$Txf",     "$UsnJrnl"};

void ReportError(const std::string& text) { KrError::ReportError(text, true, true, 0); }
void ReportWarning(const std::string& text) { KrError::ReportWarning(text, true, true, 1); }

bool HasFileMagic(const uint8_t* record, uint32_t length) {
    return record && length >= 4 && std::memcmp(record, "FILE", 4) == 0;
}

// The record's bytes with update-sequence fix-ups applied when they check out;
// the bytes as given otherwise (a buffer fixed up already fails the check).
std::vector<uint8_t> FixedUpCopy(const uint8_t* record, uint32_t length) {
    std::vector<uint8_t> copy(record, record + length);
    if (ntfs_mst_post_read_fixup(copy.data(), length) != 0)
        copy.assign(record, record + length);
    return copy;
}

// Search context on a bare record (no inode).
ntfs_attr_search_ctx* RecordCtx(const uint8_t* record) {
    return ntfs_attr_get_search_ctx(nullptr, reinterpret_cast<MFT_RECORD*>(const_cast<uint8_t*>(record)));
}

const uint8_t* FindAttr(uint32_t type, const uint8_t* record) {
    return reinterpret_cast<const uint8_t*>(
        mft_record_find_attr(type, reinterpret_cast<MFT_RECORD*>(const_cast<uint8_t*>(record))));
}

// A resident attribute's value inside its record, or null.
const uint8_t* Value(const uint8_t* record, const uint8_t* attr, uint32_t* length) {
    return attr ? ResidentValueIn(record, attr, length) : nullptr;
}

std::string Joined(const std::string& a, uint64_t n, const std::string& b = std::string()) {
    return a + std::to_string(n) + b;
}

bool IsPowerOfTwo(uint64_t v) { return v && (v & (v - 1)) == 0; }

int Log2(uint64_t v) {
    int bits = 0;
    while (v > 1) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

// The volume's length in clusters of `bytes`, rounded down, so a run in
// another cluster size is still held to where the volume ends; 0 when the
// volume's length is unknown.
int64_t ClustersOfSize(const ntfs_volume& vol, uint64_t bytes) {
    if (vol.nr_clusters <= 0 || vol.cluster_size == 0 || bytes == 0) return 0;
    const uint64_t clusters = static_cast<uint64_t>(vol.nr_clusters);
    const uint64_t length = clusters > INT64_MAX / vol.cluster_size ? INT64_MAX : clusters * vol.cluster_size;
    return static_cast<int64_t>(length / bytes);
}

}  // namespace

uint32_t NTFSTimeToUnix(uint64_t ntfsTime) {
    const int64_t delta = static_cast<int64_t>(ntfsTime - static_cast<uint64_t>(kNtfsEpochDelta));
    return static_cast<uint32_t>(delta / 10000000);
}

KrNTFSMFTRecord::KrNTFSMFTRecord()
    : mID(static_cast<uint64_t>(-1)), mCreationTime(0), mModificationTime(0), mIsDirectory(false),
      mParentID(static_cast<uint64_t>(-1)), mSize(0), mDeleted(false), mCorrupted(false),
      mDataShort(false) {}

void KrNTFSMFTRecord::Reset() {
    mID = static_cast<uint64_t>(-1);
    mParentID = static_cast<uint64_t>(-1);
    mIsDirectory = false;
    mDeleted = false;
    mCorrupted = false;
    mDataShort = false;
    mModificationTime = 0xFFFFFFFFu;
    mSize = 0;
    mName.clear();
    mStoredName.clear();
    mDataBlocks.clear();
}

int KrNTFSMFTRecord::Parse(const uint8_t* record, uint32_t length, uint64_t partOffset, KrDisk* disk,
                           ntfs_volume* vol) {
    if (!HasFileMagic(record, length)) return -2;
    std::vector<uint8_t> fixed = FixedUpCopy(record, length);
    const uint8_t* rec = fixed.data();
    // The attribute walk below trusts the header: a record whose header or
    // attributes do not fit the buffer is not parsed at all.
    if (!NTFSMFTRecordIsSound(rec, length, 0)) return -2;

    Reset();
    const uint8_t* si = FindAttr(AT_STANDARD_INFORMATION, rec);
    const uint8_t* root = FindAttr(AT_INDEX_ROOT, rec);
    uint32_t siLength = 0;
    const uint8_t* siValue = Value(rec, si, &siLength);
    if (siValue && siLength >= kSiDataChangeTime + 8) {
        mModificationTime = NTFSTimeToUnix(LoadLE64(siValue + kSiDataChangeTime));
        mCreationTime = NTFSTimeToUnix(LoadLE64(siValue + kSiCreationTime));
    }
    mID = LoadLE32(rec + kMftRecordNumber);
    mIsDirectory = root != nullptr;
    if (TakeFileNames(rec) < 0) ReportError("无法从MFT中解析出文件名!");
    if (TakeData(vol, rec, mDataBlocks, disk, partOffset) < 0) ReportError("无法获取数据流!");
    return static_cast<int64_t>(mParentID) < 0 ? -1 : 0;
}

int KrNTFSMFTRecord::GetFileNames(const uint8_t* record, uint32_t length) {
    if (!HasFileMagic(record, length) || !NTFSMFTRecordIsSound(record, length, 0)) return -1;
    return TakeFileNames(record);
}

int KrNTFSMFTRecord::GetData(ntfs_volume* vol, const uint8_t* record, uint32_t length, KrBlockList& blocks,
                             KrDisk* disk, uint64_t partOffset) {
    if (!record) {
        ReportWarning("文件" + mName + "没有找到MFT记录，无法搜索80H属性！");
        return -1;
    }
    if (!HasFileMagic(record, length) || !NTFSMFTRecordIsSound(record, length, 0)) {
        ReportError("文件" + mName + "无法创建NTFS_SEARCH_CTX!");
        return -1;
    }
    return TakeData(vol, record, blocks, disk, partOffset);
}

int KrNTFSMFTRecord::TakeFileNames(const uint8_t* record) {
    SearchCtxHandle ctx(RecordCtx(record));
    if (!ctx.get()) return -1;
    int bestNamespace = 3;
    std::string keptExtension;
    int count = 0;
    while (const uint8_t* attr = reinterpret_cast<const uint8_t*>(search_ctx_find_attr(AT_FILE_NAME, ctx.get()))) {
        ++count;
        uint32_t valueLength = 0;
        const uint8_t* fn = Value(record, attr, &valueLength);
        // The name must lie inside the value; a damaged one is passed over.
        if (!fn || valueLength < kFnName) continue;
        const uint32_t nameLength = fn[kFnNameLength];
        if (nameLength * 2u > valueLength - kFnName) continue;
        const int nameSpace = fn[kFnNamespace];

        // The name as stored, up to its first zero unit.
        std::vector<uint16_t> stored;
        stored.reserve(nameLength);
        for (uint32_t i = 0; i < nameLength; ++i) {
            const uint16_t unit = LoadLE16(fn + kFnName + 2 * i);
            if (unit == 0) break;
            stored.push_back(unit);
        }
        char text[kNameBytes] = {0};
        char* out = text;
        const int converted =
            stored.empty() ? -1 : NTFSUcsToMbs(stored.data(), static_cast<int>(stored.size()), &out, kNameBytes);
        std::string storedName;
        if (converted > 0)
            storedName.assign(text, static_cast<size_t>(converted < kNameBytes ? converted : kNameBytes - 1));
        else if (!stored.empty())
            ReportWarning("NTFS解析30H属性时转码失败！");
        // The names rule of every source (a record without a name keeps none);
        // the system names are matched as stored.
        const std::string name = storedName.empty() ? std::string() : KrCleanName(storedName);

        mParentID = LoadLE64(fn + kFnParent) & kLow48;
        if (bestNamespace >= nameSpace) {
            mName = name;
            mStoredName = storedName;
            std::string::size_type dot = name.rfind('.');
            if (!mIsDirectory && dot != std::string::npos) {
                std::string extension = name.substr(dot + 1);
                if (extension.size() > keptExtension.size()) keptExtension = extension;
                mName = name.substr(0, dot) + "." + keptExtension;
            }
            bestNamespace = nameSpace;
        }
    }
    return count;
}

int KrNTFSMFTRecord::TakeData(ntfs_volume* vol, const uint8_t* record, KrBlockList& blocks, KrDisk* disk,
                              uint64_t partOffset) {
    SearchCtxHandle ctx(RecordCtx(record));
    if (!ctx.get()) {
        ReportError("文件" + mName + "无法创建NTFS_SEARCH_CTX!");
        return -1;
    }
    mSize = 0;
    mDataShort = false;
    blocks.clear();
    uint64_t clusterSize = vol && vol->cluster_size ? vol->cluster_size : 4096;
    const uint64_t diskEnd = disk ? disk->GetSize() : 0;
    bool compressed = false;

    while (const uint8_t* attr = reinterpret_cast<const uint8_t*>(search_ctx_find_attr(AT_DATA, ctx.get()))) {
        // Named streams (Zone.Identifier and the like) are not the file's content.
        if (attr[kAttrNameLength] != 0) continue;
        if (!attr[kAttrNonResident]) {
            uint32_t valueLength = 0;
            const uint8_t* value = Value(record, attr, &valueLength);
            if (!value) continue;
            boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
            block->SetData(value, valueLength);
            if (valueLength && !block->GetData()) {
                log_error("文件" + mName + "在KrNTFSMFTRecord::GetData中分配内存失败, 内存已经耗尽！");
                break;
            }
            blocks.push_back(block);
            if (mSize == 0) mSize = valueLength;
            continue;
        }

        const uint64_t lowestVcn = LoadLE64(attr + kAttrLowestVcn) & kLow48;
        const uint64_t highestVcn = LoadLE64(attr + kAttrHighestVcn) & kLow48;
        const uint64_t allocated = LoadLE64(attr + kAttrAllocatedSize) & kLow48;
        const uint64_t dataSize = LoadLE64(attr + kAttrDataSize) & kLow48;
        const uint64_t initialized = LoadLE64(attr + kAttrInitializedSize) & kLow48;
        const uint16_t flags = LoadLE16(attr + kAttrFlags);
        if (attr[kAttrCompressionUnit] || (flags & kAttrFlagCompressed)) {
            // Compression blocks on disk are not the file's bytes: keep the
            // size, give no extents and let the copy-out refuse the file.
            compressed = true;
            if (dataSize > mSize) mSize = dataSize;
            continue;
        }

        // A record from a volume of another cluster size: its allocation
        // tells the size, but only where that reading is unambiguous.
        std::unique_ptr<ntfs_volume> lent;
        const ntfs_volume* decodeVol = vol;
        const uint64_t clusters = highestVcn + 1;
        clusterSize = vol && vol->cluster_size ? vol->cluster_size : 4096;
        if (vol && lowestVcn == 0 && !(flags & kAttrFlagSparse) && clusters > 0 && allocated % clusters == 0) {
            const uint64_t c = allocated / clusters;
            // A volume too small for one such cluster cannot hold the record's layout.
            const int64_t otherClusters = ClustersOfSize(*vol, c);
            if (IsPowerOfTwo(c) && c >= kMinAdjustCluster && c <= kMaxAdjustCluster && c != vol->cluster_size &&
                (vol->nr_clusters <= 0 || otherClusters > 0)) {
                log_debug("MFT记录的簇大小需要调整。分区的簇大小为" + std::to_string(vol->cluster_size) +
                          "B,MFT的簇大小为" + std::to_string(c) + "B!");
                lent.reset(new ntfs_volume(*vol));
                lent->cluster_size = static_cast<u32>(c);
                lent->cluster_size_bits = static_cast<u8>(Log2(c));
                // Runs past the volume's end are damage in this layout too.
                lent->nr_clusters = otherClusters;
                decodeVol = lent.get();
                clusterSize = c;
            }
        }
        // A run past the volume's end ends the list: the runs before it are
        // kept, and the data comes out short of the file.
        bool cut = false;
        runlist_element* rl =
            NTFSMappingPairsDecompress(decodeVol, reinterpret_cast<const ATTR_RECORD*>(attr), nullptr, &cut);
        if (cut) log_warning(Joined("文件记录号:", mID, "的80H runlist超出了分区的末尾, 只保留之前的数据！"));
        if (!rl) {
            log_warning(Joined("文件记录号:", mID, "无法解析80H runlist记录, 该文件已经损坏！"));
        } else if (rl[0].length <= 0 && !cut) {
            ReportWarning("文件" + mName + "文件的数据为空, nonresident AttData 包含runlist, 但 runlist为空. 文件名：" +
                          mName);
            std::free(rl);
            continue;
        } else {
            uint64_t taken = 0;
            for (size_t i = 0; rl[i].length > 0; ++i) {
                // Enough clusters for the data size already.
                if (taken >= (dataSize + clusterSize - 1) / clusterSize) break;
                const uint64_t length = static_cast<uint64_t>(rl[i].length);
                if (length > 2 && length - 2 > dataSize / clusterSize) {
                    log_debug("rl[i].length > attData->size_vcn， 一个损坏的run_list!");
                    break;
                }
                const uint64_t bytes = length * clusterSize;
                boost::shared_ptr<KrCommonDataBlock> block = boost::make_shared<KrCommonDataBlock>(0, bytes, disk);
                if (rl[i].lcn == LCN_RL_NOT_MAPPED) {
                    log_debug("文件" + mName + "数据流为LCN_RL_NOT_MAPPED， 用 0 填充对应数据区块, 有可能为数据破坏所致!");
                    block->SetFill(bytes, 0);
                } else if (rl[i].lcn == LCN_HOLE) {
                    log_debug("文件" + mName + "数据流为LCN_HOLE类型， sparse data, 有可能为数据破坏所致!");
                    block->SetFill(bytes, 0);
                } else {
                    const uint64_t lcn = static_cast<uint64_t>(rl[i].lcn);
                    // An LCN that would place the extent beyond 2^64 is damage.
                    if (rl[i].lcn < 0 || lcn > (UINT64_MAX - partOffset) / clusterSize) break;
                    const uint64_t start = partOffset + lcn * clusterSize;
                    // A boot sector may claim more than a cut image holds: an
                    // extent past the disk's end is damage, not a failed read.
                    if (diskEnd != 0 && (start > diskEnd || bytes > diskEnd - start)) break;
                    block->SetOffset(start);
                }
                taken += length;
                blocks.push_back(block);
            }
            std::free(rl);
        }
        if (blocks.size() > 1)
            log_debug("文件" + mName +
                      "存在多个runlist, 这一情况还没有经过完整测试,可能存在bug,如果该文件恢复不正常，请与软件开发者联系！");
        if (dataSize > mSize) mSize = dataSize;
        if (initialized > mSize) mSize = initialized;
    }

    if (compressed) {
        mCorrupted = true;
        blocks.clear();
        return 0;
    }
    const uint64_t total = GetBlockListSize(blocks);
    if (mSize > total) {
        log_debug("文件" + mName + "数据流解析错误" + "fileSize = " + std::to_string(mSize) +
                  "allocSize = " + std::to_string(total));
        mSize = total;
        mDataShort = true;
    }
    if (total - mSize > kMaxSlackClusters * clusterSize) {
        blocks.clear();
        log_debug("文件" + mName +
                  "为文件分配的空间比文件的实际大小大了超过10个簇，数据可能已经被破坏, 安全起见，将放弃恢复这一文件！");
    }
    // The extents end where the file ends, whatever the run list claimed.
    if (!blocks.empty() && GetBlockListSize(blocks) > mSize) TruncateBlockList(blocks, mSize);
    return static_cast<int>(blocks.size());
}

bool KrNTFSMFTRecord::IsSystemFile() const {
    if (static_cast<int64_t>(mID) <= 16) return true;
    for (const char* name : kSystemNames)
        if (mStoredName == name) return true;
    return mStoredName.find("$TxfLog") != std::string::npos;
}

std::ostream& KrNTFSMFTRecord::Dump(std::ostream& out) const {
    out << "INODE: " << mID << "\t NAME:" << mName << "\tPARENT_INODE:" << mParentID;
    return out;
}

int64_t MFTRecordGetParentID(const uint8_t* record, uint32_t length) {
    if (!record) return -1;
    if (!HasFileMagic(record, length)) return -2;
    std::vector<uint8_t> fixed = FixedUpCopy(record, length);
    if (!NTFSMFTRecordIsSound(fixed.data(), length, 0)) return -1;
    const uint8_t* attr = FindAttr(AT_FILE_NAME, fixed.data());
    uint32_t valueLength = 0;
    const uint8_t* fn = Value(fixed.data(), attr, &valueLength);
    if (!fn || valueLength < kFnParent + 8) return -1;
    return static_cast<int64_t>(LoadLE64(fn + kFnParent) & kLow48);
}
