// Attribute look-up inside one MFT record, for callers that walk raw records
// (the MFT record parser, the volume lister) rather than open inodes.
#include <cerrno>

#include "develop/lowlevel/ntfs_wrapper_log.h"

namespace krntfs {

ATTR_RECORD* search_ctx_find_attr(uint32_t type, ntfs_attr_search_ctx* ctx)
{
    if (!ctx) {
        errno = EINVAL;
        return nullptr;
    }
    // No name given: any name matches, so named streams are visited as well.
    if (ntfs_attr_lookup(static_cast<ATTR_TYPES>(type), nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx))
        return nullptr;
    return ctx->attr;
}

ATTR_RECORD* mft_record_find_attr(uint32_t type, MFT_RECORD* record)
{
    if (!record) {
        errno = EINVAL;
        return nullptr;
    }
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(nullptr, record);
    if (!ctx) {
        KRNTFS_LIB_LOG("mft_record_find_attr", NTFS_LOG_LEVEL_ERROR, "Couldn't create a search context.\n");
        return nullptr;
    }
    ATTR_RECORD* found = search_ctx_find_attr(type, ctx);
    ntfs_attr_put_search_ctx(ctx);
    return found;
}

}  // namespace krntfs
