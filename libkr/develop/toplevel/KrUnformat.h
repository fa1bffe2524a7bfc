// The formatted-partition mode: finds what the file system that was on a
// partition before a format left behind. First the MFT records that a quick
// format left past a new NTFS $MFT (or the whole MFT of an old NTFS volume
// under a FAT or exFAT one); only when there are none, a signature search of
// the free space for FAT directory heads, directory segments and MFT records,
// from which the old files are rebuilt.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrBlockList.h"
#include "develop/middlelevel/KrStructureHit.h"
#include "develop/toplevel/KrRecoveryModes.h"
#include "libkrcore/carve/KrFileType.h"

typedef std::list<boost::shared_ptr<KrFileType>> KrFileTypeList;

// Reads of the search space, and the unit each read is examined in.
const uint32_t kUnformatReadSize = 0x80000;
const uint32_t kUnformatUnit = 1024;

// 0 when the MFT pass found a record; otherwise the directory pass runs and
// the result is -1.
int UnformatScan(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk);
// Appends "扫描到的文件" with the records left behind; their count, or -1 (no
// tree) for a partition that is neither NTFS nor FAT nor exFAT.
int UnformatMFTPass(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk);
// Searches the free space (the whole partition when its free space cannot be
// had) and appends "格式化丢失的文件" and the trees of the FAT32 rebuild. 0.
int UnformatDirectoryPass(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk);
// Reads the blocks of space in list order as one stream and checks every
// 1024-byte unit: "mft" on the whole unit where its bytes lie together on the
// disk, "fatdir" and "fatseg" on each 512-byte half. Hits go to the types'
// results. A stop request ends the search (flag cleared). 0.
int SearchStructureSignatures(KrPartition* partition, KrDisk* disk, const KrBlockList& space,
                              KrFileTypeList& types);
// Appends "格式化丢失的文件" with the files of the MFT records among hits; its
// entry count.
uint64_t BuildFormattedMFTTree(KrDirTreeList& trees, const KrFileTypeResults& hits, KrPartition* partition,
                               KrDisk* disk);
