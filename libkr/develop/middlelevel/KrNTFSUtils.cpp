/*
 * Builds found files from NTFS MFT records. The record constructor copies a parsed record's
 * fields, maps NTFS root record 5 to the tree's root ID, and gives data blocks only to files.
 * ScanAllFileRecordsAsNTFS mounts the partition through a temporary NTFS object and scans it.
 * ParseFileRecordsInMFTFiles reads a found $MFT file in 1024-byte records, parses each against a
 * minimal volume built from the partition, and appends a found file for every non-system record
 * that parses.
 */
#include "develop/middlelevel/KrNTFSUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"

namespace {

const uint32_t kRecordBytes = 1024;
// NTFS names the root folder record 5; a tree's root has ID 0.
const uint64_t kNtfsRootRecord = 5;

}  // namespace

KrFileDescriptor::KrFileDescriptor(const boost::shared_ptr<KrNTFSMFTRecord>& record, uint64_t /*unused*/,
                                   void* /*unused2*/)
    : mID(record->GetID()), mParentID(record->GetParentID()), mpParent(NULL), mName(record->GetName()),
      mFileSize(record->GetSize()), mModifyTime(record->GetModificationTime()),
      mCreateTime(record->GetCreationTime()), mChecked(false), mCorrupted(record->IsCorrupted()),
      mDeleted(record->IsDeleted()), mIsDirectory(record->IsDirectory()), mLinkState(0),
      mCutToEnd(false), mDataShort(record->IsDataShort()), mDotEntry(false),
      mRecycleBin(false), mShortName(false) {
    // The recycle-bin step reads what the record's name means from it as stored.
    SetStoredName(record->GetStoredName());
    if (mParentID == kNtfsRootRecord) mParentID = GetRootID();
    // Folders, and records whose parent ID reads negative as signed (such as -1), get no data
    // blocks.
    if (!mIsDirectory && static_cast<int64_t>(mParentID) >= 0) mDataBlocks = record->mDataBlocks;
}

int ScanAllFileRecordsAsNTFS(KrNTFSMFTRecordList& list, KrPartition& partition) {
    KrNTFSPartition ntfs(partition);
    // A failed mount gives -1; otherwise the scan's own result is returned.
    if (ntfs.Init() < 0) return -1;
    return ntfs.ScanFileRecords(list, 0);
}

int ParseFileRecordsInMFTFiles(KrFileDescriptor& mftRecordFile,
                               std::list<boost::shared_ptr<KrFileDescriptor>>& files, KrPartition& partition,
                               KrDisk* disk) {
    // Anything but exactly one block is reported and yields no files, still returning 0.
    if (mftRecordFile.GetDataBlockNum() != 1) {
        KrError::ReportError("mftRecordFile.GetDataBlockNum() == 1", true, true, 0);
        return 0;
    }
    // A stand-in volume that tells the cluster size and where the partition
    // ends: a run past its end is damage, not data to read.
    ntfs_volume vol;
    std::memset(&vol, 0, sizeof vol);
    vol.cluster_size = partition.GetClusterSize();
    // Counts halvings down to 1, so the bits are log2 of a power-of-two size: 4096 halves 12
    // times, giving 12; a zero size leaves 0.
    for (uint32_t c = vol.cluster_size; c > 1; c >>= 1) ++vol.cluster_size_bits;
    // The check avoids dividing by zero, and the clamp keeps the count in the signed field.
    if (vol.cluster_size != 0)
        vol.nr_clusters = static_cast<s64>(std::min<uint64_t>(partition.GetSize() / vol.cluster_size, INT64_MAX));
    vol.mft_record_size = kRecordBytes;
    // 2^10 matches the 1024-byte records.
    vol.mft_record_size_bits = 10;

    const uint64_t size = mftRecordFile.GetDataSize();
    std::vector<uint8_t> buffer(kRecordBytes);
    for (uint64_t offset = 0; offset < size; offset += kRecordBytes) {
        // A short tail, such as 452 bytes at offset 2048 of a 2500-byte file, reads fewer than
        // 1024 bytes, so it is reported below instead of parsed.
        const uint64_t want = size - offset < kRecordBytes ? size - offset : kRecordBytes;
        log_debug("read mft buffer, offset: " + std::to_string(offset) + " size :" + std::to_string(kRecordBytes));
        const int got = mftRecordFile.ReadData(buffer.data(), offset, want);
        if (got == static_cast<int>(kRecordBytes)) {
            boost::shared_ptr<KrNTFSMFTRecord> record = boost::make_shared<KrNTFSMFTRecord>();
            const int parsed = record->Parse(buffer.data(), kRecordBytes, partition.GetOffset(), disk, &vol);
            std::ostringstream line;
            if (parsed < 0)
                line << "解析mft数据段失败:" << mftRecordFile;
            else
                line << "发现一个文件:" << static_cast<const void*>(record.get());
            log_debug(line.str());
            if (parsed >= 0 && !record->IsSystemFile())
                files.push_back(boost::make_shared<KrFileDescriptor>(record, 0, nullptr));
        } else if (got > 0) {
            KrError::ReportError("ParseFileRecordsInMFTFiles 读取 mftRecordFile 的数据流出错!", true, true, 0);
        }
    }
    // Read and parse failures never change the result.
    return 0;
}
