#include "libkrcore/disk_part/KrUUID.h"

#include <cstring>
#include <exception>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>

extern "C" int new_partition_guid(uint8_t* out) {
    // The generator draws from the operating system's entropy source, which can
    // fail; that must not escape through this C interface.
    try {
        boost::uuids::random_generator generate;
        const boost::uuids::uuid id = generate();
        static_assert(sizeof id.data == 16, "a UUID is 16 bytes");
        std::memcpy(out, id.data, 16);
        return 0;
    } catch (const std::exception&) {
        std::memset(out, 0, 16);
        return 1;
    }
}
