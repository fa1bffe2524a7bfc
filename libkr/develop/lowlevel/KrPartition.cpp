/*
 * Base partition object. The copy constructor duplicates the owned record with malloc so that each
 * object frees only its own copy in the destructor. The offset, size and type queries all read
 * that record and give 0 or false when it is missing. Read checks a partition-relative range for
 * wrap-around and for the partition's end before passing the absolute disk offset to the disk.
 */
#include "develop/lowlevel/KrPartition.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/disk_part/fs_detectors.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

void Report(const std::string& text) { KrError::ReportError(text, true, true, 0); }

}  // namespace

KrPartition::KrPartition(partition_record* record, KrDisk* disk) : mpPart(record), mpDisk(disk) {}

// The disk pointer is shared with the other object and owned by neither, while the record is
// copied. If malloc fails, mpPart stays NULL, so GetOffset and GetSize give 0 and Read returns -3.
KrPartition::KrPartition(const KrPartition& other) : mpPart(NULL), mpDisk(other.mpDisk) {
    if (other.mpPart == NULL)
        return;
    mpPart = static_cast<partition_record*>(std::malloc(sizeof(partition_record)));
    if (mpPart == NULL) {
        Report(">>> KrPartition::copy constructor: unable to malloc memory for mpPart.");
        return;
    }
    std::memcpy(mpPart, other.mpPart, sizeof(partition_record));
}

// The record came from malloc, either taken over by the constructor or copied above, so free()
// matches it; a NULL record is a no-op.
KrPartition::~KrPartition() {
    std::free(mpPart);
    mpPart = NULL;
}

int KrPartition::GetFreeSpace(KrBlockList& blocks) {
    blocks.push_back(boost::make_shared<KrCommonDataBlock>(GetOffset(), GetSize(), mpDisk));
    return 0;
}

int KrPartition::Init() { return 0; }

int KrPartition::IsNTFSObject() { return 0; }

// A fixed default for the base class; derived classes can replace it because the method is
// virtual.
uint32_t KrPartition::GetClusterSize() { return 4096; }

double KrPartition::GetClusterSizeKB() { return GetClusterSize() / 1024.0; }

disk_record* KrPartition::GetDiskRecord() { return mpDisk != NULL ? mpDisk->GetDiskRecord() : NULL; }

uint64_t KrPartition::GetOffset() const { return mpPart != NULL ? mpPart->part_offset : 0; }

uint64_t KrPartition::GetSize() const { return mpPart != NULL ? mpPart->part_size : 0; }

double KrPartition::GetSizeGB() const { return static_cast<double>(GetSize()) / 1024 / 1024 / 1024; }

int KrPartition::Read(const uint64_t& offset, const int& size, void* buffer) const {
    if (size <= 0) {
        Report("读取区块大小无效");
        return 0;
    }
    // size is already known to be positive, so widening it through int64_t keeps its value. For
    // example, offset 0xFFFFFFFFFFFFFF00 plus 0x200 wraps to 0x100, and the end < offset test
    // catches that.
    const uint64_t end = offset + static_cast<uint64_t>(static_cast<int64_t>(size));
    // The partition's own place on the disk may be corrupt too: the absolute
    // end must not wrap either.
    const uint64_t base = mpPart != NULL ? mpPart->part_offset : 0;
    // The second test guarantees that part_offset + offset, which is at most base + end, cannot
    // overflow in the final disk read.
    if (end < offset || end > std::numeric_limits<uint64_t>::max() - base) {
        Report("超出整型范围");
        return -1;
    }
    // A partition without a record (a failed copy, a placeholder) has no bytes.
    if (mpPart == NULL || end > mpPart->part_size) {
        Report("超出分区范围");
        return -3;
    }
    if (mpDisk == NULL)
        return -1;
    return mpDisk->Read(buffer, mpPart->part_offset + offset, size);
}

bool KrPartition::IsNTFS() const {
    if (mpPart == NULL)
        return false;
    if (mpPart->upart_type == UP_NTFS)
        return true;
    // The MBR type byte is trusted only for the i386 scheme. A record already typed as exFAT is
    // never taken for NTFS this way.
    return mpPart->scheme == &partition_i386 && is_ntfs_by_mbr_type(mpPart) && mpPart->upart_type != UP_EXFAT;
}

bool KrPartition::IsFAT() const {
    return mpPart != NULL &&
           (mpPart->upart_type == UP_FAT12 || mpPart->upart_type == UP_FAT16 || mpPart->upart_type == UP_FAT32);
}

bool KrPartition::IsFAT16() const { return mpPart != NULL && mpPart->upart_type == UP_FAT16; }

bool KrPartition::IsFAT32() const { return mpPart != NULL && mpPart->upart_type == UP_FAT32; }

bool KrPartition::IsExFAT() const { return mpPart != NULL && mpPart->upart_type == UP_EXFAT && !IsNTFS(); }

bool KrPartition::IsDeleted() const { return mpPart != NULL && mpPart->status == STATUS_DELETED; }

std::string KrPartition::GetFSTypeName() const {
    // FAT is tested before NTFS, so a FAT-typed record reports a FAT name even if its MBR type
    // byte also fits NTFS.
    if (IsFAT())
        return IsFAT16() ? "FAT16" : (IsFAT32() ? "FAT32" : "FAT");
    if (IsNTFS())
        return "NTFS";
    if (IsExFAT())
        return "EXFAT";
    return "其他";
}

std::ostream& operator<<(std::ostream& out, const KrPartition& part) {
    // Without a record, status keeps this all-ones word and the name is chosen from it like any
    // other status.
    uint32_t status = 0xFFFFFFFF;
    // The object is not changed; GetPart is not const.
    const partition_record* record = const_cast<KrPartition&>(part).GetPart();
    if (record != NULL)
        status = record->status;
    const char* statusName = "其他分区";
    if (status == STATUS_DELETED)
        statusName = "已删除";
    else if (status == STATUS_PRIM)
        statusName = "主分区";
    else if (status == STATUS_PRIM_BOOT)
        statusName = "启动分区";
    else if (status == STATUS_EXT || status == STATUS_EXT_IN_EXT)
        statusName = "拓展分区";
    out << " 大小: " << part.GetSizeGB() << "GB" << " 类型: " << part.GetFSTypeName() << " 状态: " << statusName
        << " 偏移: " << part.GetOffset();
    return out;
}
