// Shared pieces of the carving tests: test-only formats (the real checkers
// come later), images opened as the engine opens disks, and look-ups in the
// carved results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/KrCarve.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_none.h"
#include "support/test_env.h"
#include "support/test_support.h"

namespace carvetest {

// "KRCARVE1", u32 file size at 8, then content. A file shorter than 16
// bytes is rejected; the size check ends it.
const unsigned char kMagic[8] = {'K', 'R', 'C', 'A', 'R', 'V', 'E', '1'};
// The same layout under another magic, for a second format.
const unsigned char kMagicB[8] = {'K', 'R', 'C', 'A', 'R', 'V', 'E', '2'};

inline uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Counts header matches; a test may ask for a stop at the n-th one.
struct HeaderCounter {
    int matches = 0;
    int stop_at = 0;
};
inline HeaderCounter& Counter() {
    static HeaderCounter c;
    return c;
}

inline int SizedHeader(const unsigned char* buffer, uint32_t size, carve_file_record* candidate,
                       const char* extension) {
    if (size < 16) return 0;
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    candidate->expected_size = Le32(buffer + 8);
    candidate->minimum_size = 16;
    candidate->data_check = data_check_by_size;
    candidate->end_check = end_check_by_size;
    if (++Counter().matches == Counter().stop_at) g_TaskStatus.SetStopFlag(true);
    return 1;
}

inline int HeaderA(const unsigned char* b, uint32_t n, int, const carve_file_record*, carve_file_record* c) {
    return SizedHeader(b, n, c, "krt");
}
inline int HeaderB(const unsigned char* b, uint32_t n, int, const carve_file_record*, carve_file_record* c) {
    return SizedHeader(b, n, c, "krb");
}
inline void RegisterA(format_stat* stat) { register_header_signature(0, kMagic, 8, HeaderA, stat); }
inline void RegisterB(format_stat* stat) { register_header_signature(0, kMagicB, 8, HeaderB, stat); }

const format_hint kHintA = {"krt", "test format", 0, 0, 1, 1, RegisterA};
// Like tar: no header search while the file is at most 512 bytes.
const format_hint kHintDistance = {"krt", "test format, header distance", 512, 0, 1, 1, RegisterA};
// At most 2048 bytes.
const format_hint kHintMax = {"krt", "test format, size limit", 0, 2048, 1, 1, RegisterA};
const format_hint kHintB = {"krb", "second test format", 0, 0, 1, 1, RegisterB};

// A test file: the magic, its size, and bytes that depend on seed.
inline std::vector<uint8_t> TestFile(uint32_t size, uint32_t seed, const unsigned char* magic = kMagic) {
    std::vector<uint8_t> f(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        f[i] = static_cast<uint8_t>(x >> 16);
    }
    if (size >= 12) {
        std::memcpy(f.data(), magic, 8);
        krtest::PutLE(f, 8, size, 4);
    }
    return f;
}

// A disk opened from an image file the way EnumerateDisks opens one.
struct ImageDisk {
    explicit ImageDisk(const std::string& path)
        : env(path, "") {
        disk_record* device = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none,
                                                           DISK_MODE_READAHEAD_32K);
        if (device) disk.reset(new KrDisk(disk_cache_new(device, DISK_MODE_READAHEAD_32K)));
    }
    krtest::DiskMapEnv env;
    std::unique_ptr<KrDisk> disk;
};

// An image made by tests/fixtures/carve_fs.sh (KIND: fat12 ... ntfs).
struct FsFixture {
    explicit FsFixture(const std::string& kind) : path(dir.file(kind + ".img")) {
        ok = krtest::RunFixture("carve_fs.sh", {path, kind}, true) == 0;
    }
    krtest::TempDir dir;
    std::string path;
    bool ok;
};

// Data of a carved file.
inline std::vector<uint8_t> DataOf(KrFileDescriptor& file) {
    std::vector<uint8_t> out(file.GetDataSize());
    if (!out.empty() && file.ReadData(out.data(), 0, out.size()) != static_cast<int>(out.size())) out.clear();
    return out;
}

inline std::map<std::string, boost::shared_ptr<KrFileDescriptor>> ByName(const KrCarvedFiles& files) {
    std::map<std::string, boost::shared_ptr<KrFileDescriptor>> m;
    for (const auto& f : *files) m[f->GetName()] = f;
    return m;
}

// Deep scan of an image file: every carvable format on, the file-system
// structures off, 512-byte blocks. Each carved file's data by its name;
// carved is false when the pass gave nothing back.
inline std::map<std::string, std::vector<uint8_t>> DeepCarveImage(const std::string& path, bool* carved) {
    std::map<std::string, std::vector<uint8_t>> data;
    EnableAllCarveFormats();
    for (const char* fs : {"mft", "fat", "fatseg", "fatdir"}) SetCarveFormatEnabled(fs, false);
    ImageDisk image(path);
    KrCarvedFiles files;
    if (image.disk) files = CarveDiskToFiles(image.disk.get(), 512);
    DisableAllCarveFormats();
    *carved = static_cast<bool>(files);
    if (files)
        for (auto& f : *files) data[f->GetName()] = DataOf(*f);
    return data;
}

inline std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// Found and total files per extension, printed as one line at the end.
struct FormatTally {
    void Add(const std::string& extension, bool found) {
        counts[extension].first += found;
        counts[extension].second += 1;
    }
    void Print() const {
        std::string report;
        for (const auto& kv : counts)
            report += kv.first + " " + std::to_string(kv.second.first) + "/" + std::to_string(kv.second.second) + "  ";
        std::printf("recovered per format: %s\n", report.c_str());
    }
    std::map<std::string, std::pair<int, int>> counts;
};

}  // namespace carvetest
