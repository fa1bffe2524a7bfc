// The progress rows the scanning page and the copy page both show: a title,
// the engine's step line with the elapsed time, a progress bar and the
// current finding, and the refresh that fills them from the progress view.
// In English mode the engine's Chinese step and finding texts are put into
// English from four line-for-line lists.
#pragma once

#include <QStringList>

class KrQTaskStatus;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QWidget;

// The four step-text lists of one page: the engine's Chinese step and finding
// texts and, line for line, their English forms.
struct KrStepTexts {
    QStringList titleCh;
    QStringList titleEn;
    QStringList infoCh;
    QStringList infoEn;
};

class KrProgressRows {
public:
    // The title label (height 50), the step and file labels (at least 30
    // high, wrapping, the file label aligned to the top) and the busy bar,
    // children of page, and the middle row of the page that holds them: 40
    // pixels, a column (a stretch of 1, step, bar, a stretch of 2, file, a
    // stretch of 2, and when given below and a stretch of 1), 40 pixels.
    static QHBoxLayout* BuildProgressRow(QWidget* page, const QString& title, const QString& step,
                                         const QString& file, QWidget* below, QLabel** titleLabel,
                                         QLabel** stepLabel, QLabel** fileLabel, QProgressBar** bar);
    // Puts the step line (English step words in English mode), three tabs and
    // the elapsed text built from elapsedPattern ("...%1:%2:%3") into
    // stepLabel, and the finding into fileLabel. The pages let pending events
    // run before it.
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
};
