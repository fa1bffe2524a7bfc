// Check states of the results page's rows: 0 unchecked, 2 checked, kept as an
// integer in the check-state role; there is no partly-checked state.
#pragma once

#include <QHash>

class KrFileDescriptor;
class QStandardItem;

// The item's state; 0 when the role holds nothing that reads as a number.
int KrCheckStateOf(const QStandardItem* item);
// Gives item and every row below it the state.
void KrSetCheckStateBelow(QStandardItem* item, int state);
// Each ancestor of item, upward: checked when item is, else checked exactly
// when one of its rows is.
void KrCheckAncestors(QStandardItem* item);
// The flags of every found file below item's rows (thumbnail mode, where the
// files have no rows): one walk of the found tree from each topmost row that
// stands for a file.
void KrCheckFilesBelow(QStandardItem* item, bool checked, const QHash<QStandardItem*, KrFileDescriptor*>& files);
