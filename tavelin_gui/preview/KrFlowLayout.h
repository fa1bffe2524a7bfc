// The thumbnail grid's layout: items left to right in rows, a new row when the
// next item would cross the right edge, so the height follows from the width.
// It also carries the two whole-grid operations of the tiles.
#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

class KrFlowLayout : public QLayout {
public:
    // A negative spacing lets the style decide.
    KrFlowLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
    explicit KrFlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~KrFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    int HSpacing() const;
    int VSpacing() const;

    // Every tile's file gets the checked flag, every tile's box the state.
    void SetAllChecked(bool checked);
    // Hides every widget, schedules it for deletion and empties the layout.
    void RemoveAllWidgets();

private:
    // Places the items in rect (only measures when testOnly); the height used.
    int ArrangeItems(const QRect& rect, bool testOnly) const;
    int StyleSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> mItems;  // owned
    int mHSpacing;
    int mVSpacing;
};
