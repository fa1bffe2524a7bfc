/*
 * Shows the page's item model in a tree through a proxy that keeps only folder rows. Every index
 * the view produces is a proxy index, so each lookup and signal maps it back to the source model
 * first. A mouse release and a selection change both emit folderChange with source-model
 * selections.
 */
#include "KrTreeView.h"

#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

namespace {

// Folder rows only: a file row is the one row kind with a size cell. Hiding
// file rows with setRowHidden instead keeps one persistent index per file,
// which every later insert into the model walks.
class KrFolderRows : public QSortFilterProxyModel {
public:
    explicit KrFolderRows(QObject* parent) : QSortFilterProxyModel(parent) {}

    void setHiddenTopItem(QStandardItem* item) {
        mHiddenTop = item;
        // Re-runs filterAcceptsRow for every row, so the newly hidden item leaves the tree at
        // once.
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QAbstractItemModel* model = sourceModel();
        // For example, a file row shows its size in column 1, so its display data is valid and the
        // row is left out.
        if (model->index(row, 1, parent).data(Qt::DisplayRole).isValid())
            return false;
        // Only top-level rows are compared with the hidden item; its children never reach the
        // test, because their parent is already filtered out.
        if (!parent.isValid() && mHiddenTop != nullptr) {
            auto* items = qobject_cast<const QStandardItemModel*>(model);
            if (items != nullptr && items->item(row, 0) == mHiddenTop)
                return false;
        }
        return true;
    }

private:
    QStandardItem* mHiddenTop = nullptr;
};

}  // namespace

KrTreeView::KrTreeView(QWidget* parent) : QTreeView(parent) {
    setMouseTracking(true);
    mFolders = new KrFolderRows(this);
    // With dynamic filtering off, the proxy does not re-sort or re-filter rows on its own when the
    // source data changes.
    mFolders->setDynamicSortFilter(false);
}

void KrTreeView::setModel(QAbstractItemModel* model) {
    mFolders->setSourceModel(model);
    QTreeView::setModel(mFolders);
}

void KrTreeView::setHiddenTopItem(QStandardItem* item) {
    // mFolders is always the KrFolderRows made in the constructor.
    static_cast<KrFolderRows*>(mFolders)->setHiddenTopItem(item);
}

QModelIndex KrTreeView::sourceIndexAt(const QPoint& pos) const { return toSource(indexAt(pos)); }

QModelIndex KrTreeView::toView(const QModelIndex& source) const { return mFolders->mapFromSource(source); }

QModelIndex KrTreeView::toSource(const QModelIndex& view) const { return mFolders->mapToSource(view); }

QItemSelection KrTreeView::toSourceSelection(const QItemSelection& selection) const {
    return mFolders->mapSelectionToSource(selection);
}

void KrTreeView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // The same selection is sent as both selected and deselected, so a click on the folder that is
    // already selected still notifies the page, which selectionChanged would not do. Over empty
    // space, the selection sent is empty.
    const QItemSelection one = index.isValid() ? toSourceSelection(QItemSelection(index, index)) : QItemSelection();
    emit folderChange(one, one);
    QTreeView::mouseReleaseEvent(event);
}

void KrTreeView::mouseMoveEvent(QMouseEvent* event) {
    // Only remembered: no drag selection and no hover effects.
    mLastMousePos = QPoint(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

void KrTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    emit folderChange(toSourceSelection(selected), toSourceSelection(deselected));
    QTreeView::selectionChanged(selected, deselected);
}
