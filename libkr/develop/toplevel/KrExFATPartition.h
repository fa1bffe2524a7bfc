// The partition object of an exFAT partition: the volume is recognised and
// listed, but nothing of its file system is read through this object.
#pragma once

#include <cstdint>

#include "develop/lowlevel/KrPartition.h"

class KrExFATPartition : public KrPartition {
public:
    // Takes ownership of record as KrPartition does.
    KrExFATPartition(partition_record* record, KrDisk* disk);
    ~KrExFATPartition() override;
    // The used clusters are not known here, so no free extent is offered: 0.
    int GetFreeSpace(KrBlockList& blocks) override;
    // Reads nothing: 0.
    int Init() override;
    // Bytes of a cluster: 4096, as nothing of the boot sector is read here.
    virtual uint32_t GetExFATClusterSize() { return 4096; }
    virtual double GetExFATClusterSizeKB() { return static_cast<uint32_t>(GetExFATClusterSize()) / 1024.0; }
};
