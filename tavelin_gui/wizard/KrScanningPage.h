// The page that runs a scan: starts the scan thread when entered, shows the
// engine's step, its percentage and elapsed time, the current finding and a
// progress bar, offers a stop while the running step can be interrupted, and
// moves the wizard on when the thread has ended.
#pragma once

#include <QStringList>

#include "KrWizardPage.h"

class KrPushButton;
class KrQTaskStatus;
class QLabel;
class QProgressBar;
class QTimer;
class QHBoxLayout;

// The four step-text lists of one page: the engine's Chinese step and finding
// texts and, line for line, their English forms.
struct KrStepTexts {
    QStringList titleCh;
    QStringList titleEn;
    QStringList infoCh;
    QStringList infoEn;
};

class KrScanningPage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrScanningPage(QWidget* parent = nullptr);

    int pageEntered() override;

    // The parts the copy page shares: the title label (height 50), the step
    // and file labels (at least 30 high, wrapping, the file label aligned to
    // the top)
    // and the busy bar, children of page, and the middle row of the page that
    // holds them: 40 pixels, a column (a stretch of 1, step, bar, a stretch of
    // 2, file, a stretch of 2, and when given below and a stretch of 1), 40
    // pixels.
    static QHBoxLayout* BuildProgressRow(QWidget* page, const QString& title, const QString& step,
                                         const QString& file, QWidget* below, QLabel** titleLabel,
                                         QLabel** stepLabel, QLabel** fileLabel, QProgressBar** bar);
    // The refresh that the copy page shares: lets events run once, then puts
    // the step line (English step words in English mode), three tabs and the
    // elapsed text built from elapsedPattern ("...%1:%2:%3") into stepLabel,
    // and the finding into fileLabel.
    static void RefreshStepLabels(KrStepTexts& texts, const KrQTaskStatus* status, const QString& elapsedPattern,
                                  QLabel* stepLabel, QLabel* fileLabel);
    // The busy indicator near 0 and 1, else a bar of 10000 steps.
    static void ShowProgress(QProgressBar* bar, const KrQTaskStatus* status);
    // seconds as h:m:s without leading zeros, put into pattern.
    static QString ElapsedText(const QString& pattern, int seconds);
    // The first line of ch found in text is replaced everywhere by the line of
    // en at the same place; empty lines and lines without an English form are
    // passed over. Other text stays as it is.
    static QString ReplaceStepText(const QString& text, const QStringList& ch, const QStringList& en);
    // Reads the lines of a UTF-8 text file (line ends CRLF or LF) into list,
    // only while list is empty; a file that does not open leaves it empty.
    static void LoadStepTexts(QStringList& list, const QString& path);
    // This page's own lists, loaded on first use.
    static KrStepTexts& StepTexts();

    KrPushButton* stopButton() const { return mStopButton; }
    QProgressBar* progressBar() const { return mProgressBar; }
    QLabel* stepLabel() const { return mStepLabel; }
    QLabel* fileLabel() const { return mFileLabel; }
    QTimer* timer() const { return mTimer; }

    // The close request during a scan: the stop question; on Yes the window
    // closes once the scan has ended, without showing its results.
    void stopScanningAndClose();

public slots:
    void updateInfo();
    void stopScanning();

private:
    // The stop question; on Yes the stop is requested. True on Yes.
    bool askStop();

    // The page does not move on while its question is open.
    bool mAsking = false;
    bool mCloseWhenEnded = false;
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
