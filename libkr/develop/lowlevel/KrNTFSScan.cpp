// The MFT scans of an NTFS partition: records by MFT bitmap state, the
// recycle bin's deleted contents, and the records left behind a reformatted $MFT.
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <boost/make_shared.hpp>

#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

using namespace krntfs;

KrNTFSPartition* g_RecbinPartition = nullptr;

namespace {

const s64 kBitmapChunk = 8192;
// Records up to this number are the volume's own metadata.
const uint64_t kLastSystemRecord = 16;

std::string DumpOf(const KrNTFSMFTRecord& record) {
    std::ostringstream out;
    record.Dump(out);
    return out.str();
}

// $MFT's bitmap, or null after reporting.
ntfs_attr* OpenMftBitmap(ntfs_volume* vol) {
    ntfs_attr* na = vol->mft_ni ? ntfs_attr_open(vol->mft_ni, AT_BITMAP, AT_UNNAMED, 0) : nullptr;
    if (!na) KrError::ReportError("无法定位$MFT/$BITMAP", true, true, 0);
    return na;
}

// Calls visit(n, inUse) for every record number the bitmap covers, chunk by
// chunk, until visit returns false or the stop flag is seen (then cleared).
// done(p) is called with each chunk's byte position.
template <typename Visit, typename Done>
void WalkMftBitmap(ntfs_attr* bitmap, Visit visit, Done done) {
    const s64 bytes = bitmap->initialized_size;
    std::vector<uint8_t> chunk(kBitmapChunk);
    for (s64 p = 0; p < bytes; p += kBitmapChunk) {
        done(p);
        const s64 got = NTFSAttrPRead(bitmap, p, std::min(kBitmapChunk, bytes - p), chunk.data());
        // Only the bytes delivered count: a short chunk ends the walk after them.
        if (got <= 0) return;
        for (s64 i = 0; i < got; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                if (g_TaskStatus.GetStopFlag()) {
                    g_TaskStatus.SetStopFlag(false);
                    return;
                }
                const uint64_t n = static_cast<uint64_t>(p + i) * 8 + bit;
                if (!visit(n, ((chunk[i] >> bit) & 1) != 0)) return;
            }
        }
        if (got < std::min(kBitmapChunk, bytes - p)) return;
    }
}

std::string Upper(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

int KrNTFSPartition::ScanFileRecords(KrNTFSMFTRecordList& list, int mode) {
    if (Init() < 0) {
        KrError::ReportWarning("挂载NTFS分区失败!", true, true, 1);
        return -1;
    }
    AttrHandle bitmap(OpenMftBitmap(mpVolume));
    if (!bitmap.get()) return -1;
    const s64 bitmapBytes = bitmap.get()->initialized_size;
    const uint64_t count = GetRecordCount();

    g_TaskStatus.SetStatus("正在努力搜索文件！");
    g_TaskStatus.SetInterruptible(true);
    g_TaskStatus.SetTotal(static_cast<uint64_t>(bitmapBytes));
    std::unordered_set<uint64_t> listed;
    WalkMftBitmap(
        bitmap.get(),
        [&](uint64_t n, bool inUse) {
            // Bits past the last record describe nothing: the walk ends there,
            // however long the bitmap claims to be.
            if (n >= count) return false;
            if ((mode < 0 && inUse) || (mode > 0 && !inUse)) return true;
            boost::shared_ptr<KrNTFSMFTRecord> record = boost::make_shared<KrNTFSMFTRecord>();
            const int result = ReadFileRecord(*record, n);
            if (result >= 0) {
                const bool emptyFile = !record->IsDirectory() && record->GetName().empty() && record->GetSize() == 0;
                if (!emptyFile && !record->IsSystemFile()) {
                    record->SetDeleted(!inUse);
                    listed.insert(record->GetID());
                    list.push_back(record);
                    g_TaskStatus.SetSubStatus("扫描到文件:" + record->GetName());
                }
            } else if (result == -1) {
                log_debug("读取文件记录失败:" + DumpOf(*record));
            } else if (result != -2) {
                KrError::ReportWarning("KrNTFSPartition::ScanFileRecords逻辑错误, 一个不应该出现的返回值！", true, true,
                                       1);
            }
            return true;
        },
        [](s64 p) { g_TaskStatus.SetDone(static_cast<uint64_t>(p)); });
    g_TaskStatus.SetTotal(static_cast<uint64_t>(bitmapBytes));

    if (mode == -1) {
        // The folders above the free records, each read once; the set ends
        // parent chains that loop.
        g_TaskStatus.SetStatus("正在仔细整理搜索到的文件!");
        g_TaskStatus.SetTotal(list.size());
        g_TaskStatus.SetDone(0);
        KrNTFSMFTRecordList added;
        for (const boost::shared_ptr<KrNTFSMFTRecord>& entry : list) {
            g_TaskStatus.AddDone(1);
            if (!entry) continue;
            g_TaskStatus.SetSubStatus("当前文件:" + entry->GetName());
            boost::shared_ptr<KrNTFSMFTRecord> child = entry;
            uint64_t parent = child->GetParentID();
            while (static_cast<int64_t>(parent) > 0 && parent != FILE_root && listed.insert(parent).second) {
                boost::shared_ptr<KrNTFSMFTRecord> folder = boost::make_shared<KrNTFSMFTRecord>();
                if (ReadFileRecord(*folder, parent) < 0) {
                    KrError::ReportWarning("读取文件记录失败" + DumpOf(*folder), true, true, 1);
                    break;
                }
                if (folder->GetParentID() == folder->GetID()) {
                    KrError::ReportError("一个MFT的父目录指向自身，数据已经被破坏！", true, true, 0);
                    break;
                }
                if (!folder->IsDirectory()) {
                    log_debug("在读取MFTRecord时记录到一个错误，父目录不是目录项, 说明存在已经丢失的目录项。"
                              " 实际读取的父文件" +
                              DumpOf(*folder) + " 子文件为" + DumpOf(*child) + " 读取时传入的parentID为" +
                              std::to_string(parent));
                    break;
                }
                added.push_back(folder);
                child = folder;
                parent = folder->GetParentID();
            }
        }
        list.insert(list.end(), added.begin(), added.end());
    }
    g_TaskStatus.SetDone(g_TaskStatus.GetTotal());
    return static_cast<int>(list.size());
}

int KrNTFSPartition::FindRecbinCallback(void* /*context*/, const uint16_t* /*name*/, const int /*nameLength*/,
                                        const int /*nameSpace*/, const int64_t /*pos*/, const uint64_t mref,
                                        const unsigned /*type*/) {
    KrNTFSPartition* part = g_RecbinPartition;
    if (!part) return -1;
    KrNTFSMFTRecord record;
    const int result = part->ReadFileRecord(record, MREF(mref));
    // Matched as stored: "$RECYCLE.BIN" with a control after it is a user's folder.
    const std::string name = Upper(record.GetStoredName());
    if (name == "$RECYCLE.BIN" || name == "RECYCLER") part->SetRecbinID(record.GetID());
    return result;
}

int KrNTFSPartition::ScanRecbin(KrNTFSMFTRecordList& list) {
    if (Init() < 0) {
        KrError::ReportWarning("挂载NTFS分区失败!", true, true, 1);
        return -1;
    }
    g_RecbinPartition = this;
    if (ntfs_inode* root = ntfs_inode_open(mpVolume, FILE_root)) {
        s64 pos = 2;
        NTFSReadDir(root, &pos, this, &KrNTFSPartition::FindRecbinCallback);
        ntfs_inode_close(root);
    }
    if (mRecbinID == 0) return 0;

    AttrHandle bitmap(OpenMftBitmap(mpVolume));
    if (!bitmap.get()) return -1;
    const s64 bitmapBytes = bitmap.get()->initialized_size;
    const uint64_t count = GetRecordCount();
    boost::shared_ptr<KrNTFSMFTRecord> bin = boost::make_shared<KrNTFSMFTRecord>();
    ReadFileRecord(*bin, mRecbinID);
    list.push_back(bin);

    std::unordered_set<uint64_t> inside{mRecbinID};
    std::unordered_set<uint64_t> visited{mRecbinID};
    std::set<uint64_t> chain;
    g_TaskStatus.SetTotal(static_cast<uint64_t>(bitmapBytes) * 8);
    g_TaskStatus.SetInterruptible(true);
    WalkMftBitmap(
        bitmap.get(),
        [&](uint64_t n, bool inUse) {
            g_TaskStatus.SetDone(n);
            if (n >= count) return false;   // as in ScanFileRecords
            if (inUse) return true;
            chain.clear();
            uint64_t cur = n;
            while (cur > kLastSystemRecord) {
                if (inside.count(cur)) {
                    for (uint64_t member : chain) {
                        boost::shared_ptr<KrNTFSMFTRecord> record = boost::make_shared<KrNTFSMFTRecord>();
                        if (ReadFileRecord(*record, member) < 0) continue;
                        list.push_back(record);
                        g_TaskStatus.SetSubStatus("当前文件:" + record->GetName());
                        log_debug("当前文件:" + record->GetName());
                        inside.insert(member);
                    }
                    break;
                }
                if (!visited.insert(cur).second) break;
                chain.insert(cur);
                cur = ReadParentID(cur);
                // The no-name, no-magic and failure answers lie above every
                // record number, as does a damaged reference: the chain ends.
                if (cur >= count) break;
            }
            return true;
        },
        [](s64) {});
    g_TaskStatus.SetTotal(static_cast<uint64_t>(bitmapBytes));
    g_TaskStatus.SetDone(static_cast<uint64_t>(bitmapBytes));
    return static_cast<int>(list.size());
}

int KrNTFSPartition::ScanMFTTail(KrNTFSMFTRecordList& list) {
    if (Init() < 0) {
        KrError::ReportError("挂载NTFS分区失败!", true, true, 0);
        return -1;
    }
    // The new $MFT's allocation past its initialised records was written by
    // the format (often zeros): a non-record there is passed over. Past it the
    // old records follow; records without a name (never used, or emptied) are
    // passed over too, and the first non-record ends the scan. Each step reads
    // further into the partition, and the read past its end fails.
    const uint64_t allocatedRecords =
        mpVolume->mft_na && mpVolume->mft_na->allocated_size > 0
            ? static_cast<uint64_t>(mpVolume->mft_na->allocated_size) >> mpVolume->mft_record_size_bits
            : 0;
    // The allocation is an on-disk value: a record that would lie past the
    // partition's end ends the scan, however large the allocation claims to be.
    const uint64_t recordSize = mpVolume->mft_record_size;
    // The old records may run on for millions of reads: the step shows how far
    // into the partition the scan is and a stop ends it with what it found.
    g_TaskStatus.SetStatus("正在努力搜索文件！");
    g_TaskStatus.SetTotal(recordSize ? GetSize() / recordSize : 0);
    g_TaskStatus.SetDone(0);
    g_TaskStatus.SetInterruptible(true);
    for (uint64_t n = GetRecordCount();; ++n) {
        if (g_TaskStatus.TakeStopRequest())
            break;
        const uint64_t offset = MFTRecordOffset(n);
        if (offset >= GetSize() || GetSize() - offset < recordSize) break;   // also "no offset"
        g_TaskStatus.SetDone(offset / recordSize);
        boost::shared_ptr<KrNTFSMFTRecord> record = boost::make_shared<KrNTFSMFTRecord>();
        const int result = ReadFileRecordRaw(*record, n);
        const bool parsed = record->GetID() != static_cast<uint64_t>(-1);
        if (result >= 0) {
            if (!record->IsSystemFile()) list.push_back(record);
        } else if (!parsed && n >= allocatedRecords) {
            break;
        }
    }
    return static_cast<int>(list.size());
}
