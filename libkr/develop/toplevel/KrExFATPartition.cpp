/*
 * Builds the exFAT partition object on top of KrPartition; its overrides read nothing and return
 * 0.
 */
#include "develop/toplevel/KrExFATPartition.h"

KrExFATPartition::KrExFATPartition(partition_record* record, KrDisk* disk) : KrPartition(record, disk) {}

KrExFATPartition::~KrExFATPartition() {}

int KrExFATPartition::GetFreeSpace(KrBlockList&) { return 0; }

int KrExFATPartition::Init() { return 0; }
