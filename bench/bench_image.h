// The benchmarks' disk images: incompressible bytes (a sparse file would read
// as zeros from nowhere), written once and kept while their size is right.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krbench {

// Writes size bytes of xorshift output to path, 1 MiB at a time; edit, when
// given, may change each MiB (its offset in the image) before it is written.
inline bool MakeRandomImage(const std::string& path, uint64_t size,
                            const std::function<void(uint64_t, unsigned char*)>& edit = nullptr) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size &&
        static_cast<uint64_t>(st.st_blocks) * 512 >= size)
        return true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk((1 << 20) / sizeof(uint64_t));
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (uint64_t done = 0; done < size; done += 1 << 20) {
        for (uint64_t& v : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        if (edit) edit(done, reinterpret_cast<unsigned char*>(chunk.data()));
        if (::write(fd, chunk.data(), 1 << 20) != (1 << 20)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace krbench
