// The frame widgets: image button, frameless dialog and its title bars, the
// bottom bar, the quit dialog and the wizard page background.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrBottomBar.h"
#include "KrDialog.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrQuitWidget.h"
#include "KrText.h"
#include "KrTitleBar.h"
#include "KrWizardPage.h"
#include "KrWizardTitleBar.h"
#include "pages_test_util.h"

namespace {

// A strip whose every column has its own colour, so a cut shows where it
// started.
QPixmap columnStrip(int width, int height) {
    // Each column x is painted with red 2*x, so red divided by two gives the column back; this
    // works only while 2*x fits one byte, that is for widths up to 128, and both rows of
    // buttonStripCuts_data stay under that.
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb(2 * x, 0, 0));
    return QPixmap::fromImage(image);
}

// Renders the widget and reads the red of its top-left pixel, which is twice the strip column
// drawn there; for example, red 48 means the picture starts at column 24.
int paintedRed(QWidget& widget) { return qRed(widget.grab().toImage().pixel(0, 0)); }

// A dialog with a resize margin, for the general hit-test rules.
class MarginDialog : public KrDialog {
public:
    // Sets the protected margin directly, because a plain KrDialog starts with a margin of 0, as
    // edgeAtWithoutMargin checks.
    explicit MarginDialog(int margin) { mResizeMargin = margin; }
};

// The global point is derived from the local one, and sendEvent delivers synchronously, so the
// widget has handled the event when this returns and no event loop has to run.
void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Moves to a local point with a chosen global position (the pointer may be
// outside the widget).
void sendMoveTo(QWidget* target, QPoint global, Qt::MouseButtons buttons) {
    // The local point is worked back from the global one, so it can lie outside the widget, for
    // example at x = -30.
    QMouseEvent event(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// What a dialog showed during one drag out through its left edge.
struct EdgeDrag {
    // Edge code as the dialog reports it: 0 for none, 1 to 8 for left, right, top, bottom, then
    // the corners, as the edgeAtWithoutMargin rows list them.
    int edge;
    Qt::CursorShape cursor;
};

// A press on the dialog's own surface (its 2-pixel side margin) at height y,
// then the pointer leaves 30 px through the left edge (the poll sees it
// outside), moves there and is released.
EdgeDrag dragOutLeft(KrDialog& dialog, int y) {
    // x = 1 lies inside the 2-pixel side margin that dialogLayoutAndMask checks, so the press
    // reaches the dialog itself and not its content.
    sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(1, y), Qt::LeftButton, Qt::LeftButton);
    const QPoint outside = dialog.mapToGlobal(QPoint(-30, y));
    // The real pointer is moved because updateMouseStatus polls its position rather than reading
    // an event; the edge and cursor are recorded after that poll and before the move that resizes.
    QCursor::setPos(outside);
    dialog.updateMouseStatus();
    const EdgeDrag seen{dialog.currentEdge(), dialog.cursor().shape()};
    sendMoveTo(&dialog, outside, Qt::LeftButton);
    // Releasing ends the drag, so later events in the same test cannot keep resizing.
    sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(1, y), Qt::LeftButton, Qt::NoButton);
    return seen;
}

}  // namespace

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    // Points the site address at a placeholder host and sends http and https opens to the
    // recorder, so link clicks are captured in order instead of reaching a browser.
    void initTestCase();

    void buttonStripCuts_data();
    void buttonStripCuts();
    void buttonStates();
    void buttonNullStripTakesClicks();

    void edgeAtWithoutMargin_data();
    void edgeAtWithoutMargin();
    void edgeAtWithMargin_data();
    void edgeAtWithMargin();
    void resizeByEdgeClamps_data();
    void resizeByEdgeClamps();
    void dragPastEdgeResizes();
    void titleButtonFlags();
    void escapeKeepsDialogOpen();
    void maxRestore();
    void nonResizableIgnoresDoubleClick();
    void titleBarDragMovesDialog();
    void titleBarCornerPressBelongsToDialog();
    void titleBarButtonsAndTitle();
    void dialogLayoutAndMask();

    void wizardTitleBarBasics();
    void wizardTitleBarLinks();
    void wizardTitleBarFirstMoveDoesNotMove();
    void wizardTitleBarPictures();

    void bottomBarTexts();
    void quitDialogAnswers();
    void quitDialogShape();
    void wizardPageBackground();

private:
    pagestest::UrlRecorder mUrls;
};

void TestFrame::initTestCase() {
    krapp::SiteAddress() = QStringLiteral("http://www.example.org");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &mUrls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &mUrls, "open");
}

// quarter is the integer quarter of the strip width, and lefts holds the expected first column of
// each state's picture.
void TestFrame::buttonStripCuts_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("quarter");
    QTest::addColumn<QVector<int>>("lefts");
    QTest::newRow("96x16") << 96 << 16 << 24 << QVector<int>{0, 24, 48, 72};
    // Integer quarters: columns 4 and 9 are never shown.
    QTest::newRow("10 wide") << 10 << 16 << 2 << QVector<int>{0, 2, 5, 7};
}

// The button is fixed to one picture's size, so pixel (0, 0) shows exactly where each state's cut
// starts.
void TestFrame::buttonStripCuts() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, quarter);
    QFETCH(QVector<int>, lefts);
    KrPushButton button;
    button.setImage(columnStrip(width, height));
    // The minimum size is one picture: width / 4 by the full height, for example 96 / 4 = 24 by
    // 16.
    QCOMPARE(button.minimumSize(), QSize(quarter, height));
    button.setFixedSize(quarter, height);

    // normal, hover, pressed, disabled: the first column each picture shows.
    QCOMPARE(paintedRed(button), 2 * lefts[0]);
    // A synthetic Enter reaches the hover state without moving the real pointer.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&button, &enter);
    QCOMPARE(paintedRed(button), 2 * lefts[1]);
    sendMouse(&button, QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(paintedRed(button), 2 * lefts[2]);
    sendMouse(&button, QEvent::MouseButtonRelease, QPoint(1, 1), Qt::LeftButton, Qt::NoButton);
    // The release comes first so that the disabled picture is checked from a button that is no
    // longer pressed.
    button.setEnabled(false);
    QCOMPARE(paintedRed(button), 2 * lefts[3]);
}

// States 0 to 3 are normal, hover, pressed and disabled, the same order as the pictures in the
// strip.
void TestFrame::buttonStates() {
    KrPushButton button;
    button.setImage(columnStrip(40, 10));
    button.resize(10, 10);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QCOMPARE(button.state(), 0);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&button, &enter);
    QCOMPARE(button.state(), 1);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);

    // A right press changes no state.
    sendMouse(&button, QEvent::MouseButtonPress, QPoint(2, 2), Qt::RightButton, Qt::RightButton);
    QCOMPARE(button.state(), 1);
    sendMouse(&button, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::RightButton, Qt::NoButton);
    QCOMPARE(button.state(), 1);

    // Left press, release outside: normal, no click.
    sendMouse(&button, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(button.state(), 2);
    // A right-button release while the left button is still held leaves the pressed state.
    sendMouse(&button, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::RightButton, Qt::LeftButton);
    QCOMPARE(button.state(), 2);
    // (50, 50) lies outside the 10 x 10 button, so the release drops back to normal and clicked is
    // not emitted.
    sendMouse(&button, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(button.state(), 0);
    QCOMPARE(clicked.count(), 0);

    // Left press and release inside: normal (not hover), one click.
    sendMouse(&button, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
    sendMouse(&button, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton, Qt::NoButton);
    // After a click the state is normal rather than hover, even though no Leave has arrived.
    QCOMPARE(button.state(), 0);
    QCOMPARE(clicked.count(), 1);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    QCOMPARE(button.state(), 0);
    QVERIFY(button.cursor().shape() != Qt::PointingHandCursor);

    // Disabled: entering still shows hover; enabling returns to normal.
    button.setEnabled(false);
    QCOMPARE(button.state(), 3);
    QVERIFY(!button.isEnabled());
    QCoreApplication::sendEvent(&button, &enter);
    QCOMPARE(button.state(), 1);
    // Enabling resets the state to normal even though the last event was an Enter.
    button.setEnabled(true);
    QCOMPARE(button.state(), 0);
    QVERIFY(button.isEnabled());
}

void TestFrame::buttonNullStripTakesClicks() {
    KrPushButton button;
    // The resource path does not exist, so the pixmap is null; the minimum size becomes 0 x 0, yet
    // clicks must still be taken.
    button.setImage(QPixmap(QStringLiteral(":/no/such/picture.png")));
    QCOMPARE(button.minimumSize(), QSize(0, 0));
    button.resize(20, 20);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(clicked.count(), 1);
}

// The cursor is stored as an int so that the column type is a plain registered type.
void TestFrame::edgeAtWithoutMargin_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("cursor");
    // A 700 x 500 dialog: inside (also x = w, y = h) is 0; outside gives the
    // edge the point lies beyond.
    QTest::newRow("inside") << QPoint(300, 200) << 0 << int(Qt::ArrowCursor);
    QTest::newRow("origin") << QPoint(0, 0) << 0 << int(Qt::ArrowCursor);
    // Points on x = w or y = h are still inside: only coordinates below 0 or above the size count
    // as beyond an edge.
    QTest::newRow("x=w,y=h") << QPoint(700, 500) << 0 << int(Qt::ArrowCursor);
    QTest::newRow("left") << QPoint(-1, 200) << 1 << int(Qt::SizeHorCursor);
    QTest::newRow("right") << QPoint(701, 200) << 2 << int(Qt::SizeHorCursor);
    QTest::newRow("top") << QPoint(300, -1) << 3 << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << QPoint(300, 501) << 4 << int(Qt::SizeVerCursor);
    // Corners pair the diagonal cursors: top-left and bottom-right use SizeFDiag, bottom-left and
    // top-right use SizeBDiag.
    QTest::newRow("top-left") << QPoint(-1, -1) << 5 << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-left") << QPoint(-1, 501) << 6 << int(Qt::SizeBDiagCursor);
    QTest::newRow("top-right") << QPoint(701, -1) << 7 << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-right") << QPoint(701, 501) << 8 << int(Qt::SizeFDiagCursor);
}

void TestFrame::edgeAtWithoutMargin() {
    QFETCH(QPoint, point);
    QFETCH(int, edge);
    QFETCH(int, cursor);
    KrDialog dialog;
    dialog.resize(700, 500);
    QCOMPARE(dialog.resizeMargin(), 0);
    QCOMPARE(dialog.edgeAt(point.x(), point.y()), edge);
    // Maps an edge code to a cursor shape without any mouse event, so the mapping is checked apart
    // from hit-testing.
    dialog.setEdgeCursor(edge);
    QCOMPARE(int(dialog.cursor().shape()), cursor);
    // Not resizable: never an edge.
    dialog.setResizable(false);
    QCOMPARE(dialog.edgeAt(point.x(), point.y()), 0);
}

// With margin 5 on 700 x 500 the traced bounds are x < 5 for the left strip, x > 695 for the right
// strip, y < 5 for the top strip and y > 495 for the bottom strip; where two strips meet, the
// point is a corner.
void TestFrame::edgeAtWithMargin_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("edge");
    QTest::newRow("left strip") << QPoint(4, 200) << 1;
    QTest::newRow("left strip end") << QPoint(5, 200) << 0;
    QTest::newRow("right strip start") << QPoint(696, 200) << 2;
    QTest::newRow("right strip before") << QPoint(695, 200) << 0;
    QTest::newRow("top strip") << QPoint(300, 4) << 3;
    QTest::newRow("bottom strip") << QPoint(300, 496) << 4;
    QTest::newRow("bottom before") << QPoint(300, 495) << 0;
    QTest::newRow("top-left") << QPoint(4, 4) << 5;
    QTest::newRow("bottom-left") << QPoint(4, 496) << 6;
    QTest::newRow("top-right") << QPoint(696, 4) << 7;
    QTest::newRow("bottom-right") << QPoint(696, 496) << 8;
}

void TestFrame::edgeAtWithMargin() {
    QFETCH(QPoint, point);
    QFETCH(int, edge);
    MarginDialog dialog(5);
    dialog.resize(700, 500);
    QCOMPARE(dialog.edgeAt(point.x(), point.y()), edge);
}

// Geometry 100,100 400x300, minimum 200 x 150. The pointer coordinate becomes the moved edge; when
// that would break the minimum, the edge is set to the fixed edge plus or minus the minimum. For
// example, left at 400 becomes 499 - 200 = 299 and bottom at 120 becomes 100 + 150 = 250. The
// other axis of the pointer is ignored.
void TestFrame::resizeByEdgeClamps_data() {
    QTest::addColumn<int>("edge");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("expected");
    // Geometry 100,100 400x300 (right 499, bottom 399), minimum 200 x 150.
    QTest::newRow("left out") << 1 << QPoint(50, 0) << QRect(QPoint(50, 100), QPoint(499, 399));
    QTest::newRow("left clamped") << 1 << QPoint(400, 0) << QRect(QPoint(299, 100), QPoint(499, 399));
    QTest::newRow("right out") << 2 << QPoint(600, 0) << QRect(QPoint(100, 100), QPoint(600, 399));
    QTest::newRow("right clamped") << 2 << QPoint(150, 0) << QRect(QPoint(100, 100), QPoint(300, 399));
    QTest::newRow("top out") << 3 << QPoint(0, 40) << QRect(QPoint(100, 40), QPoint(499, 399));
    QTest::newRow("bottom clamped") << 4 << QPoint(0, 120) << QRect(QPoint(100, 100), QPoint(499, 250));
    QTest::newRow("bottom-right") << 8 << QPoint(700, 600) << QRect(QPoint(100, 100), QPoint(700, 600));
    QTest::newRow("top-left") << 5 << QPoint(80, 90) << QRect(QPoint(80, 90), QPoint(499, 399));
    QTest::newRow("none") << 0 << QPoint(0, 0) << QRect(100, 100, 400, 300);
}

void TestFrame::resizeByEdgeClamps() {
    QFETCH(int, edge);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, expected);
    KrDialog dialog;
    dialog.setMinimumSize(200, 150);
    dialog.setGeometry(100, 100, 400, 300);
    // The dialog is never shown: resizeByEdge works on geometry alone.
    dialog.resizeByEdge(pointer.x(), pointer.y(), edge);
    QCOMPARE(dialog.geometry(), expected);
}

// Shown and exposed, because the drag relies on mapToGlobal and on the real pointer position.
void TestFrame::dragPastEdgeResizes() {
    KrDialog dialog;
    dialog.setMinimumSize(300, 200);
    dialog.setGeometry(100, 100, 500, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    const QRect before = dialog.geometry();
    QCOMPARE(dragOutLeft(dialog, 200).edge, int(KrDialog::EdgeLeft));
    // The left edge follows the pointer 30 px out and the right edge stays fixed, so the width
    // grows by 30.
    QCOMPARE(dialog.geometry().left(), before.left() - 30);
    QCOMPARE(dialog.geometry().right(), before.right());

    // Not resizable: the same drag changes nothing.
    dialog.setResizable(false);
    const QRect fixed = dialog.geometry();
    const EdgeDrag seen = dragOutLeft(dialog, 200);
    // When the dialog is not resizable, the poll finds no edge and leaves the arrow cursor.
    QCOMPARE(seen.edge, 0);
    QCOMPARE(seen.cursor, Qt::ArrowCursor);
    QCOMPARE(dialog.geometry(), fixed);
}

// Bits 1 max, 2 min, 4 help and 8 close; the default 11 shows max, min and close.
void TestFrame::titleButtonFlags() {
    KrDialog dialog;
    auto* bar = qobject_cast<KrTitleBar*>(dialog.titleBar());
    QVERIFY(bar);
    auto shown = [bar] {
        return (bar->maxButton()->isHidden() ? 0 : 1) | (bar->minButton()->isHidden() ? 0 : 2) |
               (bar->helpButton()->isHidden() ? 0 : 4) | (bar->closeButton()->isHidden() ? 0 : 8);
    };
    QCOMPARE(shown(), 11);
    // The flags start from the construction value each time.
    dialog.setTitleButtons(8);
    QCOMPARE(shown(), 8);
    // Gives 10, the default 11 without the max bit, and not the 8 set just before.
    dialog.setResizable(false);
    QCOMPARE(shown(), 10);
    dialog.setTitleButtons(8);
    QCOMPARE(shown(), 8);
    dialog.setResizable(true);
    QCOMPARE(shown(), 11);
    // With resizing back on, an explicit 4 | 8 shows help and close only.
    dialog.setTitleButtons(4 | 8);
    QCOMPARE(shown(), 12);
}

void TestFrame::escapeKeepsDialogOpen() {
    KrDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    // Escape neither closes nor rejects the dialog, so the result stays 0.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);

    // Also in a modal loop.
    bool stillOpen = false;
    // A zero-time timer fires inside exec's loop, so Escape is tried while the dialog is modal;
    // done(7) then ends the loop with a value that Escape could not produce.
    QTimer::singleShot(0, &dialog, [&dialog, &stillOpen] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        stillOpen = dialog.isVisible();
        dialog.done(7);
    });
    QCOMPARE(dialog.exec(), 7);
    QVERIFY(stillOpen);
}

void TestFrame::maxRestore() {
    KrDialog dialog;
    dialog.setGeometry(50, 60, 300, 200);
    auto* content = new QWidget;
    // Setting the content also records the current geometry as the geometry to restore.
    dialog.setContentWidget(content);
    QCOMPARE(dialog.contentWidget(), content);
    const QRect recorded = dialog.geometry();
    QCOMPARE(dialog.restoreGeometry(), recorded);

    // The expected maximised geometry is the first screen's available area.
    const QRect workArea = QGuiApplication::screens().value(0)->availableGeometry();
    dialog.showFullScreen();
    QVERIFY(dialog.isMaximised());
    QVERIFY(!dialog.isFullScreen());
    QCOMPARE(dialog.geometry(), workArea);
    // Maximised by showFullScreen alone: restore goes to what the content
    // switch recorded.
    dialog.slot_maxrestore();
    QVERIFY(!dialog.isMaximised());
    QCOMPARE(dialog.geometry(), recorded);

    // Toggling from this geometry records it again, so the second toggle restores 70,80 320x220
    // and not the earlier value.
    dialog.setGeometry(70, 80, 320, 220);
    dialog.slot_maxrestore();
    QVERIFY(dialog.isMaximised());
    QCOMPARE(dialog.geometry(), workArea);
    dialog.slot_maxrestore();
    QCOMPARE(dialog.geometry(), QRect(70, 80, 320, 220));
}

// When the dialog is not resizable, both the title-bar double click and a direct slot_maxrestore
// call leave the geometry untouched.
void TestFrame::nonResizableIgnoresDoubleClick() {
    KrDialog dialog;
    dialog.setGeometry(50, 60, 300, 200);
    dialog.setResizable(false);
    QTest::mouseDClick(dialog.titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    dialog.slot_maxrestore();
    QCOMPARE(dialog.geometry(), QRect(50, 60, 300, 200));
    QVERIFY(!dialog.isMaximised());

    dialog.setResizable(true);
    QTest::mouseDClick(dialog.titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    QVERIFY(dialog.isMaximised());
}

void TestFrame::titleBarDragMovesDialog() {
    KrDialog dialog;
    dialog.setGeometry(100, 100, 400, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    QWidget* bar = dialog.titleBar();
    // Press at (60, 10), then move to (85, 40): the dialog moves by (25, 30), from 100,100 to
    // 125,130.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(60, 10), Qt::LeftButton, Qt::LeftButton);
    sendMoveTo(bar, bar->mapToGlobal(QPoint(85, 40)), Qt::LeftButton);
    QCOMPARE(dialog.pos(), QPoint(125, 130));
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(60, 10), Qt::LeftButton, Qt::NoButton);
    // A move with no button held after the release must not move the dialog.
    sendMoveTo(bar, bar->mapToGlobal(QPoint(5, 5)), Qt::NoButton);
    QCOMPARE(dialog.pos(), QPoint(125, 130));
}

void TestFrame::titleBarCornerPressBelongsToDialog() {
    KrDialog dialog;
    dialog.setGeometry(100, 100, 400, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    auto* bar = static_cast<KrTitleBar*>(dialog.titleBar());
    // A 5-px margin makes (2, 2) a corner of the title bar, so the press belongs to the dialog's
    // resize handling and the move leaves the position alone.
    bar->setResizeMargin(5);
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
    sendMoveTo(bar, bar->mapToGlobal(QPoint(40, 40)), Qt::LeftButton);
    QCOMPARE(dialog.pos(), QPoint(100, 100));
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton, Qt::NoButton);
    // Outside the corners the same press drags.
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(20, 2), Qt::LeftButton, Qt::LeftButton);
    sendMoveTo(bar, bar->mapToGlobal(QPoint(30, 2)), Qt::LeftButton);
    QCOMPARE(dialog.pos(), QPoint(110, 100));
}

void TestFrame::titleBarButtonsAndTitle() {
    KrDialog dialog;
    auto* bar = static_cast<KrTitleBar*>(dialog.titleBar());
    QCOMPARE(bar->titleHeight(), 30);
    QCOMPARE(bar->height(), 30);
    QVERIFY(bar->styleSheet().contains(QStringLiteral("font-size:24px;")));
    bar->setTitle(QStringLiteral("标题"));
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("标题"));

    QSignalSpy min(bar, &KrTitleBar::signal_min);
    QSignalSpy maxRestore(bar, &KrTitleBar::signal_maxrestore);
    QSignalSpy close(bar, &KrTitleBar::signal_close);
    bar->helpButton()->click();
    // The help button emits none of the three title-bar signals.
    QCOMPARE(min.count() + maxRestore.count() + close.count(), 0);
    bar->minButton()->click();
    bar->maxButton()->click();
    bar->closeButton()->click();
    QCOMPARE(min.count(), 1);
    QCOMPARE(maxRestore.count(), 1);
    QCOMPARE(close.count(), 1);
    // The close signal carries 0 as its argument.
    QCOMPARE(close.at(0).at(0).toInt(), 0);
}

void TestFrame::dialogLayoutAndMask() {
    KrDialog dialog;
    dialog.resize(400, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    QCOMPARE(dialog.bottomBar()->height(), 38);
    QVERIFY(dialog.bottomBar()->isVisible());
    // Margins of 2 px on the left, right and bottom and none on top, so the title bar touches the
    // top edge.
    QCOMPARE(dialog.layout()->contentsMargins(), QMargins(2, 0, 2, 2));
    // Content sits 10 px plus the 2 px margin in from each side.
    QCOMPARE(dialog.contentWidget()->geometry().left(), 12);
    // 400 - 1 - 2 - 10 = 387, the mirror of left = 2 + 10 = 12.
    QCOMPARE(dialog.contentWidget()->geometry().right(), 400 - 13);
    // The dialog is rendered once before its mask is read; the mask then covers the whole 400 x
    // 300.
    dialog.grab();
    QCOMPARE(dialog.mask().boundingRect(), QRect(0, 0, 400, 300));
}

void TestFrame::wizardTitleBarBasics() {
    KrDialog dialog;
    auto* bar = new KrWizardTitleBar;
    // The dialog takes over the new bar as a child and gives it the 115-px height.
    dialog.setTitleBar(bar);
    QCOMPARE(bar->parentWidget(), &dialog);
    QCOMPARE(bar->titleHeight(), 115);
    QCOMPARE(bar->height(), 115);
    QCOMPARE(bar->buttons(), 11);
    // The old bar stays a hidden child.
    QCOMPARE(dialog.findChildren<KrTitleBar*>().size(), 1);
    QVERIFY(dialog.findChildren<KrTitleBar*>().at(0)->isHidden());

    auto shown = [bar] {
        return (bar->maxButton()->isHidden() ? 0 : 1) | (bar->minButton()->isHidden() ? 0 : 2) |
               (bar->closeButton()->isHidden() ? 0 : 8);
    };
    // The wizard bar's lambda has no help bit, so 4 | 8 shows only close.
    bar->setButtons(4 | 8);
    QCOMPARE(shown(), 8);
    dialog.setResizable(false);
    QCOMPARE(shown(), 10);
    dialog.setResizable(true);
    QCOMPARE(shown(), 11);

    const QString before = bar->titleLabel()->text();
    bar->setTitle(QStringLiteral("x"));
    // setTitle leaves the label text unchanged on the wizard bar, whose title is a picture (see
    // wizardTitleBarPictures).
    QCOMPARE(bar->titleLabel()->text(), before);

    // The dialog now answers the new bar's signals, not the old one's.
    QSignalSpy finished(&dialog, &QDialog::finished);
    bar->closeButton()->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    auto* oldBar = dialog.findChildren<KrTitleBar*>().at(0);
    oldBar->closeButton()->click();
    QCOMPARE(finished.count(), 1);
    // The three link buttons open addresses and do not close the dialog.
    bar->learnButton()->click();
    bar->rateButton()->click();
    bar->serviceButton()->click();
    QCOMPARE(finished.count(), 1);
}

void TestFrame::wizardTitleBarLinks() {
    mUrls.urls.clear();
    KrWizardTitleBar bar;
    QSignalSpy close(&bar, &KrWizardTitleBar::signal_close);
    // Each button opens the site address plus its own path; the recorder keeps the order of the
    // clicks.
    bar.learnButton()->click();
    bar.rateButton()->click();
    bar.serviceButton()->click();
    QCOMPARE(close.count(), 0);
    QCOMPARE(mUrls.urls, (QList<QUrl>{QUrl(QStringLiteral("http://www.example.org/software/help/")),
                                      QUrl(QStringLiteral("http://www.example.org/software/praise/")),
                                      QUrl(QStringLiteral("http://www.example.org/software/service"))}));
    QVERIFY(bar.learnButton()->toolTip().startsWith(QStringLiteral("查看软件使用帮助（视频教程） <br> <br> &bull; ")));
    QVERIFY(bar.rateButton()->toolTip().endsWith(QStringLiteral("人民币壹万元<br> ")));
    QCOMPARE(bar.learnButton()->size(), QSize(113, 42));
}

void TestFrame::wizardTitleBarFirstMoveDoesNotMove() {
    // A window at its minimum size: the first move after the press only arms
    // the drag; the window follows from the second move on.
    QWidget window;
    window.setMinimumSize(400, 300);
    window.setGeometry(100, 100, 400, 300);
    auto* bar = new KrWizardTitleBar(&window);
    bar->setGeometry(0, 0, 400, 115);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, krguitest::kPatienceMs));
    const QPoint start = window.pos();
    sendMouse(bar, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    // The first move, by (10, 5), only arms the drag.
    sendMoveTo(bar, bar->mapToGlobal(QPoint(30, 25)), Qt::LeftButton);
    QCOMPARE(window.pos(), start);
    sendMoveTo(bar, bar->mapToGlobal(QPoint(40, 35)), Qt::LeftButton);
    // The offset is measured from the press point (20, 20) to (40, 35), not from the first move,
    // so the window moves by (20, 15).
    QCOMPARE(window.pos(), start + QPoint(20, 15));
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(40, 35), Qt::LeftButton, Qt::NoButton);
    sendMoveTo(bar, bar->mapToGlobal(QPoint(90, 90)), Qt::NoButton);
    QCOMPARE(window.pos(), start + QPoint(20, 15));
    // Any button's double click asks for maximise or restore.
    QSignalSpy maxRestore(bar, &KrWizardTitleBar::signal_maxrestore);
    // A right-button double click also counts.
    QTest::mouseDClick(bar, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(maxRestore.count(), 1);
}

void TestFrame::wizardTitleBarPictures() {
    const QString skin = g_AppStatus.GetSkinPath();
    // title.png stacks 240 x 72 pictures vertically, one per solution, and min.png is a
    // four-picture strip like KrPushButton's.
    const QPixmap titles(skin + QStringLiteral("title.png"));
    const QPixmap minStrip(skin + QStringLiteral("min.png"));
    if (titles.isNull() || minStrip.isNull())
        QSKIP("the skin pictures are not in this build");
    for (int edition : {0, 3}) {
        g_AppStatus.SetSolution(edition);
        KrWizardTitleBar bar;
        QCOMPARE(bar.titleLabel()->size(), QSize(240, 72));
        QCOMPARE(bar.titleLabel()->pixmap(Qt::ReturnByValue).toImage(),
                 titles.copy(0, 72 * g_AppStatus.GetSolution(), 240, 72).toImage());
        // The minimise button is a quarter of its strip, rounded, by 16 high.
        QCOMPARE(bar.minButton()->size(), QSize(qRound(minStrip.width() / 4.0), 16));
    }
}

void TestFrame::bottomBarTexts() {
    const QString version = krapp::Version();
    // Version() returns a reference, so the empty value is set here and the saved value is put
    // back before the second bar is built.
    krapp::Version() = QString();
    KrBottomBar empty;
    QVERIFY(empty.versionLabel()->text().startsWith(QStringLiteral("<B><font color=\"#ffffff\"> 版本:")));
    // An empty version leaves nothing between the label prefix and the closing tag.
    QCOMPARE(empty.versionLabel()->text(), QStringLiteral("<B><font color=\"#ffffff\"> 版本:</B>"));
    krapp::Version() = version;

    KrBottomBar bar;
    QCOMPARE(bar.versionLabel()->text(), QStringLiteral("<B><font color=\"#ffffff\"> 版本:") + version + "</B>");
    QCOMPARE(bar.supportLabel()->text(),
             QStringLiteral("<B><font color=\"#ffffff\">") + g_AppStatus.GetSupportLine() + "</B>");
    QVERIFY(bar.supportLabel()->openExternalLinks());
    QCOMPARE(bar.contactButton()->toolTip(),
             QStringLiteral("我们为您提供的不只是技术，更是服务！<br><br>&bull;如果您有任何疑问，请点击联系客服QQ;<br>"));
    mUrls.urls.clear();
    // The contact button opens the site address plus /software/qq/ through the URL handler.
    bar.contactButton()->click();
    QCOMPARE(mUrls.urls, QList<QUrl>{QUrl(QStringLiteral("http://www.example.org/software/qq/"))});
}

void TestFrame::quitDialogAnswers() {
    {
        // The title bar's close button: declined.
        KrQuitDialog dialog;
        QTimer::singleShot(0, &dialog, [&dialog] {
            // Escape must not close the quit dialog; only the close button ends it.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(dialog.isVisible());
            static_cast<KrTitleBar*>(dialog.titleBar())->closeButton()->click();
        });
        // Declining through the close button ends exec with 0 and leaves deep recovery unchosen.
        QCOMPARE(dialog.exec(), 0);
        QVERIFY(!dialog.deepRecoveryChosen());
    }
    {
        // The deep-recovery button: chosen, and the dialog closes in one click.
        KrQuitDialog dialog;
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.quitWidget()->deepRecoveryButton()->click(); });
        // exec also returns 0 here, so the answer is read from deepRecoveryChosen and not from the
        // result.
        QCOMPARE(dialog.exec(), 0);
        QVERIFY(dialog.deepRecoveryChosen());
        QVERIFY(!dialog.isVisible());
    }
}

void TestFrame::quitDialogShape() {
    KrQuitDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, krguitest::kPatienceMs));
    // The quit dialog keeps a fixed 417 x 283, is not resizable, has no bottom bar, and shows only
    // the close button.
    QCOMPARE(dialog.size(), QSize(417, 283));
    QVERIFY(!dialog.isResizable());
    QVERIFY(dialog.bottomBar()->isHidden());
    auto* bar = static_cast<KrTitleBar*>(dialog.titleBar());
    QVERIFY(bar->maxButton()->isHidden());
    QVERIFY(bar->minButton()->isHidden());
    QVERIFY(bar->helpButton()->isHidden());
    QVERIFY(!bar->closeButton()->isHidden());
    // A double click on the title bar neither maximises nor resizes the non-resizable dialog.
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    QCOMPARE(dialog.size(), QSize(417, 283));
    QVERIFY(!dialog.isMaximised());
    // A drag out through the left edge finds no edge and moves nothing.
    const QRect fixed = dialog.geometry();
    const EdgeDrag seen = dragOutLeft(dialog, 150);
    QCOMPARE(seen.edge, 0);
    QCOMPARE(seen.cursor, Qt::ArrowCursor);
    QCOMPARE(dialog.geometry(), fixed);
    // The button sits at the top right of the content: 8 px down, 15 px in.
    QWidget* content = dialog.contentWidget();
    // The geometry is in the button's parent's coordinates, and the right inset is measured
    // against the content width.
    const QRect button = dialog.quitWidget()->deepRecoveryButton()->geometry();
    QCOMPARE(button.top(), 8);
    QCOMPARE(content->width() - 1 - button.right(), 15);
}

void TestFrame::wizardPageBackground() {
    QWidget holder;
    holder.resize(200, 200);
    auto* page = new KrWizardPage(&holder);
    page->resize(100, 100);
    QCOMPARE(page->pageEntered(), 0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(page->palette().color(group, QPalette::Window), QColor(255, 253, 255));
    QVERIFY(page->autoFillBackground());
    auto* child = new QWidget(page);
    child->setGeometry(10, 10, 50, 50);
    // A child with no background of its own shows the page colour through it, because the page
    // fills its background automatically.
    QCOMPARE(page->grab().toImage().pixelColor(20, 20), QColor(255, 253, 255));
    page->setEnabled(false);
    // When disabled, the page paints from the Disabled group, which holds the same colour.
    QCOMPARE(page->grab().toImage().pixelColor(20, 20), QColor(255, 253, 255));
}

KR_GUI_TEST_MAIN(TestFrame)

#include "tst_frame.moc"
#include "moc_pages_test_util.cpp"
