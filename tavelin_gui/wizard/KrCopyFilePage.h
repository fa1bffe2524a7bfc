// The last page: copies the checked files into the target folder on the copy
// thread, shows its progress as the scanning page does, and when the copy has
// ended reports what it did, file counts and reasons where files were not
// copied or came back incomplete, and opens the target folder when anything
// was written there.
#pragma once

#include <cstdint>

#include "KrWizardPage.h"
#include "develop/middlelevel/KrCopyOut.h"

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
    // A page left no longer reports.
    void pageLeft() override;

    QProgressBar* progressBar() const { return mProgressBar; }
    QLabel* stepLabel() const { return mStepLabel; }
    QLabel* fileLabel() const { return mFileLabel; }
    QTimer* timer() const { return mTimer; }

    // Notes that the user asked the running copy to stop: its end is then
    // reported, but the window goes where the stop was asked from. Back, the
    // page's way to stop, is disabled until then.
    void noteStopAsked();
    // True from noteStopAsked until the copy's end is reported.
    bool stopAsked() const { return mStopAsked; }
    KrPushButton* preButton() const { return mPreButton; }
    // Handles the end of a finished copy at once rather than at the next
    // tick; false when there is none to handle.
    bool handleCopyEnd();

public slots:
    void updateInfo();
    void next();
    void pre();

private:
    // The end of a copy: a complete one is announced, one with files not
    // copied or incomplete is a warning that says why; both lead back to the
    // results and open the target folder when it got files. A stopped one only
    // says how many files were copied and how many were not.
    void finishCopy();
    // The lines that tell how many files were copied whole, how many came
    // back incomplete and, per reason, how many were not copied.
    static QString CountsText(const KrCopyCounts& counts, uint64_t notCopied);

    QProgressBar* mProgressBar = nullptr;
    QLabel* mTitleLabel = nullptr;
    QLabel* mStepLabel = nullptr;
    QLabel* mFileLabel = nullptr;
    KrQTaskStatus* mTaskStatus = nullptr;
    KrPushButton* mNextButton = nullptr;
    KrPushButton* mPreButton = nullptr;
    QTimer* mTimer = nullptr;
    uint64_t mFilesToCopy = 0;  // checked files when the copy started
    bool mStopAsked = false;
};
