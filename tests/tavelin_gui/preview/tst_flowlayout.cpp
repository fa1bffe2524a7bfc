// The thumbnail grid's flow layout: rows, wrapping, heights and the two
// whole-grid operations.
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QtTest>

#include "KrFileWidget.h"
#include "KrFlowLayout.h"
#include "KrText.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "gui_test_support.h"

namespace {

// A widget that asks for a fixed size.
class Box : public QWidget {
public:
    // Box reports the same size as both hint and minimum, so every position the tests expect
    // follows from that size, the layout's margin and its spacing alone.
    explicit Box(QSize size, QWidget* parent = nullptr) : QWidget(parent), mSize(size) {}
    QSize sizeHint() const override { return mSize; }
    QSize minimumSizeHint() const override { return mSize; }

private:
    QSize mSize;
};

}  // namespace

// Each private slot runs as one test; a slot ending in _data supplies the rows that the slot of
// the same name fetches with QFETCH.
class TstFlowLayout : public QObject {
    Q_OBJECT

private slots:
    void rowsWrapAtTheRightEdge_data();
    void rowsWrapAtTheRightEdge();
    void heightForWidth();
    void emptyLayout();
    void outsideIndexesAnswerNull();
    void wideItemGetsARowOfItsOwn();
    void removeAllWidgets();
    void setAllCheckedReachesEveryTile();
};

// With 160-wide tiles and 5 pixels between them, tiles start at x 0, 165 and 330, and rows step by
// 190 + 5 = 195; the third tile would end at 330 + 160 = 490, so a width of 490 wraps it and 491
// keeps it on the first row.
void TstFlowLayout::rowsWrapAtTheRightEdge_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QPoint>>("places");
    QTest::newRow("500: three a row") << 500
                                      << QList<QPoint>{{0, 0}, {165, 0}, {330, 0}, {0, 195}, {165, 195}};
    // A tile that would end on the last pixel column plus one wraps.
    QTest::newRow("490: the third wraps") << 490 << QList<QPoint>{{0, 0}, {165, 0}, {0, 195}, {165, 195}, {0, 390}};
    QTest::newRow("491: the third fits") << 491 << QList<QPoint>{{0, 0}, {165, 0}, {330, 0}, {0, 195}, {165, 195}};
    // A width below one tile still places every tile, one a row at x 0.
    QTest::newRow("narrow: one a row") << 100 << QList<QPoint>{{0, 0}, {0, 195}, {0, 390}, {0, 585}, {0, 780}};
}

// setGeometry lays the grid out directly, without showing it; the 1000-pixel height leaves room
// for every row.
void TstFlowLayout::rowsWrapAtTheRightEdge() {
    QFETCH(int, width);
    QFETCH(QList<QPoint>, places);
    QWidget grid;
    KrFlowLayout* layout = new KrFlowLayout(0, 5, 5);
    grid.setLayout(layout);
    QList<Box*> boxes;
    for (int i = 0; i < places.size(); ++i) {
        boxes.append(new Box(QSize(160, 190), &grid));
        layout->addWidget(boxes.last());
    }
    layout->setGeometry(QRect(0, 0, width, 1000));
    for (int i = 0; i < places.size(); ++i)
        QCOMPARE(boxes[i]->geometry(), QRect(places[i], QSize(160, 190)));
}

void TstFlowLayout::heightForWidth() {
    QWidget grid;
    KrFlowLayout* layout = new KrFlowLayout(0, 5, 5);
    grid.setLayout(layout);
    for (int i = 0; i < 7; ++i)
        layout->addWidget(new Box(QSize(160, 190), &grid));
    QVERIFY(layout->hasHeightForWidth());
    // At 500 pixels three tiles fit a row, so seven make three rows (580); at 1000 six fit, the
    // sixth ending at 5 × 165 + 160 = 985, so two rows (385).
    QCOMPARE(layout->heightForWidth(500), 3 * 190 + 2 * 5);
    QCOMPARE(layout->heightForWidth(1000), 2 * 190 + 5);
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
    QCOMPARE(layout->minimumSize(), QSize(160, 190));
    QCOMPARE(layout->sizeHint(), layout->minimumSize());

    // Margins count on every side.
    QWidget other;
    // The first integer acts as the margin: 7 on each side adds 14 to each dimension.
    KrFlowLayout* margined = new KrFlowLayout(&other, 7, 5, 5);
    margined->addWidget(new Box(QSize(160, 190), &other));
    QCOMPARE(margined->heightForWidth(500), 7 + 190 + 7);
    QCOMPARE(margined->minimumSize(), QSize(160 + 14, 190 + 14));
}

void TstFlowLayout::emptyLayout() {
    KrFlowLayout layout(6, 5, 5);
    // With no items only the margins count, 6 + 6 = 12; the minimum starts from the invalid size
    // -1 × -1 and grows by those 12 to 11 × 11.
    QCOMPARE(layout.heightForWidth(300), 12);
    QCOMPARE(layout.minimumSize(), QSize(-1 + 12, -1 + 12));
    QCOMPARE(layout.count(), 0);
}

void TstFlowLayout::outsideIndexesAnswerNull() {
    KrFlowLayout layout(0, 5, 5);
    Box box(QSize(10, 10));
    layout.addWidget(&box);
    // Indexes outside 0 to count() - 1 give null and leave the list as it was; the item taken at
    // index 0 is the caller's to delete, which leaves the box itself alive.
    QVERIFY(layout.itemAt(-1) == nullptr);
    QVERIFY(layout.itemAt(1) == nullptr);
    QVERIFY(layout.takeAt(1) == nullptr);
    QVERIFY(layout.itemAt(0) != nullptr);
    delete layout.takeAt(0);
    QCOMPARE(layout.count(), 0);
}

void TstFlowLayout::wideItemGetsARowOfItsOwn() {
    QWidget grid;
    KrFlowLayout* layout = new KrFlowLayout(0, 5, 5);
    grid.setLayout(layout);
    Box* small = new Box(QSize(50, 20), &grid);
    Box* wide = new Box(QSize(400, 30), &grid);
    Box* after = new Box(QSize(50, 20), &grid);
    layout->addWidget(small);
    layout->addWidget(wide);
    layout->addWidget(after);
    // In a 300-wide grid the 400-wide box cannot share a row: it starts the second row at y 20 + 5
    // = 25 with its full width past the grid's edge, and the next box goes below at 25 + 30 + 5 =
    // 60.
    layout->setGeometry(QRect(0, 0, 300, 200));
    QCOMPARE(small->pos(), QPoint(0, 0));
    QCOMPARE(wide->geometry(), QRect(0, 25, 400, 30));
    QCOMPARE(after->pos(), QPoint(0, 60));
}

void TstFlowLayout::removeAllWidgets() {
    QWidget grid;
    KrFlowLayout* layout = new KrFlowLayout(0, 5, 5);
    grid.setLayout(layout);
    QPointer<Box> first = new Box(QSize(10, 10), &grid);
    QPointer<Box> second = new Box(QSize(10, 10), &grid);
    layout->addWidget(first);
    layout->addWidget(second);
    grid.show();
    // The widgets are hidden at once but live on until the deferred deletes are sent; only then do
    // the guarded pointers turn null.
    layout->RemoveAllWidgets();
    QCOMPARE(layout->count(), 0);
    QVERIFY(first && first->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QVERIFY(!second);
}

// Each tile points at one descriptor of the array; SetAllChecked must set both the descriptor's
// mChecked and the tile's check box, in both directions.
void TstFlowLayout::setAllCheckedReachesEveryTile() {
    QWidget grid;
    KrFlowLayout* layout = new KrFlowLayout(0, 5, 5);
    grid.setLayout(layout);
    KrFileDescriptor files[3];
    QList<KrFileWidget*> tiles;
    for (KrFileDescriptor& file : files) {
        tiles.append(new KrFileWidget(&grid));
        tiles.last()->SetFileDescriptor(&file);
        layout->addWidget(tiles.last());
    }
    layout->addWidget(new Box(QSize(10, 10), &grid));  // not a tile: left alone
    layout->SetAllChecked(true);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(files[i].mChecked);
        QVERIFY(tiles[i]->CheckBox()->isChecked());
    }
    layout->SetAllChecked(false);
    QVERIFY(!files[1].mChecked);
    QVERIFY(!tiles[1]->CheckBox()->isChecked());
}

KR_GUI_TEST_MAIN(TstFlowLayout)

#include "tst_flowlayout.moc"
