/*
 * Lays the tiles out in rows of hinted sizes, wrapping when the next item would pass the right
 * edge. heightForWidth and setGeometry both run the same ArrangeItems pass, the first only
 * measuring. Spacing comes from the set value, else the parent's style or layout, else each
 * widget's style. The layout owns its QLayoutItems.
 */
#include "KrFlowLayout.h"

#include <QWidget>

#include "KrFileWidget.h"

KrFlowLayout::KrFlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), mHSpacing(hSpacing), mVSpacing(vSpacing) {
    setContentsMargins(margin, margin, margin, margin);
}

KrFlowLayout::KrFlowLayout(int margin, int hSpacing, int vSpacing) : mHSpacing(hSpacing), mVSpacing(vSpacing) {
    setContentsMargins(margin, margin, margin, margin);
}

KrFlowLayout::~KrFlowLayout() {
    // Deleting a widget's layout item leaves the widget itself alive; RemoveAllWidgets is what
    // disposes of the tiles.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void KrFlowLayout::addItem(QLayoutItem* item) { mItems.append(item); }

int KrFlowLayout::count() const { return mItems.size(); }

QLayoutItem* KrFlowLayout::itemAt(int index) const {
    return index >= 0 && index < mItems.size() ? mItems.at(index) : nullptr;
}

QLayoutItem* KrFlowLayout::takeAt(int index) {
    return index >= 0 && index < mItems.size() ? mItems.takeAt(index) : nullptr;
}

// No expanding direction, so the layout never asks for more room than its hint.
Qt::Orientations KrFlowLayout::expandingDirections() const { return {}; }

bool KrFlowLayout::hasHeightForWidth() const { return true; }

// A zero-height rect with testOnly measures the rows for this width without moving any item.
int KrFlowLayout::heightForWidth(int width) const { return ArrangeItems(QRect(0, 0, width, 0), true); }

void KrFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    ArrangeItems(rect, false);
}

QSize KrFlowLayout::sizeHint() const { return minimumSize(); }

QSize KrFlowLayout::minimumSize() const {
    int width = -1;
    int height = -1;
    for (QLayoutItem* item : mItems) {
        const QSize size = item->minimumSize();
        width = qMax(width, size.width());
        height = qMax(height, size.height());
    }
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    return QSize(width + 2 * left, height + 2 * top);
}

int KrFlowLayout::HSpacing() const {
    return mHSpacing >= 0 ? mHSpacing : StyleSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int KrFlowLayout::VSpacing() const {
    return mVSpacing >= 0 ? mVSpacing : StyleSpacing(QStyle::PM_LayoutVerticalSpacing);
}

// A widget parent gives its style's metric and a layout parent its own spacing. With no parent the
// result is -1, which sends ArrangeItems to each widget's style.
int KrFlowLayout::StyleSpacing(QStyle::PixelMetric metric) const {
    QObject* owner = parent();
    if (owner == nullptr)
        return -1;
    if (owner->isWidgetType()) {
        QWidget* widget = static_cast<QWidget*>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    return static_cast<QLayout*>(owner)->spacing();
}

void KrFlowLayout::SetAllChecked(bool checked) {
    // qobject_cast yields null for items that are not tiles, so those are skipped.
    for (QLayoutItem* item : mItems)
        if (KrFileWidget* tile = qobject_cast<KrFileWidget*>(item->widget()))
            tile->SetChecked(checked);
}

void KrFlowLayout::RemoveAllWidgets() {
    while (!mItems.isEmpty()) {
        QLayoutItem* item = mItems.takeFirst();
        if (QWidget* widget = item->widget()) {
            // Hidden at once so they vanish from the grid, but deleted only after control returns
            // to the event loop, so a tile still in use during this call is not freed under it.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cached geometry is dropped so the emptied layout is measured anew.
    invalidate();
}

int KrFlowLayout::ArrangeItems(const QRect& rect, bool testOnly) const {
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect area = rect.adjusted(left, top, -right, -bottom);
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : mItems) {
        QWidget* widget = item->widget();
        int hGap = HSpacing();
        // Computed per item, because the style fallback depends on each item's widget.
        if (hGap == -1 && widget != nullptr)
            hGap = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        int vGap = VSpacing();
        if (vGap == -1 && widget != nullptr)
            vGap = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
        const QSize hint = item->sizeHint();
        // Example: tiles 160 wide, gap 10, area from x 0 to right edge 339; the second tile gives
        // nextX 340, and 330 is within the edge, so it stays on the row. The third gives 510, and
        // 500 passes the edge, so it wraps to the next row.
        int nextX = x + hint.width() + hGap;
        // The first item of a row never wraps: an item wider than the grid
        // gets a row of its own.
        if (nextX - hGap > area.right() && rowHeight > 0) {
            x = area.x();
            y = y + rowHeight + vGap;
            nextX = x + hint.width() + hGap;
            rowHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        rowHeight = qMax(rowHeight, hint.height());
    }
    // The height used counts from rect's top to the bottom of the last row, plus the bottom
    // margin.
    return y + rowHeight - rect.y() + bottom;
}
