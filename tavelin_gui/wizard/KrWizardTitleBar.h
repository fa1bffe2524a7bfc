// The wizard window's title bar, 115 pixels high: logo and edition title on
// the left; window buttons, the service link and the two large link buttons
// (video help, reviews) on the right. A drag that starts on an enlarged
// window first shrinks it to its minimum size under the pointer.
#pragma once

#include "KrTitleBarBase.h"

class QLabel;
class KrPushButton;

class KrWizardTitleBar : public KrTitleBarBase {
    Q_OBJECT
public:
    explicit KrWizardTitleBar(QWidget* parent = nullptr);
    ~KrWizardTitleBar() override;

    int titleHeight() override;
    void setButtons(int flags) override;
    int buttons() override;
    // The title is a picture: a text changes nothing.
    void setTitle(const QString& title) override;

    virtual void setBarSize(int size);

    QLabel* logoLabel() const { return mLogoLabel; }
    QLabel* titleLabel() const { return mTitleLabel; }
    KrPushButton* maxButton() const { return mMaxButton; }
    KrPushButton* minButton() const { return mMinButton; }
    KrPushButton* closeButton() const { return mCloseButton; }
    KrPushButton* serviceButton() const { return mServiceButton; }
    KrPushButton* learnButton() const { return mLearnButton; }
    KrPushButton* rateButton() const { return mRateButton; }

public slots:
    virtual void slot_btnclick();
    void goLearn();
    void goRate();
    void goPro();

protected:
    virtual void createWidgets();
    virtual void applyStyle();
    virtual void createLayout();

    // An enlarged window first shrinks under the pointer.
    bool takeFirstDragMove(QWidget* window, int pressX) override;

private:
    QLabel* mLogoLabel = nullptr;
    QLabel* mTitleLabel = nullptr;
    KrPushButton* mMaxButton = nullptr;
    KrPushButton* mMinButton = nullptr;
    KrPushButton* mCloseButton = nullptr;
    KrPushButton* mServiceButton = nullptr;
    KrPushButton* mLearnButton = nullptr;
    KrPushButton* mRateButton = nullptr;
    int mButtonTopMargin = 0;
    int mButtonFlags = MaxButton | MinButton | CloseButton;
    int mSize = 115;
};
