// NTFS volume start-up and mount, MFT record checks, run-list decoding,
// attribute reads (plain and compressed) and the folder walk, over a 2 MiB
// memory disk whose metadata comes from the input. The input is an options
// byte (bit 0: start-up only, else the full mount) and then chunks: a 2-byte
// sector number (little-endian), a sector count byte and that many 512-byte
// sectors (fewer at the input end). Sectors no chunk gives are zero. The seeds
// (tests/fixtures/ntfs_fuzz_seeds.sh) are the non-zero sectors of a small
// mkntfs volume without its $UpCase and $LogFile data.
// Contracts: every run list our decoder makes ($MFT's, and each non-resident
// attribute's of the records walked) is contiguous in VCNs and lies inside the
// volume; attribute reads never claim more than asked.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "fuzz_support.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"

namespace {

const uint64_t kDiskSize = 2u << 20;
const uint64_t kSector = 512;
const uint64_t kMaxRecords = 72;       // MFT records looked at: the system ones and the first files (64 on)
const s64 kReadBytes = 64 * 1024;      // bytes read of each $DATA
const int kMaxDirEntries = 256;

// The disk of the input's chunks: zeros where no chunk lies, a later chunk
// over an earlier one. Only the chunks are held, so a chunk at the last
// sector (the backup boot sector) costs its own bytes.
struct ChunkDisk {
    struct Chunk {
        uint64_t offset;
        const uint8_t* bytes;
        uint64_t size;
    };
    disk_record rec;
    std::vector<Chunk> chunks;

    ChunkDisk(const uint8_t* data, size_t size) {
        memset(&rec, 0, sizeof rec);
        rec.sector_size = 512;
        rec.head_count = 255;
        rec.sectors_per_track = 63;
        rec.cylinder_count = 1;
        rec.device_size = rec.usable_size = kDiskSize;
        rec.pread = Read;
        rec.read_view = View;
        rec.pwrite = Write;
        rec.flush = Flush;
        rec.private_data = this;
        for (size_t at = 1; size - at >= 3;) {
            const uint64_t sector = data[at] | (static_cast<uint64_t>(data[at + 1]) << 8);
            const uint64_t count = data[at + 2];
            at += 3;
            uint64_t bytes = count * kSector;
            if (bytes > size - at) bytes = size - at;
            const uint64_t offset = sector * kSector;
            if (offset < kDiskSize && bytes)
                chunks.push_back({offset, data + at, bytes < kDiskSize - offset ? bytes : kDiskSize - offset});
            at += bytes;
        }
    }

    static int Read(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
        const ChunkDisk* self = static_cast<const ChunkDisk*>(disk->private_data);
        memset(buffer, 0, count);
        if (offset >= kDiskSize) return 0;
        const uint64_t n = count < kDiskSize - offset ? count : kDiskSize - offset;
        for (const Chunk& c : self->chunks) {
            const uint64_t lo = c.offset > offset ? c.offset : offset;
            const uint64_t hi = c.offset + c.size < offset + n ? c.offset + c.size : offset + n;
            if (lo < hi) memcpy(static_cast<uint8_t*>(buffer) + (lo - offset), c.bytes + (lo - c.offset), hi - lo);
        }
        return static_cast<int>(n);
    }
    static const void* View(disk_record* disk, void* buffer, uint32_t count, uint64_t offset) {
        return Read(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
    }
    static int Write(disk_record*, const void*, uint32_t, uint64_t) { return -1; }
    static int Flush(disk_record*) { return 0; }
};

// A decoded run list: VCNs follow on from each other, lengths are positive
// and every mapped run lies inside the volume's clusters.
void CheckRunList(const ntfs_volume* vol, const runlist_element* rl) {
    if (!rl) return;
    for (size_t i = 0; rl[i].length != 0; i++) {
        FUZZ_CONTRACT(rl[i].length > 0);
        FUZZ_CONTRACT(rl[i + 1].vcn == rl[i].vcn + rl[i].length);
        if (rl[i].lcn >= 0) {
            FUZZ_CONTRACT(rl[i].lcn <= vol->nr_clusters);
            FUZZ_CONTRACT(rl[i].length <= vol->nr_clusters - rl[i].lcn);
        }
    }
}

int CountEntry(void* dirent, const ntfschar*, const int, const int, const s64, const MFT_REF, const unsigned) {
    int* n = static_cast<int*>(dirent);
    return ++*n >= kMaxDirEntries ? 1 : 0;
}

void ReadData(ntfs_inode* ni, std::vector<uint8_t>& buffer) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) return;
    const s64 want = na->data_size < kReadBytes ? na->data_size : kReadBytes;
    if (want > 0) {
        s64 got = krntfs::NTFSAttrPRead(na, 0, want, buffer.data());
        FUZZ_CONTRACT(got <= want);
        if (na->data_flags & ATTR_COMPRESSION_MASK) {
            got = krntfs::ntfs_compressed_attr_pread(na, 0, want, buffer.data());
            FUZZ_CONTRACT(got <= want);
        }
        // The tail, from a position that is no block start.
        const s64 tail = na->data_size - want / 2 - 1;
        if (tail > 0) {
            got = krntfs::NTFSAttrPRead(na, tail, want / 2, buffer.data());
            FUZZ_CONTRACT(got <= want / 2);
        }
    }
    ntfs_attr_close(na);
}

void WalkRecords(ntfs_volume* vol) {
    const uint32_t rs = vol->mft_record_size;
    std::vector<uint8_t> record(rs);
    std::vector<uint8_t> buffer(kReadBytes);
    for (uint64_t mref = 0; mref < kMaxRecords; mref++) {
        if (krntfs::NTFSAttrMSTPRead(vol->mft_na, static_cast<s64>(mref * rs), 1, rs, record.data()) == 1 &&
            krntfs::NTFSMFTRecordCheck(vol, mref, record.data()) == 0) {
            for (uint32_t type : {AT_DATA, AT_INDEX_ALLOCATION, AT_BITMAP}) {
                ATTR_RECORD* attr = krntfs::mft_record_find_attr(type, reinterpret_cast<MFT_RECORD*>(record.data()));
                if (!attr || !attr->non_resident) continue;
                runlist_element* rl = krntfs::NTFSMappingPairsDecompress(vol, attr, nullptr);
                CheckRunList(vol, rl);
                free(rl);
            }
        }
        ntfs_inode* ni = ntfs_inode_open(vol, mref);
        if (!ni) continue;
        krntfs::NTFSLoadStandardFlags(ni);
        ReadData(ni, buffer);
        if (ni->mrec && (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY)) {
            s64 pos = 0;
            int entries = 0;
            krntfs::NTFSReadDir(ni, &pos, &entries, CountEntry);
            pos = 0;
            entries = 0;
            krntfs::NTFSReadDeletedDir(ni, &pos, &entries, CountEntry);
        }
        ntfs_inode_close(ni);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ChunkDisk chunks(data, size);
    partition_record part = ZeroRecord(kDiskSize);
    struct ntfs_device* dev = ntfs_device_velquist_new(&chunks.rec, &part);
    if (dev) {
        ntfs_volume* vol = (data[0] & 1) ? krntfs::NTFSVolumeStartup(dev, krntfs::kMountReadOnly)
                                         : krntfs::NTFSDeviceMount(dev, krntfs::kMountReadOnly);
        if (vol) {
            FUZZ_CONTRACT(vol->mft_record_size >= krntfs::kMinRecordSize &&
                          vol->mft_record_size <= krntfs::kMaxRecordSize);
            if (vol->mft_na) {
                if (NAttrNonResident(vol->mft_na)) CheckRunList(vol, vol->mft_na->rl);
                WalkRecords(vol);
            }
            krntfs::NTFSVolumeRelease(vol);
        }
        ntfs_device_velquist_free(dev);
    }
    return 0;
}
