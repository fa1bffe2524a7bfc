// Hand-made MFT records for the record parser tests: a 1024-byte "FILE"
// record with attributes laid out as NTFS writes them (8-byte aligned, in the
// order added), an end marker, and optionally the update-sequence fix-ups
// applied as they are on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfttest {

const uint32_t kRecordSize = 1024;
const uint16_t kAttrsOffset = 56;
const uint16_t kUsaOffset = 48;

inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> Utf16(const std::u16string& s) {
    std::vector<uint8_t> out(2 * s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(s[i]);
        out[2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
    return out;
}

// NTFS time of a Unix time.
inline uint64_t NtfsTime(int64_t unixTime) { return static_cast<uint64_t>(unixTime * 10000000LL + 116444736000000000LL); }

struct NonResident {
    std::vector<uint8_t> pairs;   // mapping pairs, 0 terminator added
    uint64_t highestVcn = 0;
    uint64_t allocated = 0;
    uint64_t dataSize = 0;
    uint64_t initialized = 0;
    uint8_t compressionUnit = 0;
    uint16_t flags = 0;
};

class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t number = 40) : mNumber(number) {}

    RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"") {
        const std::vector<uint8_t> n = Utf16(name);
        const size_t valueOffset = Align(24 + n.size());
        std::vector<uint8_t> a(Align(valueOffset + value.size()), 0);
        Put(a, 0, type, 4);
        Put(a, 4, a.size(), 4);
        a[8] = 0;
        a[9] = static_cast<uint8_t>(name.size());
        Put(a, 10, 24, 2);
        Put(a, 14, mInstance++, 2);
        Put(a, 16, value.size(), 4);
        Put(a, 20, valueOffset, 2);
        std::copy(n.begin(), n.end(), a.begin() + 24);
        std::copy(value.begin(), value.end(), a.begin() + valueOffset);
        mAttrs.push_back(a);
        return *this;
    }

    RecordBuilder& NonResidentAttr(uint32_t type, const NonResident& nr, const std::u16string& name = u"") {
        const std::vector<uint8_t> n = Utf16(name);
        const size_t headerSize = nr.compressionUnit ? 72 : 64;
        const size_t pairsOffset = Align(headerSize + n.size());
        std::vector<uint8_t> a(Align(pairsOffset + nr.pairs.size() + 1), 0);
        Put(a, 0, type, 4);
        Put(a, 4, a.size(), 4);
        a[8] = 1;
        a[9] = static_cast<uint8_t>(name.size());
        Put(a, 10, headerSize, 2);
        Put(a, 12, nr.flags, 2);
        Put(a, 14, mInstance++, 2);
        Put(a, 16, 0, 8);
        Put(a, 24, nr.highestVcn, 8);
        Put(a, 32, pairsOffset, 2);
        a[34] = nr.compressionUnit;
        Put(a, 40, nr.allocated, 8);
        Put(a, 48, nr.dataSize, 8);
        Put(a, 56, nr.initialized, 8);
        if (nr.compressionUnit) Put(a, 64, nr.allocated, 8);
        std::copy(n.begin(), n.end(), a.begin() + headerSize);
        std::copy(nr.pairs.begin(), nr.pairs.end(), a.begin() + pairsOffset);
        mAttrs.push_back(a);
        return *this;
    }

    // $STANDARD_INFORMATION with the two times the parser reads.
    RecordBuilder& StandardInfo(int64_t created, int64_t modified) {
        std::vector<uint8_t> v(72, 0);
        Put(v, 0, NtfsTime(created), 8);
        Put(v, 8, NtfsTime(modified), 8);
        return Resident(0x10, v);
    }

    RecordBuilder& FileName(const std::u16string& name, int nameSpace, uint64_t parent) {
        std::vector<uint8_t> v(66, 0);
        Put(v, 0, parent | (1ull << 48), 8);
        v[64] = static_cast<uint8_t>(name.size());
        v[65] = static_cast<uint8_t>(nameSpace);
        std::vector<uint8_t> n = Utf16(name);
        v.insert(v.end(), n.begin(), n.end());
        return Resident(0x30, v);
    }

    RecordBuilder& IndexRoot() {
        std::vector<uint8_t> v(48, 0);
        Put(v, 0, 0x30, 4);      // indexed attribute: $FILE_NAME
        Put(v, 4, 1, 4);         // collation
        Put(v, 8, 4096, 4);
        v[12] = 1;
        Put(v, 16, 16, 4);       // entries offset (from the header)
        Put(v, 20, 32, 4);       // index length
        Put(v, 24, 32, 4);       // allocated
        Put(v, 16 + 16 + 8, 16, 2);   // end entry: length
        Put(v, 16 + 16 + 12, 2, 2);   // end entry flag
        return Resident(0x90, v, u"$I30");
    }

    // The record's bytes; with fixups the last two bytes of each 512-byte
    // block hold the sequence number and the array holds their real values.
    std::vector<uint8_t> Build(bool fixups = false) const {
        std::vector<uint8_t> r(kRecordSize, 0);
        std::copy(std::begin(kMagic), std::end(kMagic) - 1, r.begin());
        Put(r, 4, kUsaOffset, 2);
        Put(r, 6, kRecordSize / 512 + 1, 2);
        Put(r, 16, 1, 2);                 // sequence
        Put(r, 18, 1, 2);                 // links
        Put(r, 20, kAttrsOffset, 2);
        Put(r, 22, 1, 2);                 // in use
        size_t off = kAttrsOffset;
        for (const std::vector<uint8_t>& a : mAttrs) {
            std::copy(a.begin(), a.end(), r.begin() + off);
            off += a.size();
        }
        Put(r, off, 0xFFFFFFFFu, 4);
        Put(r, 24, off + 8, 4);
        Put(r, 28, kRecordSize, 4);
        Put(r, 40, mInstance, 2);
        Put(r, 44, mNumber, 4);
        if (fixups) {
            const uint16_t usn = 0x0A0B;
            Put(r, kUsaOffset, usn, 2);
            for (uint32_t i = 1; i <= kRecordSize / 512; ++i) {
                const size_t tail = i * 512 - 2;
                r[kUsaOffset + 2 * i] = r[tail];
                r[kUsaOffset + 2 * i + 1] = r[tail + 1];
                Put(r, tail, usn, 2);
            }
        }
        return r;
    }

private:
    static size_t Align(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }
    static constexpr char kMagic[5] = "FILE";

    uint32_t mNumber;
    uint16_t mInstance = 0;
    std::vector<std::vector<uint8_t>> mAttrs;
};

// Mapping pairs of (length, LCN delta) runs; a zero delta size makes a hole.
inline std::vector<uint8_t> Runs(std::initializer_list<std::pair<int64_t, int64_t>> runs, bool lastIsHole = false) {
    std::vector<uint8_t> out;
    size_t i = 0;
    for (const auto& run : runs) {
        const bool hole = lastIsHole && i + 1 == runs.size();
        out.push_back(hole ? 0x02 : 0x42);
        out.push_back(static_cast<uint8_t>(run.first));
        out.push_back(static_cast<uint8_t>(run.first >> 8));
        if (!hole)
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(run.second >> (8 * b)));
        ++i;
    }
    return out;
}

}  // namespace mfttest
