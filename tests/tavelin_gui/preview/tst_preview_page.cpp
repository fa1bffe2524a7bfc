// The preview panel and the thumbnail view on the results page: a chosen file
// shows its preview next to the table, a folder or a file without data hides
// it; after a deep scan a chosen folder fills the thumbnail view, whose tiles
// follow the folder's check box.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QtTest>

#include "KrFileThumbailLabel.h"
#include "KrFileWidget.h"
#include "KrPreviewView.h"
#include "KrPreviewWidget.h"
#include "KrThumbailGenerationThread.h"
#include "KrThumbailView.h"
#include "KrThumbailWidget.h"
#include "preview_test_util.h"
#include "results_fixture.h"
#include "gui_test_support.h"

using resultstest::Child;
using resultstest::ClickCheck;
using resultstest::FileOf;
using resultstest::MakeTree;

namespace {

const uint32_t kOld = 1262304000;  // 2010-01-01

// A shown page entered after a scan of the type.
void Enter(KrRecoveryPage& page, int type) {
    g_AppStatus.SetRecoveryType(type);
    page.resize(1100, 700);
    page.show();
    // Waiting for the window to be exposed means the later visibility checks and mouse clicks act
    // on a mapped widget; pageEntered() is expected to return 0 for every type used here.
    QVERIFY(QTest::qWaitForWindowExposed(&page, krguitest::kPatienceMs));
    QCOMPARE(page.pageEntered(), 0);
}

}  // namespace

class TstPreviewPage : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test: language 0 and an empty global tree list, so one test's tree never
    // reaches the next test's page.
    void init() {
        g_AppStatus.SetLanguage(0);
        g_AppStatus.dirTreeList.clear();
    }
    // Empties the global list after the last test, so no tree stays referenced by it.
    void cleanupTestCase() { g_AppStatus.dirTreeList.clear(); }
    void chosenFileShowsItsPreview();
    void thumbnailModeShowsTheChosenFolder();
};

void TstPreviewPage::chosenFileShowsItsPreview() {
    // note.txt's 40 and 'h' match the expected preview text of forty 'h' characters; empty.jpg has
    // size 0; inner is a folder holding its own file.
    auto tree = MakeTree({{10, 0, true, "docs", 0, kOld, 0},
                          {11, 10, false, "note.txt", 40, kOld, 'h'},
                          {12, 10, false, "empty.jpg", 0, kOld, 0},
                          {13, 10, true, "inner", 0, kOld, 0},
                          {14, 13, false, "deep.txt", 4, kOld, 'd'}});
    g_AppStatus.dirTreeList = {tree};
    KrRecoveryPage page;
    Enter(page, 0);
    KrPreviewView* panel = page.findChild<KrPreviewView*>();
    QVERIFY(panel != nullptr);
    // Before any row is chosen, the panel is hidden.
    QVERIFY(panel->isHidden());
    QStandardItem* docs = Child(page.rootItem()->child(0, 0), "docs");
    KrTableView* table = page.tableView();
    // With docs as the table's root, each child's row() is its row in the table.
    table->setRootIndex(docs->index());

    table->selectRow(Child(docs, "note.txt")->row());
    // The panel is polled rather than checked at once, since it may become visible only after
    // selectRow returns.
    QVERIFY(QTest::qWaitFor([&] { return panel->isVisible(); }, 60000));
    QCOMPARE(panel->PreviewWidget()->text(), QString(40, 'h'));
    // The panel is expected at a fixed 300x200 on this 1100x700 page.
    QCOMPARE(panel->size(), QSize(300, 200));

    // A picture without data leaves nothing to show: the panel hides.
    table->selectRow(Child(docs, "empty.jpg")->row());
    QVERIFY(QTest::qWaitFor([&] { return panel->isHidden(); }, 60000));

    // note.txt is chosen again so the panel is visible before the folder is chosen; the folder
    // then hides it without any wait.
    table->selectRow(Child(docs, "note.txt")->row());
    QVERIFY(QTest::qWaitFor([&] { return panel->isVisible(); }, 60000));
    table->selectRow(Child(docs, "inner")->row());
    QVERIFY(panel->isHidden());
    // Choosing rows leaves the tree's file entry unchanged.
    QCOMPARE(FileOf(tree, 11)->mName, std::string("note.txt"));
}

void TstPreviewPage::thumbnailModeShowsTheChosenFolder() {
    auto tree = boost::make_shared<KrDirTree>();
    tree->AddFile(boost::make_shared<KrFileDescriptor>(10, 0, true, "JPG", 0, kOld, kOld, kOld, false, KrBlockList(), true));
    // Twelve files, ids 11 to 22, all under folder 10 and all named carved.jpg, yet the tiles are
    // expected to read file0.jpg through file11.jpg.
    for (uint64_t id = 11; id <= 22; ++id) {
        auto block = boost::make_shared<KrCommonDataBlock>(0, 0, nullptr);
        block->SetFill(100, 0);
        tree->AddFile(boost::make_shared<KrFileDescriptor>(id, 10, false, "carved.jpg", 100, kOld, kOld, kOld, false,
                                                           KrBlockList{block}, true));
    }
    tree->BuildDirTree();
    g_AppStatus.dirTreeList = {tree};
    KrRecoveryPage page;
    KrThumbailView* view = page.findChild<KrThumbailView*>();
    QVERIFY(view != nullptr);
    // Pacing is set before Enter, so the generation that entering starts already polls every
    // millisecond with no pause between tiles.
    view->Grid()->Pacer()->SetPacing(1, 0);
    // Type 3 is the scan after which the page is in thumbnail mode.
    Enter(page, 3);
    QVERIFY(page.isThumbnailMode());

    QStandardItem* folder = Child(page.rootItem()->child(0, 0), "JPG");
    KrTreeView* tv = page.treeView();
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, Qt::NoModifier, tv->visualRect(tv->toView(folder->index())).center());
    QVERIFY(page.thumbSelectedFolder() == FileOf(tree, 10));
    // First all twelve files must reach the grid, then every shown tile must be made.
    QVERIFY(QTest::qWaitFor([&] { return view->Grid()->FileCount() == 12; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return krpreview::AllTilesDone(view->Grid()); }, 60000));
    QStringList names;
    // The icon goes through QPixmap and back so its image format matches that of the label's
    // pixmap.
    const QImage icon = QPixmap::fromImage(QImage(":/images/public/JPG.png")).toImage();
    for (KrFileWidget* tile : view->Grid()->ShownTiles()) {
        names << tile->NameLabel()->text();
        // Fill bytes do not decode: the type's icon.
        QCOMPARE(tile->ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage(), icon);
    }
    QVERIFY(names.contains("file0.jpg"));
    QVERIFY(names.contains("file11.jpg"));

    // Checking the folder is expected to tick every shown tile and mark all twelve files checked.
    ClickCheck(&page, tv, folder, Qt::Checked);
    for (KrFileWidget* tile : view->Grid()->ShownTiles())
        QVERIFY(tile->CheckBox()->isChecked());
    QCOMPARE(tree->GetCheckedCount(), uint64_t(12));
    // A tile's box changes its file only.
    view->Grid()->ShownTiles().first()->CheckBox()->click();
    QVERIFY(!view->Grid()->ShownTiles().first()->FileDescriptor()->mChecked);
    QCOMPARE(folder->checkState(), Qt::Checked);
}

KR_GUI_TEST_MAIN(TstPreviewPage)

#include "tst_preview_page.moc"
