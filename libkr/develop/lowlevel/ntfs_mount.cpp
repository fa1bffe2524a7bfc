// Read-only mount of the NTFS wrapper: the start-up plus $Bitmap, $UpCase,
// $Volume and $AttrDef. No $MFT/$MFTMirr comparison, no journal checks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "develop/lowlevel/ntfs_layout.h"
#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

namespace {

// Mounts an NTFS device read-only. NTFSDeviceMount runs NTFSVolumeStartup, then loads $Bitmap,
// $UpCase, $Volume and $AttrDef into the volume in that order, stopping at the first loader that
// fails. $Bitmap's inode and data attribute and $Volume's inode stay open in the volume. $UpCase
// and $AttrDef are opened only for reading, and their handles are closed at scope end by
// AttrCloser and InodeCloser with errno kept. Any failure goes through Fail, which ensures a
// non-zero errno and releases the volume; a request without kMountReadOnly gets EROFS once every
// load has succeeded.
class AttrCloser {
public:
    explicit AttrCloser(ntfs_attr* na) : mNa(na) {}
    ~AttrCloser() {
        if (mNa) {
            ErrnoKeeper keep;
            ntfs_attr_close(mNa);
        }
    }
    AttrCloser(const AttrCloser&) = delete;
    AttrCloser& operator=(const AttrCloser&) = delete;

private:
    ntfs_attr* mNa;
};

// Inode closed at scope end unless kept; a close failure is logged with the
// given text.
class InodeCloser {
public:
    InodeCloser(ntfs_inode* ni, const char* closeFailure) : mNi(ni), mText(closeFailure) {}
    ~InodeCloser() {
        if (!mNi) return;
        ErrnoKeeper keep;
        if (ntfs_inode_close(mNi) && mText) EngineError(mText);
    }
    InodeCloser(const InodeCloser&) = delete;
    InodeCloser& operator=(const InodeCloser&) = delete;

private:
    ntfs_inode* mNi;
    const char* mText;
};

// Sets err when given, falls back to EIO when no errno was set at all, releases the volume and
// returns null.
ntfs_volume* Fail(ntfs_volume* vol, const char* message, int err) {
    if (message) EngineError(message);
    if (err) errno = err;
    if (!errno) errno = EIO;
    NTFSVolumeRelease(vol);
    return nullptr;
}

// The resident value of the context's attribute, when it lies inside the
// attribute and the record's bytes in use; null otherwise.
const uint8_t* ResidentValue(const ntfs_attr_search_ctx* ctx, uint32_t* length) {
    return ResidentValueIn(reinterpret_cast<const uint8_t*>(ctx->mrec), reinterpret_cast<const uint8_t*>(ctx->attr),
                           length);
}

// Stores both handles in vol instead of closing them. A data size above the allocated size fails
// with EIO.
bool LoadBitmap(ntfs_volume* vol) {
    EngineDebug("Loading $Bitmap...\n");
    vol->lcnbmp_ni = ntfs_inode_open(vol, FILE_Bitmap);
    if (!vol->lcnbmp_ni) {
        EngineError("Failed to open inode FILE_Bitmap");
        return false;
    }
    vol->lcnbmp_na = ntfs_attr_open(vol->lcnbmp_ni, AT_DATA, AT_UNNAMED, 0);
    if (!vol->lcnbmp_na) {
        EngineError("Failed to open ntfs attribute");
        return false;
    }
    if (vol->lcnbmp_na->data_size > vol->lcnbmp_na->allocated_size) {
        EngineError("Corrupt cluster map size (%lld > %lld)\n");
        errno = EIO;
        return false;
    }
    return true;
}

bool LoadUpcase(ntfs_volume* vol) {
    EngineDebug("Loading $UpCase...\n");
    ntfs_inode* ni = ntfs_inode_open(vol, FILE_UpCase);
    if (!ni) {
        EngineError("Failed to open inode FILE_UpCase");
        return false;
    }
    InodeCloser niCloser(ni, "Failed to close $UpCase");
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) {
        EngineError("Failed to open ntfs attribute");
        return false;
    }
    AttrCloser naCloser(na);
    // Sizes of 2^33 bytes or more fail with EINVAL; smaller wrong sizes are tolerated below.
    if (na->data_size >= (static_cast<s64>(1) << 33)) {
        EngineError("Error: Upcase table is too big (max 32-bit allowed).\n");
        errno = EINVAL;
        return false;
    }
    // A table of any other size is damage: the default table serves instead.
    if (na->data_size != kUpcaseBytes) {
        EngineError("Unexpected $UpCase size, keeping the default table.\n");
        return true;
    }
    // Holds kUpcaseBytes/2 UTF-16 units. Reading into this temporary means vol->upcase changes
    // only after a full read.
    std::vector<ntfschar> table(static_cast<size_t>(kUpcaseBytes / 2));
    s64 got = NTFSAttrPRead(na, 0, kUpcaseBytes, table.data());
    if (got != kUpcaseBytes) {
        EngineError("Failed to read $UpCase, unexpected length (%lld != %lld).\n");
        errno = EIO;
        return false;
    }
    // The table is reallocated only when its unit count differs. If realloc fails, the old table
    // stays in place and errno is ENOMEM.
    if (vol->upcase_len != table.size()) {
        ntfschar* grown = static_cast<ntfschar*>(std::realloc(vol->upcase, kUpcaseBytes));
        if (!grown) {
            errno = ENOMEM;
            return false;
        }
        vol->upcase = grown;
        vol->upcase_len = static_cast<u32>(table.size());
    }
    std::memcpy(vol->upcase, table.data(), kUpcaseBytes);
    return true;
}

bool LoadVolumeInfo(ntfs_volume* vol) {
    EngineDebug("Loading $Volume...\n");
    vol->vol_ni = ntfs_inode_open(vol, FILE_Volume);
    if (!vol->vol_ni) {
        EngineError("Failed to open inode FILE_Volume");
        return false;
    }
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(vol->vol_ni, nullptr);
    if (!ctx) return false;
    // Puts the search context back on every return below, keeping errno.
    struct CtxPut {
        ntfs_attr_search_ctx* c;
        ~CtxPut() {
            ErrnoKeeper keep;
            ntfs_attr_put_search_ctx(c);
        }
    } put{ctx};

    if (ntfs_attr_lookup(AT_VOLUME_INFORMATION, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        EngineError("$VOLUME_INFORMATION attribute not found in $Volume");
        return false;
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(ctx->attr);
    if (a[kAttrNonResident]) {
        EngineError("Attribute $VOLUME_INFORMATION must be resident but it isn't.\n");
        errno = EIO;
        return false;
    }
    uint32_t len = 0;
    const uint8_t* vi = ResidentValue(ctx, &len);
    if (!vi || len < kViMinLength) {
        EngineError("$VOLUME_INFORMATION in $Volume is corrupt.\n");
        errno = EIO;
        return false;
    }
    vol->major_ver = vi[kViMajor];
    vol->minor_ver = vi[kViMinor];
    vol->flags = LoadLE16(vi + kViFlags);

    // Resets the context so that the second lookup searches the record again from the start.
    ntfs_attr_reinit_search_ctx(ctx);
    if (ntfs_attr_lookup(AT_VOLUME_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        // A volume without $VOLUME_NAME gets an allocated empty name, so vol_name is non-null
        // after any successful return.
        if (errno != ENOENT) {
            EngineError("Failed to lookup of $VOLUME_NAME in $Volume failed");
            return false;
        }
        vol->vol_name = static_cast<char*>(std::calloc(1, 1));
        if (!vol->vol_name) {
            errno = ENOMEM;
            return false;
        }
        return true;
    }
    a = reinterpret_cast<const uint8_t*>(ctx->attr);
    if (a[kAttrNonResident]) {
        EngineError("$VOLUME_NAME must be resident.\n");
        errno = EIO;
        return false;
    }
    const uint8_t* name = ResidentValue(ctx, &len);
    if (!name) {
        EngineError("$VOLUME_NAME must be resident.\n");
        errno = EIO;
        return false;
    }
    // An odd trailing byte is dropped: a 7-byte value gives 3 units.
    const int units = static_cast<int>(len / 2);
    // Copy the name: the value may be unaligned for ntfschar reads.
    std::vector<ntfschar> uname(static_cast<size_t>(units) + 1);
    std::memcpy(uname.data(), name, static_cast<size_t>(units) * 2);
    char* converted = nullptr;
    // Success needs both a non-negative result and an allocated string.
    if (ntfs_ucstombs(uname.data(), units, &converted, 0) >= 0 && converted) {
        vol->vol_name = converted;
    } else {
        // On failure the library keeps nothing of its own allocation.
        EngineDebug("Volume name could not be converted to current locale");
        EngineDebug("Forcing name into ASCII by replacing non-ASCII characters with underscores.\n");
        vol->vol_name = static_cast<char*>(std::malloc(static_cast<size_t>(units) + 1));
        if (!vol->vol_name) {
            errno = ENOMEM;
            return false;
        }
        // Engine text is UTF-8: anything outside ASCII becomes '_', not a stray byte.
        for (int i = 0; i < units; ++i) {
            uint16_t c = LoadLE16(name + 2 * i);
            // Every unit above 0x7F becomes '_', including each half of a surrogate pair, so two
            // such units give "__".
            vol->vol_name[i] = c > 0x7F ? '_' : static_cast<char>(c);
        }
        vol->vol_name[units] = '\0';
    }
    return true;
}

bool LoadAttrDef(ntfs_volume* vol) {
    EngineDebug("Loading $AttrDef...\n");
    ntfs_inode* ni = ntfs_inode_open(vol, FILE_AttrDef);
    if (!ni) {
        EngineError("Failed to open $AttrDef");
        return false;
    }
    InodeCloser niCloser(ni, "Failed to close $AttrDef");
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) {
        EngineError("Failed to open ntfs attribute");
        return false;
    }
    AttrCloser naCloser(na);
    // Sizes of 4 GiB or more fail first; after that, negative sizes and sizes above
    // kMaxAttrDefBytes fail.
    if (na->data_size >= (static_cast<s64>(1) << 32)) {
        EngineError("Attribute definition table is too big (max 32-bit allowed).\n");
        errno = EINVAL;
        return false;
    }
    if (na->data_size < 0 || na->data_size > kMaxAttrDefBytes) {
        EngineError("Attribute definition table size is out of range.\n");
        errno = EINVAL;
        return false;
    }
    // Allocates one byte more than the table size.
    vol->attrdef = static_cast<ATTR_DEF*>(std::malloc(static_cast<size_t>(na->data_size) + 1));
    if (!vol->attrdef) {
        errno = ENOMEM;
        return false;
    }
    s64 got = NTFSAttrPRead(na, 0, na->data_size, vol->attrdef);
    if (got != na->data_size) {
        EngineError("Failed to read $AttrDef, unexpected length (%lld != %lld).\n, (long long)l,"
                    "(long long)na->data_size");
        errno = EIO;
        return false;
    }
    // The length is recorded only after the whole table has been read.
    vol->attrdef_len = static_cast<s32>(na->data_size);
    return true;
}

}  // namespace

// Returns the volume, or null with errno set. The loaders run only when startup succeeded.
ntfs_volume* NTFSDeviceMount(struct ntfs_device* dev, unsigned long flags) {
    ntfs_volume* vol = NTFSVolumeStartup(dev, flags);
    if (!vol) return nullptr;
    // Cleared so that Fail's EIO fallback applies only when no loader set errno.
    errno = 0;
    if (!LoadBitmap(vol) || !LoadUpcase(vol) || !LoadVolumeInfo(vol) || !LoadAttrDef(vol))
        return Fail(vol, nullptr, 0);
    // Read-only mounts only: a writable volume is never handed out.
    if (!(flags & kMountReadOnly)) return Fail(vol, nullptr, EROFS);
    return vol;
}

}  // namespace krntfs
