// FAT directory entries: one 32-byte entry decoded (the 8.3 entry that carries a
// file's data, or a long-name piece), the plausibility checks that decide
// whether 32 bytes are an entry at all, the groups of long entries and their
// short entry, and the table of groups of one directory buffer. Deleted entries
// decode like live ones and keep a deleted flag. Nothing here reads the FAT.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

// Bytes of one directory entry.
const uint32_t kFATDirEntrySize = 32;

// On-disk layout of a short (8.3) entry.
enum {
    FAT_DE_NAME = 0,            // 8 bytes, blank-padded; 0xE5 / 0x05 first: deleted
    FAT_DE_EXT = 8,             // 3 bytes, blank-padded
    FAT_DE_ATTR = 11,           // u8
    FAT_DE_CASE = 12,           // u8: 0x00, 0x08, 0x10 or 0x18
    FAT_DE_CTIME_CS = 13,       // u8: creation hundredths, below 200
    FAT_DE_CTIME = 14,          // u16 FAT time
    FAT_DE_CDATE = 16,          // u16 FAT date
    FAT_DE_ADATE = 18,          // u16 last access date
    FAT_DE_CLUSTER_HI = 20,     // u16
    FAT_DE_MTIME = 22,          // u16
    FAT_DE_MDATE = 24,          // u16
    FAT_DE_CLUSTER_LO = 26,     // u16
    FAT_DE_SIZE = 28,           // u32 bytes
};
// On-disk layout of a long-name entry.
enum {
    FAT_LE_ORDINAL = 0,         // sequence in the low 5 bits, 0x40 last piece, 0xE5 deleted
    FAT_LE_NAME1 = 1,           // 5 UTF-16LE units
    FAT_LE_TYPE = 12,           // 0
    FAT_LE_NAME2 = 14,          // 6 units
    FAT_LE_CLUSTER = 26,        // u16, 0
    FAT_LE_NAME3 = 28,          // 2 units
};

const uint8_t kFATAttrLongName = 0x0F;
const uint8_t kFATAttrVolumeLabel = 0x08;
const uint8_t kFATDeletedMark = 0xE5;
const uint8_t kFATDeletedMarkAlt = 0x05;

class KrDirEntry {
public:
    explicit KrDirEntry(const uint8_t* raw) : mpRaw(raw), mDeleted(0), mKind(1) {}
    virtual ~KrDirEntry() {}

    uint32_t GetKind() const { return mKind; }                // 0 short, 1 long
    const std::string& GetName() const { return mName; }
    bool IsDeleted() const { return mDeleted != 0; }

    // Decodes the 32 bytes mpRaw points at.
    virtual void Parse() = 0;
    // What a kind lacks is reported (KrError) and answers 0 / null.
    virtual const std::string* GetExtension() = 0;
    virtual uint32_t GetFirstCluster() = 0;
    virtual uint32_t GetFileSize() = 0;
    virtual uint8_t IsDirectory() = 0;
    virtual const struct tm* GetModifyTime() = 0;
    virtual const struct tm* GetCreateTime() = 0;
    virtual const struct tm* GetAccessTime() = 0;
    virtual uint8_t IsLastLongEntry() = 0;
    virtual uint32_t GetSequenceNumber() = 0;

protected:
    const uint8_t* mpRaw;       // inside the caller's buffer, not owned
    std::string mName;          // UTF-8
    uint8_t mDeleted;
    uint32_t mKind;
};

class KrDirEntryShort : public KrDirEntry {
public:
    explicit KrDirEntryShort(const uint8_t* raw);
    void Parse() override;
    const std::string* GetExtension() override { return &mExtension; }
    uint32_t GetFirstCluster() override { return mFirstCluster; }
    uint32_t GetFileSize() override { return mFileSize; }
    uint8_t IsDirectory() override { return mIsDirectory; }
    const struct tm* GetModifyTime() override { return &mModifyTime; }
    const struct tm* GetCreateTime() override { return &mCreateTime; }
    const struct tm* GetAccessTime() override { return &mAccessTime; }
    uint8_t IsLastLongEntry() override;
    uint32_t GetSequenceNumber() override;
    // The attribute byte as stored.
    uint8_t GetAttribute() const { return mAttribute; }
    // The name as the entry stores it: the name bytes up to the first blank
    // (a deleted entry's without the deletion mark), then "." and the
    // extension bytes when there are any; nothing dropped or changed.
    const std::string& GetStoredName() const { return mStoredName; }
    // True for a folder's own "." or ".." entry: the 11 name bytes read "."
    // or ".." and blanks (a deleted ".." keeps its second "."). Only this
    // entry says so, never a long name.
    bool IsDotEntry() const { return mDotEntry; }

private:
    std::string mStoredName;
    bool mDotEntry;
    std::string mExtension;
    uint32_t mFirstCluster;
    uint32_t mFileSize;
    uint8_t mIsDirectory;
    uint8_t mAttribute;
    struct tm mModifyTime;
    struct tm mCreateTime;
    struct tm mAccessTime;
};

class KrDirEntryLong : public KrDirEntry {
public:
    explicit KrDirEntryLong(const uint8_t* raw) : KrDirEntry(raw), mIsLast(0), mSequence(0) {}
    void Parse() override;
    const std::string* GetExtension() override;
    uint32_t GetFirstCluster() override;
    uint32_t GetFileSize() override;
    uint8_t IsDirectory() override;
    const struct tm* GetModifyTime() override;
    const struct tm* GetCreateTime() override;
    const struct tm* GetAccessTime() override;
    uint8_t IsLastLongEntry() override { return mIsLast; }
    uint32_t GetSequenceNumber() override { return mSequence; }
    // The piece's UTF-16 units up to the first zero: a character may span two
    // pieces, so a whole name is converted from the units of all of them.
    const std::wstring& GetUnits() const { return mUnits; }

private:
    std::wstring mUnits;
    uint8_t mIsLast;
    uint32_t mSequence;
};

// The long entries of one file in on-disk order, then its short entry.
typedef std::vector<boost::shared_ptr<KrDirEntry>> EntriesGroup;
// The groups of one directory buffer, in directory order.
typedef std::vector<boost::shared_ptr<EntriesGroup>> EntriesTable;

bool IsValidFATDateTime(uint16_t date, uint16_t time);
// Each takes 32 raw bytes.
bool IsValidShortEntry(const uint8_t* bytes);
bool IsValidLongEntry(const uint8_t* bytes);
bool IsValidDirEntry(const uint8_t* bytes);
// The decoded entry, empty (with an error line holding the bytes) when the 32
// bytes are not a believable entry.
boost::shared_ptr<KrDirEntry> MakeDirEntry(const uint8_t* bytes);
// count entries at bytes (32 * count bytes) as one group: empty when one is
// unrecognised or a live long entry stands at the wrong position.
boost::shared_ptr<EntriesGroup> InitEntriesGroup(const uint8_t* bytes, uint32_t count);

namespace FATUtils {
// Splits byteCount bytes of a directory into groups, appended to table (made
// when empty). Stops at the first all-zero entry. A null buffer or a count that
// is not a multiple of 32 is refused with a warning (table returned as passed).
boost::shared_ptr<EntriesTable> ReadEntriesTable(const uint8_t* bytes, uint32_t byteCount,
                                                 boost::shared_ptr<EntriesTable> table);
}  // namespace FATUtils
