/*
 * Builds the default title bar. The constructor creates the logo, the title and four skinned
 * buttons from the current skin folder, lays them out in one row with no margins or spacing,
 * styles the labels, and shows every button except help. Each button's click goes to
 * slot_btnclick, which turns its sender into the base class's minimise, maximise/restore or close
 * signal. Mouse tracking together with mSharesResize lets corner presses and moves between drags
 * reach the dialog.
 */
#include "KrTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "KrAppStatus.h"
#include "KrPushButton.h"

namespace {
constexpr int kTitleHeight = 30;
// The logo square: 0.6 of the bar size, truncated as the bar was first drawn.
constexpr int kLogoEdge = 17;
constexpr int kLogoSpacing = 5;
}  // namespace

KrTitleBar::KrTitleBar(QWidget* parent) : KrTitleBarBase(parent) {
    // Set before anything else, because the base class's press and move handlers read it to pass
    // corner presses and idle moves on to the dialog.
    mSharesResize = true;
    createWidgets();
    createLayout();
    applyStyle();
    setButtons(MaxButton | MinButton | CloseButton);
    setMouseTracking(true);
}

KrTitleBar::~KrTitleBar() = default;

void KrTitleBar::createWidgets() {
    const QString skin = g_AppStatus.GetSkinPath();
    mLogoLabel = new QLabel(this);
    QPixmap logo(skin + QStringLiteral("log.png"));
    if (!logo.isNull())
        mLogoLabel->setPixmap(logo.scaled(kLogoEdge, kLogoEdge, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    // mTitle is still empty here; setTitle later writes straight into this label.
    mTitleLabel = new QLabel(mTitle, this);

    mMaxButton = new KrPushButton(this);
    mMaxButton->setImage(QPixmap(skin + QStringLiteral("max.png")));
    mMinButton = new KrPushButton(this);
    mMinButton->setImage(QPixmap(skin + QStringLiteral("min.png")));
    mHelpButton = new KrPushButton(this);
    mHelpButton->setImage(QPixmap(skin + QStringLiteral("help.png")));
    mCloseButton = new KrPushButton(this);
    mCloseButton->setImage(QPixmap(skin + QStringLiteral("exit.png")));

    // Only direct KrPushButton children match, which are the four window buttons; the two QLabels
    // are skipped.
    for (KrPushButton* button : findChildren<KrPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        connect(button, &QPushButton::clicked, this, &KrTitleBar::slot_btnclick);
        button->setContentsMargins(0, mButtonTopMargin, 0, 0);
    }
}

void KrTitleBar::createLayout() {
    auto* box = new QHBoxLayout;
    box->addWidget(mLogoLabel);
    box->addSpacing(kLogoSpacing);
    box->addWidget(mTitleLabel);
    box->addStretch(1);
    box->addWidget(mHelpButton);
    box->addWidget(mMinButton);
    box->addWidget(mMaxButton);
    box->addWidget(mCloseButton);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    setLayout(box);
}

void KrTitleBar::applyStyle() {
    setAutoFillBackground(false);
    // With the default mSize of 30, the labels get font-size 24px (30 × 0.8).
    setStyleSheet(QStringLiteral("QLabel{font-size:%1px;background-color : rgba(255,255,255,0);"
                                 "font-weight:bold;color:white;}QToolButton{border:0px;}")
                      .arg(mSize * 0.8));
}

int KrTitleBar::titleHeight() { return kTitleHeight; }

void KrTitleBar::setButtons(int flags) {
    mMaxButton->setVisible(flags & MaxButton);
    mMinButton->setVisible(flags & MinButton);
    mHelpButton->setVisible(flags & HelpButton);
    mCloseButton->setVisible(flags & CloseButton);
}

int KrTitleBar::buttons() { return mButtonFlags; }

void KrTitleBar::setTitle(const QString& title) { mTitleLabel->setText(title); }

void KrTitleBar::setBarSize(int size) { mSize = size; }

int KrTitleBar::barSize() { return mSize; }

// The help button is not among the three buttons compared, so its click emits no signal.
void KrTitleBar::slot_btnclick() { emitWindowButton(sender(), mMinButton, mMaxButton, mCloseButton); }
