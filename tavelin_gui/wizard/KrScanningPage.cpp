#include "KrScanningPage.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrNoFilePage.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrQTaskStatus.h"
#include "KrRecoveryPage.h"
#include "KrUsrInfo.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"

KrScanningPage::KrScanningPage(QWidget* parent) : KrWizardPage(parent) {
    mPhoneLabel = new QLabel(this);
    mPhoneLabel->setFixedHeight(50);
    mPhoneLabel->setAlignment(Qt::AlignTop);
    mPhoneLabel->setWordWrap(true);
    mPhoneLabel->setOpenExternalLinks(true);
    QHBoxLayout* middle = BuildProgressRow(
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

QHBoxLayout* KrScanningPage::BuildProgressRow(QWidget* page, const QString& title, const QString& step,
                                             const QString& file, QWidget* below, QLabel** titleLabel,
                                             QLabel** stepLabel, QLabel** fileLabel, QProgressBar** bar) {
    *titleLabel = new QLabel(title, page);
    (*titleLabel)->setFixedHeight(50);
    // A long step line wraps and the label grows rather than cutting off
    // the elapsed time at its end.
    *stepLabel = new QLabel(step, page);
    (*stepLabel)->setMinimumHeight(30);
    (*stepLabel)->setWordWrap(true);
    *fileLabel = new QLabel(file, page);
    (*fileLabel)->setMinimumHeight(30);
    (*fileLabel)->setWordWrap(true);
    (*fileLabel)->setAlignment(Qt::AlignTop);
    *bar = new QProgressBar(page);
    (*bar)->setMaximum(0);
    (*bar)->setMinimum(0);
    (*bar)->setTextVisible(false);
    auto* column = new QVBoxLayout;
    column->addStretch(1);
    column->addWidget(*stepLabel);
    column->addWidget(*bar);
    column->addStretch(2);
    column->addWidget(*fileLabel);
    column->addStretch(2);
    if (below != nullptr) {
        column->addWidget(below);
        column->addStretch(1);
    }
    auto* row = new QHBoxLayout;
    row->addSpacing(40);
    row->addLayout(column);
    row->addSpacing(40);
    return row;
}

int KrScanningPage::pageEntered() {
    g_AppStatus.StartScan(true);
    mTimer->start();
    return 0;
}

KrStepTexts& KrScanningPage::StepTexts() {
    static KrStepTexts texts;
    return texts;
}

QString KrScanningPage::ElapsedText(const QString& pattern, int seconds) {
    const int h = seconds / 3600;
    const int m = (seconds - 3600 * h) / 60;
    const int c = seconds % 60;
    return pattern.arg(h).arg(m).arg(c);
}

QString KrScanningPage::ReplaceStepText(const QString& text, const QStringList& ch, const QStringList& en) {
    for (int i = 0; i < ch.size(); ++i) {
        // An empty line would match every text and insert its English form
        // between all characters; a line without English form has nothing to
        // put in its place.
        if (ch.at(i).isEmpty() || i >= en.size())
            continue;
        if (text.contains(ch.at(i), Qt::CaseSensitive)) {
            QString out = text;
            return out.replace(ch.at(i), en.at(i), Qt::CaseSensitive);
        }
    }
    return text;
}

void KrScanningPage::LoadStepTexts(QStringList& list, const QString& path) {
    if (!list.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
        list << stream.readLine();
}

void KrScanningPage::RefreshStepLabels(KrStepTexts& texts, const KrQTaskStatus* status,
                                       const QString& elapsedPattern, QLabel* stepLabel, QLabel* fileLabel) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const QString elapsed = ElapsedText(elapsedPattern, status->GetElapsedSeconds());
    QString line = status->GetStatusText();
    QString finding = status->GetSubStatusText();
    const bool english = g_AppStatus.GetLanguage() != 0;
    if (english) {
        LoadStepTexts(texts.titleCh, QStringLiteral(":/title_ch.txt"));
        LoadStepTexts(texts.titleEn, QStringLiteral(":/title_en.txt"));
        line = ReplaceStepText(line, texts.titleCh, texts.titleEn);
    }
    stepLabel->setText(line + QStringLiteral("\t\t\t") + elapsed);
    if (english) {
        LoadStepTexts(texts.infoCh, QStringLiteral(":/info_ch.txt"));
        LoadStepTexts(texts.infoEn, QStringLiteral(":/info_en.txt"));
        finding = ReplaceStepText(finding, texts.infoCh, texts.infoEn);
    }
    // The line names files read from the disk: never markup.
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setText(finding);
}

void KrScanningPage::ShowProgress(QProgressBar* bar, const KrQTaskStatus* status) {
    if (status->GetProgress() < 0.0000001 || status->GetProgress() > 0.9999999) {
        bar->setMaximum(0);
    } else {
        bar->setMaximum(10000);
        bar->setValue(static_cast<int>(10000 * status->GetProgress()));
    }
}

void KrScanningPage::updateInfo() {
    if (mTaskStatus->IsInterruptible()) {
        mStopButton->setEnabled(true);
    } else {
        mStopButton->setEnabled(false);
        mStopButton->setToolTip(tr("当前进程无法中断，请耐心等候!"));
    }
    RefreshStepLabels(StepTexts(), mTaskStatus, tr("当前任务已耗时： %1:%2:%3"), mStepLabel, mFileLabel);
    mPhoneLabel->setText(
        tr("如果您试图恢复智能手机中的数据，为了保证更好的恢复效果，请 <a href=\"%1/software/phone\"><B><font "
           "color=\"#2222bb\">下载</font></B></a> 我们专门为智能手机定制开发的手机数据恢复软件")
            .arg(krapp::SiteAddress()));
    mPhoneLabel->show();
    ShowProgress(mProgressBar, mTaskStatus);

    if (mAsking || !g_AppStatus.IsScanFinished())
        return;
    g_AppStatus.StartScan(false);
    mTimer->stop();
    // A stop confirmed after the last phase ended has nothing left to stop.
    g_TaskStatus.SetStopFlag(false);
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    if (mCloseWhenEnded) {
        mCloseWhenEnded = false;
        wizard->closeWindow();
        return;
    }
    const std::list<boost::shared_ptr<KrDirTree>> trees = g_AppStatus.dirTreeList;
    bool found = false;
    for (const boost::shared_ptr<KrDirTree>& tree : trees)
        found = found || (tree->mRoot && tree->mFileMap.size() > 1);
    // Whatever the mode, an empty tree is no result: the no-file page says so.
    if (found)
        wizard->switchToPage(wizard->recoveryPage(), true);
    else
        wizard->switchToPage(wizard->noFilePage(), true);
}

bool KrScanningPage::askStop() {
    mAsking = true;
    const auto answer = QMessageBox::question(
        this, tr("警告"),
        tr("现在中断扫描会导致无法扫描出所有丢失的文件，会影响最终恢复效果。<br>您确定要中断扫描吗？"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    mAsking = false;
    if (answer != QMessageBox::Yes)
        return false;
    g_AppStatus.RequestStop();
    g_UsrInfo.PostInfo(tr("用户点击中断扫描"));
    return true;
}

void KrScanningPage::stopScanning() { askStop(); }

void KrScanningPage::stopScanningAndClose() {
    if (askStop())
        mCloseWhenEnded = true;
}
