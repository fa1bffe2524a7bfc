/*
 * Sets up the quit dialog as a fixed 417 × 283 picture dialog that cannot be resized. Its
 * background comes from the skin folder, its content is a KrQuitWidget, and its title bar shows
 * only a close button.
 */
#include "KrQuitDialog.h"

#include "KrAppStatus.h"
#include "KrQuitWidget.h"
#include "KrTitleBarBase.h"

namespace {
constexpr int kQuitWidth = 417;
constexpr int kQuitHeight = 283;
}  // namespace

KrQuitDialog::KrQuitDialog(QWidget* parent) : KrDialog(parent) {
    setBackground(g_AppStatus.GetSkinPath() + QStringLiteral("drbackground.png"));
    setFixedSize(kQuitWidth, kQuitHeight);
    mQuitWidget = new KrQuitWidget(this);
    setContentWidget(mQuitWidget);
    setResizable(false);
    mBottomBarShown = false;
    relayout();
    update();
    mDeepRecoveryChosen = false;
    setTitleButtons(KrTitleBarBase::CloseButton);
}
