/*
 * Builds the strip under a dialog: the version label, the translated support line and the contact
 * button, laid out left to right. A click on the button opens the contact page in the browser.
 */
#include "KrBottomBar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrPushButton.h"

KrBottomBar::KrBottomBar(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {
    mVersionLabel = new QLabel(this);
    // The version from krapp::Version sits between two translated markup pieces, so it never
    // passes through tr.
    mVersionLabel->setText(QObject::tr("<B><font color=\"#ffffff\"> 版本:") + krapp::Version() + tr("</B>"));

    mSupportLabel = new QLabel(this);
    // toUtf8().constData() below hands the chosen support line to tr as its source text, so the
    // translation is looked up when the bar is built.
    mSupportLabel->setOpenExternalLinks(true);
    // The support line is chosen before the translation is installed: it is
    // translated here, where it is shown.
    mSupportLabel->setText(QObject::tr("<B><font color=\"#ffffff\">") + tr(g_AppStatus.GetSupportLine().toUtf8().constData()) +
                           tr("</B>"));

    mContactButton = new KrPushButton(this);
    mContactButton->setImage(QPixmap(g_AppStatus.GetSkinPath() + QStringLiteral("qq.png")));
    connect(mContactButton, &QPushButton::clicked, this, &KrBottomBar::goQQ);
    mContactButton->setToolTip(tr("我们为您提供的不只是技术，更是服务！") +
                               tr("<br><br>&bull;如果您有任何疑问，请点击联系客服QQ;<br>"));

    auto* box = new QHBoxLayout;
    box->addSpacing(10);
    box->addWidget(mVersionLabel);
    // Stretches 5, 3 and 1 split spare width in that ratio: 90 spare pixels give 50 after the
    // version, 30 after the support line and 10 after the button.
    box->addStretch(5);
    box->addWidget(mSupportLabel);
    box->addStretch(3);
    box->addWidget(mContactButton);
    box->addStretch(1);
    box->setContentsMargins(0, 0, 0, 0);
    setLayout(box);

    // The dialog's background shows through.
    setAutoFillBackground(false);
    setMouseTracking(true);
}

void KrBottomBar::goQQ() {
    // The path format goes through tr, so a translation can change it; %1 becomes
    // krapp::SiteAddress(), and TolerantMode accepts small mistakes in the resulting address.
    QDesktopServices::openUrl(QUrl(tr("%1/software/qq/").arg(krapp::SiteAddress()), QUrl::TolerantMode));
}
