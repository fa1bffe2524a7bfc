// The document, archive, executable and media checkers over 1 GiB of random
// bytes, 512-byte blocks, against `cat image > /dev/null` in the same run:
// the text checks run on almost every block, so this shows what the header
// checks cost when nothing is there. Prints the ratio and what was "found".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "bench_image.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/carved_files.h"

namespace {

// 1 GiB; the 1024 in the report is this size in MiB.
constexpr uint64_t kImageSize = 1ULL << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string image = std::string(tmp && *tmp ? tmp : "/tmp") + "/kr_carve_formats_bench.img";
    // The empty edit plants nothing, so every file carved from these bytes is a false find.
    if (!krbench::MakeRandomImage(image, kImageSize, [](uint64_t, unsigned char*) {})) return 1;
    // Best of three cat passes: the minimum time, starting from 1e9 so the first pass always
    // replaces it.
    double cat = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(("cat '" + image + "' > /dev/null").c_str()) != 0) return 1;
        cat = std::min(cat, seconds_since(start));
    }
    setenv("KR_DISKS", image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    if (disks.empty()) return 1;
    // Thirteen formats, ended by {nullptr, 0}.
    format_enable_entry table[] = {{&format_hint_txtsig, 1}, {&format_hint_txt, 1}, {&format_hint_dwg, 1},
                                   {&format_hint_chm, 1},    {&format_hint_doc, 1}, {&format_hint_exe, 1},
                                   {&format_hint_mov, 1},    {&format_hint_mp3, 1}, {&format_hint_pdf, 1},
                                   {&format_hint_ps, 1},     {&format_hint_rar, 1}, {&format_hint_tar, 1},
                                   {&format_hint_zip, 1},    {nullptr, 0}};
    double carve = 1e9;
    std::map<std::string, int> found;
    // Two carving passes keep the shorter time; found is cleared each pass, so the tallies printed
    // are those of the second pass.
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        carve_disk_run_with(disks.front().get(), table, 0, 512);
        carve = std::min(carve, seconds_since(start));
        found.clear();
        boost::shared_ptr<KrCarvedFileList> files = collect_carved_files();
        for (auto& f : *files) {
            const std::string name = f->GetName();
            // Tallies by the text after the last '.'; a name with no dot gives npos + 1 = 0 and is
            // tallied whole.
            found[name.substr(name.rfind('.') + 1)] += 1;
        }
    }
    // The ratio is carve time over cat time, so above 1 is slower than cat; 2 s against 0.5 s
    // prints 4.00.
    std::printf("cat %.2f s (%.0f MiB/s); carving with these formats %.2f s (%.0f MiB/s); ratio %.2f\n", cat,
                1024 / cat, carve, 1024 / carve, carve / cat);
    for (auto& kv : found) std::printf("  false finds .%s: %d\n", kv.first.c_str(), kv.second);
    ::unlink(image.c_str());
    return 0;
}
