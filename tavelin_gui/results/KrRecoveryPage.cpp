#include "KrRecoveryPage.h"
#include "KrWorkerPriority.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSplitter>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <list>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrCheckStates.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrFileIcons.h"
#include "KrGuardedBatches.h"
#include "KrPageButtons.h"
#include "KrPreviewThread.h"
#include "KrPreviewView.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePageClearThread.h"
#include "KrSearchMatch.h"
#include "KrTableView.h"
#include "KrText.h"
#include "KrThumbailView.h"
#include "KrTreeView.h"
#include "KrUsrInfo.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/logger.h"

namespace {

// Name items: selectable, user-checkable, enabled. Size and time items:
// selectable only, so they draw as disabled text without a check box.
constexpr Qt::ItemFlags kNameFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
constexpr Qt::ItemFlags kCellFlags = Qt::ItemIsSelectable;
constexpr int kUpdateIntervalMs = 50;
constexpr int kEntryDialogThreshold = 1000;    // entries before the entry's progress shows
constexpr int kSearchDialogThreshold = 10000;  // candidates before the search's progress shows
constexpr int kClearPollMs = 500;
// A modal progress dialog runs the event loop at every value change; with
// hundreds of thousands of rows that alone would cost seconds, so the value
// moves at most this often.
constexpr qint64 kProgressStepMs = 100;
// Folder depth comes from disk data; deeper folders get no rows rather than
// overflowing the GUI thread's stack.
constexpr int kMaxFolderDepth = 2048;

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

    QSplitter* splitter = makeViews();
    mContactLabel = new QLabel(this);
    mContactLabel->setOpenExternalLinks(true);
    mContactLabel->setText(
        tr("<a href=\"%1/software/contact/\"><B><font color=\"#2222bb\"> 找不到丢失的文件？请您联系我们</B></a>")
            .arg(krapp::SiteAddress()));

    layOut(splitter);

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

    connectSignals();
    mPreviewView = new KrPreviewView(this);
    mPreviewView->hide();
    mPreviewThread = new KrPreviewThread(this);
    mPreviewThread->mpView = mPreviewView;
    connect(mPreviewThread, &QThread::finished, this, &KrRecoveryPage::showPreview);
}

QSplitter* KrRecoveryPage::makeViews() {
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
    return splitter;
}

void KrRecoveryPage::layOut(QSplitter* splitter) {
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
}

void KrRecoveryPage::connectSignals() {
    connect(mTreeView, &KrTreeView::folderChange, this, &KrRecoveryPage::folderSelectionChanged);
    connect(mTableView, &KrTableView::tvSpread, this, &KrRecoveryPage::tableViewSpreadAt);
    connect(mTableView, &KrTableView::tvSelectionChange, this, &KrRecoveryPage::fileSelectionChanged);
    connect(mModel, &QStandardItemModel::itemChanged, this, &KrRecoveryPage::itemChanged);
    connect(mNextButton, &QPushButton::clicked, this, &KrRecoveryPage::next);
    connect(mPreButton, &QPushButton::clicked, this, &KrRecoveryPage::pre);
    connect(mSearchButton, &QPushButton::clicked, this, &KrRecoveryPage::search);
    connect(mUpdateTimer, &QTimer::timeout, this, &KrRecoveryPage::updateGUI);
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
    QStandardItem* name = newNameItem(icon, krShownName(file->GetName()));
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
    const std::list<boost::shared_ptr<KrDirTree>> trees = g_AppStatus.dirTreeList;
    startModel();
    openEntryProgress(trees);
    placeTopRows();
    const int type = g_AppStatus.GetRecoveryType();
    enterDisplayMode(type);
    addTreeRows(trees, treeNamePrefix(type));
    setUpViews();
    g_UsrInfo.PostInfo(QStringLiteral("显示扫描结果"));
    mUpdateTimer->start();
    return 0;
}

void KrRecoveryPage::startModel() {
    // Pointers of an earlier entry go, whether or not the results were freed
    // in between.
    DetachFromResults(nullptr);
    mModel->clear();
    mModel->setColumnCount(3);
    mModel->setHorizontalHeaderLabels({tr("文件名"), tr("文件大小"), tr("最后修改时间")});
    mRootItem = newNameItem(QIcon(tr(":/images/public/") + tr("harddisk.png")), tr("扫描到的文件"));
    // Every row that can be the table's root has the three columns, so the
    // table's header keeps its sections and widths wherever the root moves.
    mRootItem->setColumnCount(3);
}

void KrRecoveryPage::openEntryProgress(const std::list<boost::shared_ptr<KrDirTree>>& trees) {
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
}

void KrRecoveryPage::placeTopRows() {
    mFileItems.clear();
    // A new scan's results start without the last scan's search.
    mNameEdit->clear();
    mModel->appendRow(mRootItem);
    mTableView->setRootIndex(mRootItem->index());
    mResultsItem = new QStandardItem;
    mModel->appendRow(mResultsItem);
    mTreeView->setHiddenTopItem(mResultsItem);
}

QString KrRecoveryPage::treeNamePrefix(int type) const {
    if (type == KrAppStatus::PartRecovery)
        return tr("找到的分区_");
    if (type == KrAppStatus::RecbinRecovery)
        return tr("回收站中找到的文件_");
    return tr("找到的文件_");
}

void KrRecoveryPage::enterDisplayMode(int type) {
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
}

void KrRecoveryPage::addTreeRows(const std::list<boost::shared_ptr<KrDirTree>>& trees, const QString& prefix) {
    mExtensionCounters.clear();
    int n = 1;
    for (const boost::shared_ptr<KrDirTree>& tree : trees) {
        if (!tree || !tree->mRoot || tree->GetFileCount() <= 1)
            continue;
        tree->SetName(krToLocal8(tr("%1").arg(n).prepend(prefix)));
        KrFileDescriptor* root = tree->mRoot.get();
        QStandardItem* item = newNameItem(GetFileIcon(root), krShownName(root->GetName()));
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
}

void KrRecoveryPage::setUpViews() {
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
        QStandardItem* item = newNameItem(icon, krShownName(child->GetName()));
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
    if (file->IsDirectory()) {
        // Only the folder the engine made for the bin: a user's own folder
        // named "回收站" keeps the folder icon and its name.
        if (file->IsRecycleBin()) {
            if (g_AppStatus.GetLanguage() != 0)
                file->SetName("Recycle_bin");
            return KrTrashIcon();
        }
        return KrFolderIcon();
    }
    return KrExtensionIcon(krFromLocal8(file->GetExtension()));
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
        source->setData(KrCheckStateOf(item), Qt::CheckStateRole);
        // Only the user changes a result's box: the tick shows on the
        // source's folders as if made on its row.
        KrCheckAncestors(source);
        return;
    }
    const int state = KrCheckStateOf(item);
    const bool checked = state == Qt::Checked;
    if (KrFileDescriptor* file = mItemFiles.value(item, nullptr))
        file->SetChecked(checked);
    // Only the box the user clicked spreads; the changes made below come
    // back here and stop at this gate.
    if (!userClicked(item))
        return;
    PropagateCheckState(item, state);
    KrCheckAncestors(item);
    if (isThumbnailMode()) {
        KrCheckFilesBelow(item, checked, mItemFiles);
        thumbShowCheckStates();
    }
}

void KrRecoveryPage::PropagateCheckState(QStandardItem* item, int state) { KrSetCheckStateBelow(item, state); }

// ---- search ----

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
    const KrSearchCriteria criteria = KrSearchCriteriaOf(text, sizeIndex, timeIndex, mTypeCombo->currentIndex(),
                                                         QDateTime::currentDateTime());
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
    qint64 shownAt = 0;
    qint64 checkedAt = 0;
    // The candidates are matched under the fault guard in batches; the
    // dialog's event runs come between them.
    const bool finished = KrRunGuardedBatches(
        n,
        [&](int i) {
            QStandardItem* candidate = mFileItems.at(i);
            KrFileDescriptor* file = mItemFiles.value(candidate, nullptr);
            if (!KrSearchMatches(criteria, candidate->text(), file))
                return true;
            if (progress->wasCanceled())
                return false;
            QStandardItem* name = nullptr;
            rows.append(newFileRow(file, &name));
            mResultOrigins.insert(name, candidate);
            mFileItems.append(name);
            mResultItems.append(name);
            return true;
        },
        [&] {
            if (!progress->isVisible())
                return false;
            checkedAt = QDateTime::currentMSecsSinceEpoch();
            return checkedAt - shownAt >= kProgressStepMs;
        },
        [&](int i) {
            shownAt = checkedAt;
            progress->setValue(i);
            QCoreApplication::processEvents();
        });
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

// ---- navigation ----

void KrRecoveryPage::next() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    // The pass that lets the thumbnail work end takes no click meant for
    // this page, nor a close that would clear the results under it.
    KrDataRecoveryWizardFace::PageChange change(wizard);
    thumbStop();
    QCoreApplication::processEvents();
    thumbClearQueues();
    if (wizard != nullptr)
        wizard->goToPage(KrDataRecoveryWizardFace::PathPage, true);
}

void KrRecoveryPage::pre() {
    KrDataRecoveryWizardFace* wizard = KrWizardOf(this);
    KrDataRecoveryWizardFace::PageChange change(wizard);
    if (isThumbnailMode()) {
        thumbStop();
        QCoreApplication::processEvents();
        thumbClearQueues();
        thumbClear();
    }
    if (wizard == nullptr)
        return;
    const int type = g_AppStatus.GetRecoveryType();
    if (type == KrAppStatus::DeepRecovery || type == KrAppStatus::USBRecovery ||
        type == KrAppStatus::RecbinRecovery) {
        wizard->goToPage(KrDataRecoveryWizardFace::ModePage, true);
        return;
    }
    KrQuitDialog quit(this);
    quit.exec();
    if (quit.deepRecoveryChosen()) {
        g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
        wizard->goToPage(KrDataRecoveryWizardFace::ScanningPage, true);
    } else {
        wizard->goToPage(KrDataRecoveryWizardFace::ModePage, true);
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
