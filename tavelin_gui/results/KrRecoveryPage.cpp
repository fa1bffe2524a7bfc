#include "KrRecoveryPage.h"
#include "KrWorkerPriority.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressDialog>
#include <QSplitter>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <list>
#include <vector>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrPageButtons.h"
#include "KrPathPage.h"
#include "KrPreviewThread.h"
#include "KrPreviewView.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryModePageClearThread.h"
#include "KrScanningPage.h"
#include "KrTableView.h"
#include "KrText.h"
#include "KrThumbailView.h"
#include "KrTreeView.h"
#include "KrUsrInfo.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/logger.h"
#include "platform/seh_guard.h"

namespace {

// Name items: selectable, user-checkable, enabled. Size and time items:
// selectable only, so they draw as disabled text without a check box.
constexpr Qt::ItemFlags kNameFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
constexpr Qt::ItemFlags kCellFlags = Qt::ItemIsSelectable;
constexpr int kUpdateIntervalMs = 50;
constexpr int kEntryDialogThreshold = 1000;    // entries before the entry's progress shows
constexpr int kSearchDialogThreshold = 10000;  // candidates before the search's progress shows
constexpr int kClearPollMs = 500;
constexpr int kThumbSlice = 100;               // tiles added between two event runs
// A modal progress dialog runs the event loop at every value change; with
// hundreds of thousands of rows that alone would cost seconds, so the value
// moves at most this often.
constexpr qint64 kProgressStepMs = 100;
// Folder depth comes from disk data; deeper folders get no rows rather than
// overflowing the GUI thread's stack.
constexpr int kMaxFolderDepth = 2048;

QFileIconProvider& IconProvider() {
    static QFileIconProvider provider;
    return provider;
}

// Per extension, for the life of the process (case-sensitive, as stored).
QMap<QString, QIcon>& IconCache() {
    static QMap<QString, QIcon> cache;
    return cache;
}

QIcon ProgramIcon(const QString& name) { return QIcon(QStringLiteral(":/images/public/") + name); }

// The desktop's icon of a kind, else the program's own picture.
QIcon ProviderIcon(QFileIconProvider::IconType type, const QString& fallback) {
    const QIcon icon = IconProvider().icon(type);
    return icon.isNull() ? ProgramIcon(fallback) : icon;
}

int CheckStateOf(const QStandardItem* item) { return item->data(Qt::CheckStateRole).toInt(); }

}  // namespace

// What a release of the results hands to the clear thread: nothing here is
// reachable from the GUI thread any more.
struct KrRecoveryPage::Doomed {
    QList<QList<QStandardItem*>> rows;  // detached top rows of the model
    QHash<QStandardItem*, KrFileDescriptor*> itemFiles;
    QHash<QStandardItem*, QStandardItem*> resultOrigins;
    QList<QStandardItem*> fileItems;
    QMap<std::string, int> extensionCounters;
    std::list<boost::shared_ptr<KrDirTree>> trees;
};

KrRecoveryPage::KrRecoveryPage(QWidget* parent) : KrWizardPage(parent) {
    mTitleLabel = new QLabel(this);
    mTitleLabel->setText(fullTitle());

    mTimeLabel = new QLabel(QObject::tr("最后修改"), this);
    mSizeLabel = new QLabel(QObject::tr("大小"), this);
    mNameLabel = new QLabel(QObject::tr("文件名"), this);
    mTypeLabel = new QLabel(QObject::tr("文件类型"), this);

    mSearchButton = KrSkinButton(this, QStringLiteral("search.png"));
    mPreButton = KrSkinButton(this, QStringLiteral("pre.png"));
    mNextButton = KrSkinButton(this, QStringLiteral("next.png"));

    mTimeCombo = new QComboBox(this);
    mTimeCombo->addItems({tr("不限"), tr("今天"), tr("本周"), tr("本月"), tr("今年")});
    mSizeCombo = new QComboBox(this);
    mSizeCombo->addItems({tr("不限"), tr("小(0-100KB)"), tr("中(100KB-1MB)"), tr("大(1MB-100MB)"), tr("特大(100MB以上)")});
    mTypeCombo = new QComboBox(this);
    mTypeCombo->addItems({tr("不限"), tr("文档"), tr("图片"), tr("视频"), tr("音频"), tr("压缩包")});

    mNameEdit = new QLineEdit(this);
    for (QObject* watched : {static_cast<QObject*>(mNameEdit), static_cast<QObject*>(mTypeCombo),
                             static_cast<QObject*>(mSizeCombo), static_cast<QObject*>(mTimeCombo)})
        watched->installEventFilter(this);

    auto* splitter = new QSplitter(this);
    splitter->setMouseTracking(true);
    mTreeView = new KrTreeView(this);
    mTreeView->setExpandsOnDoubleClick(true);
    mRightPane = new QWidget(this);
    mTableView = new KrTableView(mRightPane);
    mTableView->verticalHeader()->setFixedWidth(0);
    // One row height fitted to the icon and the text: rows sized one by one
    // would be measured for every file of a folder of thousands.
    mTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    mTableView->verticalHeader()->setDefaultSectionSize(qMax(mTableView->fontMetrics().height(), 16) + 6);
    mTableView->setShowGrid(false);
    mThumbailView = new KrThumbailView(mRightPane);
    mViewStack = new QStackedLayout(mRightPane);
    mViewStack->addWidget(mTableView);
    mViewStack->addWidget(mThumbailView);
    splitter->addWidget(mTreeView);
    splitter->addWidget(mRightPane);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);

    mContactLabel = new QLabel(this);
    mContactLabel->setOpenExternalLinks(true);
    mContactLabel->setText(
        tr("<a href=\"%1/software/contact/\"><B><font color=\"#2222bb\"> 找不到丢失的文件？请您联系我们</B></a>")
            .arg(krapp::SiteAddress()));

    auto* filterBar = new QHBoxLayout;
    for (QWidget* w : filterBarWidgets())
        filterBar->addWidget(w);
    filterBar->addStretch(1);
    auto* titleBox = new QVBoxLayout;
    titleBox->addWidget(mTitleLabel);
    if (g_AppStatus.GetRecoveryType() != KrAppStatus::DeepRecovery)
        titleBox->addLayout(filterBar);
    auto* bottomBar = new QHBoxLayout;
    bottomBar->addSpacing(10);
    bottomBar->addWidget(mContactLabel);
    bottomBar->addStretch(1);
    bottomBar->addWidget(mPreButton);
    bottomBar->addWidget(mNextButton);
    auto* page = new QVBoxLayout(this);
    page->addLayout(titleBox);
    page->addWidget(splitter, 1);
    page->addLayout(bottomBar);

    QPalette palette = this->palette();
    palette.setColor(QPalette::All, QPalette::Window, QColor(255, 253, 255));
    setPalette(palette);
    setAutoFillBackground(true);

    mModel = new QStandardItemModel(this);
    mTreeView->setModel(mModel);
    mTableView->setModel(mModel);

    mUpdateTimer = new QTimer(this);
    mUpdateTimer->setInterval(kUpdateIntervalMs);
    mUpdateTimer->setSingleShot(false);

    connect(mTreeView, &KrTreeView::folderChange, this, &KrRecoveryPage::folderSelectionChanged);
    connect(mTableView, &KrTableView::tvSpread, this, &KrRecoveryPage::tableViewSpreadAt);
    connect(mTableView, &KrTableView::tvSelectionChange, this, &KrRecoveryPage::fileSelectionChanged);
    connect(mModel, &QStandardItemModel::itemChanged, this, &KrRecoveryPage::itemChanged);
    connect(mNextButton, &QPushButton::clicked, this, &KrRecoveryPage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrRecoveryPage::pre);
    connect(mSearchButton, &QPushButton::clicked, this, &KrRecoveryPage::search);
    connect(mUpdateTimer, &QTimer::timeout, this, &KrRecoveryPage::updateGUI);
    mPreviewView = new KrPreviewView(this);
    mPreviewView->hide();
    mPreviewThread = new KrPreviewThread(this);
    mPreviewThread->mpView = mPreviewView;
    connect(mPreviewThread, &QThread::finished, this, &KrRecoveryPage::showPreview);
}

KrRecoveryPage::~KrRecoveryPage() {
    // Children go in the order they were made, the panel before its worker:
    // a running preview must not store into a freed panel.
    mPreviewThread->wait();
    if (mClearThread != nullptr)
        mClearThread->wait();
    delete mDoomed;
}

QString KrRecoveryPage::fullTitle() const {
    return QStringLiteral("<B><font color=\"#000000\" size=3>") + QObject::tr("扫描结果</B>\t\t\t") +
           QStringLiteral("<font color=\"#101010\" size=2>") + QObject::tr("小提示：经过回收站删除的文件，可能被系统重命名。");
}

bool KrRecoveryPage::isThumbnailMode() const { return mViewStack->currentIndex() == 1; }

QList<QWidget*> KrRecoveryPage::filterBarWidgets() const {
    return {mTimeLabel, mTimeCombo, mSizeLabel, mSizeCombo, mTypeLabel, mTypeCombo, mNameLabel, mNameEdit, mSearchButton};
}

void KrRecoveryPage::setFilterBarVisible(bool visible) {
    for (QWidget* w : filterBarWidgets())
        w->setVisible(visible);
}

QStandardItem* KrRecoveryPage::newNameItem(const QIcon& icon, const QString& text) const {
    auto* item = new QStandardItem(icon, text);
    item->setFlags(kNameFlags);
    item->setData(0, Qt::CheckStateRole);
    return item;
}

QList<QStandardItem*> KrRecoveryPage::newFileRow(KrFileDescriptor* file, QStandardItem** nameItem) {
    const QIcon icon = GetFileIcon(file);
    QStandardItem* name = newNameItem(icon, krFromLocal8(file->GetName()));
    auto* size = new QStandardItem(krFromLocal8(file->GetSizeString()));
    size->setFlags(kCellFlags);
    auto* time = new QStandardItem(krFromLocal8(file->GetTimeString()));
    time->setFlags(kCellFlags);
    *nameItem = name;
    return {name, size, time};
}

void KrRecoveryPage::advanceProgress() {
    ++mProgressCount;
    if (mProgressDialog == nullptr || !mProgressDialog->isVisible())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - mProgressShownAt < kProgressStepMs)
        return;
    mProgressShownAt = now;
    mProgressDialog->setValue(qMin(mProgressCount, mProgressDialog->maximum()));
    // The dialog runs events on its own only after it showed itself.
    QCoreApplication::processEvents();
}

int KrRecoveryPage::pageEntered() {
    g_UsrInfo.PostInfo(QStringLiteral("整理扫描结果"));
    if (isThumbnailMode()) {
        thumbStop();
        QCoreApplication::processEvents();
        thumbClearQueues();
    }
    // Pointers of an earlier entry go, whether or not the results were freed
    // in between.
    DetachFromResults(nullptr);
    mModel->clear();
    mModel->setColumnCount(3);
    mModel->setHorizontalHeaderLabels({tr("文件名"), tr("文件大小"), tr("最后修改时间")});

    const std::list<boost::shared_ptr<KrDirTree>> trees = g_AppStatus.dirTreeList;
    mRootItem = newNameItem(QIcon(tr(":/images/public/") + tr("harddisk.png")), tr("扫描到的文件"));
    // Every row that can be the table's root has the three columns, so the
    // table's header keeps its sections and widths wherever the root moves.
    mRootItem->setColumnCount(3);

    uint64_t total = 0;
    for (const boost::shared_ptr<KrDirTree>& tree : trees)
        total += tree ? tree->GetFileCount() : 0;
    if (mProgressDialog != nullptr)
        mProgressDialog->deleteLater();
    mProgressDialog = new QProgressDialog(tr("最后一个步骤：创建目录！"), QString(), 0,
                                          static_cast<int>(qMin<uint64_t>(total, INT_MAX)), this);
    mProgressDialog->setWindowModality(Qt::WindowModal);
    mProgressDialog->setCancelButton(nullptr);
    // Shown only when asked below; never by the dialog's own timer.
    mProgressDialog->setMinimumDuration(INT_MAX);
    mProgressDialog->setValue(0);
    mProgressCount = 0;
    mProgressShownAt = 0;
    if (total > static_cast<uint64_t>(kEntryDialogThreshold))
        mProgressDialog->show();
    else
        mProgressDialog->hide();

    mFileItems.clear();
    // A new scan's results start without the last scan's search.
    mNameEdit->clear();
    mModel->appendRow(mRootItem);
    mTableView->setRootIndex(mRootItem->index());
    mResultsItem = new QStandardItem;
    mModel->appendRow(mResultsItem);
    mTreeView->setHiddenTopItem(mResultsItem);

    const int type = g_AppStatus.GetRecoveryType();
    QString prefix;
    if (type == KrAppStatus::PartRecovery)
        prefix = tr("找到的分区_");
    else if (type == KrAppStatus::RecbinRecovery)
        prefix = tr("回收站中找到的文件_");
    else
        prefix = tr("找到的文件_");

    if (type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery) {
        setThumbnailMode(true);
        setFilterBarVisible(false);
        mTitleLabel->setText(tr("<B><font color=\"#000000\" size=3>") + tr("扫描结果</B>\t\t\t"));
    } else {
        thumbClear();
        setThumbnailMode(false);
        setFilterBarVisible(true);
        mTitleLabel->setText(fullTitle());
    }
    mExtensionCounters.clear();

    int n = 1;
    for (const boost::shared_ptr<KrDirTree>& tree : trees) {
        if (!tree || !tree->mRoot || tree->GetFileCount() <= 1)
            continue;
        tree->SetName(krToLocal8(tr("%1").arg(n).prepend(prefix)));
        KrFileDescriptor* root = tree->mRoot.get();
        QStandardItem* item = newNameItem(GetFileIcon(root), krFromLocal8(root->GetName()));
        mItemFiles.insert(item, root);
        item->setColumnCount(3);
        // The tree's rows are built before the tree row joins the model, so
        // the views and the model's signals see one insertion per tree.
        int count = 0;
        IterativelyParseDirTree(item, root, tree.get(), &count);
        tree->SetAllChecked(false);
        item->setToolTip(tr("包含%1个子文件和目录").arg(count));
        mRootItem->appendRow(item);
        ++n;
    }
    mProgressDialog->setValue(mProgressDialog->maximum());
    mProgressDialog->reset();
    mProgressDialog->hide();

    mTreeView->setColumnWidth(0, 200);
    mTreeView->expandToDepth(1);
    mTreeView->hideColumn(1);
    mTreeView->hideColumn(2);
    mTreeView->setHeaderHidden(true);
    mTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTreeView->setSelectionMode(QAbstractItemView::SingleSelection);

    mTableView->setColumnWidth(0, 200);
    mTableView->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    mTableView->setSortingEnabled(true);
    mModel->sort(0, Qt::DescendingOrder);
    mTableView->showColumn(1);
    mTableView->showColumn(2);
    mTableView->setColumnWidth(1, 100);
    mTableView->setColumnWidth(2, 200);
    mTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mTableView->horizontalHeader()->setSortIndicatorShown(false);
    mTableView->horizontalHeader()->setSectionsClickable(false);

    g_UsrInfo.PostInfo(QStringLiteral("显示扫描结果"));
    mUpdateTimer->start();
    return 0;
}

void KrRecoveryPage::setThumbnailMode(bool on) { mViewStack->setCurrentIndex(on ? 1 : 0); }

void KrRecoveryPage::IterativelyParseDirTree(QStandardItem* parent, KrFileDescriptor* rootFile, KrDirTree* tree,
                                             int* count) {
    parseFolder(parent, rootFile, tree, count, 0);
}

void KrRecoveryPage::parseFolder(QStandardItem* parent, KrFileDescriptor* rootFile, KrDirTree* tree, int* count,
                                 int depth) {
    if (rootFile == nullptr) {
        log_error("IterativelyParseDirTree中rootFile为空，逻辑错误!");
        return;
    }
    if (depth >= kMaxFolderDepth) {
        log_error("IterativelyParseDirTree: folder depth limit reached, deeper rows left out");
        return;
    }
    const KrChildList& children = rootFile->GetChildrenRef();
    for (KrFileDescriptor* child : children) {
        if (child == nullptr || !child->IsDirectory())
            continue;
        const QIcon icon = GetFileIcon(child);  // may rename the folder
        QStandardItem* item = newNameItem(icon, krFromLocal8(child->GetName()));
        item->setColumnCount(3);
        mItemFiles.insert(item, child);
        parent->appendRow(item);
        int sub = 0;
        parseFolder(item, child, tree, &sub, depth + 1);
        *count += sub;
        item->setToolTip(tr("包含%1个子文件和目录").arg(sub));
        advanceProgress();
        *count += 1;
    }
    const int type = g_AppStatus.GetRecoveryType();
    const bool carved = type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery;
    const bool list = !isThumbnailMode();
    for (KrFileDescriptor* child : children) {
        if (child == nullptr || child->IsDirectory())
            continue;
        if (carved) {
            // Carved files have no names of their own: the copy writes them
            // as file<k>.<ext>, counted per extension across the entry.
            const std::string ext = child->GetExtension();
            const int k = mExtensionCounters.value(ext, 0);
            child->SetName("file" + std::to_string(k) + "." + ext);
            mExtensionCounters.insert(ext, k + 1);
        }
        if (list) {
            QStandardItem* name = nullptr;
            const QList<QStandardItem*> row = newFileRow(child, &name);
            mItemFiles.insert(name, child);
            mFileItems.append(name);
            parent->appendRow(row);
            advanceProgress();
            *count += 1;
        }
    }
}

QIcon KrRecoveryPage::GetFileIcon(KrFileDescriptor* file) {
    if (file == nullptr)
        return QIcon();
    // One icon object per kind, shared by every row that shows it.
    static const QIcon folder = ProviderIcon(QFileIconProvider::Folder, QStringLiteral("folder.png"));
    static const QIcon trash = ProviderIcon(QFileIconProvider::Trashcan, QStringLiteral("folder.png"));
    static const QIcon plain = ProviderIcon(QFileIconProvider::File, QStringLiteral("file.png"));
    if (file->IsDirectory()) {
        if (krFromLocal8(file->GetName()) == QStringLiteral("回收站") && file->mParentID == 0) {
            if (g_AppStatus.GetLanguage() != 0)
                file->SetName("Recycle_bin");
            return trash;
        }
        return folder;
    }
    const QString ext = krFromLocal8(file->GetExtension());
    if (ext.isEmpty())
        return plain;
    QMap<QString, QIcon>& cache = IconCache();
    auto hit = cache.constFind(ext);
    if (hit != cache.constEnd())
        return hit.value();
    // The desktop theme's icon for the type, else the program's own picture
    // for the extension, else the plain file icon.
    static QMimeDatabase mimes;
    const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("file.") + ext, QMimeDatabase::MatchExtension);
    QIcon icon;
    if (!mime.isDefault())
        icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull()) {
        const QString own = KrPreviewThread::TypeIconPath(ext);
        const QString ownLower = QStringLiteral(":/images/public/") + ext.toLower() + QStringLiteral(".png");
        if (QFile::exists(own))
            icon = QIcon(own);
        else if (QFile::exists(ownLower))
            icon = QIcon(ownLower);
    }
    if (icon.isNull())
        icon = plain;
    cache.insert(ext, icon);
    return icon;
}

// ---- check states ----

bool KrRecoveryPage::userClicked(QStandardItem* item) const {
    if (mTableView->underMouse())
        return mModel->itemFromIndex(mTableView->indexAt(mTableView->lastMousePos())) == item;
    if (mTreeView->underMouse())
        return mModel->itemFromIndex(mTreeView->sourceIndexAt(mTreeView->lastMousePos())) == item;
    return false;
}

void KrRecoveryPage::itemChanged(QStandardItem* item) {
    if (item == nullptr)
        return;
    if (mResultsItem != nullptr && item->parent() == mResultsItem) {
        QStandardItem* source = mResultOrigins.value(item, nullptr);
        if (source == nullptr)
            return;
        source->setData(CheckStateOf(item), Qt::CheckStateRole);
        // Only the user changes a result's box: the tick shows on the
        // source's folders as if made on its row.
        checkAncestors(source);
        return;
    }
    const int state = CheckStateOf(item);
    const bool checked = state == Qt::Checked;
    if (KrFileDescriptor* file = mItemFiles.value(item, nullptr))
        file->SetChecked(checked);
    // Only the box the user clicked spreads; the changes made below come
    // back here and stop at this gate.
    if (!userClicked(item))
        return;
    PropagateCheckState(item, state);
    checkAncestors(item);
    if (isThumbnailMode()) {
        checkFilesBelow(item, checked);
        thumbShowCheckStates();
    }
}

void KrRecoveryPage::checkFilesBelow(QStandardItem* item, bool checked) {
    // Files have no rows in this mode: one walk of the found tree from each
    // topmost row that stands for a file sets them all.
    if (KrFileDescriptor* file = mItemFiles.value(item, nullptr)) {
        file->SetCheckedRecursive(checked);
        return;
    }
    for (int r = 0; r < item->rowCount(); ++r)
        if (QStandardItem* child = item->child(r, 0))
            checkFilesBelow(child, checked);
}

void KrRecoveryPage::checkAncestors(QStandardItem* item) {
    const bool checked = CheckStateOf(item) == Qt::Checked;
    for (QStandardItem* p = item->parent(); p != nullptr; p = p->parent()) {
        bool any = checked;
        for (int r = 0; !any && r < p->rowCount(); ++r) {
            const QStandardItem* child = p->child(r, 0);
            any = child != nullptr && CheckStateOf(child) == Qt::Checked;
        }
        p->setData(any ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
}

void KrRecoveryPage::PropagateCheckState(QStandardItem* item, int state) {
    if (item == nullptr)
        return;
    item->setData(state, Qt::CheckStateRole);
    for (int r = 0; r < item->rowCount(); ++r)
        PropagateCheckState(item->child(r, 0), state);
}

// ---- search ----

void KrRecoveryPage::SizeBounds(int index, double* lowest, double* highest) {
    switch (index) {
    case 1:
        *lowest = 0;
        *highest = 102400;
        break;
    case 2:
        *lowest = 102400;
        *highest = 1048576;
        break;
    case 3:
        // As the choice's label says: 1 MB to 100 MB.
        *lowest = 1048576;
        *highest = 104857600;
        break;
    case 4:
        *lowest = 104857600;
        *highest = 1e31;
        break;
    default:
        *lowest = 0;
        *highest = 1e31;
        break;
    }
}

int32_t KrRecoveryPage::TimeThreshold(const QDateTime& now, int index) {
    QDateTime from;
    switch (index) {
    case 1:
        from = now.addDays(-1);
        break;
    case 2:
        from = now.addDays(-7);
        break;
    case 3:
        from = now.addMonths(-1);
        break;
    case 4:
        from = now.addYears(-1);
        break;
    default:
        return 0;
    }
    const qint64 secs = from.toSecsSinceEpoch();
    if (!from.isValid() || secs < 0 || secs > static_cast<qint64>(UINT32_MAX) - 1)
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(secs));
}

QStringList KrRecoveryPage::TypeExtensions(int index) {
    static const QStringList audio = {"wav", "wma", "mp3", "ape", "ogg", "acc"};
    switch (index) {
    case 1:
        return {"pdf", "doc", "xls", "ppt", "docx", "xlsx", "pptx"};
    case 2:
        return {"bmp", "jpg", "png", "tif", "gif", "tiff", "giff", "jpeg"};
    case 3:
        return QStringList{"avi", "wma", "rmvb", "rm", "flash", "mp4", "mid", "3gp"} + audio;
    case 4:
        return audio;
    case 5:
        return {"rar", "zip", "tar", "jar", "z", "7-zip", "iso", "gzip", "bz2", "ace", "cab"};
    default:
        return {};
    }
}

void KrRecoveryPage::ClearSearchResults() {
    if (mResultsItem == nullptr || mResultsItem->rowCount() == 0) {
        mResultItems.clear();
        mResultOrigins.clear();
        return;
    }
    // The results are always the tail of the file items (search appends
    // them last): drop that tail at once.
    const int r = qMin(mResultItems.size(), mFileItems.size());
    mFileItems.erase(mFileItems.end() - r, mFileItems.end());
    mResultItems.clear();
    mResultsItem->removeRows(0, mResultsItem->rowCount());
    mResultOrigins.clear();
}

void KrRecoveryPage::search() {
    if (mResultsItem == nullptr)
        return;
    const QString text = mNameEdit->text().trimmed().toUpper();
    const int sizeIndex = mSizeCombo->currentIndex();
    const int timeIndex = mTimeCombo->currentIndex();
    double lowest = 0;
    double highest = 0;
    SizeBounds(sizeIndex, &lowest, &highest);
    const int32_t threshold = TimeThreshold(QDateTime::currentDateTime(), timeIndex);
    const QStringList types = TypeExtensions(mTypeCombo->currentIndex());
    // One arg call: a "%2" typed into the name stays text.
    g_UsrInfo.PostInfo(tr("搜索(文件类型 = %1, 文件大小 = %2, 最后修改时间 = %3)  ")
                           .arg(text, QString::number(sizeIndex), QString::number(timeIndex)));

    ClearSearchResults();
    const int n = mFileItems.size();
    QProgressDialog* progress = new QProgressDialog(tr("正在搜索文件..."), QString(), 0, n, this);
    progress->setWindowTitle(tr(""));
    progress->setCancelButton(nullptr);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(INT_MAX);
    progress->setValue(0);
    if (n > kSearchDialogThreshold)
        progress->show();

    QList<QList<QStandardItem*>> rows;
    const bool finished = KrGuarded(
        [&] {
            qint64 shownAt = 0;
            for (int i = 0; i < n; ++i) {
                QStandardItem* candidate = mFileItems.at(i);
                if (progress->isVisible()) {
                    const qint64 now = QDateTime::currentMSecsSinceEpoch();
                    if (now - shownAt >= kProgressStepMs) {
                        shownAt = now;
                        progress->setValue(i);
                        QCoreApplication::processEvents();
                    }
                }
                if (!candidate->text().toUpper().contains(text))
                    continue;
                KrFileDescriptor* file = mItemFiles.value(candidate, nullptr);
                if (file == nullptr)
                    continue;
                const double size = static_cast<double>(file->GetDataSize());
                if (size < lowest || size > highest)
                    continue;
                if (threshold > static_cast<int32_t>(file->mModifyTime))
                    continue;
                if (!types.isEmpty() &&
                    !types.contains(krFromLocal8(file->GetExtension()).toLower(), Qt::CaseSensitive))
                    continue;
                if (progress->wasCanceled())
                    break;
                QStandardItem* name = nullptr;
                rows.append(newFileRow(file, &name));
                mResultOrigins.insert(name, candidate);
                mFileItems.append(name);
                mResultItems.append(name);
            }
        },
        [](uint32_t, uint32_t) {});
    // Results join the model in one insertion; the dialog goes on every path.
    for (const QList<QStandardItem*>& row : qAsConst(rows))
        mResultsItem->appendRow(row);
    progress->reset();
    progress->hide();
    progress->deleteLater();
    if (!finished)
        return;
    mTableView->setRootIndex(mResultsItem->index());
    if (mResultsItem->rowCount() == 0)
        QMessageBox::information(this, tr(""), tr("没有找到符合条件的文件。"), QMessageBox::Ok);
}

bool KrRecoveryPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !isThumbnailMode()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            search();
    }
    Q_UNUSED(watched);
    return false;
}

// ---- folder and file views ----

void KrRecoveryPage::folderSelectionChanged(QItemSelection selected, QItemSelection /*deselected*/) {
    if (!isThumbnailMode()) {
        hidePreview();
        for (const QModelIndex& index : selected.indexes()) {
            const QModelIndex first = index.sibling(index.row(), 0);
            // A folder without rows becomes the root too, so the table shows
            // it empty: hiding row numbers instead would hide rows of the
            // next folder or search.
            if (mTableView->rootIndex() != first)
                mTableView->setRootIndex(first);
            if (mModel->itemFromIndex(first) != nullptr && mModel->itemFromIndex(first)->hasChildren())
                break;
        }
        update();
        QCoreApplication::processEvents();
        return;
    }
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty())
        return;
    // A keyboard move selects the whole row, so the last index may be an
    // empty cell of a folder row: the folder is the row's first item.
    const QModelIndex last = indexes.last();
    KrFileDescriptor* file = mItemFiles.value(mModel->itemFromIndex(last.sibling(last.row(), 0)), nullptr);
    if (file == nullptr)
        return;
    mThumbSelectedFolder = file;
    update();
    QCoreApplication::processEvents();
}

void KrRecoveryPage::tableViewSpreadAt(int i) {
    const QModelIndex index = mModel->index(i, 0, mTableView->rootIndex());
    QStandardItem* item = index.isValid() ? mModel->itemFromIndex(index) : nullptr;
    if (item == nullptr || !item->hasChildren())
        return;
    mTableView->setRootIndex(index);
    mTreeView->expandSource(index);
}

void KrRecoveryPage::fileSelectionChanged(QItemSelection selected, QItemSelection /*deselected*/) {
    // Only the last chosen file is previewed: previewing each of thousands of
    // selected files in turn would hold the window for minutes.
    KrFileDescriptor* last = nullptr;
    for (const QModelIndex& index : selected.indexes()) {
        if (index.column() != 0)
            continue;
        QStandardItem* item = mModel->itemFromIndex(index);
        KrFileDescriptor* file = mItemFiles.value(item, nullptr);
        if (file == nullptr)
            file = mItemFiles.value(mResultOrigins.value(item, nullptr), nullptr);
        if (file == nullptr)
            continue;
        if (file->IsDirectory()) {
            mPendingPreview = nullptr;
            hidePreview();
            return;
        }
        last = file;
    }
    if (last == nullptr)
        return;
    placePreview();
    if (previewRunning()) {
        mPendingPreview = last;  // started when the running one has finished
        return;
    }
    mPendingPreview = nullptr;
    startPreview(last);
}

void KrRecoveryPage::showPreview() {
    if (mPendingPreview != nullptr && !previewRunning()) {
        KrFileDescriptor* next = mPendingPreview;
        mPendingPreview = nullptr;
        startPreview(next);
        return;
    }
    presentPreview();
}

void KrRecoveryPage::updateGUI() {
    QCoreApplication::processEvents();
    if (!isThumbnailMode() || mThumbSelectedFolder == nullptr || mThumbSelectedFolder == mThumbShownFolder ||
        mThumbBusy)
        return;
    mThumbShownFolder = mThumbSelectedFolder;
    mThumbBusy = true;
    const quint64 generation = mGeneration;
    const std::vector<KrFileDescriptor*> children = mThumbShownFolder->GetChildrenRef().ToVector();
    thumbClear();
    thumbRepaint();
    for (size_t i = 0; i < children.size(); ++i) {
        thumbAddFile(children[i]);
        if ((i + 1) % kThumbSlice != 0)
            continue;
        QCoreApplication::processEvents();
        // Freed meanwhile, or overtaken by another folder: the next tick
        // starts afresh.
        if (generation != mGeneration || mThumbShownFolder != mThumbSelectedFolder) {
            mThumbBusy = false;
            return;
        }
        thumbRepaint();
    }
    thumbRepaint();
    thumbRestart();
    mThumbBusy = false;
}

void KrRecoveryPage::resizeEvent(QResizeEvent* event) {
    hidePreview();
    KrWizardPage::resizeEvent(event);
}

// ---- navigation ----

void KrRecoveryPage::next() {
    thumbStop();
    QCoreApplication::processEvents();
    thumbClearQueues();
    if (KrDataRecoveryWizardFace* wizard = KrWizardOf(this))
        wizard->switchToPage(wizard->pathPage(), true);
}

void KrRecoveryPage::pre() {
    if (isThumbnailMode()) {
        thumbStop();
        QCoreApplication::processEvents();
        thumbClearQueues();
        thumbClear();
    }
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    if (wizard == nullptr)
        return;
    const int type = g_AppStatus.GetRecoveryType();
    if (type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery ||
        type == KrAppStatus::RecbinRecovery) {
        wizard->switchToPage(wizard->modePage(), true);
        return;
    }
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

// ---- clearing ----

void KrRecoveryPage::DetachFromResults(Doomed* doomed) {
    // Nobody may read a found file once the trees go: the preview worker is
    // waited for, the thumbnail work stopped, and the pointers forgotten.
    mPendingPreview = nullptr;
    waitPreviewEnded();
    mPreviewFile = nullptr;
    thumbStop();
    thumbClearQueues();
    thumbClear();
    mThumbShownFolder = nullptr;
    mThumbSelectedFolder = nullptr;
    ++mGeneration;
    mTableView->setRootIndex(QModelIndex());
    if (doomed != nullptr) {
        // The views let go of the rows here, on the GUI thread; the clear
        // thread deletes them with the trees, untouched by any view.
        while (mModel->rowCount() > 0)
            doomed->rows.append(mModel->takeRow(0));
        doomed->itemFiles.swap(mItemFiles);
        doomed->resultOrigins.swap(mResultOrigins);
        doomed->fileItems.swap(mFileItems);
        doomed->extensionCounters.swap(mExtensionCounters);
        doomed->trees.swap(g_AppStatus.dirTreeList);
    }
    mModel->clear();
    mItemFiles.clear();
    mResultOrigins.clear();
    mFileItems.clear();
    mResultItems.clear();
    mRootItem = nullptr;
    mResultsItem = nullptr;
    mTreeView->setHiddenTopItem(nullptr);
}

void KrRecoveryPage::ClearGUI() {
    if (!isThumbnailMode())
        return;
    mUpdateTimer->stop();
    thumbStop();
    QCoreApplication::processEvents();
    thumbClearQueues();
    thumbClear();
}

void KrRecoveryPage::SyncClearAllDataAndGUI() {
    ClearGUI();
    if (mClearThread != nullptr) {
        mClearThread->wait();
        delete mClearThread;
        mClearThread = nullptr;
    }
    delete mDoomed;
    mDoomed = new Doomed;
    DetachFromResults(mDoomed);

    mClearThread = new KrRecoveryModePageClearThread(this);
    mClearThread->mpPage = this;
    mClearThread->start(kKrWorkerStartPriority);
    mClearThread->wait(kClearPollMs);

    delete mWaitDialog;
    mWaitDialog = new QProgressDialog(this);
    mWaitDialog->setCancelButton(nullptr);
    mWaitDialog->setWindowTitle(tr(""));
    mWaitDialog->setWindowModality(Qt::WindowModal);
    mWaitDialog->setMinimumDuration(INT_MAX);
    mWaitDialog->setRange(0, 0);
    mWaitDialog->setValue(0);
    mWaitDialog->setLabelText(tr("正在启动新任务..."));
    mWaitDialog->show();
    while (mClearThread->isRunning()) {
        mClearThread->wait(kClearPollMs);
        QCoreApplication::processEvents();
    }
    mWaitDialog->reset();
    mWaitDialog->hide();
    delete mDoomed;
    mDoomed = nullptr;
}

void KrRecoveryPage::ClearAllData() {
    Doomed* doomed = mDoomed;
    if (doomed == nullptr)
        return;
    for (const QList<QStandardItem*>& row : qAsConst(doomed->rows))
        qDeleteAll(row);
    doomed->rows.clear();
    doomed->itemFiles.clear();
    doomed->resultOrigins.clear();
    doomed->fileItems.clear();
    doomed->extensionCounters.clear();
    doomed->trees.clear();
}

// ---- preview and thumbnail hooks ----

void KrRecoveryPage::placePreview() {
    // Next to the right edge of the file table, in the page's coordinates.
    const QPoint pane = mRightPane->mapTo(this, QPoint(0, 0));
    mPreviewView->move(pane.x() + mRightPane->width() - static_cast<int>(mPreviewView->width() * 1.01),
                       pane.y() + 110);
}

void KrRecoveryPage::hidePreview() { mPreviewView->hide(); }

void KrRecoveryPage::startPreview(KrFileDescriptor* file) {
    mPreviewFile = file;
    mPreviewThread->mpFile = file;
    mPreviewThread->start(kKrWorkerStartPriority);
}

// True from start() on, so a file is never handed over while a run begins.
bool KrRecoveryPage::previewRunning() const { return mPreviewThread->isRunning(); }

void KrRecoveryPage::waitPreviewEnded() { mPreviewThread->wait(); }

void KrRecoveryPage::presentPreview() {
    if (!mPreviewView->IsReady()) {
        hidePreview();
        return;
    }
    mPreviewView->UpdatePreview();
    mPreviewView->show();
    mPreviewView->raise();
    mPreviewView->update();
}

void KrRecoveryPage::thumbStop() { mThumbailView->Stop(); }

void KrRecoveryPage::thumbClearQueues() { mThumbailView->ClearQueues(); }

void KrRecoveryPage::thumbClear() { mThumbailView->Clear(); }

void KrRecoveryPage::thumbAddFile(KrFileDescriptor* file) { mThumbailView->AddFile(file); }

void KrRecoveryPage::thumbRestart() { mThumbailView->Restart(); }

void KrRecoveryPage::thumbShowCheckStates() { mThumbailView->ShowCheckStates(); }

void KrRecoveryPage::thumbRepaint() { mThumbailView->update(); }
