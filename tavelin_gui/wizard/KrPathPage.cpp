#include "KrPathPage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrDeviceList.h"
#include "KrPageButtons.h"
#include "KrPushButton.h"
#include "KrText.h"
#include "KrUsrInfo.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "libkrcore/common/KrPathOps.h"
#include "platform/disk_map.h"

namespace {

// The folder itself, or the nearest folder above it that exists (where it
// would be made); empty for a path that is not absolute.
QString ExistingFolder(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return QString();
    QString p = QDir::cleanPath(path);
    while (!QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            return QString();
        p = up;
    }
    return p;
}

// The volume test of a path: the file system that holds it (or would hold it) opens.
bool VolumeOpens(const QString& path) {
    const QString existing = ExistingFolder(path);
    return !existing.isEmpty() && IsDriveReadable(existing);
}

uint64_t FreeBytesFor(const QString& path) {
    const QString existing = ExistingFolder(path);
    return existing.isEmpty() ? 0 : GetDiskFreeBytes(existing);
}

// Makes sure files can go into folder's RecoveredData: the folder is made
// with its parents when missing, and it (or its RecoveredData, when that
// exists) must take new files. False with the system's words for why not.
bool PrepareFolder(const QString& folder, const QString& target, QString* why) {
    const std::string path = krToLocal8(folder);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        std::string reason;
        if (!CreateDirectories(path, &reason)) {
            *why = krFromLocal8(reason);
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        *why = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        return false;
    }
    const std::string probe = krToLocal8(QFileInfo::exists(target) ? target : folder);
    if (::access(probe.c_str(), W_OK | X_OK) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

KrPathPage::KrPathPage(QWidget* parent) : KrWizardPage(parent) {
    mTitleLabel = new QLabel(this);
    mTitleLabel->setText(QStringLiteral("<B><font color=\"#000000\" size=4>") + QObject::tr("选择恢复路径</B>"));
    mHintLabel = new QLabel(this);
    mHintLabel->setText(tr("请选择一个路径存放恢复出的文件"));
    mHintLabel->setWordWrap(true);
    mPathEdit = new QLineEdit(this);
    mBrowseButton = KrSkinButton(this, QStringLiteral("path.png"));

    mSummaryLabel = new QLabel(this);
    mSummaryLabel->setAutoFillBackground(true);
    mSummaryLabel->setFixedHeight(120);
    mSummaryLabel->setMargin(10);
    mSummaryLabel->setWordWrap(true);
    QPalette pal = mSummaryLabel->palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(226, 239, 238)));
    mSummaryLabel->setPalette(pal);

    QHBoxLayout* buttonRow = KrBackNextRow(this, &mPreButton, &mNextButton);

    auto* titleRow = new QHBoxLayout;
    titleRow->addSpacing(10);
    titleRow->addWidget(mTitleLabel);
    titleRow->addStretch(1);
    auto* hintRow = new QHBoxLayout;
    hintRow->addSpacing(30);
    hintRow->addWidget(mHintLabel, 1);
    hintRow->addSpacing(30);
    auto* pathRow = new QHBoxLayout;
    pathRow->addSpacing(30);
    pathRow->addWidget(mPathEdit, 1);
    pathRow->addWidget(mBrowseButton);
    pathRow->addSpacing(30);
    auto* input = new QVBoxLayout;
    input->addLayout(hintRow);
    input->addLayout(pathRow);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->addSpacing(30);
    summaryRow->addWidget(mSummaryLabel);
    summaryRow->addSpacing(30);
    auto* page = new QVBoxLayout(this);
    page->addLayout(titleRow);
    page->addStretch(1);
    page->addLayout(input);
    page->addStretch(1);
    page->addLayout(summaryRow);
    page->addStretch(1);
    page->addLayout(buttonRow);

    connect(mBrowseButton, &QPushButton::clicked, this, &KrPathPage::selectPath);
    connect(mNextButton, &QPushButton::clicked, this, &KrPathPage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrPathPage::pre);
}

bool KrPathPage::HasRoom(uint64_t freeBytes, uint64_t checkedBytes) {
    return static_cast<double>(freeBytes) > 1.02 * static_cast<double>(checkedBytes);
}

QString KrPathPage::TargetFolder(const QString& chosen) {
    QString t = chosen;
    if (!t.endsWith(QLatin1Char('/')))
        t += QLatin1Char('/');
    return t + tr("RecoveredData");
}

std::vector<KrScannedArea> KrPathPage::ScannedAreas() {
    std::vector<KrScannedArea> areas;
    const int type = g_AppStatus.GetRecoveryType();
    auto add = [&areas](const KrDisk* disk, uint64_t offset, uint64_t length) {
        if (disk != nullptr)
            areas.push_back({disk->GetDevicePath(), offset, length});
    };
    if (type == KrAppStatus::RecbinRecovery) {
        for (const boost::shared_ptr<KrPartition>& part : g_PartitionList)
            add(part->GetDisk(), part->GetOffset(), part->GetSize());
    } else if (const boost::shared_ptr<KrPartition> part = g_AppStatus.GetCurPart()) {
        // The removable-device mode carves the whole disk of the partition.
        if (type == KrAppStatus::USBRecovery)
            add(part->GetDisk(), 0, UINT64_MAX);
        else
            add(part->GetDisk(), part->GetOffset(), part->GetSize());
    } else if (const boost::shared_ptr<KrDisk> disk = g_AppStatus.GetCurDisk()) {
        add(disk.get(), 0, UINT64_MAX);
    }
    return areas;
}

bool KrPathPage::OverlapsScannedAreas(const QString& path, const std::vector<KrScannedArea>& areas) {
    return !areas.empty() && OverlapsScannedAreas(path, areas, krplat::load_disk_map());
}

bool KrPathPage::OverlapsScannedAreas(const QString& path, const std::vector<KrScannedArea>& areas,
                                      const krplat::DiskMap& map) {
    const QString existing = ExistingFolder(path);
    return !existing.isEmpty() && krplat::folder_overlaps_areas(krToLocal8(existing), areas, map);
}

int KrPathPage::pageEntered() {
    // Each figure walks every tree's files: counted once per entry.
    const uint64_t count = g_AppStatus.GetCheckedCount();
    const uint64_t size = g_AppStatus.GetCheckedSize();
    g_UsrInfo.PostInfo(tr("恢复到(文件数量 = %1, 总大小 = %2)").arg(QString::number(count), KrCheckedSizeText(size)));
    // The lettered volumes stand for the drives; on this system they are
    // proposed by where they are mounted.
    const krplat::DiskMap map = krplat::load_disk_map();
    const std::vector<KrScannedArea> areas = ScannedAreas();
    for (char letter = 'C'; letter <= 'Y'; ++letter) {
        const krplat::VolumeMapEntry* volume = krplat::find_volume(map, letter);
        if (volume == nullptr || volume->mount_point.empty())
            continue;
        QString p = krFromLocal8(volume->mount_point);
        if (!p.endsWith(QLatin1Char('/')))
            p += QLatin1Char('/');
        if (VolumeOpens(p) && HasRoom(FreeBytesFor(p), size) && !OverlapsScannedAreas(p, areas, map)) {
            mPathEdit->setText(p);
            break;
        }
    }
    showSummary(count, size);
    return 0;
}

void KrPathPage::updateSummary() { showSummary(g_AppStatus.GetCheckedCount(), g_AppStatus.GetCheckedSize()); }

void KrPathPage::showSummary(uint64_t count, uint64_t size) {
    const QString t = mPathEdit->text();
    QString text;
    if (!t.isEmpty() && PathExists(krToLocal8(t))) {
        // The volume's mount point stands where a drive letter would; it may
        // hold a removable disk's label, so it is shown as text.
        const QString root = QStorageInfo(t).rootPath().toHtmlEscaped();
        text = tr("<B><font color=\"#000000\">如果  ") + tr("<font color=\"#ff8c05\">") + root +
               tr(" <font color=\"#000000\">盘存在未恢复的文件，请选择其他分区存放恢复的文件!</B>");
    } else {
        text = tr("<font color=\"#000000\">请选择目录存放恢复出来的文件\n\n");
    }
    text += tr("<br><br>选择恢复文件：<font color=\"#ff0000\">") + QString::number(count) +
            tr("<font color=\"#000000\">个");
    text += tr("<br><br>文件总大小为：<><font color=\"#ff0000\">") + KrCheckedSizeText(size);
    mSummaryLabel->setText(text);
}

void KrPathPage::selectPath() {
    QString answer = QFileDialog::getExistingDirectory(this, tr("选择存放路径"), QString(),
                                                       QFileDialog::ShowDirsOnly);
    if (!answer.isEmpty() && answer.lastIndexOf(QLatin1Char('/')) != answer.size() - 1)
        answer += QLatin1Char('/');
    mPathEdit->setText(answer);
    updateSummary();
}

void KrPathPage::next() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (g_AppStatus.GetCheckedCount() == 0) {
        QMessageBox::warning(this, QString(), tr("没有文件被选中，请先选择要恢复的文件！"), QMessageBox::Ok);
        if (wizard != nullptr)
            wizard->goToPage(KrDataRecoveryWizardFace::ResultsPage, false);
        return;
    }
    QString t = mPathEdit->text();
    if (t.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("不合法的存放路径！"), QMessageBox::Ok);
        return;
    }
    // A relative path would depend on where the program was started.
    if (!QDir::isAbsolutePath(t)) {
        QMessageBox::warning(this, tr("警告"), tr("请输入完整的存放路径（以“/”开头）！"), QMessageBox::Ok);
        return;
    }
    // Besides opening, the target must not lie on what the scan read: every
    // file written there could take the place of one still to be recovered.
    if (!VolumeOpens(t) || OverlapsScannedAreas(t, ScannedAreas())) {
        QMessageBox::warning(this, QString(),
                             tr("选择存放恢复数据的位置不能与数据丢失前所在位置有重合，否则可能导致数据二次损坏，"
                                "请重新选择存放路径!"),
                             QMessageBox::Ok);
        return;
    }
    if (!HasRoom(FreeBytesFor(t), g_AppStatus.GetCheckedSize())) {
        QMessageBox::warning(this, QString(),
                             tr("所选择的分区剩余空间不足，请重新选择存放路径，或是减少此次恢复的文件数量！"),
                             QMessageBox::Ok);
        return;
    }
    // Checked before the copy starts: a copy into a folder that takes no
    // files would only fail file by file.
    QString why;
    if (!PrepareFolder(t, TargetFolder(t), &why)) {
        QMessageBox::warning(this, tr("警告"),
                             tr("无法在所选择的路径存放文件，请重新选择存放路径！<br>%1<br>%2")
                                 .arg(t.toHtmlEscaped(), why.toHtmlEscaped()),
                             QMessageBox::Ok);
        return;
    }
    t = TargetFolder(t);
    g_AppStatus.SetTargetPath(t);
    if (wizard != nullptr)
        wizard->goToPage(KrDataRecoveryWizardFace::CopyPage, true);
    g_UsrInfo.PostInfo(tr("目标文件夹(%1)").arg(t));
}

void KrPathPage::pre() {
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->goToPage(KrDataRecoveryWizardFace::ResultsPage, false);
}
