/*
 * Implements dragging the bar's parent window with the left button. A press records the global
 * pointer position, and each move shifts the parent by the change since the last event. A release
 * ends the drag and restores the cursor, and takeFirstDragMove lets a subclass consume the first
 * move.
 */
#include "KrTitleBarBase.h"

#include <QMouseEvent>

KrTitleBarBase::KrTitleBarBase(QWidget* parent) : QWidget(parent), mSavedCursor(cursor()) {}

void KrTitleBarBase::setResizeMargin(int margin) { mResizeMargin = margin; }

// By default the first move is never taken, so the window follows the pointer from the first move
// on.
bool KrTitleBarBase::takeFirstDragMove(QWidget*, int) { return false; }

void KrTitleBarBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->pos().x();
    const int y = event->pos().y();
    // A press in a top corner belongs to the dialog's resize.
    if (mSharesResize && y < mResizeMargin && (x < mResizeMargin || width() - x < mResizeMargin)) {
        event->ignore();
        return;
    }
    mLastX = event->globalPos().x();
    mLastY = event->globalPos().y();
    mDragging = true;
    mFirstMove = true;
    mSavedCursor = cursor();
    setCursor(Qt::ArrowCursor);
}

void KrTitleBarBase::mouseMoveEvent(QMouseEvent* event) {
    if (!mDragging) {
        // Lets the dialog pick the cursor for the pointer.
        if (mSharesResize)
            event->ignore();
        return;
    }
    QWidget* window = parentWidget();
    if (!window)
        return;
    if (mFirstMove) {
        mFirstMove = false;
        if (takeFirstDragMove(window, mLastX))
            return;
    }
    mCurX = event->globalPos().x();
    mCurY = event->globalPos().y();
    // Example: if the last x was 100 and the pointer is now at 110, the window moves 10 px right
    // and 110 becomes the new reference.
    window->move(window->x() + mCurX - mLastX, window->y() + mCurY - mLastY);
    mLastX = mCurX;
    mLastY = mCurY;
}

void KrTitleBarBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    mDragging = false;
    setCursor(mSavedCursor);
}

void KrTitleBarBase::mouseDoubleClickEvent(QMouseEvent*) { emit signal_maxrestore(); }
