// The plain title bar of a KrDialog: logo, title text and the help, minimise,
// maximise and close buttons; dragging it moves the dialog.
#pragma once

#include <QString>

#include "KrTitleBarBase.h"

class QLabel;
class KrPushButton;

class KrTitleBar : public KrTitleBarBase {
    Q_OBJECT
public:
    explicit KrTitleBar(QWidget* parent = nullptr);
    ~KrTitleBar() override;

    int titleHeight() override;
    void setButtons(int flags) override;
    int buttons() override;
    void setTitle(const QString& title) override;

    // The size value is read only while the bar is built.
    virtual void setBarSize(int size);
    virtual int barSize();

    KrPushButton* maxButton() const { return mMaxButton; }
    KrPushButton* minButton() const { return mMinButton; }
    KrPushButton* helpButton() const { return mHelpButton; }
    KrPushButton* closeButton() const { return mCloseButton; }
    QLabel* logoLabel() const { return mLogoLabel; }
    QLabel* titleLabel() const { return mTitleLabel; }

public slots:
    virtual void slot_btnclick();

protected:
    virtual void createWidgets();
    virtual void applyStyle();
    virtual void createLayout();

private:
    QLabel* mLogoLabel = nullptr;
    QLabel* mTitleLabel = nullptr;
    KrPushButton* mMaxButton = nullptr;
    KrPushButton* mMinButton = nullptr;
    KrPushButton* mHelpButton = nullptr;
    KrPushButton* mCloseButton = nullptr;
    int mButtonTopMargin = 0;
    int mButtonFlags = MaxButton | MinButton | CloseButton;
    int mSize = 30;
    QString mTitle;
};
