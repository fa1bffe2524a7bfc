/*
 * Turns the filter bar's size, time and type choices into bounds once per search, then tests each
 * row against them. KrSearchCriteriaOf gathers those bounds, and KrSearchMatches applies the name,
 * size, time and type tests in turn, stopping at the first that fails.
 */
#include "KrSearchMatch.h"

#include <QDateTime>
#include <cstdint>

#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"

// Index 0 and any unknown index take the default: 0 to 1e31 bytes, which no file size reaches.
// Shared edges belong to both ranges: a file of exactly 102400 bytes passes choice 1 and choice 2.
void KrSearchSizeBounds(int index, double* lowest, double* highest) {
    switch (index) {
    case 1:
        *lowest = 0;
        *highest = 102400;
        break;
    case 2:
        *lowest = 102400;
        *highest = 1048576;
        break;
    case 3:
        // As the choice's label says: 1 MB to 100 MB.
        *lowest = 1048576;
        *highest = 104857600;
        break;
    case 4:
        *lowest = 104857600;
        *highest = 1e31;
        break;
    default:
        *lowest = 0;
        *highest = 1e31;
        break;
    }
}

int32_t KrSearchTimeThreshold(const QDateTime& now, int index) {
    QDateTime from;
    switch (index) {
    case 1:
        from = now.addDays(-1);
        break;
    case 2:
        from = now.addDays(-7);
        break;
    case 3:
        from = now.addMonths(-1);
        break;
    case 4:
        from = now.addYears(-1);
        break;
    default:
        return 0;
    }
    // For example, now minus one day gives a moment after 1970, so it passes. A moment before 1970
    // or above UINT32_MAX - 1 seconds gives -1.
    const qint64 secs = from.toSecsSinceEpoch();
    if (!from.isValid() || secs < 0 || secs > static_cast<qint64>(UINT32_MAX) - 1)
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(secs));
}

QStringList KrSearchTypeExtensions(int index) {
    static const QStringList audio = {"wav", "wma", "mp3", "ape", "ogg", "acc"};
    switch (index) {
    case 1:
        return {"pdf", "doc", "xls", "ppt", "docx", "xlsx", "pptx"};
    case 2:
        return {"bmp", "jpg", "png", "tif", "gif", "tiff", "giff", "jpeg"};
    case 3:
        // The video list includes the audio list, so "wma" appears twice; contains() is
        // unaffected.
        return QStringList{"avi", "wma", "rmvb", "rm", "flash", "mp4", "mid", "3gp"} + audio;
    case 4:
        return audio;
    case 5:
        return {"rar", "zip", "tar", "jar", "z", "7-zip", "iso", "gzip", "bz2", "ace", "cab"};
    default:
        return {};
    }
}

KrSearchCriteria KrSearchCriteriaOf(const QString& text, int sizeIndex, int timeIndex, int typeIndex,
                                    const QDateTime& now) {
    KrSearchCriteria criteria;
    criteria.text = text;
    KrSearchSizeBounds(sizeIndex, &criteria.lowest, &criteria.highest);
    criteria.threshold = KrSearchTimeThreshold(now, timeIndex);
    criteria.types = KrSearchTypeExtensions(typeIndex);
    return criteria;
}

bool KrSearchMatches(const KrSearchCriteria& criteria, const QString& shownName, const KrFileDescriptor* file) {
    // Only shownName is upper-cased, so the text must already be upper case; empty text is
    // contained in every name.
    if (!shownName.toUpper().contains(criteria.text))
        return false;
    if (file == nullptr)
        return false;
    const double size = static_cast<double>(file->GetDataSize());
    if (size < criteria.lowest || size > criteria.highest)
        return false;
    // The threshold is compared against the modify time cast to int32_t. With 0 (no limit), every
    // file whose cast time is not negative passes.
    if (criteria.threshold > static_cast<int32_t>(file->mModifyTime))
        return false;
    // The extension is lower-cased to meet the lower-case list, so a case-sensitive compare is
    // enough.
    return criteria.types.isEmpty() ||
           criteria.types.contains(krFromLocal8(file->GetExtension()).toLower(), Qt::CaseSensitive);
}
