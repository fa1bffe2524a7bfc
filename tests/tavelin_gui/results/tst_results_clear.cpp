// Clearing the results: the clear thread behind the wait dialog, with the
// views, the preview and the thumbnail fill let go of the found files first.
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <boost/weak_ptr.hpp>
#include <functional>

#include "KrRecoveryModePageClearThread.h"
#include "results_fixture.h"
#include "gui_test_support.h"

using namespace resultstest;

namespace {

constexpr uint32_t kOld = 1500000000;

// A data block whose release waits until the test lets it go, so the clear
// thread is seen running.
std::atomic<bool> gReleaseBlock{true};
std::atomic<bool> gBlockFreed{false};

class HeldBlock : public KrFileDataBlock {
public:
    ~HeldBlock() override {
        while (!gReleaseBlock.load())
            QThread::msleep(5);
        gBlockFreed = true;
    }
    void SetSize(uint64_t) override {}
    uint64_t GetSize() const override { return 1; }
    int Read(void*, uint64_t, int) override { return 0; }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 0; }
    std::string ToString() override { return std::string(); }
    bool IsNonResident() override { return false; }
};

class ClearProbe : public KrRecoveryPage {
public:
    boost::weak_ptr<KrDirTree> watched;
    bool previewBusy = false;
    bool treeAliveWhenPreviewEnded = false;
    int waits = 0;
    int tiles = 0;
    std::function<void()> atTile50;  // run from the event loop at the 50th tile
    std::string lastTile;

protected:
    bool previewRunning() const override { return previewBusy; }
    void waitPreviewEnded() override {
        ++waits;
        treeAliveWhenPreviewEnded = !watched.expired();
        previewBusy = false;
    }
    void thumbAddFile(KrFileDescriptor* file) override {
        // Reads the file as a tile would.
        lastTile = file->GetName();
        if (++tiles == 50 && atTile50)
            QTimer::singleShot(0, this, atTile50);
    }
};

boost::shared_ptr<KrDirTree> Folder(int files) {
    auto tree = boost::make_shared<KrDirTree>();
    tree->AddFile(boost::make_shared<KrFileDescriptor>(10, 0, true, "JPG", 0, kOld, kOld, kOld, false,
                                                       KrBlockList(), true));
    for (int i = 0; i < files; ++i)
        tree->AddFile(boost::make_shared<KrFileDescriptor>(100 + i, 10, false, "x" + std::to_string(i) + ".jpg", 1,
                                                           kOld, kOld, kOld, false, KrBlockList(), true));
    tree->BuildDirTree();
    return tree;
}

}  // namespace

class TestResultsClear : public QObject {
    Q_OBJECT

private:
    ClearProbe* mPage = nullptr;

private slots:
    void init() {
        mPage = new ClearProbe;
        mPage->resize(1000, 700);
        mPage->show();
        QVERIFY(QTest::qWaitForWindowExposed(mPage, krguitest::kPatienceMs));
    }
    void cleanup() {
        delete mPage;
        g_AppStatus.dirTreeList.clear();
        gReleaseBlock = true;
    }

    void clearThreadFreesEverythingBehindTheWaitDialog() {
        auto tree = MakeTree({{10, 0, true, "A", 0, kOld, 0}, {11, 10, false, "a.txt", 4, kOld, 'a'}});
        KrBlockList held;
        held.push_back(boost::make_shared<HeldBlock>());
        tree->AddFile(boost::make_shared<KrFileDescriptor>(12, 10, false, "held.bin", 1, kOld, kOld, kOld, false,
                                                           held, true));
        tree->BuildDirTree();
        held.clear();
        g_AppStatus.SetRecoveryType(0);
        g_AppStatus.dirTreeList = {tree};
        mPage->watched = tree;
        QCOMPARE(mPage->pageEntered(), 0);
        QStandardItem* a = Child(mPage->rootItem()->child(0, 0), "A");
        mPage->tableView()->setRootIndex(a->index());
        tree.reset();

        // The freeing holds until the wait dialog has been seen and events
        // ran meanwhile.
        gReleaseBlock = false;
        gBlockFreed = false;
        bool dialogSeen = false;
        bool threadSeen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QProgressDialog* wait = mPage->waitDialog();
            if (wait != nullptr && wait->isVisible()) {
                dialogSeen = true;
                // Once is enough: a later tick may come after the thread ended.
                threadSeen = threadSeen || (mPage->clearThread() && mPage->clearThread()->isRunning());
                // Nothing reachable from the views while the thread frees.
                QCOMPARE(mPage->model()->rowCount(), 0);
                QVERIFY(!mPage->tableView()->rootIndex().isValid());
                QCOMPARE(mPage->treeView()->model()->rowCount(), 0);
                QVERIFY(g_AppStatus.dirTreeList.empty());
                gReleaseBlock = true;
            }
        });
        poll.start(20);
        mPage->SyncClearAllDataAndGUI();
        poll.stop();
        gReleaseBlock = true;

        QVERIFY(dialogSeen);
        QVERIFY(threadSeen);
        QVERIFY(gBlockFreed.load());
        QVERIFY(mPage->watched.expired());
        QVERIFY(mPage->clearThread()->isFinished());
        QProgressDialog* wait = mPage->waitDialog();
        QVERIFY(!wait->isVisible());
        QCOMPARE(wait->labelText(), QStringLiteral("正在启动新任务..."));
        QCOMPARE(wait->windowModality(), Qt::WindowModal);
        QCOMPARE(wait->maximum(), 0);
        QCOMPARE(mPage->fileItemCount(), 0);
        QVERIFY(mPage->rootItem() == nullptr);
        QVERIFY(g_AppStatus.dirTreeList.empty());

        // A new entry after the clearing builds afresh.
        g_AppStatus.dirTreeList = {MakeTree({{5, 0, false, "n.txt", 1, kOld, 0}})};
        QCOMPARE(mPage->pageEntered(), 0);
        QCOMPARE(mPage->rootItem()->rowCount(), 1);
    }

    void runningPreviewEndsBeforeTheFilesGo() {
        auto tree = MakeTree({{10, 0, false, "a.jpg", 4, kOld, 0}, {11, 0, false, "b.jpg", 4, kOld, 0}});
        g_AppStatus.SetRecoveryType(0);
        g_AppStatus.dirTreeList = {tree};
        mPage->watched = tree;
        QCOMPARE(mPage->pageEntered(), 0);
        KrTableView* table = mPage->tableView();
        table->setRootIndex(mPage->rootItem()->child(0, 0)->index());
        table->selectRow(0);
        QVERIFY(mPage->previewFile() != nullptr);
        // A second choice waits for the running preview.
        mPage->previewBusy = true;
        table->selectRow(1);
        tree.reset();
        mPage->waits = 0;
        mPage->SyncClearAllDataAndGUI();
        QCOMPARE(mPage->waits, 1);
        QVERIFY(mPage->treeAliveWhenPreviewEnded);
        QVERIFY(mPage->watched.expired());
        QVERIFY(mPage->previewFile() == nullptr);
        // The finished notification of the old preview starts nothing now.
        mPage->showPreview();
        QVERIFY(mPage->previewFile() == nullptr);
    }

    void thumbnailFillStopsWhenTheResultsGo() {
        auto tree = Folder(250);
        g_AppStatus.SetRecoveryType(3);
        g_AppStatus.dirTreeList = {tree};
        mPage->watched = tree;
        mPage->atTile50 = [this] { mPage->SyncClearAllDataAndGUI(); };
        QCOMPARE(mPage->pageEntered(), 0);
        QStandardItem* folder = Child(mPage->rootItem()->child(0, 0), "JPG");
        QVERIFY(folder != nullptr);
        tree.reset();
        mPage->folderSelectionChanged(QItemSelection(folder->index(), folder->index()), QItemSelection());
        // The fill stops at the first slice end after the clearing, and
        // nothing below reads a freed file.
        QTRY_VERIFY(mPage->watched.expired());
        QTRY_COMPARE(mPage->tiles, 100);
        // The fill runs inside the page's tick and has returned; the next
        // tick adds no more tiles after the clearing.
        mPage->updateGUI();
        QCOMPARE(mPage->tiles, 100);
        QVERIFY(mPage->thumbSelectedFolder() == nullptr);
        QVERIFY(mPage->thumbShownFolder() == nullptr);
    }

    void thumbnailFillOvertakenByAnotherFolder() {
        auto tree = MakeTree({{10, 0, true, "A", 0, kOld, 0}, {20, 0, true, "B", 0, kOld, 0}});
        for (int i = 0; i < 250; ++i)
            tree->AddFile(boost::make_shared<KrFileDescriptor>(100 + i, i < 240 ? 10 : 20, false,
                                                               "x" + std::to_string(i) + ".jpg", 1, kOld, kOld, kOld,
                                                               false, KrBlockList(), true));
        tree->BuildDirTree();
        g_AppStatus.SetRecoveryType(4);
        g_AppStatus.dirTreeList = {tree};
        QCOMPARE(mPage->pageEntered(), 0);
        QStandardItem* row = mPage->rootItem()->child(0, 0);
        QStandardItem* a = Child(row, "A");
        QStandardItem* b = Child(row, "B");
        mPage->atTile50 = [this, b] {
            mPage->folderSelectionChanged(QItemSelection(b->index(), b->index()), QItemSelection());
        };
        mPage->folderSelectionChanged(QItemSelection(a->index(), a->index()), QItemSelection());
        QTRY_COMPARE(mPage->thumbShownFolder(), FileOf(tree, 20));
        // 100 tiles of A, then all 10 of B, and the next tick adds no more
        // of A.
        QTRY_COMPARE(mPage->tiles, 110);
        mPage->updateGUI();
        QCOMPARE(mPage->tiles, 110);
    }
};

KR_GUI_TEST_MAIN(TestResultsClear)

#include "tst_results_clear.moc"
