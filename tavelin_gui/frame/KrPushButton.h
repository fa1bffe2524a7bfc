// The skinned push button: paints one of four pictures cut from one strip
// (normal, hover, pressed, disabled, side by side), nothing of the toolkit's
// button look. Clicks and keys are QPushButton's.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QPushButton>

class KrPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit KrPushButton(QWidget* parent = nullptr);

    // Cuts the strip into the four state pictures; the minimum size becomes
    // one quarter of its width by its height.
    void setImage(const QPixmap& strip);
    // Hides QWidget::setEnabled: also shows the normal or disabled picture.
    void setEnabled(bool enabled);

    int state() const { return mState; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int mState = 0;  // 0 normal, 1 hover, 2 pressed, 3 disabled
    QPixmap mNormal;
    QPixmap mHover;
    QPixmap mPressed;
    QPixmap mDisabled;
    QCursor mSavedCursor;
};
