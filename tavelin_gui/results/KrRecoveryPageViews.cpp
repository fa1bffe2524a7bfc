// The results page's folder and file views: what a folder or file choice
// shows, the thumbnail pane's filling, and the preview and thumbnail hooks.
#include "KrRecoveryPage.h"
#include "KrWorkerPriority.h"

#include <QCoreApplication>
#include <QStandardItemModel>
#include <vector>

#include "KrPreviewThread.h"
#include "KrPreviewView.h"
#include "KrTableView.h"
#include "KrThumbailView.h"
#include "KrTreeView.h"
#include "develop/middlelevel/KrDirTree.h"

namespace {

constexpr int kThumbSlice = 100;  // tiles added between two event runs

}  // namespace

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
    mPreviewBusy = false;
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
    mPreviewBusy = true;
    mPreviewThread->start(kKrWorkerStartPriority);
}

// True from start() on, so a file is never handed over while a run begins,
// until the run's finished() has been handled: isRunning() turns false before
// that goes out, and a file started then would have the old run's word
// present the new run half-made.
bool KrRecoveryPage::previewRunning() const { return mPreviewBusy; }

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
