// Cost of reading a small hostile partition table: a 24 MiB image whose GPT
// holds many basic-data entries, each over a file system the table read
// probes. Read once through the real device and cache layers per iteration,
// counting the fake device's bytes and reads.
//   ntfs/<entries>/<record byte>: each entry its own NTFS volume whose boot
//     sector asks for that MFT record size (0xF6 1 KiB, 0xF0 64 KiB, 0xEA 4 MiB).
//   spread/<entries>/<record byte>: the entries cycle over 40 NTFS volumes
//     512 KiB apart, so each entry's reads miss the cache.
//   fat32/<entries>: every entry the same FAT32 volume.
// Goal: 4 MiB records cost no more than a few times what 1 KiB records do, and
// every case stays bounded whatever the entry count.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libkrcore/disk_part/disk_access.h"
#include "libkrcore/disk_part/disk_cache.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "platform/fake_device.h"
#include "support/hostile_table.h"

namespace {

const char kFakeName[] = "hostile_table";

void read_table_once(benchmark::State& state, const std::vector<uint8_t>& image) {
    krplat::FakeDeviceConfig config;
    config.bytes = image;
    krplat::ScopedFakeDevice fake(kFakeName, config);
    setenv("KR_DISKS", kFakeName, 1);
    setenv("KR_VOLUMES", "", 1);
    if (!fake.ok()) {
        state.SkipWithError("fake device refused");
        return;
    }
    uint64_t bytes = 0, reads = 0, parts = 0;
    for (auto _ : state) {
        const int mode = DISK_MODE_READAHEAD_32K;
        disk_record* device = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &partition_none, mode);
        disk_record* disk = disk_cache_new(device, mode);
        if (!disk) {
            state.SkipWithError("open failed");
            return;
        }
        const uint64_t bytes_before = fake.bytes_read(), reads_before = fake.read_count();
        partition_list_node* list = read_partition_table(disk);
        bytes = fake.bytes_read() - bytes_before;
        reads = fake.read_count() - reads_before;
        parts = 0;
        for (partition_list_node* n = list; n; n = n->next) parts++;
        partition_list_free(list);
        // The cached record shares the device record's texts: freed here once.
        disk->close_and_free(disk);
        std::free(disk->device_path);
        std::free(disk->model_text);
        std::free(disk);
    }
    state.counters["device_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["device_reads"] = static_cast<double>(reads);
    state.counters["partitions"] = static_cast<double>(parts);
}

void BM_NtfsTable(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    const auto record_byte = static_cast<uint8_t>(state.range(1));
    read_table_once(state, krtest::hostile_gpt_image(krtest::HostileKind::Ntfs, entries, record_byte));
}

void BM_NtfsSpreadTable(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    const auto record_byte = static_cast<uint8_t>(state.range(1));
    read_table_once(state, krtest::hostile_gpt_image(krtest::HostileKind::NtfsSpread, entries, record_byte));
}

void BM_Fat32Table(benchmark::State& state) {
    read_table_once(state,
                    krtest::hostile_gpt_image(krtest::HostileKind::Fat32, static_cast<uint32_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_NtfsTable)
    ->ArgNames({"entries", "record_byte"})
    ->Args({1024, 0xF6})
    ->Args({1024, 0xEA})
    ->Args({4096, 0xF6})
    ->Args({4096, 0xF0})
    ->Args({4096, 0xEA})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_NtfsSpreadTable)
    ->ArgNames({"entries", "record_byte"})
    ->Args({4096, 0xF6})
    ->Args({4096, 0xF0})
    ->Args({4096, 0xEA})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Fat32Table)->ArgNames({"entries"})->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);
