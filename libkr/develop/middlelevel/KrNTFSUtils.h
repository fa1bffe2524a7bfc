// NTFS utilities of the file model: the record scan through a fresh NTFS
// object on any partition, the records inside a found $MFT file, and (in the
// .cpp) the found file made from an MFT record.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/middlelevel/KrFileDescriptor.h"

// Every record of the partition read as NTFS through a temporary object on a
// copy of its record (the given object is left as it was): the list's length,
// or -1 when it does not mount as NTFS.
int ScanAllFileRecordsAsNTFS(KrNTFSMFTRecordList& list, KrPartition& partition);

// Parses the found file (one data block) in 1024-byte records and appends a
// found file for every record that parses and is not a system file. 0.
int ParseFileRecordsInMFTFiles(KrFileDescriptor& mftRecordFile,
                               std::list<boost::shared_ptr<KrFileDescriptor>>& files, KrPartition& partition,
                               KrDisk* disk);
