/*
 * Keeps the result tree's check states consistent: it pushes a state down to the rows below an
 * item, recomputes each ancestor upward from its rows, and sets the flags of the found files under
 * a row.
 */
#include "KrCheckStates.h"

#include <QStandardItem>

#include "develop/middlelevel/KrDirTree.h"

// toInt gives 0 on an empty role, which reads as unchecked.
int KrCheckStateOf(const QStandardItem* item) { return item->data(Qt::CheckStateRole).toInt(); }

void KrSetCheckStateBelow(QStandardItem* item, int state) {
    if (item == nullptr)
        return;
    item->setData(state, Qt::CheckStateRole);
    for (int r = 0; r < item->rowCount(); ++r)
        KrSetCheckStateBelow(item->child(r, 0), state);
}

void KrCheckAncestors(QStandardItem* item) {
    const bool checked = KrCheckStateOf(item) == Qt::Checked;
    for (QStandardItem* p = item->parent(); p != nullptr; p = p->parent()) {
        // Starting from the item's own state lets a checked item check every ancestor without a
        // scan; unchecking the last checked row of a parent unchecks that parent, and the next
        // level up then sees the new state.
        bool any = checked;
        for (int r = 0; !any && r < p->rowCount(); ++r) {
            const QStandardItem* child = p->child(r, 0);
            any = child != nullptr && KrCheckStateOf(child) == Qt::Checked;
        }
        p->setData(any ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
}

void KrCheckFilesBelow(QStandardItem* item, bool checked, const QHash<QStandardItem*, KrFileDescriptor*>& files) {
    // A row mapped to a file ends the descent; SetCheckedRecursive covers what lies below that
    // file.
    if (KrFileDescriptor* file = files.value(item, nullptr)) {
        file->SetCheckedRecursive(checked);
        return;
    }
    for (int r = 0; r < item->rowCount(); ++r)
        if (QStandardItem* child = item->child(r, 0))
            KrCheckFilesBelow(child, checked, files);
}
