/*
 * Mounts an NTFS partition read-only and reads its metadata: MFT records by number, either through
 * $MFT's own $DATA or straight off the disk, plus the free clusters from $Bitmap. Init must
 * succeed before the record readers work; they report an error while mpVolume is null. Both record
 * paths hand the bytes to KrNTFSMFTRecord::Parse with the partition offset, disk and volume.
 * ntfs_bitmap_cluster_used keeps one static 512-byte window of $Bitmap that it shares across all
 * callers and volumes.
 */
#include "develop/lowlevel/KrNTFSPartition.h"

#include <cstring>
#include <string>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"

using namespace krntfs;

namespace {

// All bits set; MFTRecordOffset returns it as "no offset", so a caller compares against this value
// rather than zero.
const uint64_t kNoOffset = static_cast<uint64_t>(-1);
// $Bitmap window: 512 bytes, 4096 clusters.
const uint64_t kBitmapWindowBytes = 512;
// The window size must stay a power of two, because windows are aligned with c &
// ~(kBitmapWindowClusters - 1) and indexed with a mask.
const uint64_t kBitmapWindowClusters = kBitmapWindowBytes * 8;

void ReportError(const std::string& text) { KrError::ReportError(text, true, true, 0); }
void ReportWarning(const std::string& text) { KrError::ReportWarning(text, true, true, 1); }

const char kNotMounted[] = "错误的调用，未挂载NTFS分区，无法读取MFT记录";

}  // namespace

KrNTFSPartition::KrNTFSPartition(partition_record* record, KrDisk* disk)
    : KrPartition(record, disk), mpDevice(nullptr), mpVolume(nullptr), mRecbinID(0) {}

KrNTFSPartition::KrNTFSPartition(const KrPartition& other)
    : KrPartition(other), mpDevice(nullptr), mpVolume(nullptr), mRecbinID(0) {}

KrNTFSPartition::~KrNTFSPartition() {
    // The release closes the device; its private state must outlive the volume.
    if (mpVolume) NTFSVolumeRelease(mpVolume);
    if (mpDevice) ntfs_device_velquist_free(mpDevice);
}

int KrNTFSPartition::Init() {
    // A second call finds the device already made and does nothing, so the volume is mounted at
    // most once per object.
    if (mpDevice) return 0;
    log_debug("分配ntfs_device");
    disk_record* disk = GetDiskRecord();
    mpDevice = disk && mpPart ? ntfs_device_velquist_new(disk, mpPart) : nullptr;
    if (!mpDevice) {
        log_debug("创建ntfs_device失败");
        return -1;
    }
    log_debug("尝试挂载NTFS分区！");
    mpVolume = NTFSDeviceMount(mpDevice, kMountReadOnly);
    if (!mpVolume) {
        log_debug("挂载失败！\n尝试直接启动NTFS分区！");
        // Start-up without a full mount may leave members such as lcnbmp_na null, which
        // GetFreeSpace checks for.
        mpVolume = NTFSVolumeStartup(mpDevice, kMountReadOnly);
        if (!mpVolume)
            ReportError("NTFS分区打开失败!");
        else
            log_debug("启动成功！");
    }
    if (!mpVolume) {
        // The device is freed on failure so that a later Init can try again from scratch.
        ntfs_device_velquist_free(mpDevice);
        mpDevice = nullptr;
        return -1;
    }
    log_debug("成功挂载NTFS分区！");
    // Bit 0 of the volume flags is the NTFS dirty flag; the volume is still used.
    if (le16_to_cpu(mpVolume->flags) & 1) KrError::ReportWarning("NTFS分区卷被污染.\n", true, true, 1);
    return 0;
}

uint32_t KrNTFSPartition::GetClusterSize() {
    return mpVolume ? mpVolume->cluster_size : KrPartition::GetClusterSize();
}

uint64_t KrNTFSPartition::GetRecordCount() const {
    if (!mpVolume || !mpVolume->mft_na || mpVolume->mft_na->initialized_size < 0) return 0;
    // For example, 1 MiB initialised with 1024-byte records (10 size bits) gives 1024 records.
    return static_cast<uint64_t>(mpVolume->mft_na->initialized_size) >> mpVolume->mft_record_size_bits;
}

uint64_t KrNTFSPartition::MFTRecordOffset(uint64_t number) const {
    if (!mpVolume || !mpVolume->cluster_size || !mpVolume->mft_record_size) return kNoOffset;
    const uint64_t recordSize = mpVolume->mft_record_size;
    const unsigned bits = mpVolume->cluster_size_bits;
    // This bound keeps number * recordSize below 2^62, so the byte offset cannot overflow.
    if (number > (static_cast<uint64_t>(INT64_MAX) >> 1) / recordSize) return kNoOffset;
    const uint64_t byte = number * recordSize;
    const uint64_t vcn = byte >> bits;
    // For example, with 1024-byte records and 4096-byte clusters, record 10 is byte 10240, which
    // is VCN 2 at 2048 bytes into the cluster.
    const uint64_t within = byte & (mpVolume->cluster_size - 1);
    const runlist_element* rl = mpVolume->mft_na ? mpVolume->mft_na->rl : nullptr;
    // With no run list, $MFT is taken as contiguous from mft_lcn.
    uint64_t lcn = static_cast<uint64_t>(mpVolume->mft_lcn) + vcn;
    if (rl) {
        // Past the last mapped run the old records lie where the last run ends.
        for (size_t i = 0; rl[i].length > 0; ++i) {
            const uint64_t start = static_cast<uint64_t>(rl[i].vcn);
            const uint64_t length = static_cast<uint64_t>(rl[i].length);
            // Runs with a negative LCN hold no clusters on disk and cannot place a record.
            if (rl[i].lcn < 0) continue;
            if (vcn >= start && vcn - start < length) {
                lcn = static_cast<uint64_t>(rl[i].lcn) + (vcn - start);
                break;
            }
            // This is kept as a guess while later runs are checked. With a run at VCN 0, length 4,
            // LCN 100, VCN 6 falls past it and maps to LCN 106.
            if (vcn >= start + length) lcn = static_cast<uint64_t>(rl[i].lcn) + (vcn - start);
        }
    }
    // Past this value the shift by cluster bits would overflow.
    if (lcn > (static_cast<uint64_t>(INT64_MAX) >> bits)) return kNoOffset;
    return (lcn << bits) + within;
}

bool KrNTFSPartition::ReadRecordBytes(uint64_t number, std::vector<uint8_t>& buffer) {
    if (!mpVolume) {
        ReportError(kNotMounted);
        return false;
    }
    ntfs_attr* na = mpVolume->mft_na;
    if (!na) {
        ReportError("无法读取$MFT文件记录的80H $DATA属性！");
        return false;
    }
    const uint32_t recordSize = mpVolume->mft_record_size;
    buffer.assign(recordSize, 0);
    // The multiplication is bounded first. The MST read applies the fix-ups and must return
    // exactly one record.
    if (number > static_cast<uint64_t>(INT64_MAX) / recordSize ||
        NTFSAttrMSTPRead(na, static_cast<s64>(number * recordSize), 1, recordSize, buffer.data()) != 1) {
        ReportError("读取NTFS磁盘上MFT文件记录失败!");
        return false;
    }
    return true;
}

int KrNTFSPartition::ParseRecord(KrNTFSMFTRecord& record, const std::vector<uint8_t>& buffer) {
    return record.Parse(buffer.data(), static_cast<uint32_t>(buffer.size()), GetOffset(), GetDisk(), mpVolume);
}

int KrNTFSPartition::ReadFileRecord(KrNTFSMFTRecord& record, uint64_t number) {
    std::vector<uint8_t> buffer;
    if (!ReadRecordBytes(number, buffer)) return -1;
    return ParseRecord(record, buffer);
}

uint64_t KrNTFSPartition::ReadParentID(uint64_t number) {
    std::vector<uint8_t> buffer;
    if (!ReadRecordBytes(number, buffer)) return static_cast<uint64_t>(-1);
    // The mask turns the -1 and -2 codes into distinct 48-bit values.
    return static_cast<uint64_t>(MFTRecordGetParentID(buffer.data(), static_cast<uint32_t>(buffer.size()))) &
           0xFFFFFFFFFFFFull;
}

int KrNTFSPartition::ReadFileRecordRaw(KrNTFSMFTRecord& record, uint64_t number) {
    if (!mpVolume) {
        ReportError(kNotMounted);
        return -1;
    }
    const uint32_t recordSize = mpVolume->mft_record_size;
    std::vector<uint8_t> buffer(recordSize, 0);
    const uint64_t offset = MFTRecordOffset(number);
    if (offset == kNoOffset || Read(offset, static_cast<int>(recordSize), buffer.data()) <= 0) {
        ReportError("读取NTFS磁盘上MFT文件记录失败!文件记录号：" + std::to_string(number));
        return -1;
    }
    const std::string failed = "一个MFT文件记录未通过检查!文件记录号：" + std::to_string(number) + "报错信息：";
    if (std::memcmp(buffer.data(), "FILE", 4) != 0) {
        // Unused or overwritten records lack the magic, so this is reported only as a warning.
        ReportWarning(failed + "Not a magic_File" + "如果正在进行格式化恢复，请忽略此条信息！");
        return -1;
    }
    // The end marker is looked for in the fixed-up bytes, where fix-ups apply.
    std::vector<uint8_t> fixed(buffer);
    // When the fix-ups do not check out, the raw bytes are used as they are.
    if (ntfs_mst_post_read_fixup(fixed.data(), recordSize) != 0) fixed = buffer;
    const uint32_t inUse = LoadLE32(fixed.data() + kMftBytesInUse);
    const uint32_t attrs = LoadLE16(fixed.data() + kMftAttrsOffset);
    // Bytes in use outside the record or before the first attribute leave no
    // place for a marker.
    if (inUse > recordSize || inUse < 8 || inUse - 8 < attrs ||
        LoadLE32(fixed.data() + inUse - 8) != 0xFFFFFFFFu) {
        ReportWarning(failed + "未读取到结束标志" + "如果正在进行格式化恢复，可以忽略词条信息!");
        return -1;
    }
    return ParseRecord(record, fixed);
}

int KrNTFSPartition::GetFreeSpace(KrBlockList& blocks) {
    if (Init() < 0) {
        ReportError("KrNTFSPartition::GetFreeSpace中挂载NTFS分区失败!");
        return -1;
    }
    blocks.clear();
    const uint64_t clusterBytes = mpVolume->cluster_size;
    const uint64_t clusters = mpVolume->nr_clusters > 0 ? static_cast<uint64_t>(mpVolume->nr_clusters) : 0;
    if (!clusterBytes) return 0;
    // A volume opened by start-up alone has no $Bitmap: the free space is
    // unknown, which is not the same as none.
    ntfs_attr* na = mpVolume->lcnbmp_na;
    if (!na) {
        ReportWarning("KrNTFSPartition::GetFreeSpace 调用 ntfs_attr_open 读取Bitmap失败");
        return -1;
    }
    const uint64_t base = GetOffset();
    uint8_t window[kBitmapWindowBytes];
    // windowStart is the first cluster the window covers; haveWindow forces the first read.
    uint64_t windowStart = 0;
    bool haveWindow = false;
    boost::shared_ptr<KrCommonDataBlock> open;
    // open is the free extent being grown. A used cluster closes it into blocks; a free cluster
    // after a used one starts a new one.
    for (uint64_t c = 0; c < clusters; ++c) {
        if (!haveWindow || c - windowStart >= kBitmapWindowClusters) {
            std::memset(window, 0, sizeof window);
            // For example, cluster 5000 gives windowStart 4096, which is byte 512 of $Bitmap, and
            // its bits lie at window index 113.
            windowStart = c & ~(kBitmapWindowClusters - 1);
            haveWindow = true;
            if (NTFSAttrPRead(na, static_cast<s64>(windowStart / 8), sizeof window, window) < 0) {
                ReportWarning("KrNTFSPartition::GetFreeSpace 读取Bitmap的AT_DATA属性失败");
                blocks.clear();
                return -1;
            }
        }
        const uint8_t byte = window[(c >> 3) & (kBitmapWindowBytes - 1)];
        // Whole bytes of free or used clusters in one step.
        if ((c & 7) == 0 && clusters - c >= 8 && (byte == 0 || byte == 0xFF)) {
            if (byte == 0xFF) {
                if (open) blocks.push_back(open);
                open.reset();
            } else if (open) {
                open->mSize += 8 * clusterBytes;
            } else {
                // Extents are absolute disk offsets: the partition's offset plus the cluster's
                // byte offset.
                open = boost::make_shared<KrCommonDataBlock>(base + c * clusterBytes, 8 * clusterBytes, GetDisk());
            }
            c += 7;
            continue;
        }
        // A set bit marks the cluster as used. For example, byte 0x06 at c=0 yields free cluster
        // 0, used clusters 1 and 2, then a new extent from 3.
        if (byte & (1u << (c & 7))) {
            if (open) blocks.push_back(open);
            open.reset();
        } else if (open) {
            open->mSize += clusterBytes;
        } else {
            open = boost::make_shared<KrCommonDataBlock>(base + c * clusterBytes, clusterBytes, GetDisk());
        }
    }
    // The last extent is still open when the loop ends and must be pushed here.
    if (open) blocks.push_back(open);
    return 0;
}

int ntfs_bitmap_cluster_used(ntfs_volume* vol, uint64_t cluster) {
    // One window of 4096 clusters kept across calls, for the volume it came from.
    static uint8_t window[kBitmapWindowBytes];
    static const ntfs_volume* windowVolume = nullptr;
    static uint64_t windowStart = 0;
    if (!vol) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t start = cluster & ~(kBitmapWindowClusters - 1);
    if (windowVolume != vol || windowStart != start) {
        // The window is marked invalid before the read, so a failed read does not leave a stale
        // window matched to this volume.
        windowVolume = nullptr;
        ntfs_attr* na = vol->lcnbmp_ni ? ntfs_attr_open(vol->lcnbmp_ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
        if (!na) {
            KRNTFS_LIB_LOG("ntfs_bitmap_cluster_used", NTFS_LOG_LEVEL_ERROR, "Couldn't open $Bitmap\n");
            return -1;
        }
        // Bytes past a short read stay 0xFF, so clusters beyond what $Bitmap returns count as
        // used.
        std::memset(window, 0xFF, sizeof window);
        const s64 got = ntfs_attr_pread(na, static_cast<s64>((cluster >> 12) * kBitmapWindowBytes), sizeof window,
                                        window);
        ntfs_attr_close(na);
        if (got < 0) {
            KRNTFS_LIB_LOG("ntfs_bitmap_cluster_used", NTFS_LOG_LEVEL_ERROR, "Couldn't read $Bitmap\n");
            return -1;
        }
        windowVolume = vol;
        windowStart = start;
    }
    // The result is 1 for a used cluster and 0 for a free one.
    return (window[(cluster >> 3) & (kBitmapWindowBytes - 1)] >> (cluster & 7)) & 1;
}
