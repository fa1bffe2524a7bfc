// The entry points of the recovery modes that the scan thread calls: each
// scans a partition, a list of partitions or a whole disk and appends one
// finished tree of found files per scanned partition to the caller's list
// (never clearing it). None looks at the stop flag itself: the scanners it
// calls end their own step early and the entry goes on with the next.
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrDirTree.h"

typedef std::list<boost::shared_ptr<KrDirTree>> KrDirTreeList;

// An empty tree of that name, for the modes to fill.
boost::shared_ptr<KrDirTree> NamedTree(const std::string& name);
// Files one found file per record into the tree and empties the list.
void AddRecords(KrDirTree& tree, KrNTFSMFTRecordList& records);

// The deleted files of one NTFS or FAT partition. -1 when the NTFS volume
// does not mount (no tree), else 0. An NTFS volume without deleted records
// adds no tree; a FAT one adds its tree even when empty.
int UndeleteScan(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk);
// The recycle-bin contents of every NTFS or FAT partition of the list, one
// tree per partition that has any. 0.
int RecbinRecoveryScan(KrDirTreeList& trees, const std::list<boost::shared_ptr<KrPartition>>& partitions);
// The files of every lost partition that a search of the whole disk finds
// (partitions the table still lists are skipped): one tree per lost NTFS
// partition, also when its scan fails; a lost FAT partition adds the trees of
// the lost-FAT32 recovery. 0.
int PartRecoveryScan(KrDirTreeList& trees, KrDisk* disk);
// The files carved from the free space of a partition (wholeDisk 0) or from
// the whole disk (wholeDisk non-zero: partition is not used). Every carving
// format is off again afterwards.
void DeepRecoveryScan(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk, int wholeDisk);
