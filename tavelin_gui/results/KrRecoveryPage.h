// The results page: the found trees of the last scan as one item model behind
// a folder tree and a file table (after deep and removable-device scans the
// thumbnail pane takes the table's place), check boxes that decide what the
// copy recovers, a search over the found files, and the freeing of the results
// on a background thread when the page is left.
//
// The page holds plain pointers into the trees of g_AppStatus.dirTreeList.
// Every release of the trees goes through SyncClearAllDataAndGUI, which first
// detaches the views, the preview and the thumbnail work (DetachFromResults).
#pragma once

#include <QHash>
#include <QIcon>
#include <QItemSelection>
#include <QList>
#include <QMap>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>

#include "KrWizardPage.h"

class KrDirTree;
class KrFileDescriptor;
class KrPreviewThread;
class KrPreviewView;
class KrPushButton;
class KrRecoveryModePageClearThread;
class KrTableView;
class KrThumbailView;
class KrTreeView;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QResizeEvent;
class QSplitter;
class QStackedLayout;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QVBoxLayout;

class KrRecoveryPage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrRecoveryPage(QWidget* parent = nullptr);
    ~KrRecoveryPage() override;

    int pageEntered() override;

    // Adds the rows of folder rootFile below parent (folders first, each with
    // its subtree, then files) and adds the number of rows made to *count.
    void IterativelyParseDirTree(QStandardItem* parent, KrFileDescriptor* rootFile, KrDirTree* tree, int* count);
    // The icon of one row; may rename a top-level recycle-bin folder in English.
    QIcon GetFileIcon(KrFileDescriptor* file);
    // Gives item and every row below it the state; the files' flags are
    // itemChanged's to set.
    void PropagateCheckState(QStandardItem* item, int state);
    // Removes the rows of the last search.
    void ClearSearchResults();

    bool isThumbnailMode() const;
    // Test and screenshot access.
    QStandardItemModel* model() const { return mModel; }
    QStandardItem* rootItem() const { return mRootItem; }
    QStandardItem* resultsItem() const { return mResultsItem; }
    KrTreeView* treeView() const { return mTreeView; }
    KrTableView* tableView() const { return mTableView; }
    QLineEdit* nameEdit() const { return mNameEdit; }
    QComboBox* timeCombo() const { return mTimeCombo; }
    QComboBox* sizeCombo() const { return mSizeCombo; }
    QComboBox* typeCombo() const { return mTypeCombo; }
    QLabel* titleLabel() const { return mTitleLabel; }
    KrPushButton* searchButton() const { return mSearchButton; }
    KrPushButton* nextButton() const { return mNextButton; }
    KrPushButton* preButton() const { return mPreButton; }
    QProgressDialog* progressDialog() const { return mProgressDialog; }
    QProgressDialog* waitDialog() const { return mWaitDialog; }
    KrRecoveryModePageClearThread* clearThread() const { return mClearThread; }
    KrFileDescriptor* fileOf(QStandardItem* item) const { return mItemFiles.value(item, nullptr); }
    QStandardItem* originOf(QStandardItem* result) const { return mResultOrigins.value(result, nullptr); }
    int fileItemCount() const { return mFileItems.size(); }
    // The file the preview shows or is about to show; null when none.
    KrFileDescriptor* previewFile() const { return mPreviewFile; }
    KrFileDescriptor* thumbSelectedFolder() const { return mThumbSelectedFolder; }
    KrFileDescriptor* thumbShownFolder() const { return mThumbShownFolder; }
    // Bumped at every release of the results; loops that let events run stop
    // when it changed under them.
    quint64 resultsGeneration() const { return mGeneration; }

public slots:
    void folderSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void fileSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void tableViewSpreadAt(int i);
    void itemChanged(QStandardItem* item);
    void next();
    void pre();
    void search();
    void showPreview();
    void updateGUI();
    void SyncClearAllDataAndGUI();
    void ClearAllData();
    void ClearGUI();
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    // Preview hooks: the preview panel and its worker plug in here. Without a
    // panel, a file choice only records the file to preview.
    virtual void placePreview();
    virtual void hidePreview();
    virtual void startPreview(KrFileDescriptor* file);
    virtual bool previewRunning() const;
    virtual void waitPreviewEnded();
    // The finished preview's content into the panel; without a panel there is
    // nothing to show, so the panel stays hidden.
    virtual void presentPreview();
    // Thumbnail hooks: the thumbnail view (the right pane in thumbnail mode)
    // plugs in here; without it the pane stays empty.
    virtual void thumbStop();
    virtual void thumbClearQueues();
    virtual void thumbClear();
    virtual void thumbAddFile(KrFileDescriptor* file);
    virtual void thumbRestart();
    // The tiles' boxes show their files' flags.
    virtual void thumbShowCheckStates();
    virtual void thumbRepaint();

private:
    struct Doomed;
    // Construction steps, in their order.
    QSplitter* makeViews();
    void layOut(QSplitter* splitter);
    void connectSignals();
    // Page-entry steps, in their order.
    void startModel();
    void openEntryProgress(const std::list<boost::shared_ptr<KrDirTree>>& trees);
    void placeTopRows();
    void enterDisplayMode(int type);
    QString treeNamePrefix(int type) const;
    void addTreeRows(const std::list<boost::shared_ptr<KrDirTree>>& trees, const QString& prefix);
    void setUpViews();
    void setThumbnailMode(bool on);
    // The nine widgets of the filter bar, in their order on the bar.
    QList<QWidget*> filterBarWidgets() const;
    void setFilterBarVisible(bool visible);
    QString fullTitle() const;
    void parseFolder(QStandardItem* parent, KrFileDescriptor* rootFile, KrDirTree* tree, int* count, int depth);
    void advanceProgress();
    QStandardItem* newNameItem(const QIcon& icon, const QString& text) const;
    QList<QStandardItem*> newFileRow(KrFileDescriptor* file, QStandardItem** nameItem);
    bool userClicked(QStandardItem* item) const;
    // Stops every user of the found files and forgets every pointer into them;
    // with doomed, hands the rows, containers and trees over for freeing.
    void DetachFromResults(Doomed* doomed);

    QTimer* mUpdateTimer = nullptr;
    KrTreeView* mTreeView = nullptr;
    KrTableView* mTableView = nullptr;
    QStackedLayout* mViewStack = nullptr;
    KrThumbailView* mThumbailView = nullptr;
    QWidget* mRightPane = nullptr;
    QLabel* mTitleLabel = nullptr;
    QLabel* mTimeLabel = nullptr;
    QLabel* mSizeLabel = nullptr;
    QLabel* mTypeLabel = nullptr;
    QLabel* mNameLabel = nullptr;
    QLabel* mContactLabel = nullptr;
    QComboBox* mTimeCombo = nullptr;
    QComboBox* mSizeCombo = nullptr;
    QComboBox* mTypeCombo = nullptr;
    QLineEdit* mNameEdit = nullptr;
    KrPushButton* mSearchButton = nullptr;
    KrPushButton* mPreButton = nullptr;
    KrPushButton* mNextButton = nullptr;
    QProgressDialog* mProgressDialog = nullptr;
    QProgressDialog* mWaitDialog = nullptr;
    KrRecoveryModePageClearThread* mClearThread = nullptr;
    QStandardItemModel* mModel = nullptr;
    QStandardItem* mRootItem = nullptr;
    KrFileDescriptor* mThumbShownFolder = nullptr;
    KrFileDescriptor* mThumbSelectedFolder = nullptr;
    QStandardItem* mResultsItem = nullptr;
    QHash<QStandardItem*, KrFileDescriptor*> mItemFiles;
    QHash<QStandardItem*, QStandardItem*> mResultOrigins;
    QList<QStandardItem*> mFileItems;
    QList<QStandardItem*> mResultItems;  // name items of the last search, in order
    QMap<std::string, int> mExtensionCounters;
    int mProgressCount = 0;
    qint64 mProgressShownAt = 0;
    KrPreviewView* mPreviewView = nullptr;      // floating panel, hidden at start
    KrPreviewThread* mPreviewThread = nullptr;  // bound to mPreviewView
    bool mPreviewBusy = false;  // from startPreview until showPreview
    KrFileDescriptor* mPreviewFile = nullptr;     // handed to the preview
    KrFileDescriptor* mPendingPreview = nullptr;  // waits for the running preview
    Doomed* mDoomed = nullptr;                    // what the clear thread frees
    quint64 mGeneration = 0;
    bool mThumbBusy = false;
};
