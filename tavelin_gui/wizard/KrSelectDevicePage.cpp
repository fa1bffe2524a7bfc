/*
 * Fills a four-column table from the device list each time the page is entered, keeps the chosen
 * row in step with the device list's selection, and leads back to the mode page or on to the scan.
 * Entry with no devices turns straight back to the mode page; otherwise row 0 is made current and
 * selected in the list. The row roots collected on entry stay parallel to the table rows and serve
 * only the usage report sent on next.
 */
#include "KrSelectDevicePage.h"

#include <algorithm>

#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrDeviceList.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrUsrInfo.h"
#include "develop/lowlevel/KrPartition.h"

namespace {
// Kind 1 gets the platform's drive icon from a provider built once on first call; every other kind
// gets the bundled hard-disk picture.
QIcon GetDeviceIcon(const KrDeviceListItem* item) {
    static QFileIconProvider provider;
    if (item->kind == 1)
        return provider.icon(QFileIconProvider::Drive);
    return QIcon(QStringLiteral(":/images/public/") + QStringLiteral("harddisk.png"));
}

// Cells are selectable and enabled but lack the editable flag, so together with the table's
// NoEditTriggers no text can be changed in place.
QTableWidgetItem* Cell(const QString& text) {
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return cell;
}
}  // namespace

KrSelectDevicePage::KrSelectDevicePage(QWidget* parent) : KrWizardPage(parent) {
    mTitleLabel = new QLabel(this);
    mTitleLabel->setFixedHeight(20);
    mTitleLabel->setText(QStringLiteral("<B><font color=\"#000000\"><font size=4>") +
                         QObject::tr("选择要恢复的文件所在位置:</B>"));

    mTable = new QTableWidget(this);
    mTable->setColumnCount(4);
    mTable->setShowGrid(false);
    mTable->setMouseTracking(true);
    mTable->setHorizontalHeaderLabels({tr("设备"), tr("驱动号"), tr("描述"), tr("大小")});
    mTable->setColumnWidth(0, 80);
    mTable->setColumnWidth(1, 180);
    mTable->setColumnWidth(2, 200);
    mTable->setColumnWidth(3, 80);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);

    mHelpLabel = new QLabel(this);
    mHelpLabel->setOpenExternalLinks(true);
    mHelpLabel->setText(tr("<a href=\"%1/software/contact/\"><B><font color=\"#2222bb\"> 如需帮助，请联系我们获得7*24协助")
                            .arg(krapp::SiteAddress()));

    // The back and next buttons come out through the pointers; the help link is inserted at index
    // 0 so it sits left of them.
    QHBoxLayout* bottom = KrBackNextRow(this, &mPreButton, &mNextButton);
    bottom->insertWidget(0, mHelpLabel);

    mDeviceList = new KrDeviceList(this);
    setMouseTracking(true);

    auto* title = new QHBoxLayout;
    title->setSpacing(0);
    title->addWidget(mTitleLabel, 1);
    auto* page = new QVBoxLayout(this);
    page->addLayout(title);
    page->addWidget(mTable);
    page->addLayout(bottom);

    // Keyboard and mouse moves both change the current cell, so this one connection keeps
    // mSelectedRow and the device list's selection together.
    connect(mTable, &QTableWidget::currentCellChanged, this, &KrSelectDevicePage::selectChanged);
    connect(mNextButton, &QPushButton::clicked, this, &KrSelectDevicePage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrSelectDevicePage::pre);
}

int KrSelectDevicePage::pageEntered() {
    const QList<KrDeviceListItem*> items = mDeviceList->GetList();
    if (items.isEmpty()) {
        // The removable-device mode has asked its own retry question already.
        if (g_AppStatus.GetRecoveryType() != KrAppStatus::USBRecovery)
            QMessageBox::warning(this, QString(), tr("没有检测到设备！"), QMessageBox::Ok);
        if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
            wizard->goToPage(KrDataRecoveryWizardFace::ModePage, false);
        return -1;
    }
    // Rows and their roots are rebuilt from scratch on each entry, so a device list that changed
    // since the last visit leaves no stale rows.
    mTable->clearContents();
    mRowRoots.clear();
    mTable->setRowCount(items.size());
    for (int r = 0; r < items.size(); ++r) {
        const KrDeviceListItem* item = items.at(r);
        QTableWidgetItem* device = Cell(item->typeText);
        device->setIcon(GetDeviceIcon(item));
        mTable->setItem(r, 0, device);
        mTable->setItem(r, 1, Cell(item->nameText));
        mTable->setItem(r, 2, Cell(item->description));
        mTable->setItem(r, 3, Cell(item->sizeText));
        mRowRoots << item->rootText;
        mTable->setCurrentCell(r, 0);
    }
    // A type text longer than its column (" Partition" in English) widens
    // it rather than being cut; the other columns keep their widths.
    mTable->resizeColumnToContents(0);
    // For example, a contents width of 95 keeps 95, while 60 is raised back to the original 80.
    mTable->setColumnWidth(0, std::max(80, mTable->columnWidth(0)));
    mTable->setAlternatingRowColors(true);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->selectRow(0);
    mTable->setCurrentCell(0, 0);
    // Also when row 0 was the current cell already and no change was signalled.
    mSelectedRow = 0;
    mDeviceList->Select(0);
    return 0;
}

// currentRow is -1 when the table has no current cell; next then refuses to go on.
void KrSelectDevicePage::selectChanged(int currentRow, int, int, int) {
    mSelectedRow = currentRow;
    mDeviceList->Select(currentRow);
}

void KrSelectDevicePage::next() {
    if (mSelectedRow < 0) {
        QMessageBox::warning(this, tr("警告"), tr("请选择您要扫描的设备！"), QMessageBox::Ok);
        return;
    }
    const boost::shared_ptr<KrPartition> part = g_AppStatus.GetCurPart();
    // Only the undelete mode is limited to NTFS and FAT partitions; with no current partition the
    // check passes and the scan starts.
    if (part && g_AppStatus.GetRecoveryType() == KrAppStatus::Undelete && !part->IsNTFS() && !part->IsFAT()) {
        QMessageBox::warning(this, tr("警告"), tr("暂不支持此种分区模式，请尝试使用万能恢复！"), QMessageBox::Ok);
        return;
    }
    // The row's texts are read before the switch: the scan may end the page's rows.
    const QString root = mSelectedRow < mRowRoots.size() ? mRowRoots.at(mSelectedRow) : QString();
    // Both reads allow for a row without a root or a size cell, leaving that part of the report
    // empty; a disk row, with its empty root, reports a dash followed by its size.
    const QTableWidgetItem* size = mTable->item(mSelectedRow, 3);
    const QString sizeText = size ? size->text() : QString();
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->goToPage(KrDataRecoveryWizardFace::ScanningPage, true);
    g_UsrInfo.PostInfo(tr("选取设备(%1-%2)").arg(root, sizeText));
}

void KrSelectDevicePage::pre() {
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->goToPage(KrDataRecoveryWizardFace::ModePage, true);
}
