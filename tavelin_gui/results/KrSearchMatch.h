// What a search on the results page asks of a found file: the name text and
// the size, time and type choices of the filter bar, turned into bounds once
// per search, and the test of one file against them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class KrFileDescriptor;
class QDateTime;

struct KrSearchCriteria {
    QString text;           // upper case; empty matches every name
    double lowest = 0;      // size bounds in bytes, both inclusive
    double highest = 0;
    int32_t threshold = 0;  // files modified before it fail; 0 for no limit
    QStringList types;      // lower-case extensions; empty for no type test
};

// Sizes in bytes, both bounds inclusive, by size-combo index.
void KrSearchSizeBounds(int index, double* lowest, double* highest);
// Seconds since 1970 (UTC) of now minus the chosen span, by time-combo index;
// 0 for no limit, -1 when the moment does not fit in 32 bits.
int32_t KrSearchTimeThreshold(const QDateTime& now, int index);
// Lower-case extensions of a type-combo index; empty for no type test.
QStringList KrSearchTypeExtensions(int index);

// The criteria of one search; text is taken as it stands (already upper case).
KrSearchCriteria KrSearchCriteriaOf(const QString& text, int sizeIndex, int timeIndex, int typeIndex,
                                    const QDateTime& now);

// Whether a row showing shownName for file (null: no file) is a result.
bool KrSearchMatches(const KrSearchCriteria& criteria, const QString& shownName, const KrFileDescriptor* file);
