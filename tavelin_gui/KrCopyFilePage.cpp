/*
 * Wizard page shown while the chosen files are copied out. Entering it counts the checked files
 * and starts the recovery worker, and a 20 ms timer then refreshes the step labels and progress
 * bar from the task status until the worker finishes. finishCopy reports either an interrupted
 * copy, which stays on this page, or a finished one, which returns to the recovery page and opens
 * the target folder. Next only reminds the user to wait, and Back asks first and stops a running
 * copy before switching pages.
 */
#include "KrCopyFilePage.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrQTaskStatus.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"

namespace {
// The copy page's own step-text lists.
KrStepTexts& CopyStepTexts() {
    // A function-local static: one list for every call, made on first use and kept for the
    // program's life.
    static KrStepTexts texts;
    return texts;
}
}  // namespace

KrCopyFilePage::KrCopyFilePage(QWidget* parent) : KrWizardPage(parent) {
    QHBoxLayout* middle = KrScanningPage::BuildProgressRow(
        this, QStringLiteral("<B><font color=\"#000000\" size=4>") + QObject::tr("正在努力恢复文件</B>"),
        QStringLiteral("<font color=\"#000000\" size=3>") + QObject::tr("当前恢复的文件为"),
        QStringLiteral("<font color=\"#000000\" size=3>") + QObject::tr("当前恢复的文件为"), nullptr, &mTitleLabel,
        &mStepLabel, &mFileLabel, &mProgressBar);
    QHBoxLayout* buttons = KrBackNextRow(this, &mPreButton, &mNextButton);

    auto* page = new QVBoxLayout(this);
    page->addWidget(mTitleLabel);
    page->addLayout(middle);
    page->addLayout(buttons);

    mTimer = new QTimer(this);
    // The timer is a child of the page, so it goes away with it.
    mTimer->setInterval(20);
    connect(mTimer, &QTimer::timeout, this, &KrCopyFilePage::updateInfo);

    mTaskStatus = new KrQTaskStatus(this);

    connect(mNextButton, &QPushButton::clicked, this, &KrCopyFilePage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrCopyFilePage::pre);
}

int KrCopyFilePage::pageEntered() {
    // Taken before the worker starts, so finishCopy can work out how many files a stop left
    // uncopied.
    mFilesToCopy = g_AppStatus.GetCheckedCount();
    g_AppStatus.StartRecover(true);
    mTimer->start();
    return 0;
}

void KrCopyFilePage::updateInfo() {
    KrScanningPage::RefreshStepLabels(CopyStepTexts(), mTaskStatus, tr("当前任务已耗时： %1:%2:%3"), mStepLabel,
                                      mFileLabel);
    KrScanningPage::ShowProgress(mProgressBar, mTaskStatus);
    if (g_AppStatus.IsRecoverFinished())
        finishCopy();
}

void KrCopyFilePage::finishCopy() {
    update();
    // Once recovering is cleared, IsRecoverFinished answers false, and the finish cannot be read a
    // second time.
    g_AppStatus.StartRecover(false);
    mTimer->stop();
    const KrCopyCounts counts = g_AppStatus.GetRecoverCounts();
    // With 100 files checked and 40 copied this gives 60. If the copied count reaches the count
    // taken at entry, the engine's failure count is shown instead.
    const uint64_t notCopied = mFilesToCopy > counts.copied ? mFilesToCopy - counts.copied : counts.failed;
    // The copy took a stop (the engine clears the flag when it obeys it): the
    // files after it were never written, so this is no success.
    if (counts.stopped) {
        // The page stays in place after an interrupted copy, and its timer is already stopped.
        QMessageBox::information(this, tr("恢复已中断"),
                                 tr("恢复已中断。<br>已恢复的文件：%1<br>未恢复的文件：%2")
                                     .arg(counts.copied)
                                     .arg(notCopied),
                                 QMessageBox::Ok);
        return;
    }
    QString text = tr("恢复完成");
    if (counts.failed > 0)
        text += tr("<br>未能恢复的文件：%1").arg(counts.failed);
    QMessageBox::information(this, tr("恭喜您"), text, QMessageBox::Ok);
    // The copy ends at the recovery page before the target folder opens.
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->switchToPage(wizard->recoveryPage(), false);
    // A path, not text glued into an address: "#", "%" and blanks in folder
    // names stay part of the path.
    QDesktopServices::openUrl(QUrl::fromLocalFile(g_AppStatus.GetTargetPath()));
}

void KrCopyFilePage::next() {
    QMessageBox::information(this, QString(), tr("这是数据恢复的最后一个步骤，请耐心等候恢复完成！"), QMessageBox::Ok);
}

void KrCopyFilePage::pre() {
    const auto answer = QMessageBox::question(
        this, tr("警告"), tr("恢复尚未完成，现在返回上一步可能导致恢复结果不完整，是否仍要返回上一步？"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    // Waits only for a worker that is still running; a finished one needs no stop.
    if (g_AppStatus.IsRecovering() && !g_AppStatus.IsRecoverFinished())
        wizard->stopRecoveryAndWait();
    wizard->switchToPage(wizard->recoveryPage(), false);
}
