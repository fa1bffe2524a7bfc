#include "KrCopyFilePage.h"

#include <QCoreApplication>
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
#include "KrProgressRows.h"
#include "KrPushButton.h"
#include "KrQTaskStatus.h"

namespace {
// The copy page's own step-text lists.
KrStepTexts& CopyStepTexts() {
    static KrStepTexts texts;
    return texts;
}

// Why files were not copied, in the order of KrCopyFailure.
const char* const kFailureReasons[] = {
    QT_TRANSLATE_NOOP("KrCopyFilePage", "存放路径所在的分区空间不足"),
    QT_TRANSLATE_NOOP("KrCopyFilePage", "没有写入存放路径的权限，或存放路径是只读的"),
    QT_TRANSLATE_NOOP("KrCopyFilePage", "找到的文件已损坏，无法恢复其数据"),
    QT_TRANSLATE_NOOP("KrCopyFilePage", "无法读取扫描的磁盘"),
    QT_TRANSLATE_NOOP("KrCopyFilePage", "恢复被中断"),
    QT_TRANSLATE_NOOP("KrCopyFilePage", "无法写入存放路径"),
};
static_assert(sizeof(kFailureReasons) / sizeof(kFailureReasons[0]) == kCopyFailureKinds,
              "one reason per kind of failure");

}  // namespace

KrCopyFilePage::KrCopyFilePage(QWidget* parent) : KrWizardPage(parent) {
    QHBoxLayout* middle = KrProgressRows::BuildProgressRow(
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
    mTimer->setInterval(20);
    connect(mTimer, &QTimer::timeout, this, &KrCopyFilePage::updateInfo);

    mTaskStatus = new KrQTaskStatus(this);

    connect(mNextButton, &QPushButton::clicked, this, &KrCopyFilePage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrCopyFilePage::pre);
}

int KrCopyFilePage::pageEntered() {
    mFilesToCopy = g_AppStatus.GetCheckedCount();
    mStopAsked = false;
    mPreButton->setEnabled(true);
    g_AppStatus.StartRecover(true);
    mTimer->start();
    return 0;
}

void KrCopyFilePage::pageLeft() { mTimer->stop(); }

void KrCopyFilePage::updateInfo() {
    // Other events of the GUI thread get their turn inside the timer slot.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    KrProgressRows::RefreshStepLabels(CopyStepTexts(), mTaskStatus, tr("当前任务已耗时： %1:%2:%3"), mStepLabel,
                                      mFileLabel);
    KrProgressRows::ShowProgress(mProgressBar, mTaskStatus);
    handleCopyEnd();
}

void KrCopyFilePage::noteStopAsked() {
    mStopAsked = true;
    mPreButton->setEnabled(false);
}

bool KrCopyFilePage::handleCopyEnd() {
    if (!g_AppStatus.IsRecoverFinished())
        return false;
    finishCopy();
    return true;
}

QString KrCopyFilePage::CountsText(const KrCopyCounts& counts, uint64_t notCopied) {
    QString text = tr("已恢复的文件：%1").arg(counts.copied);
    if (counts.incomplete != 0)
        text += tr("<br>未完整恢复的文件：%1（比磁盘上找到的大小短）").arg(counts.incomplete);
    text += tr("<br>未恢复的文件：%1").arg(notCopied);
    for (int kind = 0; kind < kCopyFailureKinds; ++kind) {
        if (counts.byKind[kind] == 0)
            continue;
        text += tr("<br>%1 个文件：%2").arg(counts.byKind[kind]).arg(tr(kFailureReasons[kind]));
    }
    return text;
}

void KrCopyFilePage::finishCopy() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    // The report's loop must not let a close find the copy noted as ended
    // while this page still shows.
    KrDataRecoveryWizardFace::PageChange change(wizard);
    update();
    g_AppStatus.StartRecover(false);
    mTimer->stop();
    const bool stopAsked = mStopAsked;
    mStopAsked = false;
    // A stop question still open has lost its cause; it must not wait under
    // the message below.
    if (wizard != nullptr)
        wizard->closeCopyQuestion();
    const KrCopyCounts counts = g_AppStatus.GetRecoverCounts();
    // An incomplete file is written, but neither whole nor missing.
    const uint64_t written = counts.copied + counts.incomplete;
    const uint64_t notCopied = mFilesToCopy > written ? mFilesToCopy - written : counts.failed;
    // The copy took a stop (the engine clears the flag when it obeys it): the
    // files after it were never written, so this is no success.
    if (counts.stopped) {
        QMessageBox::information(this, tr("恢复已中断"),
                                 tr("恢复已中断。") + QStringLiteral("<br>") + CountsText(counts, notCopied),
                                 QMessageBox::Ok);
        return;
    }
    if (notCopied == 0 && counts.incomplete == 0) {
        QMessageBox::information(this, tr("恭喜您"), tr("恢复完成"), QMessageBox::Ok);
    } else {
        const QString head = written == 0     ? tr("没有文件被恢复。")
                             : notCopied == 0 ? tr("恢复已结束，但有文件未能完整恢复。")
                                              : tr("恢复已结束，但有文件未能恢复。");
        QMessageBox::warning(this, tr("警告"), head + QStringLiteral("<br>") + CountsText(counts, notCopied),
                             QMessageBox::Ok);
    }
    // A stop that came too late to take: the window goes where it was asked from.
    if (stopAsked)
        return;
    if (wizard != nullptr)
        wizard->goToPage(KrDataRecoveryWizardFace::ResultsPage, false);
    // A path, not text glued into an address: "#", "%" and blanks in folder
    // names stay part of the path. An empty folder is not worth opening.
    if (written > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(g_AppStatus.GetTargetPath()));
}

void KrCopyFilePage::next() {
    QMessageBox::information(this, QString(), tr("这是数据恢复的最后一个步骤，请耐心等候恢复完成！"), QMessageBox::Ok);
}

void KrCopyFilePage::pre() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    if (!wizard->askCopyStop(this, tr("警告"),
                             tr("恢复尚未完成，现在返回上一步可能导致恢复结果不完整，是否仍要返回上一步？")))
        return;
    KrDataRecoveryWizardFace::PageChange change(wizard);
    wizard->stopRecoveryAndWait();
    wizard->goToPage(KrDataRecoveryWizardFace::ResultsPage, false);
}
