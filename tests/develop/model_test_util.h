// Helpers of the found-file model tests: disks over memory (one that fails
// every read), and a capture of the engine's log (support/test_logs.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrNTFSResidentDataBlock.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "support/test_logs.h"
#include "support/test_support.h"

namespace krmodel {

// Bytes that differ at every offset (mod 251), so a misplaced piece shows.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i + seed) % 251);
    return bytes;
}

inline std::unique_ptr<KrDisk> MemoryDisk(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<KrDisk>(new KrDisk(mem_disk_new(bytes.data(), bytes.size(), 512)));
}

inline int FailingRead(disk_record*, void*, uint32_t, uint64_t) { return -1; }

// A disk of size bytes whose device fails every read.
inline std::unique_ptr<KrDisk> FailingDisk(size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    disk_record* record = mem_disk_new(bytes.data(), bytes.size(), 512);
    record->pread = FailingRead;
    record->read_view = nullptr;
    return std::unique_ptr<KrDisk>(new KrDisk(record));
}

// A block holding the bytes in memory.
inline boost::shared_ptr<KrFileDataBlock> ResidentBlock(const std::vector<uint8_t>& bytes) {
    boost::shared_ptr<KrNTFSResidentDataBlock> block = boost::make_shared<KrNTFSResidentDataBlock>();
    block->SetData(bytes.data(), bytes.size());
    return block;
}

// A found file of that name whose data are the bytes, held in memory.
inline std::unique_ptr<KrFileDescriptor> ResidentFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<KrFileDescriptor> file(new KrFileDescriptor());
    file->SetName(name);
    file->SetFileSize(bytes.size());
    file->mDataBlocks.push_back(ResidentBlock(bytes));
    return file;
}

using krtest::LogCapture;

}  // namespace krmodel
