// The file table of the results page: lists the rows below its root index of
// the page's item model.
#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QTableView>

class KrTableView : public QTableView {
    Q_OBJECT
public:
    explicit KrTableView(QWidget* parent = nullptr);

    // Pointer position of the last mouse move, in viewport coordinates.
    QPoint lastMousePos() const { return mLastMousePos; }

signals:
    void tvSpread(int i);
    void tvSelectionChange(QItemSelection selected, QItemSelection deselected);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    QPoint mLastMousePos;
};
