/*
 * Turns a block matched by a structure search into a one-block KrFileDescriptor, and through
 * CheckStructureBlock into a logged result of the matching KrFileType. Only "fatdir" hits become
 * folders, with IDs taken from the first clusters of their two leading directory entries.
 */
#include "develop/middlelevel/KrStructureHit.h"

#include <sstream>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/KrDirEntry.h"
#include "libkrcore/carve/KrFileType.h"
#include "libkrcore/common/logger.h"

namespace {

const char kDirHeadType[] = "fatdir";

// First cluster of the short entry at bytes, 0 when it is not one.
uint64_t ShortEntryCluster(const uint8_t* bytes) {
    // A null parse, or an entry of any kind other than 0, yields 0, which then serves as the hit's
    // ID or parent ID.
    boost::shared_ptr<KrDirEntry> entry = MakeDirEntry(bytes);
    if (!entry || entry->GetKind() != 0)
        return 0;
    return entry->GetFirstCluster();
}

}  // namespace

std::string HexString(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

boost::shared_ptr<KrFileDescriptor> MakeStructureHit(const std::string& type, const uint8_t* bytes, uint32_t size,
                                                     uint64_t diskOffset, uint64_t partOffset, KrDisk* disk) {
    // Both entries of a head lie in its first 64 bytes.
    const bool head = type == kDirHeadType && size >= 2 * kFATDirEntrySize;
    const uint64_t id = head ? ShortEntryCluster(bytes) : 0;
    const uint64_t parent = head ? ShortEntryCluster(bytes + kFATDirEntrySize) : 0;
    KrBlockList blocks;
    blocks.push_back(boost::make_shared<KrCommonDataBlock>(diskOffset, size, disk));
    // The name joins the type and the hex offset; a fatdir at partition offset 4096 is named
    // "fatdir1000".
    return boost::make_shared<KrFileDescriptor>(id, parent, type == kDirHeadType, type + HexString(partOffset), size,
                                                0, 0, 0, false, blocks, false);
}

int CheckStructureBlock(KrDisk* disk, uint32_t size, const uint8_t* bytes, uint64_t partOffset, uint64_t diskOffset,
                        KrFileType& type) {
    if (!type.CheckType(bytes, size, NULL, NULL, 0, 1))
        return -1;
    const std::string name = type.GetTypeName();
    log_info(name + " found at 0x" + HexString(partOffset) + " on partition.\n");
    type.AddResult(MakeStructureHit(name, bytes, size, diskOffset, partOffset, disk));
    return 0;
}
