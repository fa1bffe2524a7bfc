/*
 * The first page of the recovery wizard shows six picture buttons in a two-by-three grid, one per
 * recovery mode, each with a tooltip that describes the mode. Each click goes to choose, which
 * logs the chosen mode and stores its type in the shared application status. It then moves the
 * wizard on: to the device page for a mode that scans one device, or straight to the scanning page
 * for the recycle-bin mode.
 */
#include "KrRecoveryModePage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrUsrInfo.h"

KrRecoveryModePage::KrRecoveryModePage(QWidget* parent) : KrWizardPage(parent) {
    mHeaderLabel = new QLabel(this);
    mHeaderLabel->setWordWrap(true);
    mHeaderLabel->setText(QStringLiteral("<B><font color=\"#000000\"><font size=4>") + QObject::tr("请选择您遇到的问题") +
                          QStringLiteral("<font color=\"#ff0000\"><font size=4>") +
                          QObject::tr("(鼠标停留在功能按钮可查看详情)</B>"));
    mHeaderLabel->setFixedHeight(40);

    // Pairs the member that will hold a button with its skin picture and tooltip, so that one loop
    // below makes all six buttons the same way.
    struct ModeButton {
        KrPushButton** button;
        const char* picture;
        QString toolTip;
    };
    const ModeButton buttons[] = {
        {&mUndeleteButton, "delete.png",
         tr("恢复被永久删除的文件或者目录 <br> <br> ") + tr("&bull; 可以只恢复指定分区的文件 <br> ") +
             tr("&bull; 支持恢复原来的文件名 <br> ") + tr("&bull; 恢复后保持原有目录结构")},
        {&mUnformatButton, "format.png",
         tr("恢复格式化前硬盘中的文件,<br>可解决以下问题") + tr("<br><br>&bull;重装系统时格式化磁盘") +
             tr("<br>&bull;磁盘文件全部异常消失") + tr("<br>&bull;磁盘文件变成奇怪文件名") +
             tr("<br>&bull;文件夹双击提示错误")},
        {&mUSBButton, "uphone.png",
         tr("应急抢救U盘中的文件, 支持:") + tr("<br><br>&bull;U盘") + tr("<br>&bull;手机存储卡") +
             tr("<br>&bull;相机存储卡") + tr("<br>&bull;提示未格式化的设备") +
             tr("<br>&bull;除硬盘损坏所有情况的数据恢复")},
        {&mRecbinButton, "recybin.png",
         tr("恢复回收站已清空的文件") + tr("<br><br>&bull;自动分析回收站所在路径") +
             tr("<br>&bull;支持恢复原来的文件名(限win8.1,win8,win7,vista系统)") +
             tr("<br>&bull;xp回收站文件会被改名，但后缀不变")},
        {&mPartButton, "part.png",
         tr("抢救丢失分区中的文件名,有效恢复:") + tr("<br><br>&bull;误删除分区和重新分区后分区丢失") +
             tr("<br>&bull;分区无法打开，并提示格式化") + tr("<br>&bull;系统误ghost，导致原来的分区丢失") +
             tr("<br>&bull;双击分区提示需要格式化")},
        {&mDeepButton, "deep.png",
         tr("用万能恢复功能应急抢救文档、视频、图片等常用数据") + tr("<br><br>&bull;深度分析丢失文件所在硬盘") +
             tr("<br>&bull;文件系统损坏也可恢复") + tr("<br>&bull;只要数据还存在就能恢复") +
             tr("<br>&bull;不支持恢复原来的文件名") + tr("<br>&bull;当其他方法恢复失败，推荐使用此功能")},
    };
    // The loop writes each new button through its member pointer. The grid and the connections
    // below use those members, which stay null until this loop has run.
    for (const ModeButton& b : buttons) {
        KrPushButton* button = KrSkinButton(this, QLatin1String(b.picture));
        button->setMouseTracking(true);
        // Every mode button has the same fixed size, 139 by 109, so the grid cells line up.
        button->setFixedSize(139, 109);
        button->setToolTip(b.toolTip);
        *b.button = button;
    }

    auto* top = new QHBoxLayout;
    top->addSpacing(50);
    top->addWidget(mHeaderLabel, 1);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(60);
    grid->setVerticalSpacing(40);
    grid->addWidget(mUndeleteButton, 0, 0);
    grid->addWidget(mUnformatButton, 0, 1);
    grid->addWidget(mUSBButton, 0, 2);
    grid->addWidget(mRecbinButton, 1, 0);
    grid->addWidget(mPartButton, 1, 1);
    grid->addWidget(mDeepButton, 1, 2);
    // Equal stretches on both sides keep the fixed-size grid centred however wide the page is.
    auto* middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addLayout(grid);
    middle->addStretch(1);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(middle);

    connect(mUndeleteButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectUndelete);
    connect(mUnformatButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectUnformat);
    connect(mUSBButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectUSBRecovery);
    connect(mRecbinButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectRecbinRecovery);
    connect(mPartButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectPartRecovery);
    connect(mDeepButton, &QPushButton::clicked, this, &KrRecoveryModePage::selectDeepRecovery);
}

// Logs usage and stores type before looking for the wizard, so both happen even when no wizard is
// found and the page stays where it is. For example, selectRecbinRecovery stores RecbinRecovery
// and jumps to the scanning page, while selectUndelete stores Undelete and goes to the device
// page.
void KrRecoveryModePage::choose(const QString& usage, int type) {
    g_UsrInfo.PostInfo(usage);
    g_AppStatus.SetRecoveryType(type);
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    // The recycle bins of every fixed partition are searched: no device to pick.
    if (type == KrAppStatus::RecbinRecovery)
        wizard->goToPage(KrDataRecoveryWizardFace::ScanningPage, true);
    else
        wizard->goToPage(KrDataRecoveryWizardFace::DevicePage, true);
}

// Each slot passes only its log text and mode type; everything else is shared in choose.
void KrRecoveryModePage::selectUndelete() { choose(tr("启动删除恢复"), KrAppStatus::Undelete); }
void KrRecoveryModePage::selectUnformat() { choose(tr("启动格式化恢复"), KrAppStatus::Unformat); }
void KrRecoveryModePage::selectPartRecovery() { choose(tr("启动分区恢复"), KrAppStatus::PartRecovery); }
void KrRecoveryModePage::selectDeepRecovery() { choose(tr("启动深度恢复"), KrAppStatus::DeepRecovery); }
void KrRecoveryModePage::selectUSBRecovery() { choose(tr("启动移动设备恢复"), KrAppStatus::USBRecovery); }
void KrRecoveryModePage::selectRecbinRecovery() { choose(tr("启动回收站恢复"), KrAppStatus::RecbinRecovery); }
