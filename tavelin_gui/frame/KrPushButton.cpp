/*
 * Draws a push button entirely from four pictures cut from one horizontal strip, and mState picks
 * which one is shown. Enter, leave, press, release and setEnabled each set mState and call
 * update(). paintEvent then stretches the matching picture over the whole widget, while
 * QPushButton still handles clicks and keys.
 */
#include "KrPushButton.h"

#include <QMouseEvent>
#include <QPainter>

KrPushButton::KrPushButton(QWidget* parent) : QPushButton(parent), mSavedCursor(cursor()) {}

void KrPushButton::setImage(const QPixmap& strip) {
    const int w = strip.width();
    const int h = strip.height();
    // Example: a 400 × 40 strip gives q = 100, with the pictures at x 0, 100, 200 and 300, each
    // 100 × 40. If the width does not divide by 4, the strip's last columns are dropped.
    const int q = w / 4;
    if (strip.isNull()) {
        mNormal = mHover = mPressed = mDisabled = QPixmap();
    } else {
        mNormal = strip.copy(0, 0, q, h);
        mHover = strip.copy(w / 4, 0, q, h);
        mPressed = strip.copy(w / 2, 0, q, h);
        mDisabled = strip.copy(3 * w / 4, 0, q, h);
    }
    // A null strip has width and height 0, so the minimum size becomes 0 × 0 and paintEvent draws
    // nothing.
    setMinimumSize(q, h);
    update();
}

void KrPushButton::setEnabled(bool enabled) {
    mState = enabled ? 0 : 3;
    QPushButton::setEnabled(enabled);
    update();
}

void KrPushButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        mState = 2;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void KrPushButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (mState == 2 || mState == 3)) {
        mState = 0;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

void KrPushButton::enterEvent(QEvent* event) {
    // The current cursor is saved on every entry and put back by leaveEvent, so the pointing hand
    // lasts only while the pointer is over the button.
    mSavedCursor = cursor();
    setCursor(Qt::PointingHandCursor);
    mState = 1;
    update();
    QPushButton::enterEvent(event);
}

void KrPushButton::leaveEvent(QEvent* event) {
    setCursor(mSavedCursor);
    mState = 0;
    update();
    QPushButton::leaveEvent(event);
}

void KrPushButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap* picture = &mNormal;
    switch (mState) {
    case 1: picture = &mHover; break;
    case 2: picture = &mPressed; break;
    case 3: picture = &mDisabled; break;
    default: break;
    }
    if (!picture->isNull())
        painter.drawPixmap(rect(), *picture);
}
