/*
 * A KrDisk owns a disk_record and makes sure it is wrapped in the per-disk lock layer. Reads and
 * writes check the range against device_size before they call the record's pread or pwrite. The
 * destructor closes the record and then frees the texts the layers share, each once.
 * EnumerateDisks scans the devices, puts each one under a read cache and detects its scheme, and
 * keeps only the disks whose first sector can be read.
 */
#include "develop/lowlevel/KrDisk.h"

#include <cstdlib>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/locked_disk.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_record.h"
#include "libkrcore/disk_part/partition_scheme.h"

namespace {

// Overflow-safe form of "offset + size > device_size".
bool beyond_device(const disk_record* disk, uint64_t offset, int size) {
    const auto n = static_cast<uint64_t>(size);
    // Comparing n first keeps device_size - n from wrapping; with device_size 1000, offset 990 and
    // size 20, 990 > 980 so the range is refused.
    return n > disk->device_size || offset > disk->device_size - n;
}

}  // namespace

KrDisk::KrDisk(disk_record* record) { SetDiskRecord(record); }

KrDisk::~KrDisk() {
    if (!mpRecord) return;
    // The record is closed first, and only then are its shared texts freed.
    if (mpRecord->close_and_free) {
        mpRecord->close_and_free(mpRecord);
        mpRecord->close_and_free = nullptr;
    }
    // The layers below share these texts; they are freed here, once.
    std::free(mpRecord->device_path);
    mpRecord->device_path = nullptr;
    std::free(mpRecord->model_text);
    mpRecord->model_text = nullptr;
    std::free(mpRecord->serial_text);
    mpRecord->serial_text = nullptr;
    std::free(mpRecord->firmware_text);
    mpRecord->firmware_text = nullptr;
    std::free(mpRecord);
    mpRecord = nullptr;
}

disk_record* KrDisk::GetDiskRecord() { return mpRecord; }

void KrDisk::SetDiskRecord(disk_record* record) {
    // Every disk gets its lock, whoever built the record below.
    mpRecord = locked_disk_is(record) ? record : locked_disk_new(record);
}

std::string KrDisk::GetDevicePath() const {
    return mpRecord && mpRecord->device_path ? mpRecord->device_path : std::string();
}

std::string KrDisk::GetModel() const {
    return mpRecord && mpRecord->model_text ? mpRecord->model_text : std::string();
}

// This is usable_size, while Read and Write check their ranges against device_size.
uint64_t KrDisk::GetSize() const { return mpRecord ? mpRecord->usable_size : 0; }

double KrDisk::GetSizeGB() const { return static_cast<double>(GetSize()) / 1024 / 1024 / 1024; }

int KrDisk::Read(void* buffer, uint64_t offset, int size) {
    if (!buffer || size < 0) {
        KrError::ReportError("对KrDisk::Read不合法的调用, 传入内存为空或者 size < 0!", true, true, 0);
        return 0;
    }
    if (!mpRecord || beyond_device(mpRecord, offset, size)) {
        log_debug("KrDisk::Read读取硬盘越界，请检查传入的参数!");
        return 0;
    }
    // size is known to be non-negative here, so the cast to uint32_t keeps its value.
    return mpRecord->pread(mpRecord, buffer, static_cast<uint32_t>(size), offset);
}

int KrDisk::Write(const void* buffer, uint64_t offset, int size) {
    if (!buffer || size < 0) {
        KrError::ReportError("对KrDisk::Write不合法的调用, 传入内存为空或者 size < 0!", true, true, 0);
        return 0;
    }
    if (!mpRecord || beyond_device(mpRecord, offset, size)) {
        log_debug("KrDisk::Write写入硬盘越界，请检查传入的参数!");
        return 0;
    }
    return mpRecord->pwrite(mpRecord, buffer, static_cast<uint32_t>(size), offset);
}

std::ostream& operator<<(std::ostream& out, const KrDisk& disk) {
    out << " 描述：" << disk.GetModel() << " 设备:" << disk.GetDevicePath() << " 大小:" << disk.GetSizeGB() << "GB";
    return out;
}

std::list<boost::shared_ptr<KrDisk>> EnumerateDisks() {
    std::list<boost::shared_ptr<KrDisk>> disks;
    disk_list_node* list = scan_devices_win32(nullptr, 0, &partition_none, DISK_MODE_READAHEAD_32K);
    for (disk_list_node* n = list; n; n = n->next) {
        // The cache wraps the scanned record and takes its place in the node, so scheme detection
        // reads through the cache.
        n->disk = disk_cache_new(n->disk, DISK_MODE_READAHEAD_32K);
        detect_partition_scheme(n->disk);
        choose_display_unit(n->disk);
    }
    while (list) {
        disk_list_node* next = list->next;
        disk_record* disk = list->disk;
        unsigned char sector[512];
        // A 512-byte read at offset 0 tests each disk; a disk that fails is released instead of
        // being wrapped.
        if (disk->pread(disk, sector, sizeof sector, 0) == static_cast<int>(sizeof sector)) {
            // The KrDisk constructor adds the lock layer and takes over the record.
            disks.push_back(boost::make_shared<KrDisk>(disk));
        } else {
            log_warning("Disk map entry " + std::string(disk->device_path ? disk->device_path : "") +
                        " skipped: its first sector cannot be read");
            disk_record_release(disk);
        }
        // Each node is freed here, while its record has gone either to a KrDisk or to
        // disk_record_release.
        std::free(list);
        list = next;
    }
    return disks;
}
