/*
 * Keeps a process-wide map from names to fake-device states behind one mutex, and serves reads
 * from those states. Registering builds a state from a config: it takes the bytes, or opens the
 * backing image and takes the size from fstat, then stores the state under the name and replaces
 * any earlier one. Lookups hand out shared pointers, so a state found before it is unregistered or
 * replaced stays alive, with its descriptor open, until the last holder lets go. The destructor
 * then closes that descriptor. fake_device_pread enforces alignment, clips the read to the size
 * and stops at the first failing sector; it counts reads and bytes atomically, and the count
 * queries read those totals without the registry lock.
 */
#include "platform/fake_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/fake_device_state.h"
#include "platform/posix_io.h"

namespace krplat {
namespace detail {

namespace {

struct Registry {
    boost::mutex mutex;
    std::map<std::string, boost::shared_ptr<FakeDeviceState>> fakes;
};

// Built on first use: tests may register from static objects.
Registry& registry() {
    // Never deleted, so the registry outlives static destruction and stays usable from destructors
    // of static test objects.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

FakeDeviceState::~FakeDeviceState() {
    if (backing_fd >= 0) ::close(backing_fd);
}

boost::shared_ptr<FakeDeviceState> fake_device_find(const std::string& name) {
    Registry& r = registry();
    // The lock guards only the lookup; the returned pointer keeps the state alive after the lock
    // is released.
    boost::mutex::scoped_lock lock(r.mutex);
    auto it = r.fakes.find(name);
    return it == r.fakes.end() ? boost::shared_ptr<FakeDeviceState>() : it->second;
}

int64_t fake_device_pread(FakeDeviceState& fake, void* buffer, size_t count, uint64_t offset) {
    // Counted before any check, so misaligned, out-of-range and failing reads all count.
    fake.reads.fetch_add(1, std::memory_order_relaxed);
    const uint64_t ss = fake.config.sector_size;
    // Checked before the end test, so a misaligned read past the end fails with EINVAL instead of
    // returning 0; with 512-byte sectors, offset 1024 and count 4096 pass but offset 100 fails.
    if (fake.config.strict_alignment && (offset % ss != 0 || count % ss != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (offset >= fake.size || count == 0) return 0;
    uint64_t n = count;
    if (n > fake.size - offset) n = fake.size - offset;
    // A failing sector ends the read where it starts, as a disk's read does.
    const uint64_t first = offset / ss;
    // With 512-byte sectors, offset 1000 and n 2000 span sectors 1 through 5.
    const uint64_t last = (offset + n - 1) / ss;
    // The smallest failing sector at or after the first one is the only one that matters, since
    // the read stops there.
    auto bad = fake.config.failing_sectors.lower_bound(first);
    if (bad != fake.config.failing_sectors.end() && *bad <= last) {
        const uint64_t bad_start = *bad * ss;
        // If sector 3 fails, bad_start is 1536: a read at offset 1000 shrinks to 536 bytes, and a
        // read at offset 1536 fails with EIO.
        if (bad_start <= offset) {
            errno = EIO;
            return -1;
        }
        n = bad_start - offset;
    }
    if (fake.backing_fd < 0) {
        std::memcpy(buffer, fake.config.bytes.data() + offset, static_cast<size_t>(n));
        fake.bytes_read.fetch_add(n, std::memory_order_relaxed);
        return static_cast<int64_t>(n);
    }
    const int64_t got = read_fully_at(fake.backing_fd, buffer, static_cast<size_t>(n), offset);
    // Only positive results add to bytes_read.
    if (got > 0) fake.bytes_read.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    return got;
}

}  // namespace detail

bool fake_device_register(const std::string& name, const FakeDeviceConfig& config) {
    if (name.empty() || name.find(':') != std::string::npos || config.sector_size == 0) return false;
    auto state = boost::make_shared<detail::FakeDeviceState>();
    state->config = config;
    if (config.bytes.empty() && !config.backing_image.empty()) {
        int fd = ::open(config.backing_image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        state->backing_fd = fd;
        state->size = static_cast<uint64_t>(st.st_size);
    } else {
        state->size = config.bytes.size();
    }
    detail::Registry& r = detail::registry();
    boost::mutex::scoped_lock lock(r.mutex);
    r.fakes[name] = state;
    return true;
}

bool fake_device_unregister(const std::string& name) {
    detail::Registry& r = detail::registry();
    boost::mutex::scoped_lock lock(r.mutex);
    return r.fakes.erase(name) != 0;
}

uint64_t fake_device_read_count(const std::string& name) {
    auto state = detail::fake_device_find(name);
    return state ? state->reads.load(std::memory_order_relaxed) : 0;
}

uint64_t fake_device_bytes_read(const std::string& name) {
    auto state = detail::fake_device_find(name);
    return state ? state->bytes_read.load(std::memory_order_relaxed) : 0;
}

ScopedFakeDevice::ScopedFakeDevice(const std::string& name, const FakeDeviceConfig& config)
    : mName(name), mOk(fake_device_register(name, config)) {}

ScopedFakeDevice::~ScopedFakeDevice() {
    if (mOk) fake_device_unregister(mName);
}

}  // namespace krplat
