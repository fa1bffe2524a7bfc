/*
 * Shows how many files each found tree holds and checks all of them, then moves to the path page
 * or back. Each entry recounts the trees in g_AppStatus and re-checks every file, so earlier
 * ticking is undone. Going back depends on the recovery type: some types return to the mode page,
 * the rest ask through a quit dialog that can start a deep scan.
 */
#include "KrRecoveryPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPathPage.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrScanningPage.h"
#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"

KrRecoveryPage::KrRecoveryPage(QWidget* parent) : KrWizardPage(parent) {
    mTitleLabel = new QLabel(this);
    mTitleLabel->setText(QStringLiteral("<B><font color=\"#000000\" size=4>") + tr("扫描到的文件") +
                         QStringLiteral("</B>"));
    mSummaryLabel = new QLabel(this);
    mSummaryLabel->setWordWrap(true);
    mSummaryLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Plain text, so tree names are shown as they are and never read as markup.
    mSummaryLabel->setTextFormat(Qt::PlainText);
    QHBoxLayout* buttons = KrBackNextRow(this, &mPreButton, &mNextButton);
    auto* page = new QVBoxLayout(this);
    page->addWidget(mTitleLabel);
    page->addWidget(mSummaryLabel, 1);
    page->addLayout(buttons);

    connect(mNextButton, &QPushButton::clicked, this, &KrRecoveryPage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrRecoveryPage::pre);
}

int KrRecoveryPage::pageEntered() {
    QStringList lines;
    for (const boost::shared_ptr<KrDirTree>& tree : g_AppStatus.dirTreeList) {
        // Run on every entry, so the path and copy pages always get the whole tree checked.
        tree->SetAllChecked(true);
        uint64_t files = 0;
        for (const auto& entry : tree->mFileMap)
            files += entry.second && !entry.second->IsDirectory() ? 1 : 0;
        lines << tr("%1: %2 个文件").arg(krFromLocal8(tree->GetName())).arg(files);
    }
    mSummaryLabel->setText(lines.join(QLatin1Char('\n')));
    return 0;
}

void KrRecoveryPage::next() {
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->switchToPage(wizard->pathPage(), true);
}

void KrRecoveryPage::pre() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    const int type = g_AppStatus.GetRecoveryType();
    // These three types return straight to the mode page without asking.
    if (type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery ||
        type == KrAppStatus::RecbinRecovery) {
        wizard->switchToPage(wizard->modePage(), true);
        return;
    }
    // One dialog per question, gone when answered.
    KrQuitDialog quit(this);
    quit.exec();
    if (quit.deepRecoveryChosen()) {
        g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
        wizard->switchToPage(wizard->scanningPage(), true);
    } else {
        wizard->switchToPage(wizard->modePage(), true);
    }
    update();
}

void KrRecoveryPage::SyncClearAllDataAndGUI() {
    mSummaryLabel->clear();
    // The trees are shared pointers, so each goes only when no other holder is left.
    g_AppStatus.dirTreeList.clear();
}
