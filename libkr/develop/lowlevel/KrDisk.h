// One physical disk, volume or image, read-only, with bounds-checked reads in
// absolute byte offsets. Owns its record: the device record under the read
// cache under a per-disk lock, so the scan, copy, preview and thumbnail threads
// may read one disk at once.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "libkrcore/disk_part/disk_record.h"

class KrDisk {
public:
    explicit KrDisk(disk_record* record);
    ~KrDisk();
    KrDisk(const KrDisk&) = delete;
    KrDisk& operator=(const KrDisk&) = delete;

    disk_record* GetDiskRecord();
    void SetDiskRecord(disk_record* record);
    std::string GetDevicePath() const;
    std::string GetModel() const;
    uint64_t GetSize() const;     // usable_size in bytes
    double GetSizeGB() const;

    // Bytes read, -1 on a device error; 0 (with a report) for a bad call or a
    // range past the end of the device.
    int Read(void* buffer, uint64_t offset, int size);
    // Every device is read-only: -1 (or 0 for a bad call / out-of-range request).
    int Write(const void* buffer, uint64_t offset, int size);

private:
    disk_record* mpRecord = nullptr;
};

std::ostream& operator<<(std::ostream& out, const KrDisk& disk);

// The disks of the disk map, read-only and cached, in map order.
std::list<boost::shared_ptr<KrDisk>> EnumerateDisks();
