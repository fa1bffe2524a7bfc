// The last page: copies the checked files into the target folder on the copy
// thread, shows its progress as the scanning page does, and when the copy has
// ended reports what it did and opens the target folder.
#pragma once

#include <cstdint>

#include "KrWizardPage.h"

class KrPushButton;
class KrQTaskStatus;
class QLabel;
class QProgressBar;
class QTimer;

class KrCopyFilePage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrCopyFilePage(QWidget* parent = nullptr);

    int pageEntered() override;

    QProgressBar* progressBar() const { return mProgressBar; }
    QLabel* stepLabel() const { return mStepLabel; }
    QLabel* fileLabel() const { return mFileLabel; }
    QTimer* timer() const { return mTimer; }

public slots:
    void updateInfo();
    void next();
    void pre();

private:
    // The end of a copy: a complete one is announced and leads back to the
    // results with the target folder opened; an interrupted one only says
    // how many files were copied and how many were not.
    void finishCopy();

    QProgressBar* mProgressBar = nullptr;
    QLabel* mTitleLabel = nullptr;
    QLabel* mStepLabel = nullptr;
    QLabel* mFileLabel = nullptr;
    KrQTaskStatus* mTaskStatus = nullptr;
    KrPushButton* mNextButton = nullptr;
    KrPushButton* mPreButton = nullptr;
    QTimer* mTimer = nullptr;
    uint64_t mFilesToCopy = 0;  // checked files when the copy started
};
