// Inside of the platform layer: what an open handle keeps of a fake device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/fake_device.h"

namespace krplat {
namespace detail {

struct FakeDeviceState {
    FakeDeviceConfig config;
    int backing_fd = -1;           // the backing image, read-only; -1 for bytes
    uint64_t size = 0;             // bytes
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes_read{0};   // bytes the reads delivered

    FakeDeviceState() = default;
    FakeDeviceState(const FakeDeviceState&) = delete;
    FakeDeviceState& operator=(const FakeDeviceState&) = delete;
    ~FakeDeviceState();
};

// The registered fake of that name, or empty.
boost::shared_ptr<FakeDeviceState> fake_device_find(const std::string& name);
// Reads up to count bytes at offset: the bytes read (0 at or past the end), or
// -1 with errno set (EIO for a failing sector, EINVAL for a misaligned read).
int64_t fake_device_pread(FakeDeviceState& fake, void* buffer, size_t count, uint64_t offset);

}  // namespace detail
}  // namespace krplat
