#include "KrScanningPage.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrProgressRows.h"
#include "KrPushButton.h"
#include "KrQTaskStatus.h"
#include "KrUsrInfo.h"
#include "libkrcore/common/KrTaskStatus.h"

KrScanningPage::KrScanningPage(QWidget* parent) : KrWizardPage(parent) {
    mPhoneLabel = new QLabel(this);
    mPhoneLabel->setFixedHeight(50);
    mPhoneLabel->setAlignment(Qt::AlignTop);
    mPhoneLabel->setWordWrap(true);
    mPhoneLabel->setOpenExternalLinks(true);
    QHBoxLayout* middle = KrProgressRows::BuildProgressRow(
        this, QStringLiteral("<B><font color=\"#000000\" size=4>") + QObject::tr("正在努力搜索文件</B>"),
        QStringLiteral("<font color=\"#000000\" size=3>") + QObject::tr("<B>当前扫描的文件为</B>"),
        QStringLiteral("<font color=\"#000000\" size=3>") + QObject::tr("当前扫描的文件为"), mPhoneLabel, &mTitleLabel,
        &mStepLabel, &mFileLabel, &mProgressBar);

    mContactLabel = new QLabel(this);
    mContactLabel->setOpenExternalLinks(true);
    mContactLabel->setText(
        tr("<a href=\"%1/software/contact/\"><B><font color=\"#2222bb\"> 如需帮助，请联系我们获得7*24协助")
            .arg(krapp::SiteAddress()));

    mStopButton = KrSkinButton(this, QStringLiteral("stop.png"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mContactLabel);
    bottom->addStretch(1);
    bottom->addWidget(mStopButton);
    bottom->addSpacing(50);
    auto* page = new QVBoxLayout(this);
    page->addWidget(mTitleLabel);
    page->addLayout(middle);
    page->addLayout(bottom);

    mTimer = new QTimer(this);
    mTimer->setInterval(50);
    connect(mTimer, &QTimer::timeout, this, &KrScanningPage::updateInfo);

    mTaskStatus = new KrQTaskStatus(this);

    connect(mStopButton, &QPushButton::clicked, this, &KrScanningPage::stopScanning);
}


int KrScanningPage::pageEntered() {
    mStopAsked = false;
    g_AppStatus.StartScan(true);
    mTimer->start();
    return 0;
}

void KrScanningPage::pageLeft() { mTimer->stop(); }

KrStepTexts& KrScanningPage::StepTexts() {
    static KrStepTexts texts;
    return texts;
}

void KrScanningPage::updateInfo() {
    // Other events of the GUI thread get their turn inside the timer slot.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A stop asked for is under way: the button stays off.
    if (mTaskStatus->IsInterruptible()) {
        mStopButton->setEnabled(!mStopAsked);
    } else {
        mStopButton->setEnabled(false);
        mStopButton->setToolTip(tr("当前进程无法中断，请耐心等候!"));
    }
    KrProgressRows::RefreshStepLabels(StepTexts(), mTaskStatus, tr("当前任务已耗时： %1:%2:%3"), mStepLabel, mFileLabel);
    mPhoneLabel->setText(
        tr("如果您试图恢复智能手机中的数据，为了保证更好的恢复效果，请 <a href=\"%1/software/phone\"><B><font "
           "color=\"#2222bb\">下载</font></B></a> 我们专门为智能手机定制开发的手机数据恢复软件")
            .arg(krapp::SiteAddress()));
    mPhoneLabel->show();
    KrProgressRows::ShowProgress(mProgressBar, mTaskStatus);
    handleScanEnd();
}

bool KrScanningPage::handleScanEnd() {
    if (mAsking || !g_AppStatus.IsScanFinished())
        return false;
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    // From here the page is on its way out: no close may find the scan
    // noted as ended while this page still shows.
    KrDataRecoveryWizardFace::PageChange change(wizard);
    g_AppStatus.StartScan(false);
    mTimer->stop();
    // A stop confirmed after the last phase ended has nothing left to stop.
    g_TaskStatus.SetStopFlag(false);
    mStopAsked = false;
    showWhatWasFound();
    return true;
}

void KrScanningPage::showWhatWasFound() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    // Whatever the mode, an empty tree is no result: the no-file page says so.
    if (g_AppStatus.HasFoundFiles())
        wizard->goToPage(KrDataRecoveryWizardFace::ResultsPage, true);
    else
        wizard->goToPage(KrDataRecoveryWizardFace::NoFilePage, true);
}

void KrScanningPage::stopScanning() {
    // One question at a time: a close that comes while it is open (not as a
    // click: the question holds the window's input) asks nothing more. Once a
    // stop was confirmed the scan is winding down, maybe in a last step that
    // cannot be stopped: nothing more to ask, whichever way the stop comes.
    if (mAsking || mStopAsked)
        return;
    mAsking = true;
    const auto answer = QMessageBox::question(
        this, tr("警告"),
        tr("现在中断扫描会导致无法扫描出所有丢失的文件，会影响最终恢复效果。<br>您确定要中断扫描吗？"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    mAsking = false;
    if (answer != QMessageBox::Yes)
        return;
    mStopAsked = true;
    mStopButton->setEnabled(false);
    g_AppStatus.RequestStop();
    g_UsrInfo.PostInfo(tr("用户点击中断扫描"));
}
