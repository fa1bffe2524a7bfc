// Fake devices for tests: a byte buffer or an image file that the platform
// serves like a disk with a chosen sector size and geometry, failing reads of
// chosen sectors. A test registers one in-process and then names it in
// KR_DISKS exactly as it would name an image file; a registered name wins over
// a file of the same name. Nothing outside the tests registers fakes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace krplat {

struct FakeDeviceConfig {
    // The contents. When empty, backing_image is read instead (opened read-only).
    std::vector<uint8_t> bytes;
    std::string backing_image;
    uint32_t sector_size = 512;         // bytes; reported as the logical sector size
    uint32_t heads = 255;
    uint32_t sectors_per_track = 63;
    bool geometry_fails = false;        // sector-size and geometry queries fail; the size is still known
    // Sector numbers (in sector_size units) whose reads fail: a read that
    // reaches one returns the bytes before it, or fails with EIO when it starts on it.
    std::set<uint64_t> failing_sectors;
    // Reads whose offset or length is not a multiple of sector_size fail with
    // EINVAL, as on a raw device opened for direct access.
    bool strict_alignment = false;
    // Identity texts as the device reports them, padding included; all empty:
    // the device reports no identity.
    std::string vendor;
    std::string model = "Fake device";
    std::string revision;
    std::string serial;
    bool removable = false;
};

// Registers the fake under name, replacing an earlier one of that name. The
// name must be non-empty and hold no ':' (the separator of KR_DISKS). False
// when the name is refused, the sector size is 0 or the backing image cannot
// be opened. Handles already open keep the contents they were opened with.
bool fake_device_register(const std::string& name, const FakeDeviceConfig& config);
// False when no fake of that name is registered.
bool fake_device_unregister(const std::string& name);
// Reads made on the fake's device (through every handle) since it was registered.
uint64_t fake_device_read_count(const std::string& name);
// Bytes those reads delivered.
uint64_t fake_device_bytes_read(const std::string& name);

// Registers a fake for the lifetime of the object.
class ScopedFakeDevice {
public:
    ScopedFakeDevice(const std::string& name, const FakeDeviceConfig& config);
    ~ScopedFakeDevice();
    ScopedFakeDevice(const ScopedFakeDevice&) = delete;
    ScopedFakeDevice& operator=(const ScopedFakeDevice&) = delete;
    bool ok() const { return mOk; }
    uint64_t read_count() const { return fake_device_read_count(mName); }
    uint64_t bytes_read() const { return fake_device_bytes_read(mName); }

private:
    std::string mName;
    bool mOk;
};

}  // namespace krplat
