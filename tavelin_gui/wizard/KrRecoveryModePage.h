// The first page: six image buttons, one per recovery mode, under a header
// line. A click records the mode, reports it to the usage statistics and
// moves on: to the device page, or straight to the scan for the recycle bin.
#pragma once

#include "KrWizardPage.h"

class KrPushButton;
class QLabel;

class KrRecoveryModePage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrRecoveryModePage(QWidget* parent = nullptr);

    KrPushButton* undeleteButton() const { return mUndeleteButton; }
    KrPushButton* unformatButton() const { return mUnformatButton; }
    KrPushButton* usbButton() const { return mUSBButton; }
    KrPushButton* recbinButton() const { return mRecbinButton; }
    KrPushButton* partButton() const { return mPartButton; }
    KrPushButton* deepButton() const { return mDeepButton; }

public slots:
    void selectUndelete();
    void selectUnformat();
    void selectPartRecovery();
    void selectDeepRecovery();
    void selectUSBRecovery();
    void selectRecbinRecovery();

private:
    // Reports usage, records type and switches to the next page, entered.
    void choose(const QString& usage, int type);

    KrPushButton* mUndeleteButton = nullptr;
    KrPushButton* mUnformatButton = nullptr;
    KrPushButton* mUSBButton = nullptr;
    KrPushButton* mRecbinButton = nullptr;
    KrPushButton* mPartButton = nullptr;
    KrPushButton* mDeepButton = nullptr;
    QLabel* mHeaderLabel = nullptr;
};
