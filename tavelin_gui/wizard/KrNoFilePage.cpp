/*
 * Tells the user that a scan found nothing recoverable, and offers a deep scan of the same device
 * or a way back to the mode page. The constructor builds a picture, the message, a suggestion row
 * holding the deep-scan button, a hint, and a bottom row with the help link and the back and
 * finish buttons. Each time the page appears, pageEntered shows or hides the suggestion row and
 * the hint. The three slots change the stored recovery type or move the wizard to another page.
 */
#include "KrNoFilePage.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"

KrNoFilePage::KrNoFilePage(QWidget* parent) : KrWizardPage(parent) {
    mDeepButton = KrSkinButton(this, QStringLiteral("deeprec.png"));

    mPictureLabel = new QLabel(this);
    // The folder pattern goes through translation first; then language 1 picks the english picture
    // set and any other value picks the chinese one. With language 1 and an unchanged pattern, the
    // picture is :/images/english/protected/nofile.png.
    const QString protectedSet = QCoreApplication::translate("KrAppStatus", ":/images/%1/protected/")
                                     .arg(g_AppStatus.GetLanguage() == 1 ? QStringLiteral("english")
                                                                         : QStringLiteral("chinese"));
    mPictureLabel->setPixmap(QPixmap(protectedSet + QStringLiteral("nofile.png")));

    mMessageLabel = new QLabel(this);
    mMessageLabel->setText(
        tr("<br>当前路径下未能扫描到可恢复文件，这可能是由于文件目录信息已经被破坏。<br>"));
    mSuggestionLabel = new QLabel(this);
    mSuggestionLabel->setText(tr("<br>您还可以试试：<br>"));
    auto* suggestion = new QHBoxLayout;
    suggestion->addWidget(mSuggestionLabel);
    suggestion->addWidget(mDeepButton);
    suggestion->addStretch(1);
    connect(mDeepButton, &QPushButton::clicked, this, &KrNoFilePage::StartDeepRecovery);

    mHintLabel = new QLabel(this);
    mHintLabel->setText(tr("<br>此功能有较大概率能够发现数据，但扫描时间可能较长。<br>"));

    auto* content = new QVBoxLayout;
    content->addWidget(mPictureLabel);
    content->addWidget(mMessageLabel);
    content->addLayout(suggestion);
    content->addWidget(mHintLabel);
    // The page sits between the title and bottom bars of a 497-pixel window:
    // 50 above and below would squeeze the message into fewer lines than it has.
    content->setContentsMargins(50, 20, 50, 10);

    mContactLabel = new QLabel(this);
    mContactLabel->setOpenExternalLinks(true);
    mContactLabel->setText(
        tr("<a href=\"%1/software/contact/\"><B><font color=\"#2222bb\"> 如需帮助，请联系我们获得7*24协助")
            .arg(krapp::SiteAddress()));

    mFinishButton = KrSkinButton(this, QStringLiteral("finish.png"));
    mPreButton = KrSkinButton(this, QStringLiteral("pre.png"));
    connect(mPreButton, &QPushButton::clicked, this, &KrNoFilePage::Pre);
    connect(mFinishButton, &QPushButton::clicked, this, &KrNoFilePage::Next);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(mContactLabel);
    bottom->addStretch(1);
    bottom->addWidget(mPreButton);
    bottom->addWidget(mFinishButton);

    auto* page = new QVBoxLayout(this);
    page->addLayout(content);
    page->addLayout(bottom);
}

int KrNoFilePage::pageEntered() {
    // A deep scan needs the device the failed scan used; without one it would
    // have nothing to read. After a deep scan it would only find nothing again.
    const bool offer = (g_AppStatus.GetCurPart() || g_AppStatus.GetCurDisk()) &&
                       g_AppStatus.GetRecoveryType() != KrAppStatus::DeepRecovery;
    // The suggestion, its button and the hint are shown or hidden together, so the row never
    // appears without its hint.
    mSuggestionLabel->setVisible(offer);
    mDeepButton->setVisible(offer);
    mHintLabel->setVisible(offer);
    return 0;
}

void KrNoFilePage::StartDeepRecovery() {
    // The type is stored before the jump, so the scan that follows runs as a deep scan. If that
    // scan also finds nothing and this page comes back, pageEntered sees DeepRecovery and hides
    // the offer.
    g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->goToPage(KrDataRecoveryWizardFace::ScanningPage, true);
}

void KrNoFilePage::Pre() {
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->goToPage(KrDataRecoveryWizardFace::ModePage, true);
}

// Finish leads to the same place as the back button: the recovery mode page.
void KrNoFilePage::Next() { Pre(); }
