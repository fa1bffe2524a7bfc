/*
 * Builds a picture-skinned title bar from the skin folder, lays it out in two columns and routes
 * its button clicks. The constructor calls createWidgets before createLayout, since the layout
 * places the widgets the first one made. Every direct button child is wired to slot_btnclick,
 * which passes the sender and the three window buttons on to emitWindowButton; the three link
 * buttons also open pages of the site through openSitePage. Before a drag on an enlarged window,
 * the wizard is asked to restore itself under the pointer.
 */
#include "KrWizardTitleBar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrSkinPicture.h"

namespace {
// Reported by titleHeight; the layout itself sets no height.
constexpr int kTitleHeight = 115;
constexpr int kLogoEdge = 82;
// The title picture is a column of edition titles, one per edition index.
constexpr int kTitleWidth = 240;
constexpr int kTitleRowHeight = 72;
constexpr int kWindowButtonHeight = 16;
constexpr int kServiceButtonHeight = 19;
constexpr int kLinkButtonWidth = 113;
constexpr int kLinkButtonHeight = 42;

// Window buttons take a quarter of their strip's width and height; the layout
// then fixes the height.
KrPushButton* makeWindowButton(QWidget* parent, const QString& picture) {
    // A 104 by 64 strip, for example, gives a 26 by 16 button; createLayout then sets the height
    // to 16 again.
    const QPixmap strip = KrSkinPicture(picture);
    KrPushButton* button = KrSkinButton(parent, picture);
    button->setFixedSize(qRound(strip.width() / 4.0), qRound(strip.height() / 4.0));
    return button;
}

void openSitePage(const QString& pathTemplate) {
    // The template's %1 receives the site address; TolerantMode lets QUrl accept a slightly
    // malformed result rather than reject it.
    QDesktopServices::openUrl(QUrl(pathTemplate.arg(krapp::SiteAddress()), QUrl::TolerantMode));
}
}  // namespace

KrWizardTitleBar::KrWizardTitleBar(QWidget* parent) : KrTitleBarBase(parent) {
    createWidgets();
    createLayout();
    setAutoFillBackground(false);
    // All three window buttons start visible.
    setButtons(MaxButton | MinButton | CloseButton);
    setMouseTracking(true);
}

KrWizardTitleBar::~KrWizardTitleBar() = default;

void KrWizardTitleBar::createWidgets() {
    const QString skin = g_AppStatus.GetSkinPath();
    mLogoLabel = new QLabel(this);
    QPixmap logo(skin + QStringLiteral("logo.png"));
    // A missing picture leaves the label empty and without a fixed size.
    if (!logo.isNull()) {
        const QPixmap scaled = logo.scaled(kLogoEdge, kLogoEdge, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        mLogoLabel->setPixmap(scaled);
        mLogoLabel->setFixedSize(scaled.size());
    }
    mTitleLabel = new QLabel(this);
    QPixmap titles(skin + QStringLiteral("title.png"));
    if (!titles.isNull()) {
        mTitleLabel->setPixmap(
            titles.copy(0, kTitleRowHeight * g_AppStatus.GetSolution(), kTitleWidth, kTitleRowHeight));
        mTitleLabel->setFixedSize(kTitleWidth, kTitleRowHeight);
    }

    mMaxButton = makeWindowButton(this, QStringLiteral("max.png"));
    mMinButton = makeWindowButton(this, QStringLiteral("min.png"));
    mCloseButton = makeWindowButton(this, QStringLiteral("exit.png"));
    mServiceButton = KrSkinButton(this, QStringLiteral("service.png"));
    mLearnButton = KrSkinButton(this, QStringLiteral("learn.png"));
    mLearnButton->setToolTip(tr("查看软件使用帮助（视频教程） <br> <br> ") +
                             tr("&bull; 软件使用向导式界面，即使您不是电脑高手，也可轻松使用! <br> ") +
                             tr("&bull; 我们为您准备了详细的视频教程，让您更能轻松上手! <br> "));
    mRateButton = KrSkinButton(this, QStringLiteral("rate.png"));
    mRateButton->setToolTip(tr("点击查看最新用户评价 <br> <br> ") + tr("&bull; 用户的满意，是我们毕生追求 <br> ") +
                            tr("&bull; 所有用户评价均是真实信息，否则立刻奖励举报用户人民币壹万元<br> "));

    // Runs after every button is made, so the service, learn and rate buttons are also connected
    // to slot_btnclick besides their own slots below.
    for (KrPushButton* button : findChildren<KrPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        connect(button, &QPushButton::clicked, this, &KrWizardTitleBar::slot_btnclick);
        button->setContentsMargins(0, mButtonTopMargin, 0, 0);
    }
    connect(mLearnButton, &QPushButton::clicked, this, &KrWizardTitleBar::goLearn);
    connect(mRateButton, &QPushButton::clicked, this, &KrWizardTitleBar::goRate);
    connect(mServiceButton, &QPushButton::clicked, this, &KrWizardTitleBar::goPro);
}

void KrWizardTitleBar::createLayout() {
    auto* rowA = new QHBoxLayout;
    rowA->addSpacing(20);
    rowA->addWidget(mLogoLabel);
    rowA->addSpacing(10);
    rowA->addWidget(mTitleLabel);

    auto* columnA = new QVBoxLayout;
    // The stretch above pushes logo and title to the bottom of the left column, 4 pixels above the
    // bar's edge.
    columnA->addStretch(1);
    columnA->addLayout(rowA);
    columnA->addSpacing(4);

    auto* rowB = new QHBoxLayout;
    rowB->addStretch(1);
    for (KrPushButton* button : {mMinButton, mMaxButton, mCloseButton}) {
        button->setFixedHeight(kWindowButtonHeight);
        rowB->addWidget(button);
    }
    rowB->setContentsMargins(0, 0, 0, 0);
    rowB->setSpacing(0);

    auto* rowC = new QHBoxLayout;
    rowC->addStretch(1);
    mServiceButton->setFixedHeight(kServiceButtonHeight);
    rowC->addWidget(mServiceButton);
    rowC->setContentsMargins(0, 0, 0, 0);
    rowC->setSpacing(0);

    auto* rowD = new QHBoxLayout;
    rowD->addStretch(1);
    mLearnButton->setFixedSize(kLinkButtonWidth, kLinkButtonHeight);
    rowD->addWidget(mLearnButton);
    mRateButton->setFixedSize(kLinkButtonWidth, kLinkButtonHeight);
    rowD->addWidget(mRateButton);

    auto* columnB = new QVBoxLayout;
    columnB->setContentsMargins(0, 0, 0, 0);
    // Window buttons sit at the top, the service link in the middle and the two link buttons at
    // the bottom, 5 pixels above the edge.
    columnB->addLayout(rowB);
    columnB->addStretch(1);
    columnB->addLayout(rowC);
    columnB->addStretch(1);
    columnB->addLayout(rowD);
    columnB->addSpacing(5);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addSpacing(10);
    bar->addLayout(columnA);
    bar->addStretch(1);
    bar->addLayout(columnB);
    bar->addSpacing(12);
    setLayout(bar);
}

void KrWizardTitleBar::applyStyle() { setAutoFillBackground(false); }

int KrWizardTitleBar::titleHeight() { return kTitleHeight; }

void KrWizardTitleBar::setButtons(int flags) {
    mMaxButton->setVisible(flags & MaxButton);
    mMinButton->setVisible(flags & MinButton);
    mCloseButton->setVisible(flags & CloseButton);
}

int KrWizardTitleBar::buttons() { return mButtonFlags; }

void KrWizardTitleBar::setTitle(const QString&) {}

void KrWizardTitleBar::setBarSize(int size) { mSize = size; }

void KrWizardTitleBar::slot_btnclick() { emitWindowButton(sender(), mMinButton, mMaxButton, mCloseButton); }

// The path templates go through tr, so a translation may point to other paths.
void KrWizardTitleBar::goPro() { openSitePage(tr("%1/software/service")); }

void KrWizardTitleBar::goLearn() { openSitePage(tr("%1/software/help/")); }

void KrWizardTitleBar::goRate() { openSitePage(tr("%1/software/praise/")); }

bool KrWizardTitleBar::takeFirstDragMove(QWidget* window, int pressX) {
    // Enlarged means wider or taller than the minimum by at least one pixel; with a minimum of 800
    // by 600, an 801 by 600 window counts.
    const bool enlarged =
        window->width() - 1 >= window->minimumWidth() || window->height() - 1 >= window->minimumHeight();
    if (enlarged) {
        if (auto* wizard = qobject_cast<KrDataRecoveryWizardFace*>(window))
            wizard->restoreOnDrag(pressX);
    }
    // True in both cases, whether or not the window was restored.
    return true;
}
