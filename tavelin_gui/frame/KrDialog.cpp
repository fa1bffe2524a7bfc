/*
 * Frame shared by the program's windows. The constructor builds the title bar, a placeholder
 * content widget and the bottom bar, stacks them through relayout, loads the skin background and
 * starts a 20 ms timer whose updateMouseStatus keeps the resize cursor in step with the pointer.
 * setTitleBar and setContentWidget swap children and call relayout again. A left press starts a
 * drag in which mouseMoveEvent moves the edge from edgeAt through resizeByEdge, and paintEvent
 * shapes the window with a rounded mask and draws the background in three bands when the window is
 * taller than the picture.
 */
#include "KrDialog.h"

#include <algorithm>

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrBottomBar.h"
#include "KrTitleBar.h"

namespace {
constexpr int kPollIntervalMs = 20;
constexpr int kBottomBarHeight = 38;
constexpr int kContentSideSpacing = 10;
}  // namespace

KrDialog::KrDialog(QWidget* parent) : QDialog(parent, Qt::WindowFlags()) {
    setMouseTracking(true);
    // Order matters: relayout needs the title bar, content and bottom bar that buildFrame creates,
    // and loadSkinBackground uses the title bar.
    buildFrame();
    relayout();
    loadSkinBackground();
    mTimer = new QTimer(this);
    mTimer->setInterval(kPollIntervalMs);
    connect(mTimer, &QTimer::timeout, this, &KrDialog::updateMouseStatus);
    mTimer->start();
}

KrDialog::~KrDialog() = default;

void KrDialog::buildFrame() {
    auto* bar = new KrTitleBar(this);
    bar->setMouseTracking(true);
    mTitleBar = bar;
    connectTitleBar(bar);
    mBottomBar = new KrBottomBar(this);
    // The content until setContentWidget is called, so relayout always has a widget to place.
    mPlaceholder = new QWidget(this);
    mContent = mPlaceholder;
    mContent->setMouseTracking(true);
}

void KrDialog::connectTitleBar(KrTitleBarBase* bar) {
    connect(bar, &KrTitleBarBase::signal_min, this, &QWidget::showMinimized);
    // Connected through a member pointer to the virtual slot, so a subclass's override is the one
    // that runs.
    connect(bar, &KrTitleBarBase::signal_maxrestore, this, &KrDialog::slot_maxrestore);
    // Through the virtual slot, so a subclass's done decides.
    connect(bar, &KrTitleBarBase::signal_close, this, &KrDialog::done);
}

void KrDialog::relayout() {
    // Deleting a layout leaves its widgets alone; the inner box goes first so
    // the outer one no longer owns it.
    if (mHBox) {
        mHBox->removeWidget(mContent);
        delete mHBox;
        mHBox = nullptr;
    }
    if (mVBox) {
        mVBox->removeWidget(mTitleBar);
        mVBox->removeWidget(mBottomBar);
        delete mVBox;
        mVBox = nullptr;
    }
    // The content gets kContentSideSpacing pixels on both sides.
    mHBox = new QHBoxLayout;
    mHBox->addSpacing(kContentSideSpacing);
    mHBox->addWidget(mContent, 1);
    mHBox->addSpacing(kContentSideSpacing);

    mVBox = new QVBoxLayout;
    mVBox->addWidget(mTitleBar, 0);
    // The title bar and bottom bar have fixed heights, so any extra height goes to the content
    // row.
    mTitleBar->setFixedHeight(mTitleBar->titleHeight());
    mVBox->addLayout(mHBox, 0);
    // A hidden bottom bar is also left out of the layout, so the content takes its height.
    if (mBottomBarShown) {
        mVBox->addWidget(mBottomBar, 0);
        mBottomBar->setFixedHeight(kBottomBarHeight);
        mBottomBar->show();
    } else {
        mBottomBar->hide();
    }
    const int m = mResizeMargin;
    // There is no top margin, so the title bar touches the top edge; with the default margin of 0
    // the other sides get 2 pixels.
    mVBox->setContentsMargins(m + 2, 0, m + 2, m + 2);
    // QWidget::setLayout refuses a second layout, which is why the old mVBox is deleted above
    // first.
    setLayout(mVBox);
}

void KrDialog::loadSkinBackground() {
    // setWindowFlags hides a window; the constructor calls this before the dialog is ever shown.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    mMaximised = false;
    mBackground.load(g_AppStatus.GetSkinPath() + QStringLiteral("background.png"));
    mTitleBar->setResizeMargin(mResizeMargin);
}

void KrDialog::setBackground(const QString& path) {
    mBackground.load(path);
    update();
}

void KrDialog::setTitleBar(KrTitleBarBase* bar) {
    if (mTitleBar) {
        mTitleBar->hide();
        // Drops every connection from the old bar to this dialog, so its buttons stop acting on
        // it.
        disconnect(mTitleBar, nullptr, this, nullptr);
    }
    mTitleBar = bar;
    // setParent hides the widget, hence the show() at the end.
    bar->setParent(this);
    connectTitleBar(bar);
    relayout();
    bar->setMouseTracking(true);
    bar->show();
}

void KrDialog::setContentWidget(QWidget* content) {
    if (mContent)
        mContent->hide();
    mContent = content;
    content->setParent(this);
    relayout();
    content->setMouseTracking(true);
    content->show();
    // The geometry after the swap becomes the one a restore returns to.
    mNormalGeometry = geometry();
}

void KrDialog::setResizable(bool resizable) {
    mResizable = resizable;
    const int flags = mTitleBar->buttons();
    // Only the MaxButton bit changes; every other button flag is kept.
    mTitleBar->setButtons(resizable ? (flags | KrTitleBarBase::MaxButton)
                                    : (flags & ~KrTitleBarBase::MaxButton));
}

void KrDialog::setTitleButtons(int flags) { mTitleBar->setButtons(flags); }

int KrDialog::edgeAt(int x, int y) const {
    // A point counts as on an edge within mResizeMargin pixels of it, and corners take precedence
    // over sides. With a margin of 5 and a width of 400, x 0..4 is left, 396..399 is right and
    // 5..395 is neither; with a margin of 0, no point inside the dialog is on an edge.
    if (!mResizable || isFullScreen())
        return EdgeNone;
    const int m = mResizeMargin;
    const int w = width();
    const int h = height();
    if (x < m) {
        if (y < m)
            return EdgeTopLeft;
        if (y > h - m)
            return EdgeBottomLeft;
        return EdgeLeft;
    }
    if (x <= w - m) {
        if (y < m)
            return EdgeTop;
        if (y > h - m)
            return EdgeBottom;
        return EdgeNone;
    }
    if (y < m)
        return EdgeTopRight;
    if (y > h - m)
        return EdgeBottomRight;
    return EdgeRight;
}

void KrDialog::setEdgeCursor(int edge) {
    switch (edge) {
    case EdgeLeft:
    case EdgeRight: setCursor(Qt::SizeHorCursor); break;
    case EdgeTop:
    case EdgeBottom: setCursor(Qt::SizeVerCursor); break;
    case EdgeTopLeft:
    case EdgeBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case EdgeBottomLeft:
    case EdgeTopRight: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

void KrDialog::resizeByEdge(int globalX, int globalY, int edge) {
    QRect r = geometry();
    int left = r.left();
    int top = r.top();
    int right = r.right();
    int bottom = r.bottom();
    const int minW = minimumWidth();
    const int minH = minimumHeight();
    if (edge == EdgeLeft || edge == EdgeTopLeft || edge == EdgeBottomLeft)
        left = (right - globalX < minW) ? right - minW : globalX;
    if (edge == EdgeRight || edge == EdgeTopRight || edge == EdgeBottomRight)
        right = (globalX - left < minW) ? left + minW : globalX;
    if (edge == EdgeTop || edge == EdgeTopLeft || edge == EdgeTopRight)
        top = (bottom - globalY < minH) ? bottom - minH : globalY;
    if (edge == EdgeBottom || edge == EdgeBottomLeft || edge == EdgeBottomRight)
        bottom = (globalY - top < minH) ? top + minH : globalY;
    // A rectangle still under the minimum size is not applied.
    if (right - left + 1 < minW || bottom - top + 1 < minH)
        return;
    // Built from two inclusive corners, matching the left(), right(), top() and bottom() values
    // read above.
    setGeometry(QRect(QPoint(left, top), QPoint(right, bottom)));
}

void KrDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A second left press during a drag only ends it; no new drag begins.
    if (mPressing) {
        mPressing = false;
        return;
    }
    mLastX = event->globalPos().x();
    mLastY = event->globalPos().y();
    mPressing = true;
}

void KrDialog::mouseMoveEvent(QMouseEvent* event) {
    // Hover: only the edge and the cursor are refreshed.
    if (!mPressing) {
        mEdge = edgeAt(event->pos().x(), event->pos().y());
        setEdgeCursor(mEdge);
        return;
    }
    // Resizes on every move while pressed; with EdgeNone no side moves and the same rectangle is
    // set again.
    resizeByEdge(event->globalPos().x(), event->globalPos().y(), mEdge);
    mLastX = event->globalPos().x();
    mLastY = event->globalPos().y();
}

void KrDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    mPressing = false;
    mEdge = EdgeNone;
    // The cursor shows the release point at once instead of waiting for the next poll.
    mEdge = edgeAt(event->pos().x(), event->pos().y());
    setEdgeCursor(mEdge);
}

void KrDialog::updateMouseStatus() {
    const QPoint local = mapFromGlobal(QCursor::pos());
    mEdge = edgeAt(local.x(), local.y());
    setEdgeCursor(mEdge);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void KrDialog::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog; no window closes by a stray key.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

namespace {
// Heights in the skin's background picture of the title band (with its
// bottom line) and of the bottom bar's band.
constexpr int kBackgroundTopBand = 118;
constexpr int kBackgroundBottomBand = 40;
}  // namespace

void KrDialog::paintEvent(QPaintEvent*) {
    // The mask only changes with the size; setting it anew on every paint
    // would ask for more paints.
    const QSize shapeSize = size();
    // Redrawn when there is no mask yet or the size has changed, and on every paint while
    // mResizeMargin is above 0.
    if (mask().isEmpty() || mask().boundingRect().size() != shapeSize || mResizeMargin > 0) {
        QBitmap shape(shapeSize);
        shape.fill(Qt::white);
        QPainter maskPainter(&shape);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.setBrush(QBrush(Qt::red));
        maskPainter.setPen(Qt::red);
        // The rounded rectangle on the cleared bitmap becomes the window's visible shape, with
        // radius mResizeMargin, so 0 gives square corners.
        maskPainter.drawRoundedRect(0, 0, shapeSize.width(), shapeSize.height(), mResizeMargin,
                                    mResizeMargin, Qt::AbsoluteSize);
        maskPainter.end();
        setMask(shape);
    }
    // Without a background, only the mask is applied.
    if (mBackground.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Taller than the picture (the maximised results page): the title and
    // bottom bands keep their height and only the middle stretches, so the
    // title bar's texts stay on the band drawn for them.
    const int picHeight = mBackground.height();
    // Each band is capped at half the picture's height, so a short picture can still be split.
    const int top = std::min(kBackgroundTopBand, picHeight / 2);
    const int bottom = std::min(kBackgroundBottomBand, picHeight / 2);
    // Example: picture 600 tall, window 900; the 118 and 40 pixel bands keep their height and
    // source rows 118 to 560 (442 rows) stretch to 742. A picture no taller than both bands
    // together, or a window no taller than the picture, goes to the single scaled draw below.
    if (shapeSize.height() > picHeight && picHeight > top + bottom) {
        const int w = shapeSize.width();
        const int h = shapeSize.height();
        const int picWidth = mBackground.width();
        // Every band's width is scaled from picWidth to the window's width.
        painter.drawPixmap(QRect(0, 0, w, top), mBackground, QRect(0, 0, picWidth, top));
        painter.drawPixmap(QRect(0, top, w, h - top - bottom), mBackground,
                           QRect(0, top, picWidth, picHeight - top - bottom));
        painter.drawPixmap(QRect(0, h - bottom, w, bottom), mBackground,
                           QRect(0, picHeight - bottom, picWidth, bottom));
        return;
    }
    // The whole picture is stretched to the window size, ignoring its aspect ratio.
    painter.drawPixmap(rect(), mBackground.scaled(shapeSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void KrDialog::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

void KrDialog::done(int val) { QDialog::done(val); }

void KrDialog::showFullScreen() {
    // With no screen, the geometry is left as it is, but mMaximised is still set.
    QScreen* screen = QGuiApplication::screens().value(0);
    if (screen)
        setGeometry(screen->availableGeometry());
    mMaximised = true;
    // repaint paints at once, where update would only schedule a paint.
    repaint();
}

void KrDialog::slot_maxrestore() {
    // Does nothing while the dialog isn't resizable.
    if (!mResizable)
        return;
    if (mMaximised) {
        mMaximised = false;
        setGeometry(mNormalGeometry);
        return;
    }
    mMaximised = true;
    // Geometry is saved before maximising so a restore returns to it; a direct call to
    // showFullScreen saves nothing.
    mNormalGeometry = geometry();
    showFullScreen();
    update();
}
