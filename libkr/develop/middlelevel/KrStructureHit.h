// A block that a search for file-system structures matched (a FAT directory
// head, a directory segment, an MFT record) becomes a found file of its own:
// one data block, named after its type and its place in the partition.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "develop/middlelevel/KrFileDescriptor.h"

class KrDisk;
class KrFileType;

// Lower-case hexadecimal, no prefix.
std::string HexString(uint64_t value);

// The found file of a hit of type on size bytes at diskOffset (partOffset
// inside the partition): "fatdir" hits are folders whose ID and parent ID are
// the first clusters of their first two entries (0 where an entry is not a
// short entry); other types have IDs 0. Named type + partOffset in hex.
boost::shared_ptr<KrFileDescriptor> MakeStructureHit(const std::string& type, const uint8_t* bytes, uint32_t size,
                                                     uint64_t diskOffset, uint64_t partOffset, KrDisk* disk);

// Runs the type's first checker on the bytes; a hit is logged and added to the
// type's results. 0 on a hit, -1 otherwise.
int CheckStructureBlock(KrDisk* disk, uint32_t size, const uint8_t* bytes, uint64_t partOffset, uint64_t diskOffset,
                        KrFileType& type);
