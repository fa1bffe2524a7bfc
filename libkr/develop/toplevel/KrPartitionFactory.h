// The partition factory: turns the partition records of one disk into the
// object that suits each record's file system (NTFS, FAT, exFAT, or a plain
// KrPartition). The objects are not initialised; callers run Init.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrPartition.h"

typedef std::list<boost::shared_ptr<KrPartition>> KrPartitionList;

// The object for one record, which it takes over (freed with the object).
boost::shared_ptr<KrPartition> MakePartitionObject(partition_record* record, KrDisk* disk);
// The partitions of the disk's table, read through the scheme found when the
// disk was opened, in table order. Empty when there is no table or no disk.
KrPartitionList ListPartitions(KrDisk* disk);
// Every partition a search of the whole disk finds: the table's own and the
// lost ones (IsDeleted), in disk order. Publishes the search's status and
// progress; a stop request ends the search with what it found so far.
KrPartitionList SearchPartitions(KrDisk* disk);
