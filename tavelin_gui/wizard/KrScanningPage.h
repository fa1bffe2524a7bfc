// The page that runs a scan: starts the scan thread when entered, shows the
// engine's step, its percentage and elapsed time, the current finding and a
// progress bar, offers a stop while the running step can be interrupted, and
// moves the wizard on when the thread has ended.
#pragma once

#include "KrProgressRows.h"
#include "KrWizardPage.h"

class KrPushButton;
class KrQTaskStatus;
class QLabel;
class QProgressBar;
class QTimer;

class KrScanningPage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrScanningPage(QWidget* parent = nullptr);

    int pageEntered() override;
    // A page left no longer moves the window on.
    void pageLeft() override;

    // This page's own lists, loaded on first use.
    static KrStepTexts& StepTexts();

    KrPushButton* stopButton() const { return mStopButton; }
    QProgressBar* progressBar() const { return mProgressBar; }
    QLabel* stepLabel() const { return mStepLabel; }
    QLabel* fileLabel() const { return mFileLabel; }
    QTimer* timer() const { return mTimer; }

    // Moves the window on to what the ended scan found, at once rather than
    // at the next tick; false when no ended scan is left to show.
    bool handleScanEnd();
    // Goes on to the results, or to the no-file page when the trees hold no
    // file.
    void showWhatWasFound();
    // True once the stop question was answered Yes, until the scan's end is
    // shown: the scan is winding down and there is nothing more to ask.
    bool stopAsked() const { return mStopAsked; }

public slots:
    void updateInfo();
    // The stop question, for the stop button and for a close request during
    // the scan alike; on Yes the stop is requested, the stop button is
    // disabled, and the page moves on to what was found once the scan has
    // ended. Once a stop was asked for it asks nothing more.
    void stopScanning();

private:
    // The page does not move on while its question is open.
    bool mAsking = false;
    bool mStopAsked = false;
    QProgressBar* mProgressBar = nullptr;
    QLabel* mTitleLabel = nullptr;
    QLabel* mStepLabel = nullptr;
    QLabel* mFileLabel = nullptr;
    QLabel* mContactLabel = nullptr;
    QLabel* mPhoneLabel = nullptr;
    KrQTaskStatus* mTaskStatus = nullptr;
    KrPushButton* mStopButton = nullptr;
    QTimer* mTimer = nullptr;
};
