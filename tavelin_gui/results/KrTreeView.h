// The folder tree of the results page. It shows the page's one item model
// through a thin filter that leaves out file rows and the hidden results row,
// so a folder of a million files costs the tree nothing; every index it hands
// out (signals, lookups) is an index of the page's model.
#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QTreeView>

class QSortFilterProxyModel;
class QStandardItem;

class KrTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit KrTreeView(QWidget* parent = nullptr);

    // Shows model (the page's item model) without its file rows.
    void setModel(QAbstractItemModel* model) override;
    // Rows of this top-level item are never shown (the search results).
    void setHiddenTopItem(QStandardItem* item);

    // Pointer position of the last mouse move, in viewport coordinates.
    QPoint lastMousePos() const { return mLastMousePos; }
    // The model's index at a viewport position (invalid over empty space).
    QModelIndex sourceIndexAt(const QPoint& pos) const;
    // Index of the page's model to the tree's own index and back.
    QModelIndex toView(const QModelIndex& source) const;
    QModelIndex toSource(const QModelIndex& view) const;
    void expandSource(const QModelIndex& source) { expand(toView(source)); }

signals:
    void folderChange(QItemSelection selected, QItemSelection deselected);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    QItemSelection toSourceSelection(const QItemSelection& selection) const;

    QPoint mLastMousePos;
    QSortFilterProxyModel* mFolders = nullptr;
};
