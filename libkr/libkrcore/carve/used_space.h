// Removal of the clusters that a FAT, exFAT or NTFS file system uses from a
// carving search space. Each remover returns the file system's cluster size in
// bytes, or 0 when nothing reliable was removed; grid_alignment (optional)
// receives the device offset of the first data cluster modulo that size.
#pragma once

#include <cstdint>

#include "libkrcore/carve/search_space.h"

uint32_t fat_family_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                      uint64_t* grid_alignment = nullptr);
void fat12_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size);
void fat16_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size);
void fat32_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                             uint32_t fat_start_sector, uint32_t no_of_cluster, uint32_t start_data,
                             uint32_t sectors_per_cluster, uint32_t sector_size);
uint32_t exfat_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                 uint64_t* grid_alignment = nullptr);
// The first 32-byte entry of type 0x81 (allocation bitmap) below length, or null.
const unsigned char* exfat_find_bitmap_entry(const unsigned char* cluster, uint32_t length);
uint32_t ntfs_remove_used_space(disk_record* disk, const partition_record* part, search_space_entry* head,
                                uint64_t* grid_alignment = nullptr);

// Runs of allocated clusters, merged before they reach the search space.
class UsedRangeSink {
public:
    explicit UsedRangeSink(search_space_entry* head) : mHead(head) {}
    ~UsedRangeSink() { Flush(); }
    // [start, start + length) is allocated; ranges come in ascending order.
    void Add(uint64_t start, uint64_t length) {
        if (length == 0) return;
        if (mStarted && start == mEnd + 1) {
            mEnd = start + length - 1;
            return;
        }
        Flush();
        mStarted = true;
        mStart = start;
        mEnd = start + length - 1;
    }
    void Flush() {
        if (mStarted) search_space_remove_range(mHead, mStart, mEnd);
        mStarted = false;
    }
    // Forgets the pending range without removing it.
    void Drop() { mStarted = false; }

private:
    search_space_entry* mHead;
    bool mStarted = false;
    uint64_t mStart = 0;
    uint64_t mEnd = 0;
};

// Feeds every set bit of bits[0, bit_count) (LSB first) as cluster
// first_cluster + bit; cluster c covers [base + (c - first_cluster) x size, +size).
// Whole 64-bit words of zeros or ones cost one step.
void feed_bitmap(UsedRangeSink& sink, const unsigned char* bits, uint64_t bit_count, uint64_t base,
                 uint64_t cluster_size);
