// Costs of the foundation's hot paths: one logged line (written and flushed
// to a file), a dropped line, a core-log line that the mask silences, and the
// progress ratio that the GUI polls, and the conversion of one NTFS name.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/common/ntfs_name.h"

namespace {

std::string scratch_log() {
    char templ[] = "/tmp/krbench-XXXXXX";
    int fd = mkstemp(templ);
    if (fd >= 0)
        close(fd);
    return templ;
}

void BM_LogLineToFile(benchmark::State& state) {
    const std::string path = scratch_log();
    logger::get_instance().add_log_file(path, log_level_info, logger::Truncate,
                                        state.range(0) != 0);
    const std::string message(80, 'm');
    for (auto _ : state)
        log_info(message);
    logger::get_instance().add_log_file("/dev/null", log_level_info, logger::Truncate, false);
    unlink(path.c_str());
}
BENCHMARK(BM_LogLineToFile)->Arg(0)->Arg(1)->ArgName("autoflush");

void BM_LocatedLogLineToFile(benchmark::State& state) {
    const std::string path = scratch_log();
    logger::get_instance().add_log_file(path, log_level_error, logger::Truncate, true);
    const std::string file = "scan.cpp", function = "ScanFileRecords", message(60, 'x');
    for (auto _ : state)
        log_error(file, function, 1234, message);
    logger::get_instance().add_log_file("/dev/null", log_level_error, logger::Truncate, false);
    unlink(path.c_str());
}
BENCHMARK(BM_LocatedLogLineToFile);

void BM_DroppedLogLine(benchmark::State& state) {
    const std::string message(80, 'm');
    for (auto _ : state)
        logger::get_instance().write(64, message);  // not a level: dropped
}
BENCHMARK(BM_DroppedLogLine);

void BM_SilencedCoreLogLine(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(clog_print(1, "probe %d\n", 7));
}
BENCHMARK(BM_SilencedCoreLogLine);

void BM_GetProgress(benchmark::State& state) {
    KrTaskStatus status;
    status.SetTotal(3000);
    status.SetDone(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(status.GetProgress());
}
BENCHMARK(BM_GetProgress);

void BM_AddDone(benchmark::State& state) {
    KrTaskStatus status;
    for (auto _ : state)
        status.AddDone(4096);
}
BENCHMARK(BM_AddDone);

// One NTFS name (12 characters, CJK and ASCII) into a caller buffer, as the
// MFT record reader converts every name it finds.
void BM_NTFSUcsToMbs(benchmark::State& state) {
    const uint16_t name[] = {0x6587, 0x4EF6, 0x5939, '_', 'r', 'e', 'p', 'o', 'r', 't', '.', 'd'};
    char buffer[1024];
    for (auto _ : state) {
        char* out = buffer;
        benchmark::DoNotOptimize(NTFSUcsToMbs(name, 12, &out, sizeof buffer));
    }
}
BENCHMARK(BM_NTFSUcsToMbs);

}  // namespace
