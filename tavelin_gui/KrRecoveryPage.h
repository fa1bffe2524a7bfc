// The results page, for now in a plain form: it lists each found tree with
// the number of files it holds and checks every found file, so the path and
// copy pages get the whole result. The browsing, ticking and preview page
// takes its place later.
#pragma once

#include "KrWizardPage.h"

class KrPushButton;
class QLabel;

class KrRecoveryPage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrRecoveryPage(QWidget* parent = nullptr);

    int pageEntered() override;

    QLabel* summaryLabel() const { return mSummaryLabel; }
    KrPushButton* nextButton() const { return mNextButton; }
    KrPushButton* preButton() const { return mPreButton; }

public slots:
    void next();
    void pre();
    // Frees the shown results and the found trees.
    void SyncClearAllDataAndGUI();

private:
    QLabel* mTitleLabel = nullptr;
    QLabel* mSummaryLabel = nullptr;
    KrPushButton* mPreButton = nullptr;
    KrPushButton* mNextButton = nullptr;
};
