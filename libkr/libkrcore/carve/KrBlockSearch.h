// An object-based block search beside the carving core: search blocks made
// from a partition, a registry of file types whose checkers are indexed by
// signature offset and byte, a deep search that runs those checkers over the
// search blocks, and a carve of the search blocks into found files. Nothing
// in the recovery modes calls it; the deep scan uses the carving core.
// Process-wide registries without locks: scan thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrFileDataBlock.h"
#include "libkrcore/carve/KrFileType.h"

class KrDisk;
class KrFileDescriptor;
class KrPartition;

typedef boost::shared_ptr<KrBlockList> KrSearchBlocks;
typedef boost::shared_ptr<std::list<boost::shared_ptr<KrFileDescriptor>>> KrBlockSearchResults;

// whole: one extent covering the partition; else the partition's free space.
KrSearchBlocks MakePartitionSearchBlocks(KrPartition* part, KrDisk* disk, bool whole);

class KrFileCheck {
public:
    static bool AddType(const std::string& extension);
    static bool RemoveType(const std::string& extension);
    static std::list<boost::shared_ptr<KrFileType>>& Types();
};

// AddType for the extension of every switched-on row of the format table.
void AddEnabledFileTypes();

class KrFileTypeCheck {
public:
    struct Entry {
        uint32_t offset;
        std::vector<std::list<boost::shared_ptr<KrTypeChecker>>> lists;   // 256, by byte value
    };
    static bool AddChecker(const boost::shared_ptr<KrTypeChecker>& checker);
    // Drops every checker of that type name.
    static void RemoveCheckers(const std::string& type_name);
    // The checkers listed under byte value at offset.
    static std::list<boost::shared_ptr<KrTypeChecker>> QueryChecker(uint32_t offset, unsigned char value);
    // True when a checker listed under the block's bytes accepts it.
    static bool CheckBlock(const unsigned char* block, uint32_t size, int safe);
    static std::vector<Entry>& Entries();
};

// Runs CheckBlock over every block of the search blocks. -1 for a null
// partition or block list, else 0.
int DeepSearchPart(const boost::shared_ptr<KrPartition>& part, const KrSearchBlocks& blocks, uint64_t block_size);
// Carves the search blocks with the switched-on formats into found files
// (ID = device offset of the first byte) appended to results, which it returns.
KrBlockSearchResults CarveBlockList(KrPartition* part, KrDisk* disk, const KrSearchBlocks& blocks,
                                    uint64_t block_size, KrBlockSearchResults results);
