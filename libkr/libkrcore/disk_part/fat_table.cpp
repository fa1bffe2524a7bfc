// Single FAT entries (read, write), the FAT32 scans for a predecessor and for
// free clusters, the comparison of the two FAT copies and a bounded chain walk.
// Every FAT position is computed in 64 bits and stays inside the partition
// when its size is known; every scan is bounded by the cluster count.
#include <inttypes.h>
#include <string.h>

#include "libkrcore/common/core_log.h"
#include "libkrcore/disk_part/fs_detectors.h"

namespace {

constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr uint32_t kCompFatMaxSectors = 1000;
constexpr uint32_t kCompFatChunkSectors = 16;

// Where the sector(s) holding one entry lie, and where the entry sits in them.
struct EntryPlace {
    uint64_t offset;        // bytes from the disk start
    uint32_t read_bytes;    // one sector; two when a FAT12 entry spans a sector end
    uint32_t index;         // byte offset of the entry inside the read bytes
};

// False for an unknown kind, an unusable sector size, or an entry whose position
// wraps or lies past the end of a partition of known size.
bool locate_entry(const disk_record* disk, const partition_record* part, int fat_kind, uint32_t fat_start_sector,
                  uint32_t cluster, EntryPlace* out) {
    const uint32_t ss = disk->sector_size;
    if (!fsd_sector_size_ok(ss)) return false;
    uint64_t byte;   // entry's byte offset from the FAT start
    uint32_t width;
    if (fat_kind == UP_FAT16) {
        byte = (uint64_t)cluster * 2;
        width = 2;
    } else if (fat_kind == UP_FAT32) {
        byte = (uint64_t)cluster * 4;
        width = 4;
    } else if (fat_kind == UP_FAT12) {
        byte = (uint64_t)cluster + cluster / 2;
        width = 2;
    } else {
        return false;
    }
    const uint64_t rel = ((uint64_t)fat_start_sector + byte / ss) * ss;   // < 2^34 * 2^16: no wrap
    out->index = (uint32_t)(byte % ss);
    out->read_bytes = out->index + width > ss ? 2 * ss : ss;
    const uint64_t entry_end = rel + out->index + width;
    if (part->part_size != 0 && entry_end > part->part_size) return false;
    if (rel > UINT64_MAX - part->part_offset) return false;
    out->offset = part->part_offset + rel;
    return true;
}

bool read_place(disk_record* disk, const EntryPlace& place, unsigned char* buffer) {
    int got = disk->pread(disk, buffer, place.read_bytes, place.offset);
    return got >= 0 && (uint32_t)got == place.read_bytes;
}

uint32_t decode_entry(const unsigned char* buffer, uint32_t index, int fat_kind, uint32_t cluster) {
    if (fat_kind == UP_FAT16) return fsd_le16(buffer + index);
    if (fat_kind == UP_FAT32) return fsd_le32(buffer + index) & kFat32EntryMask;
    const uint32_t v = fsd_le16(buffer + index);
    return (cluster & 1) ? (v >> 4) : (v & 0x0FFF);
}

bool is_end_of_chain(int fat_kind, uint32_t entry) {
    if (fat_kind == UP_FAT12) return entry >= 0xFF8;
    if (fat_kind == UP_FAT16) return entry >= 0xFFF8;
    return entry >= 0x0FFFFFF8;
}

// No FAT32 volume has more entries than this; a larger count is a damaged value.
uint32_t clamp_fat32_count(uint32_t no_of_cluster) {
    return no_of_cluster > FAT32_MAX_CLUSTERS ? FAT32_MAX_CLUSTERS : no_of_cluster;
}

// Sequential FAT32 reader for the two scans: one sector at a time from the FAT start.
class Fat32Scanner {
public:
    Fat32Scanner(disk_record* disk, const partition_record* part, uint32_t fat_start_sector)
        : mDisk(disk), mPart(part), mFatStart(fat_start_sector), mSs(disk->sector_size),
          mBuffer(fsd_sector_size_ok(mSs) ? mSs : 512) {}

    // Entry i into *value; false on a read error or a sector past the partition.
    bool Entry(uint64_t i, uint32_t* value) {
        if (!fsd_sector_size_ok(mSs)) return false;
        const uint32_t per = mSs / 4;
        const uint64_t sector = mFatStart + i / per;
        if (sector != mLoaded) {
            const uint64_t rel = sector * mSs;
            if (mPart->part_size != 0 && (mSs > mPart->part_size || rel > mPart->part_size - mSs)) return false;
            if (!fsd_read_at(mDisk, mBuffer.get(), mSs, mPart->part_offset, rel)) return false;
            mLoaded = sector;
        }
        *value = fsd_le32(mBuffer.get() + (i % per) * 4) & kFat32EntryMask;
        return true;
    }

private:
    disk_record* mDisk;
    const partition_record* mPart;
    uint64_t mFatStart;
    uint32_t mSs;
    fsd::ScratchBuffer mBuffer;
    uint64_t mLoaded = UINT64_MAX;
};

}  // namespace

extern "C" {

uint32_t get_next_cluster(disk_record* disk, const partition_record* part, int fat_kind, uint32_t fat_start_sector,
                          uint32_t cluster) {
    if (fat_kind != UP_FAT12 && fat_kind != UP_FAT16 && fat_kind != UP_FAT32) {
        clog_print(512, "fat.c get_next_cluster unknown fat type\n");
        return 0;
    }
    EntryPlace place;
    if (!locate_entry(disk, part, fat_kind, fat_start_sector, cluster, &place)) {
        clog_print(128, "get_next_cluster read error\n");
        return 0;
    }
    fsd::ScratchBuffer buffer(place.read_bytes);
    if (!read_place(disk, place, buffer.get())) {
        clog_print(128, "get_next_cluster read error\n");
        return 0;
    }
    return decode_entry(buffer.get(), place.index, fat_kind, cluster);
}

int set_next_cluster(disk_record* disk, const partition_record* part, int fat_kind, uint32_t fat_start_sector,
                     uint32_t cluster, uint32_t value) {
    if (fat_kind != UP_FAT12 && fat_kind != UP_FAT16 && fat_kind != UP_FAT32) {
        clog_print(512, "fat.c set_next_cluster unknown fat type\n");
        return 1;
    }
    EntryPlace place;
    if (!locate_entry(disk, part, fat_kind, fat_start_sector, cluster, &place)) {
        clog_print(128, "set_next_cluster read error\n");
        return 1;
    }
    fsd::ScratchBuffer buffer(place.read_bytes);
    int got = disk->pread(disk, buffer.get(), place.read_bytes, place.offset);
    if (got < 0 || (uint32_t)got != place.read_bytes) {
        clog_print(128, "set_next_cluster read error\n");
        return 1;
    }
    unsigned char* p = buffer.get() + place.index;
    if (fat_kind == UP_FAT16) {
        p[0] = (unsigned char)value;
        p[1] = (unsigned char)(value >> 8);
    } else if (fat_kind == UP_FAT32) {
        for (int i = 0; i < 4; i++) p[i] = (unsigned char)(value >> (8 * i));
    } else {
        uint32_t old = fsd_le16(p);
        uint32_t v = (cluster & 1) ? ((old & 0x000F) | ((value & 0x0FFF) << 4)) : ((old & 0xF000) | (value & 0x0FFF));
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
    }
    int put = disk->pwrite ? disk->pwrite(disk, buffer.get(), place.read_bytes, place.offset) : -1;
    if (put < 0 || (uint32_t)put != place.read_bytes) {
        clog_print(128, "Write error: set_next_cluster write error\n");
        return 1;
    }
    return 0;
}

uint32_t fat32_get_prev_cluster(disk_record* disk, const partition_record* part, uint32_t fat_start_sector,
                                uint32_t cluster, uint32_t no_of_cluster) {
    Fat32Scanner scan(disk, part, fat_start_sector);
    const uint64_t last = (uint64_t)clamp_fat32_count(no_of_cluster) + 1;
    for (uint64_t i = 2; i <= last; i++) {
        uint32_t value;
        if (!scan.Entry(i, &value)) {
            clog_print(128, "fat32_get_prev_cluster error\n");
            return 0;
        }
        if (value == cluster) return (uint32_t)i;
    }
    return 0;
}

int fat32_free_info(disk_record* disk, const partition_record* part, uint32_t fat_start_sector,
                    uint32_t no_of_cluster, uint32_t* next_free, uint32_t* free_count) {
    Fat32Scanner scan(disk, part, fat_start_sector);
    const uint64_t last = (uint64_t)clamp_fat32_count(no_of_cluster) + 1;
    uint32_t first = 0, count = 0;
    for (uint64_t i = 2; i <= last; i++) {
        uint32_t value;
        if (!scan.Entry(i, &value)) {
            *next_free = FAT32_UNINITIALISED;
            *free_count = FAT32_UNINITIALISED;
            clog_print(128, "fat32_free_info read error\n");
            return 1;
        }
        if (value == 0) {
            if (count == 0) first = (uint32_t)i;
            count++;
        }
    }
    *next_free = first;
    *free_count = count;
    clog_print(8, "next_free %u, free_count %u\n", first, count);
    return 0;
}

int comp_FAT(disk_record* disk, const partition_record* part, uint32_t fat_length, uint32_t start_fat1) {
    const uint32_t ss = disk->sector_size;
    if (!fsd_sector_size_ok(ss)) return 1;
    const uint32_t total = fat_length < kCompFatMaxSectors ? fat_length : kCompFatMaxSectors;
    const uint64_t fat1 = (uint64_t)start_fat1 * ss;
    const uint64_t fat2 = fat1 + (uint64_t)fat_length * ss;
    fsd::ScratchBuffer one(kCompFatChunkSectors * ss);
    fsd::ScratchBuffer two(kCompFatChunkSectors * ss);
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = total - done < kCompFatChunkSectors ? total - done : kCompFatChunkSectors;
        const uint64_t rel = (uint64_t)done * ss;
        if (!fsd_read_at(disk, one.get(), n * ss, part->part_offset, fat1 + rel)) {
            clog_print(128, "comp_FAT: can't read FAT1\n");
            return 1;
        }
        if (!fsd_read_at(disk, two.get(), n * ss, part->part_offset, fat2 + rel)) {
            clog_print(128, "comp_FAT: can't read FAT2\n");
            return 1;
        }
        if (memcmp(one.get(), two.get(), (size_t)n * ss) != 0) {
            clog_print(128, "FAT differs, FAT sectors=%u-%u/%u\n", done, done + n, fat_length);
            return 1;
        }
        done += n;
    }
    return 0;
}

int fat_chain_walk(disk_record* disk, const partition_record* part, int fat_kind, uint32_t fat_start_sector,
                   uint32_t no_of_cluster, uint32_t first_cluster, uint32_t* clusters, uint32_t max_clusters,
                   uint32_t* count) {
    *count = 0;
    const uint64_t last = (uint64_t)no_of_cluster + 1;
    uint32_t cluster = first_cluster;
    // A chain visits each cluster at most once, so more steps than clusters is a cycle.
    for (uint64_t steps = 0;; steps++) {
        if (cluster < 2 || cluster > last) return FAT_CHAIN_BAD;
        if (steps >= no_of_cluster) return FAT_CHAIN_LOOP;
        if (*count >= max_clusters) return FAT_CHAIN_FULL;
        clusters[(*count)++] = cluster;
        EntryPlace place;
        if (!locate_entry(disk, part, fat_kind, fat_start_sector, cluster, &place)) return FAT_CHAIN_READ_ERROR;
        fsd::ScratchBuffer buffer(place.read_bytes);
        if (!read_place(disk, place, buffer.get())) return FAT_CHAIN_READ_ERROR;
        const uint32_t next = decode_entry(buffer.get(), place.index, fat_kind, cluster);
        if (is_end_of_chain(fat_kind, next)) return FAT_CHAIN_END;
        cluster = next;
    }
}

}  // extern "C"
