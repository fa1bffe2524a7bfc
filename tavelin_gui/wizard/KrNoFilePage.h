// Shown instead of the results when a scan found nothing: says so, offers a
// deep scan of the same place and otherwise leads back to the first page.
#pragma once

#include "KrWizardPage.h"

class KrPushButton;
class QLabel;

class KrNoFilePage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrNoFilePage(QWidget* parent = nullptr);

    // Offers the deep scan only when a partition or disk was scanned (the
    // recycle-bin search picks none).
    int pageEntered() override;

    KrPushButton* deepButton() const { return mDeepButton; }
    KrPushButton* preButton() const { return mPreButton; }
    KrPushButton* finishButton() const { return mFinishButton; }

public slots:
    void StartDeepRecovery();
    void Pre();
    void Next();

private:
    QLabel* mPictureLabel = nullptr;
    QLabel* mMessageLabel = nullptr;
    QLabel* mSuggestionLabel = nullptr;
    QLabel* mHintLabel = nullptr;
    KrPushButton* mDeepButton = nullptr;
    QLabel* mContactLabel = nullptr;
    KrPushButton* mPreButton = nullptr;
    KrPushButton* mFinishButton = nullptr;
};
