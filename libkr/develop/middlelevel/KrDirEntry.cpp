/*
 * Turns raw FAT directory bytes into parsed entries, and groups each short entry with the
 * long-name entries just before it. ReadEntriesTable walks a directory buffer one entry at a time
 * and stops at the first all-zero entry. For each entry, MakeDirEntry checks the bytes with
 * IsValidDirEntry, then builds a short or long entry and calls its Parse. InitEntriesGroup
 * rebuilds each run and checks the long entries' sequence numbers. A getter that only the other
 * kind answers reports an error through KrError and returns 0 or NULL; InitEntriesGroup relies on
 * that 0 to reject a short entry placed where a long one belongs.
 */
#include "develop/middlelevel/KrDirEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"

namespace {

// A name has at most 255 units, 13 a long entry: a longer run is damage.
const uint32_t kMaxLongEntries = 20;

// FAT stores its fields little-endian, so bytes 0x34 0x12 read as 0x1234; p must hold 2 or 4
// readable bytes.
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void ReportShort() { KrError::ReportError("短目录项没有相应属性\n", true, true, 0); }
void ReportLong() { KrError::ReportError("长目录项没有相应属性\n", true, true, 0); }

// Bytes up to the first blank.
std::string CutAtBlank(const uint8_t* p, size_t n) {
    // The 8.3 fields are padded with blanks, so "AB      " gives "AB" and a field of only blanks
    // gives an empty string.
    size_t len = 0;
    while (len < n && p[len] != ' ')
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// 8.3 name bytes as engine text: the system code page is UTF-8, so bytes that
// are no UTF-8 (another code page, damage) are dropped, and so is NUL.
std::string ShortNameText(const std::string& raw) {
    std::string text = Utf8ToGbk(raw);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// FAT packs the year since 1980, the month and the day into the date, and hours, minutes and
// two-second units into the time. For example, date 0x5A21 gives tm_year 125, tm_mon 0 and tm_mday
// 1, and time 0x6000 gives 12:00:00. Fields the encoding lacks stay zero.
void DecodeDateTime(uint16_t date, uint16_t time, struct tm* out) {
    std::memset(out, 0, sizeof *out);
    out->tm_year = (date >> 9) + 80;
    out->tm_mon = ((date >> 5) & 0x0F) - 1;
    out->tm_mday = date & 0x1F;
    out->tm_hour = time >> 11;
    out->tm_min = (time >> 5) & 0x3F;
    out->tm_sec = (time & 0x1F) * 2;
}

// A zero first byte alone is not tested; the whole entry must be zero to end the directory.
bool IsAllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

}  // namespace

// The times are zeroed so an entry whose Parse has not run reads as an all-zero struct tm.
KrDirEntryShort::KrDirEntryShort(const uint8_t* raw)
    : KrDirEntry(raw), mDotEntry(false), mFirstCluster(0), mFileSize(0), mIsDirectory(0), mAttribute(0) {
    std::memset(&mModifyTime, 0, sizeof mModifyTime);
    std::memset(&mCreateTime, 0, sizeof mCreateTime);
    std::memset(&mAccessTime, 0, sizeof mAccessTime);
}

void KrDirEntryShort::Parse() {
    const uint8_t* b = mpRaw;
    mKind = 0;
    mName = CutAtBlank(b + FAT_DE_NAME, 8);
    mExtension = CutAtBlank(b + FAT_DE_EXT, 3);
    // The first byte is taken from the cut name, so a name of only blanks gives 0, which is no
    // deletion mark.
    const uint8_t first = mName.empty() ? 0 : static_cast<uint8_t>(mName[0]);
    const bool marked = first == kFATDeletedMark || first == kFATDeletedMarkAlt;
    // The stored name keeps the raw bytes minus any mark, with ".ext" appended only when the
    // extension is not empty: "README  " and "TXT" give "README.TXT".
    mStoredName = marked ? mName.substr(1) : mName;
    if (!mExtension.empty())
        mStoredName += "." + mExtension;
    // "." and ".." are the only names whose bytes hold a "."; a deletion mark
    // leaves the second "." of "..".
    static const char kDot[] = ".          ";
    static const char kDots[] = "..         ";
    mDotEntry = std::memcmp(b + FAT_DE_NAME, kDot, 11) == 0 || std::memcmp(b + FAT_DE_NAME, kDots, 11) == 0 ||
                (marked && std::memcmp(b + FAT_DE_NAME + 1, kDots + 1, 10) == 0);
    if (marked) {
        mDeleted = 1;
        mName.erase(0, 1);
        // The mark overwrote a lead byte: an orphaned trail byte is no character.
        if (!mName.empty()) {
            const uint8_t c = static_cast<uint8_t>(mName[0]);
            if (c < 0x20 || c > 0x7E)
                mName.erase(0, 1);
        }
    }
    mName = ShortNameText(mName);
    mExtension = ShortNameText(mExtension);
    // The high and low halves combine, so hi 0x0001 and lo 0x0002 give cluster 0x00010002.
    mFirstCluster = LE16(b + FAT_DE_CLUSTER_LO) | (static_cast<uint32_t>(LE16(b + FAT_DE_CLUSTER_HI)) << 16);
    mFileSize = LE32(b + FAT_DE_SIZE);
    mAttribute = b[FAT_DE_ATTR];
    // Only a high nibble of exactly 0x10 or 0x20 overrides the label test; for example 0x30 keeps
    // the value set here.
    mIsDirectory = mAttribute == kFATAttrVolumeLabel ? 1 : 0;
    if ((mAttribute & 0xF0) == 0x10)
        mIsDirectory = 1;
    else if ((mAttribute & 0xF0) == 0x20)
        mIsDirectory = 0;
    DecodeDateTime(LE16(b + FAT_DE_MDATE), LE16(b + FAT_DE_MTIME), &mModifyTime);
    DecodeDateTime(LE16(b + FAT_DE_CDATE), LE16(b + FAT_DE_CTIME), &mCreateTime);
    // FAT keeps only a date for the last access, so its time is taken as midnight.
    DecodeDateTime(LE16(b + FAT_DE_ADATE), 0, &mAccessTime);
}

// A short entry has no sequence; it reports and answers 0, which InitEntriesGroup treats as a
// mismatch.
uint8_t KrDirEntryShort::IsLastLongEntry() {
    ReportShort();
    return 0;
}

uint32_t KrDirEntryShort::GetSequenceNumber() {
    ReportShort();
    return 0;
}

void KrDirEntryLong::Parse() {
    const uint8_t* b = mpRaw;
    mKind = 1;
    std::wstring units;
    const struct {
        size_t offset;
        size_t count;
    } pieces[] = {{FAT_LE_NAME1, 5}, {FAT_LE_NAME2, 6}, {FAT_LE_NAME3, 2}};
    bool ended = false;
    for (size_t p = 0; p < 3 && !ended; ++p) {
        for (size_t i = 0; i < pieces[p].count; ++i) {
            const uint16_t u = LE16(b + pieces[p].offset + 2 * i);
            // A zero unit ends the name, so the pieces after it are not read.
            if (u == 0) {
                ended = true;
                break;
            }
            units.push_back(static_cast<wchar_t>(u));
        }
    }
    mName = Utf8ToGbk(WideToUtf8(units));
    mUnits = units;
    // The deletion mark overwrote the ordinal, so its sequence and last flag are lost and set to
    // 0.
    if (b[FAT_LE_ORDINAL] == kFATDeletedMark) {
        mDeleted = 1;
        mSequence = 0;
        mIsLast = 0;
    } else {
        // The low five bits give the place in the name and bit 0x40 marks the last entry: ordinal
        // 0x42 gives sequence 2, last.
        mSequence = b[FAT_LE_ORDINAL] & 0x1F;
        mIsLast = (b[FAT_LE_ORDINAL] & 0x40) != 0 ? 1 : 0;
    }
}

// A long entry carries only name units, so these getters report and answer NULL or 0.
const std::string* KrDirEntryLong::GetExtension() {
    ReportLong();
    return NULL;
}
uint32_t KrDirEntryLong::GetFirstCluster() {
    ReportLong();
    return 0;
}
uint32_t KrDirEntryLong::GetFileSize() {
    ReportLong();
    return 0;
}
uint8_t KrDirEntryLong::IsDirectory() {
    ReportLong();
    return 0;
}
const struct tm* KrDirEntryLong::GetModifyTime() {
    ReportLong();
    return NULL;
}
const struct tm* KrDirEntryLong::GetCreateTime() {
    ReportLong();
    return NULL;
}
const struct tm* KrDirEntryLong::GetAccessTime() {
    ReportLong();
    return NULL;
}

bool IsValidFATDateTime(uint16_t date, uint16_t time) {
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    const unsigned hours = time >> 11;
    const unsigned minutes = (time >> 5) & 0x3F;
    const unsigned seconds2 = time & 0x1F;
    // The year is not checked. A zero date fails because its month is 0, and seconds2 29 is the
    // largest, meaning 58 seconds.
    return month >= 1 && month <= 12 && day != 0 && hours <= 23 && minutes <= 59 && seconds2 <= 29;
}

bool IsValidShortEntry(const uint8_t* b) {
    const uint8_t a = b[FAT_DE_ATTR];
    const bool folder = (a & 0xF0) == 0x10;
    const bool file = (a & 0xF0) == 0x20;
    const bool label = a == kFATAttrVolumeLabel;
    // Only a high nibble of exactly 0x10 or 0x20, the label value, or 0x06 pass.
    if (!folder && !file && !label && a != 0x06)
        return false;
    const uint8_t nameCase = b[FAT_DE_CASE];
    // The case byte may carry only bits 0x08 and 0x10.
    if (nameCase != 0x00 && nameCase != 0x08 && nameCase != 0x10 && nameCase != 0x18)
        return false;
    if (!label) {
        // The creation fine-time byte counts 10 ms units, so 200 or more would pass a full
        // two-second step.
        if (b[FAT_DE_CTIME_CS] >= 200)
            return false;
        if (!IsValidFATDateTime(LE16(b + FAT_DE_CDATE), LE16(b + FAT_DE_CTIME)) ||
            !IsValidFATDateTime(LE16(b + FAT_DE_MDATE), LE16(b + FAT_DE_MTIME)))
            return false;
    } else if (LE16(b + FAT_DE_CLUSTER_HI) != 0 || LE16(b + FAT_DE_CLUSTER_LO) != 0) {
        // A label points at no data, so a nonzero cluster means the bytes are not a label.
        return false;
    }
    // Folders and labels have no size, unless the entry is deleted.
    if ((folder || label) && LE32(b + FAT_DE_SIZE) != 0 && b[0] != kFATDeletedMark && b[0] != kFATDeletedMarkAlt)
        return false;
    return true;
}

bool IsValidLongEntry(const uint8_t* b) {
    // In a live ordinal, bit 0x20 must be clear; a deleted entry is exempt, since its mark
    // replaced the ordinal.
    return b[FAT_DE_ATTR] == kFATAttrLongName && b[FAT_LE_CLUSTER] == 0 && b[FAT_LE_CLUSTER + 1] == 0 &&
           b[FAT_LE_TYPE] == 0 && (b[0] == kFATDeletedMark || (b[0] & 0x20) == 0);
}

bool IsValidDirEntry(const uint8_t* b) {
    return b[FAT_DE_ATTR] == kFATAttrLongName ? IsValidLongEntry(b) : IsValidShortEntry(b);
}

boost::shared_ptr<KrDirEntry> MakeDirEntry(const uint8_t* bytes) {
    boost::shared_ptr<KrDirEntry> entry;
    if (bytes != NULL && IsValidDirEntry(bytes)) {
        if (bytes[FAT_DE_ATTR] == kFATAttrLongName)
            entry = boost::make_shared<KrDirEntryLong>(bytes);
        else
            entry = boost::make_shared<KrDirEntryShort>(bytes);
    }
    // A null or invalid buffer is routed through the same catch as a throwing Parse, so both get
    // the same log and an empty result.
    try {
        if (!entry)
            throw std::logic_error("invalid input buffer");
        entry->Parse();
    } catch (const std::exception& e) {
        std::string message = std::string("Exception raised in directory entry init: ") + e.what() + "\n";
        // The log dumps each byte of the entry in hex, breaking the line after the sixteenth byte;
        // a null buffer dumps nothing.
        for (uint32_t i = 0; bytes != NULL && i < kFATDirEntrySize; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%x ", bytes[i]);
            message += hex;
            if (i == 15)
                message += "\n";
        }
        log_error(message);
        return boost::shared_ptr<KrDirEntry>();
    }
    return entry;
}

boost::shared_ptr<EntriesGroup> InitEntriesGroup(const uint8_t* bytes, uint32_t count) {
    boost::shared_ptr<EntriesGroup> group = boost::make_shared<EntriesGroup>();
    bool failed = false;
    group->reserve(count);
    // One bad entry or one wrong sequence makes the whole group empty, not a partial group.
    for (uint32_t i = 0; i < count; ++i) {
        boost::shared_ptr<KrDirEntry> e = MakeDirEntry(bytes + static_cast<size_t>(kFATDirEntrySize) * i);
        if (!e) {
            log_warning("KrDirEnty::InitEntriesGroup: unrecognized item in the entries group");
            log_warning("create entry group failed.");
            failed = true;
            break;
        }
        group->push_back(e);
        if (i + 1 < count && !e->IsDeleted()) {
            // Long entries must count down to the short one: for count 3, entry 0 must say 2,
            // entry 1 must say 1, and the last entry is not checked. Deleted entries skip the
            // check.
            const uint32_t wanted = count - i - 1;
            // A short entry here answers 0 (with its report) and fails too.
            const uint32_t actual = e->GetSequenceNumber();
            if (actual != wanted) {
                log_warning(">>> KrDirEntry: InitEntriesGroup: wrong sequence number for LFNs.");
                log_warning("Wanted: " + std::to_string(wanted) + "\tActual: " + std::to_string(actual));
                failed = true;
                break;
            }
        }
    }
    if (failed) {
        log_warning(">>> KrDirEntry: InitEntriesGroup: unrecognized entry group, process interrupted by error.");
        return boost::shared_ptr<EntriesGroup>();
    }
    return group;
}

namespace FATUtils {

boost::shared_ptr<EntriesTable> ReadEntriesTable(const uint8_t* bytes, uint32_t byteCount,
                                                 boost::shared_ptr<EntriesTable> table) {
    // On a null buffer or a size that is not whole entries, the given table is returned unchanged,
    // even if it is null.
    if (bytes == NULL || byteCount % kFATDirEntrySize != 0) {
        log_warning(">>> FATUtils::ReadEntriesTable: empty buffer pointer or wrong bytes_count.");
        return table;
    }
    if (!table)
        table = boost::make_shared<EntriesTable>();
    const uint32_t count = byteCount / kFATDirEntrySize;
    uint32_t start = 0;
    bool longRun = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* raw = bytes + static_cast<size_t>(kFATDirEntrySize) * i;
        // The end of the directory.
        if (IsAllZero(raw, kFATDirEntrySize))
            break;
        boost::shared_ptr<KrDirEntry> e = MakeDirEntry(raw);
        if (!e) {
            log_warning(">>> FATUtils::ReadEntriesTable: Skipping an directory entry due to unrecognized format.");
            longRun = false;
            start = i + 1;
            continue;
        }
        // A long entry only opens or extends the run; the group is built at the short entry that
        // closes it.
        if (e->GetKind() == 1) {
            if (!longRun) {
                start = i;
                longRun = true;
            }
            continue;
        }
        // More long entries than a 255-unit name needs: keep the short entry alone.
        if (i - start > kMaxLongEntries) {
            log_warning(">>> FATUtils::ReadEntriesTable: long-name run of " + std::to_string(i - start) +
                        " entries dropped.");
            start = i;
        }
        boost::shared_ptr<EntriesGroup> group =
            InitEntriesGroup(bytes + static_cast<size_t>(kFATDirEntrySize) * start, i - start + 1);
        if (group)
            table->push_back(group);
        else
            log_warning(">>> KrDirEntry: ReadEntriesTable: skip an entry group.");
        // The next run starts after this short entry whether or not its group was kept.
        start = i + 1;
        longRun = false;
    }
    // A run of long entries with no short entry after it before the end is dropped.
    return table;
}

}  // namespace FATUtils
