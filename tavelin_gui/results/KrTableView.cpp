#include "KrTableView.h"

#include <QMouseEvent>

KrTableView::KrTableView(QWidget* parent) : QTableView(parent) { setMouseTracking(true); }

void KrTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    // No editing and no double-click signal: the page opens folder rows.
    const QModelIndex index = indexAt(event->pos());
    emit tvSpread(index.isValid() ? index.row() : -1);
}

void KrTableView::mouseMoveEvent(QMouseEvent* event) {
    // Only remembered: no drag selection and no hover effects.
    mLastMousePos = QPoint(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

void KrTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    emit tvSelectionChange(selected, deselected);
    QTableView::selectionChanged(selected, deselected);
}
