// The recycle-bin step of a tree: "$R" entries get back the names that their
// "$I" records hold and move into the recycle-bin folder; "$I" entries leave
// the tree.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrNameRules.h"
#include "libkrcore/common/ntfs_name.h"

namespace {

// "$I" record layout.
const size_t kInfoVersionOffset = 0;      // u64: 1 (older layout) or 2
const size_t kInfoV1PathOffset = 24;      // UTF-16LE path, up to 260 units, zero-ended
const size_t kInfoV1ReadSize = 534;       // bytes of the older record that are read
const size_t kInfoV1MaxUnits = 255;
const size_t kInfoV2CountOffset = 24;     // u32: path length in units, its zero included
const size_t kInfoV2PathOffset = 28;      // UTF-16LE path of that many units
const uint64_t kInfoMinSize = 534;        // older layout
const uint64_t kInfoMaxSize = 2047;       // any layout
const size_t kMaxNameBytes = 1023;        // converted path, at most

uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::string Upper(const std::string& text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// Every test below reads the names as stored (GetStoredName): a name that
// only cleaning makes "$I..." or "$RECYCLE.BIN" is the user's own.

// A record's name as the bin writes it: "$" and the kind's letter first, and
// nothing that cleaning would take out ("$I\u202Enotes.txt" is a user's).
bool IsRecordName(const std::string& stored, char kind) {
    return stored.size() >= 2 && stored[0] == '$' && stored[1] == kind && KrCleanName(stored) == stored;
}

// A deleted entry with an 8.3 name only: the deletion mark overwrote its "$",
// so "$RAB12CD.TXT" is stored as "RAB12CD.TXT" (and shown "rab12cd.txt").
// Only an 8.3 shape is taken: the kind's letter and up to seven letters or
// digits (the bin's six as a rule), then nothing or "." and an extension of
// one to three characters. A deleted long name keeps its "$", so any other
// name is a user's own file.
bool LostDollar(const KrFileDescriptor& entry, char kind) {
    const std::string& name = entry.GetStoredName();
    if (!entry.IsDeleted() || name.size() < 2 || std::toupper(static_cast<unsigned char>(name[0])) != kind)
        return false;
    size_t base = 1;
    while (base < name.size() && std::isalnum(static_cast<unsigned char>(name[base])))
        ++base;
    if (base < 2 || base > 8)
        return false;
    if (base == name.size())
        return true;
    if (name[base] != '.' || name.size() < base + 2 || name.size() > base + 4)
        return false;
    for (size_t i = base + 1; i < name.size(); ++i)
        if (name[i] == '.' || name[i] == ' ')
            return false;
    return true;
}

// What pairs an "$R" entry with its "$I" entry: the name after "$R"/"$I" (or
// after the "r"/"i" left of it by a deletion), in capitals.
std::string PairKey(const std::string& name) {
    return Upper(name.substr(name[0] == '$' ? 2 : 1));
}

// The former full path stored in the "$I" entry, as UTF-8; empty when the
// record is unusable.
std::string ReadFormerPath(KrFileDescriptor& info) {
    const uint64_t size = info.GetFileSize();
    const uint64_t dataSize = info.GetDataSize();
    if (size > kInfoMaxSize || dataSize < kInfoV2PathOffset)
        return std::string();
    // The whole record is at most 2047 bytes: read what the data holds of it.
    std::vector<uint8_t> record(static_cast<size_t>(dataSize < size ? dataSize : size));
    if (record.size() < kInfoV2PathOffset ||
        info.ReadData(record.data(), 0, record.size()) != static_cast<int>(record.size()))
        return std::string();

    size_t start;
    size_t maxUnits;
    if (LoadLE64(&record[kInfoVersionOffset]) == 2) {
        // Newer layout: a unit count, then the path.
        start = kInfoV2PathOffset;
        maxUnits = LoadLE32(&record[kInfoV2CountOffset]);
    } else {
        if (size < kInfoMinSize || record.size() < kInfoV1ReadSize)
            return std::string();
        start = kInfoV1PathOffset;
        maxUnits = kInfoV1MaxUnits;
        record.resize(kInfoV1ReadSize);
    }
    size_t room = (record.size() - start) / 2;
    if (maxUnits > room)
        maxUnits = room;
    // Units copied as stored (little-endian), cut at the first zero unit.
    std::vector<uint16_t> units(maxUnits + 1, 0);
    size_t length = 0;
    while (length < maxUnits) {
        const uint8_t* p = &record[start + 2 * length];
        if (p[0] == 0 && p[1] == 0)
            break;
        std::memcpy(&units[length], p, 2);
        ++length;
    }
    if (length == 0)
        return std::string();
    char text[kMaxNameBytes + 1];
    char* out = text;
    int converted = NTFSUcsToMbs(units.data(), static_cast<int>(length), &out, sizeof text);
    if (converted <= 0 || static_cast<size_t>(converted) > kMaxNameBytes)
        return std::string();
    return std::string(text, static_cast<size_t>(converted));
}

}  // namespace

void KrDirTree::ProcessRecycleBin() {
    std::vector<boost::shared_ptr<KrFileDescriptor>> restorable;
    std::vector<boost::shared_ptr<KrFileDescriptor>> infos;
    // Deleted 8.3 "$I" entries that lost their "$"; they leave the tree only
    // when paired, since nothing else marks them as bin records.
    std::vector<boost::shared_ptr<KrFileDescriptor>> lostInfos;
    boost::shared_ptr<KrFileDescriptor> bin;
    for (auto& item : mFileMap) {
        const boost::shared_ptr<KrFileDescriptor>& entry = item.second;
        // The root bears the tree's name, which may begin like anything.
        if (!entry || item.first == KrFileDescriptor::GetRootID())
            continue;
        const std::string& stored = entry->GetStoredName();
        if (IsRecordName(stored, 'R'))
            restorable.push_back(entry);
        else if (IsRecordName(stored, 'I'))
            infos.push_back(entry);
        else if (LostDollar(*entry, 'R'))
            restorable.push_back(entry);
        else if (LostDollar(*entry, 'I'))
            lostInfos.push_back(entry);
        const std::string upper = Upper(stored);
        if ((upper == "$RECYCLE.BIN" || upper == "RECYCLER") && entry->mParentID == 0)
            bin = entry;
    }

    bool binIsNew = false;
    if (!bin) {
        bin = CreateFolder(NewFileID(), 0, std::string());
        binIsNew = true;
    }
    bin->SetName("回收站");
    // The GUI tells the bin by this mark, never by the name a user may give too.
    bin->SetRecycleBin(true);

    // The first "$I" entry of a name, in ID order, is the partner.
    std::map<std::string, boost::shared_ptr<KrFileDescriptor>> partners;
    for (size_t i = 0; i < infos.size(); ++i)
        partners.insert(std::make_pair(infos[i]->GetStoredName(), infos[i]));
    // The same by the rest of the name in capitals, for pairs whose "$" a
    // deletion took and whose case the short-name rule changed.
    std::map<std::string, boost::shared_ptr<KrFileDescriptor>> partnersByRest;
    for (size_t i = 0; i < infos.size(); ++i)
        partnersByRest.insert(std::make_pair(PairKey(infos[i]->GetStoredName()), infos[i]));
    for (size_t i = 0; i < lostInfos.size(); ++i)
        partnersByRest.insert(std::make_pair(PairKey(lostInfos[i]->GetStoredName()), lostInfos[i]));
    std::vector<boost::shared_ptr<KrFileDescriptor>> used;

    bool restored = false;
    for (size_t i = 0; i < restorable.size(); ++i) {
        KrFileDescriptor& entry = *restorable[i];
        // The bin folder is named "$R..." itself; moving it into itself would
        // make it its own parent.
        if (restorable[i] == bin)
            continue;
        boost::shared_ptr<KrFileDescriptor> partner;
        const std::string stored = entry.GetStoredName();
        if (IsRecordName(stored, 'R')) {
            std::string partnerName(stored);
            partnerName[1] = 'I';
            auto exact = partners.find(partnerName);
            if (exact != partners.end())
                partner = exact->second;
        }
        if (!partner) {
            auto byRest = partnersByRest.find(PairKey(stored));
            if (byRest != partnersByRest.end())
                partner = byRest->second;
        }
        if (!partner)
            continue;
        std::string path = ReadFormerPath(*partner);
        std::string::size_type slash = path.rfind('\\');
        const std::string former = slash == std::string::npos ? path : path.substr(slash + 1);
        // A path ending in a backslash (or in control bytes only, or in a dot
        // entry) names nothing: keep the system name.
        if (KrNameIsBlank(former))
            continue;
        // The record is outside input like any name on the disk.
        entry.SetName(KrCleanName(former));
        entry.SetStoredName(former);
        entry.mParentID = bin->mID;
        restored = true;
        used.push_back(partner);
    }
    for (size_t i = 0; i < lostInfos.size(); ++i)
        if (std::find(used.begin(), used.end(), lostInfos[i]) != used.end())
            infos.push_back(lostInfos[i]);

    for (size_t i = 0; i < infos.size(); ++i) {
        auto it = mFileMap.find(infos[i]->mID);
        if (it != mFileMap.end() && it->second == infos[i])
            mFileMap.erase(it);
    }
    // A tree without a recycle bin gets one only when something was restored.
    if (binIsNew && restored)
        mFileMap[bin->mID] = bin;
}
