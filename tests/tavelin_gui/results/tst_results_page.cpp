// Results page: rows made from hand-built trees, carved-file names, check
// states, search filters and the folder and file views.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <optional>

#include "KrFileIcons.h"
#include "KrFileWidget.h"
#include "KrPreviewThread.h"
#include "KrPreviewView.h"
#include "KrSearchMatch.h"
#include "KrThumbailView.h"
#include "KrThumbailWidget.h"
#include "pages_test_util.h"
#include "preview_test_util.h"
#include "results_fixture.h"

using namespace resultstest;

namespace {

// Every file with this time falls outside the "today" and "this week" filters, so only the rows
// dated from the current time pass them.
constexpr uint32_t kOld = 1500000000;  // 2017

// Records what the page hands to the preview; a preview "runs" while told
// so, or as the page itself tells it when unset.
class PreviewProbe : public KrRecoveryPage {
public:
    // Every file the page passed to startPreview, in call order; tests clear it before counting
    // starts.
    QList<KrFileDescriptor*> started;
    // False by default, so the page sees no preview running and starts each chosen file at once;
    // tests set it to true to make new choices wait, or reset it to defer to the page's own
    // answer.
    std::optional<bool> running = false;

protected:
    // The file is recorded, then the base still runs, so the page's preview worker really starts
    // as it would outside the test.
    void startPreview(KrFileDescriptor* file) override {
        started << file;
        KrRecoveryPage::startPreview(file);
    }
    // An unset optional falls through to the page's real check; a set one overrides it either way.
    bool previewRunning() const override { return running ? *running : KrRecoveryPage::previewRunning(); }
};

// root: A/{f1.txt, f2.jpg, B/{f3.doc}}, E (empty), G/{H (empty)}, top.txt
boost::shared_ptr<KrDirTree> CheckTree() {
    // Entries read as {id, parent id, folder flag, name, size, time, ...}; parent 0 hangs an entry
    // on the tree root. There are 4 files and 5 folders, so ticking everything gives a checked
    // count of 4, because only files are counted there.
    return MakeTree({{10, 0, true, "A", 0, kOld, 0},
                     {11, 10, false, "f1.txt", 100, kOld, 1},
                     {12, 10, false, "f2.jpg", 200, kOld, 2},
                     {13, 10, true, "B", 0, kOld, 0},
                     {14, 13, false, "f3.doc", 300, kOld, 3},
                     {20, 0, true, "E", 0, kOld, 0},
                     {30, 0, true, "G", 0, kOld, 0},
                     {31, 30, true, "H", 0, kOld, 0},
                     {40, 0, false, "top.txt", 5, kOld, 4}});
}

// As a deep scan leaves it: JPG/{a.jpg, sub/{b.jpg}, c.jpg}, d.jpg
boost::shared_ptr<KrDirTree> CarvedTree() {
    // All four files have size 3. Only a.jpg and c.jpg sit directly in JPG, so opening that folder
    // shows two tiles. A tick on JPG reaches three files (b.jpg through sub), and a tick above it
    // reaches all four.
    return MakeTree({{10, 0, true, "JPG", 0, kOld, 0},
                     {11, 10, false, "a.jpg", 3, kOld, 0},
                     {12, 10, true, "sub", 0, kOld, 0},
                     {13, 12, false, "b.jpg", 3, kOld, 0},
                     {14, 10, false, "c.jpg", 3, kOld, 0},
                     {15, 0, false, "d.jpg", 3, kOld, 0}});
}

}  // namespace

// All tests share one page made in initTestCase. init resets the global app status and the page's
// inputs before each test, so every test sets g_AppStatus.dirTreeList and calls enter itself.
class TestResultsPage : public QObject {
    Q_OBJECT

private:
    // A PreviewProbe rather than a plain page, so tests can count preview starts and decide
    // whether a preview counts as running.
    PreviewProbe* mPage = nullptr;
    // Collects the texts of message boxes the page raises; emptied before each test so a test sees
    // only its own.
    pagestest::BoxDriver* mBoxes = nullptr;

    // The recovery type must be set before pageEntered, because entering builds the rows from
    // g_AppStatus.dirTreeList in the mode that type selects; 0 is the value a successful entry
    // returns here.
    void enter(int type) {
        g_AppStatus.SetRecoveryType(type);
        QCOMPARE(mPage->pageEntered(), 0);
    }
    // Row i under the top row; each shown tree gets one such row.
    QStandardItem* treeRow(int i) { return mPage->rootItem()->child(i, 0); }

private slots:
    // The page is shown and exposed before any test, because mouse clicks and visualRect centres
    // need laid-out, visible views.
    void initTestCase() {
        mPage = new PreviewProbe;
        mPage->resize(1100, 700);
        mPage->show();
        QVERIFY(QTest::qWaitForWindowExposed(mPage, krguitest::kPatienceMs));
        mBoxes = new pagestest::BoxDriver;
    }
    // The trees are released only after the page is gone, so no row or preview still points into
    // them.
    void cleanupTestCase() {
        delete mPage;
        delete mBoxes;
        g_AppStatus.dirTreeList.clear();
    }
    // Language 0 is the one the expected strings below are written in. Clearing the name edit
    // keeps one test's search text out of the next, and running = false lets previews start unless
    // a test says otherwise.
    void init() {
        g_AppStatus.SetLanguage(0);
        g_AppStatus.dirTreeList.clear();
        mBoxes->reset();
        mPage->nameEdit()->clear();
        mPage->running = false;
    }

    void treeRowsNamedByMode_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("undelete") << 0 << QStringLiteral("找到的文件_");
        QTest::newRow("lost partitions") << 2 << QStringLiteral("找到的分区_");
        QTest::newRow("recycle bin") << 5 << QStringLiteral("回收站中找到的文件_");
    }
    // rootOnly holds only its root, so it gets no row and no number. first becomes 1 and third 2,
    // and the rows list the higher number first. The page also writes these names back into each
    // tree and its root.
    void treeRowsNamedByMode() {
        QFETCH(int, type);
        QFETCH(QString, prefix);
        auto first = CheckTree();
        auto rootOnly = boost::make_shared<KrDirTree>();
        auto third = MakeTree({{5, 0, false, "x.txt", 1, kOld, 0}});
        g_AppStatus.dirTreeList = {first, rootOnly, third};
        enter(type);
        // Shown trees only are counted; descending name order at every level.
        QCOMPARE(ChildNames(mPage->rootItem()), QStringList({prefix + "2", prefix + "1"}));
        QCOMPARE(krFromLocal8(first->GetName()), prefix + "1");
        QCOMPARE(krFromLocal8(third->GetName()), prefix + "2");
        QCOMPARE(krFromLocal8(first->mRoot->GetName()), prefix + "1");
        // The model keeps two top rows, the top row and the search results row;
        // noTreeLeavesTheTopRowEmpty shows both stay even with no tree.
        QCOMPARE(mPage->model()->rowCount(), 2);
        QCOMPARE(mPage->rootItem()->text(), QStringLiteral("扫描到的文件"));
        QCOMPARE(mPage->model()->horizontalHeaderItem(2)->text(), QStringLiteral("最后修改时间"));
    }

    void rowsShowNamesSizesTimesIconsInOrder() {
        auto tree = CheckTree();
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        QStandardItem* treeItem = treeRow(0);
        // The count covers every entry below the row at any depth. The tree row reports all 9
        // MakeTree entries, and A below reports 4 (f1.txt, f2.jpg, B and f3.doc), not just its 3
        // direct children.
        QCOMPARE(treeItem->toolTip(), QStringLiteral("包含9个子文件和目录"));
        // Folders and files share one descending order by name: top.txt > G > E > A.
        QCOMPARE(ChildNames(treeItem), QStringList({"top.txt", "G", "E", "A"}));
        QStandardItem* a = Child(treeItem, "A");
        QCOMPARE(ChildNames(a), QStringList({"f2.jpg", "f1.txt", "B"}));
        QCOMPARE(a->toolTip(), QStringLiteral("包含4个子文件和目录"));
        // Each row has three columns: name, size and time. Only the name cell carries the check
        // box and the descriptor.
        QCOMPARE(a->columnCount(), 3);
        QStandardItem* f2 = Child(a, "f2.jpg");
        const int row = f2->row();
        KrFileDescriptor* file = FileOf(tree, 12);
        QCOMPARE(a->child(row, 1)->text(), krFromLocal8(file->GetSizeString()));
        QCOMPARE(a->child(row, 2)->text(), krFromLocal8(file->GetTimeString()));
        // 49 is Qt's ItemIsSelectable (1) | ItemIsUserCheckable (16) | ItemIsEnabled (32), the
        // same for file and folder rows.
        QCOMPARE(int(f2->flags()), 49);
        // The size cell is selectable only (1): it cannot be ticked or used on its own.
        QCOMPARE(int(a->child(row, 1)->flags()), 1);
        QCOMPARE(f2->data(Qt::CheckStateRole).toInt(), 0);
        QCOMPARE(int(a->flags()), 49);
        QVERIFY(!f2->icon().isNull());
        QVERIFY(!a->icon().isNull());
        // fileOf maps a name cell back to its descriptor, and the tree row to the tree's root
        // descriptor.
        QCOMPARE(mPage->fileOf(f2), file);
        QCOMPARE(mPage->fileOf(a), FileOf(tree, 10));
        QCOMPARE(mPage->fileOf(treeItem), tree->mRoot.get());
        // Four file rows, f1.txt, f2.jpg, f3.doc and top.txt; folder rows are not counted.
        QCOMPARE(mPage->fileItemCount(), 4);
        // The same extension in another case is a separate icon entry.
        KrFileDescriptor upper(99, 0, false, "X.JPG", 1, kOld, kOld, kOld, false, KrBlockList(), true);
        QVERIFY(!mPage->GetFileIcon(&upper).isNull());

        // The folder tree lists folders only, and never the results row.
        KrTreeView* tv = mPage->treeView();
        // The tree view shows a proxy of the model in which the top row is the only top-level row.
        QCOMPARE(tv->model()->rowCount(), 1);
        // toView maps a model index to the tree view's own index. A's only child there is B,
        // because file rows are filtered out.
        const QModelIndex a_view = tv->toView(a->index());
        QVERIFY(a_view.isValid());
        QCOMPARE(tv->model()->rowCount(a_view), 1);
        QVERIFY(!tv->toView(f2->index()).isValid());
        QVERIFY(tv->isHeaderHidden());
        QVERIFY(tv->isExpanded(tv->toView(treeItem->index())));
        // Header clicks would re-sort the table, so they are off and the name order set by the
        // page stays.
        QVERIFY(!mPage->tableView()->horizontalHeader()->sectionsClickable());
        // After entry the table lists the top row's children, one row per tree.
        QCOMPARE(mPage->tableView()->rootIndex(), mPage->rootItem()->index());
        // Every file and folder starts unticked.
        QCOMPARE(tree->GetCheckedCount(), uint64_t(0));
    }

    void namesShownWithoutControls() {
        // A name keeps no control bytes and no bidirectional controls, so
        // "\u202Etxt.exe" cannot pose as "exe.txt".
        g_AppStatus.dirTreeList = {MakeTree({{10, 0, true, "\xE2\x81\xA6" "A\x1b[0m", 0, kOld, 0},
                                             {11, 10, false, "\xE2\x80\xAEtxt.exe", 1, kOld, 1},
                                             {12, 0, false, "top\n\xE2\x80\xAA" "fdp.exe", 1, kOld, 2}})};
        enter(0);
        QStandardItem* treeItem = treeRow(0);
        // Control bytes and format characters are dropped from shown names. Only the visible
        // characters remain, and the descending order puts "topfdp.exe" first.
        QCOMPARE(ChildNames(treeItem), QStringList({"topfdp.exe", "A[0m"}));
        QCOMPARE(ChildNames(Child(treeItem, "A[0m")), QStringList({"txt.exe"}));
    }

    void brokenAndBlankNamesShownByTheEngineRule() {
        // A broken sequence goes as one "_" and never joins its neighbours
        // into a control; a name that cleaning leaves "..", "." or empty shows
        // as "_", not as a blank row.
        g_AppStatus.dirTreeList = {MakeTree({{20, 0, true, "..\xE2\x80\xAE", 0, kOld, 0},
                                             {21, 20, false, "\xE2\x80\x01\xAE" "x", 1, kOld, 1},
                                             {22, 20, false, "\xE2\x81\xA6", 1, kOld, 2}})};
        enter(0);
        QStandardItem* treeItem = treeRow(0);
        // The folder name cleans to "..", which is shown as "_".
        QCOMPARE(ChildNames(treeItem), QStringList({"_"}));
        QStringList inside = ChildNames(Child(treeItem, "_"));
        // Sorted before comparing, because only the two cleaned names are checked here, not their
        // order.
        inside.sort();
        QCOMPARE(inside, QStringList({"_", "__x"}));
    }

    void noTreeLeavesTheTopRowEmpty() {
        g_AppStatus.dirTreeList = {boost::make_shared<KrDirTree>()};
        // Type 3 is a carved-file mode; a tree with only its root still makes no row.
        enter(3);
        QCOMPARE(mPage->rootItem()->rowCount(), 0);
        QCOMPARE(mPage->model()->rowCount(), 2);
        // The entry's progress dialog never appears for an empty run.
        QVERIFY(!mPage->progressDialog()->isVisible());
    }

    // The entry's progress shows above 1000 entries (the roots count), and a
    // hidden one never shows itself later.
    void progressShownAboveAThousandEntries_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("shown");
        QTest::newRow("1000 entries") << 999 << false;
        QTest::newRow("1001 entries") << 1000 << true;
    }
    void progressShownAboveAThousandEntries() {
        QFETCH(int, files);
        QFETCH(bool, shown);
        auto tree = boost::make_shared<KrDirTree>();
        for (int i = 1; i <= files; ++i)
            tree->AddFile(boost::make_shared<KrFileDescriptor>(i, 0, false, "f" + std::to_string(i) + ".txt", 1, kOld,
                                                               kOld, kOld, false, KrBlockList(), true));
        tree->BuildDirTree();
        // The root counts as an entry, so 999 files make 1000 entries and stay below the
        // threshold, while 1000 files make 1001 and cross it.
        QCOMPARE(tree->GetFileCount(), uint64_t(files + 1));
        g_AppStatus.dirTreeList = {tree};
        bool seen = false;
        // A zero-interval timer fires whenever pageEntered processes events. It latches any moment
        // the dialog was visible, even if that moment was brief.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] { seen = seen || (mPage->progressDialog() && mPage->progressDialog()->isVisible()); });
        poll.start(0);
        enter(0);
        poll.stop();
        QCOMPARE(seen, shown);
        // Once entry has returned, the dialog is hidden whichever row ran.
        QVERIFY(!mPage->progressDialog()->isVisible());
        // Nor does it show itself later.
        QVERIFY(!krguitest::ShowTimerRunning(mPage->progressDialog()));
    }

    void recycleBinFolderAtTheTopOnly_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("top");
        QTest::newRow("chinese") << 0 << QStringLiteral("回收站");
        QTest::newRow("english") << 1 << QStringLiteral("Recycle_bin");
    }
    void recycleBinFolderAtTheTopOnly() {
        QFETCH(int, language);
        QFETCH(QString, top);
        g_AppStatus.SetLanguage(language);
        // The engine takes the root's "$RECYCLE.BIN" for the bin.
        auto tree = MakeTree({{10, 0, true, "$RECYCLE.BIN", 0, kOld, 0},
                              {11, 10, true, "回收站", 0, kOld, 0},
                              {12, 11, false, "a.txt", 1, kOld, 0}});
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        // The engine's bin folder is the tree row's only child, shown under the name for the
        // current language.
        QStandardItem* bin = treeRow(0)->child(0, 0);
        QCOMPARE(bin->text(), top);
        // The user's folder inside the bin keeps its name, even though it matches the Chinese bin
        // name.
        QCOMPARE(bin->child(0, 0)->text(), QStringLiteral("回收站"));
        // The descriptor's name is also left unchanged, so a copy writes the folder under this
        // name.
        QCOMPARE(krFromLocal8(FileOf(tree, 11)->GetName()), QStringLiteral("回收站"));
    }

    // A user's own root folder named "回收站" is no bin: it keeps the folder
    // icon and its name (which the copy writes), in English too; the folder
    // the engine made for the bin beside it gets the bin's icon and name.
    void aUserFolderNamedAsTheBinIsNoBin_data() { recycleBinFolderAtTheTopOnly_data(); }
    void aUserFolderNamedAsTheBinIsNoBin() {
        QFETCH(int, language);
        QFETCH(QString, top);
        g_AppStatus.SetLanguage(language);
        auto tree = MakeTree({{10, 0, true, "回收站", 0, kOld, 0},
                              {11, 10, false, "a.txt", 1, kOld, 0},
                              {20, 0, true, "$Recycle.Bin", 0, kOld, 0},
                              {21, 20, false, "b.txt", 1, kOld, 0}});
        // A precondition for the test: the engine also recognises this mixed-case spelling as the
        // bin.
        QVERIFY(FileOf(tree, 20)->IsRecycleBin());
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        QStandardItem* mine = nullptr;
        QStandardItem* bin = nullptr;
        for (int r = 0; r < treeRow(0)->rowCount(); ++r) {
            QStandardItem* item = treeRow(0)->child(r, 0);
            (mPage->fileOf(item) == FileOf(tree, 10) ? mine : bin) = item;
        }
        QVERIFY(mine != nullptr && bin != nullptr);
        QCOMPARE(mine->text(), QStringLiteral("回收站"));
        // Comparing cacheKey checks that the row uses the same shared icon, not just an
        // equal-looking one.
        QCOMPARE(mine->icon().cacheKey(), KrFolderIcon().cacheKey());
        QCOMPARE(krFromLocal8(FileOf(tree, 10)->GetName()), QStringLiteral("回收站"));
        QCOMPARE(bin->text(), top);
        QCOMPARE(bin->icon().cacheKey(), KrTrashIcon().cacheKey());
        // The bin's descriptor takes the shown name, so a copy writes the bin folder under the
        // current language's name.
        QCOMPARE(krFromLocal8(FileOf(tree, 20)->GetName()), top);
    }

    // The bin is told by its name as stored: a user's folder whose name only
    // shows as "回收站" keeps it in English too.
    void aFolderShownAsTheBinIsNoBin() {
        // English, so a folder recognised as the bin would be shown as "Recycle_bin".
        g_AppStatus.SetLanguage(1);
        auto tree = MakeTree({{10, 0, true, "回收站", 0, kOld, 0}, {12, 10, false, "a.txt", 1, kOld, 0}});
        // The stored name differs from the shown name by one trailing control character, which
        // cleaning drops for display.
        FileOf(tree, 10)->SetStoredName("回收站\u202E");
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        // The stored name is not the bin name, so the row keeps the user's text even in English.
        QCOMPARE(treeRow(0)->child(0, 0)->text(), QStringLiteral("回收站"));
        QCOMPARE(krFromLocal8(FileOf(tree, 10)->GetName()), QStringLiteral("回收站"));
    }

    void carvedFilesRenamedPerExtensionAndCopiedSo_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("deep") << 3;
        QTest::newRow("removable") << 4;
    }
    void carvedFilesRenamedPerExtensionAndCopiedSo() {
        QFETCH(int, type);
        auto one = MakeTree({{10, 0, true, "JPG", 0, kOld, 0},
                             {11, 10, false, "x.jpg", 3, kOld, 'a'},
                             {12, 10, false, "y.jpg", 4, kOld, 'b'},
                             {13, 10, false, "z.JPG", 5, kOld, 'c'},
                             {14, 0, false, "noext", 6, kOld, 'd'}});
        auto two = MakeTree({{20, 0, false, "w.jpg", 7, kOld, 'e'}});
        g_AppStatus.dirTreeList = {one, two};
        enter(type);
        // Both carved modes switch the page to thumbnails and hide the name filter.
        QVERIFY(mPage->isThumbnailMode());
        QVERIFY(!mPage->nameEdit()->isVisible());
        // Each extension has its own counter, compared case-sensitively and shared across all
        // trees of one entry. x.jpg and y.jpg become file0 and file1, z.JPG starts "JPG" at file0,
        // the name without an extension becomes "file0.", and the second tree's w.jpg continues
        // "jpg" as file2.
        QCOMPARE(FileOf(one, 11)->GetName(), std::string("file0.jpg"));
        QCOMPARE(FileOf(one, 12)->GetName(), std::string("file1.jpg"));
        QCOMPARE(FileOf(one, 13)->GetName(), std::string("file0.JPG"));
        QCOMPARE(FileOf(one, 14)->GetName(), std::string("file0."));
        QCOMPARE(FileOf(two, 20)->GetName(), std::string("file2.jpg"));
        // No file rows: the tool tips count folders only.
        QCOMPARE(mPage->fileItemCount(), 0);
        QStandardItem* first = Child(mPage->rootItem(), QStringLiteral("找到的文件_1"));
        // The first tree's only folder row is JPG, because noext is a file; its tool tip therefore
        // reports 1.
        QCOMPARE(first->rowCount(), 1);
        QCOMPARE(first->toolTip(), QStringLiteral("包含1个子文件和目录"));

        // The copy writes the new names, byte for byte.
        one->SetAllChecked(true);
        QTemporaryDir target;
        one->Recover(krToLocal8(target.path()));
        const QString base = target.path() + "/" + krFromLocal8(one->GetName()) + "/";
        QFile copied(base + "JPG/file1.jpg");
        QVERIFY2(copied.open(QIODevice::ReadOnly), qPrintable(copied.fileName()));
        // y.jpg, size 4, comes back as file1.jpg with its four 'b' bytes, so renaming changes
        // names only, not contents.
        QCOMPARE(copied.readAll(), QByteArray(4, 'b'));
        QVERIFY(QFile::exists(base + "JPG/file0.JPG"));
        // The old names are not written at all.
        QVERIFY(!QFile::exists(base + "JPG/x.jpg"));

        // A later entry counts from 0 again, and a list mode shows the filter bar.
        g_AppStatus.dirTreeList = {two};
        enter(type);
        QCOMPARE(FileOf(two, 20)->GetName(), std::string("file0.jpg"));
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        // Type 0 is a list mode: the table and the name filter return, and the title shows the tip
        // text.
        QVERIFY(!mPage->isThumbnailMode());
        QVERIFY(mPage->nameEdit()->isVisible());
        QVERIFY(mPage->titleLabel()->text().contains(QStringLiteral("小提示")));
    }

    // Part of the check-state table: which rows end checked after a click.
    void checkStatesSpreadDownAndUp_data() {
        QTest::addColumn<QString>("clicked");    // path below the tree row
        QTest::addColumn<QString>("view");       // "tree", "table", "keyboard"
        QTest::addColumn<bool>("untickF1First"); // tick f1 first, then untick the clicked row
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QList<int>>("flagged"); // ids whose checked flag is set
        // Every row on the path from the top row down through A's whole subtree.
        const QStringList all = {"root", "tree", "A", "A/f1.txt", "A/f2.jpg", "A/B", "A/B/f3.doc"};
        // A tick on a file rises through each folder above it, but not to siblings such as f1.txt.
        // The flagged ids include 0, the root descriptor.
        QTest::newRow("tick file: ancestors up") << "A/B/f3.doc" << "table" << false
                                                 << QStringList({"root", "tree", "A", "A/B", "A/B/f3.doc"})
                                                 << QList<int>({0, 10, 13, 14});
        // A tick on a folder reaches every row and descriptor below it.
        QTest::newRow("tick folder: all below") << "A" << "tree" << false << all
                                                << QList<int>({0, 10, 11, 12, 13, 14});
        // With f1.txt still ticked, unticking f3.doc clears B but keeps A and everything above it
        // checked.
        QTest::newRow("untick with a checked sibling: partial")
            << "A/B/f3.doc" << "table" << true << QStringList({"root", "tree", "A", "A/f1.txt"})
            << QList<int>({0, 10, 11});
        // A check set on the item directly, not through a view click, changes only that row and
        // its own descriptor flag.
        QTest::newRow("keyboard: own flag only") << "A/B" << "keyboard" << false << QStringList({"A/B"})
                                                 << QList<int>({13});
    }
    void checkStatesSpreadDownAndUp() {
        QFETCH(QString, clicked);
        QFETCH(QString, view);
        QFETCH(bool, untickF1First);
        QFETCH(QStringList, checked);
        QFETCH(QList<int>, flagged);
        auto tree = CheckTree();
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        QMap<QString, QStandardItem*> items;
        items["root"] = mPage->rootItem();
        items["tree"] = treeRow(0);
        // Each path is resolved by walking child names from the tree row. E, G and top.txt are
        // mapped too, so the checks below prove they stay unchecked.
        for (const char* path : {"A", "A/f1.txt", "A/f2.jpg", "A/B", "A/B/f3.doc", "E", "G", "top.txt"}) {
            QStandardItem* at = items["tree"];
            for (const QString& part : QString(path).split('/'))
                at = Child(at, part);
            items[path] = at;
        }
        QStandardItem* target = items[clicked];
        auto click = [&](QStandardItem* item, Qt::CheckState state) {
            if (view == "tree") {
                ClickCheck(mPage, mPage->treeView(), item, state);
            } else if (view == "table") {
                // The table must list the item's parent first, otherwise the row to click is not
                // on screen.
                mPage->tableView()->setRootIndex(item->parent()->index());
                ClickCheck(mPage, mPage->tableView(), item, state);
            } else {
                // Setting the state on the item bypasses the views, so nothing spreads up or down.
                item->setCheckState(state);
            }
        };
        if (untickF1First) {
            click(items["A/f1.txt"], Qt::Checked);
            click(target, Qt::Checked);
            click(target, Qt::Unchecked);
        } else {
            click(target, Qt::Checked);
        }
        // Each mapped row must be checked exactly when its path is in the expected list. The
        // failure message names the row.
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            QVERIFY2((it.value()->checkState() == Qt::Checked) == checked.contains(it.key()), qPrintable(it.key()));
        // The descriptor flags are checked separately from the rows, by id, across the whole tree.
        for (const auto& entry : tree->mFileMap)
            QVERIFY2(entry.second->IsChecked() == flagged.contains(int(entry.first)),
                     qPrintable(QString::number(entry.first)));
    }

    void tickingTheTopRowTicksEveryTree() {
        auto one = CheckTree();
        auto two = MakeTree({{5, 0, false, "x.txt", 1, kOld, 0}});
        g_AppStatus.dirTreeList = {one, two};
        enter(0);
        ClickCheck(mPage, mPage->treeView(), mPage->rootItem(), Qt::Checked);
        // Only files count: one has 4 and two has 1, together 5 for the whole app status.
        QCOMPARE(one->GetCheckedCount(), uint64_t(4));
        QCOMPARE(two->GetCheckedCount(), uint64_t(1));
        QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(5));
    }

    void thumbnailModeTicksFilesWithoutRows() {
        auto tree = CarvedTree();
        g_AppStatus.dirTreeList = {tree};
        enter(3);
        QStandardItem* folder = Child(treeRow(0), "JPG");
        // In thumbnail mode there are no file rows, yet a folder tick still sets the flags of all
        // 3 files below JPG, including b.jpg in sub.
        ClickCheck(mPage, mPage->treeView(), folder, Qt::Checked);
        QCOMPARE(tree->GetCheckedCount(), uint64_t(3));
        ClickCheck(mPage, mPage->treeView(), folder, Qt::Unchecked);
        QCOMPARE(tree->GetCheckedCount(), uint64_t(0));
    }

    // In thumbnail mode, ticking a row above the folder on show: every file
    // below gets its flag, also in folders that hold folders, and the shown
    // folder's tiles show it at once.
    void thumbnailModeTickAboveTheShownFolder() {
        auto tree = CarvedTree();
        g_AppStatus.dirTreeList = {tree};
        enter(3);
        // The grid lives inside the thumbnail view; ShownTiles lists the tiles for the folder on
        // show.
        KrThumbailWidget* grid = mPage->findChild<KrThumbailView*>()->Grid();
        KrTreeView* tv = mPage->treeView();
        QStandardItem* folder = Child(treeRow(0), "JPG");
        // Clicking the JPG folder in the tree makes it the folder on show.
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tv->visualRect(tv->toView(folder->index())).center());
        // Tiles are built asynchronously, so the test waits for the two direct files, a.jpg and
        // c.jpg.
        QVERIFY(QTest::qWaitFor([&] { return grid->ShownTiles().size() == 2; }, 60000));
        // Both the top row and the tree row lie above JPG. Each tick sets all 4 files, and the
        // tiles already shown follow without being rebuilt.
        for (QStandardItem* row : {mPage->rootItem(), treeRow(0)})
            for (Qt::CheckState state : {Qt::Checked, Qt::Unchecked}) {
                ClickCheck(mPage, tv, row, state);
                QCOMPARE(tree->GetCheckedCount(), uint64_t(state == Qt::Checked ? 4 : 0));
                for (KrFileWidget* tile : grid->ShownTiles())
                    QCOMPARE(tile->CheckBox()->isChecked(), state == Qt::Checked);
            }
        // The thumbnail work stops before the tree goes, as when the page is left.
        mPage->SyncClearAllDataAndGUI();
    }

    // Arrow keys in the folder tree choose the thumbnail folder as a click does.
    void arrowKeysChooseTheThumbnailFolder() {
        auto tree = CarvedTree();
        g_AppStatus.dirTreeList = {tree};
        enter(3);
        // The page lets go of the tree before it goes, even when a check fails.
        struct Release {
            KrRecoveryPage* page;
            ~Release() { page->SyncClearAllDataAndGUI(); }
        } release{mPage};
        KrTreeView* tv = mPage->treeView();
        QStandardItem* folder = Child(treeRow(0), "JPG");
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tv->visualRect(tv->toView(folder->index())).center());
        // The click makes JPG, descriptor 10, the thumbnail folder.
        QCOMPARE(mPage->thumbSelectedFolder(), FileOf(tree, 10));
        // Key clicks go to the focused widget, so the tree view takes focus first.
        tv->setFocus();
        const struct {
            Qt::Key key;
            KrFileDescriptor* folder;
        } moves[] = {{Qt::Key_Up, tree->mRoot.get()}, {Qt::Key_Down, FileOf(tree, 10)}};
        for (const auto& move : moves) {
            QTest::keyClick(tv, move.key);
            QCOMPARE(mPage->thumbSelectedFolder(), move.folder);
        }
    }

    // The panel was made before its worker and goes first when the page
    // goes: a preview still running must have ended by then.
    void previewEndsBeforeItsPanelGoes() {
        QVector<int> reads;
        QMutex lock;
        // A one-file descriptor whose single block is read through a recording block, so the
        // worker has 64 bytes to read and stays busy for a while.
        std::unique_ptr<KrFileDescriptor> file = krpreview::BlockFile(
            "slow.txt",
            boost::make_shared<krpreview::RecordingBlock>(std::vector<uint8_t>(64, 'a'), 0, &reads, &lock, 300));
        // A page of its own, so it can be deleted in the middle of a preview without touching the
        // shared page.
        auto* page = new KrRecoveryPage;
        KrPreviewThread* worker = page->findChild<KrPreviewThread*>();
        KrPreviewView* panel = page->findChild<KrPreviewView*>();
        QVERIFY(worker != nullptr && panel != nullptr);
        bool runningWhenPanelWent = false;
        // The lambda runs while the panel is being destroyed and records whether the worker was
        // still running at that moment.
        connect(panel, &QObject::destroyed, this, [&] { runningWhenPanelWent = worker->isRunning(); });
        // The worker is given the file directly and started, without going through the page's own
        // start path.
        worker->mpFile = file.get();
        worker->start();
        // Deleting the page synchronously tears down the panel; the worker must have finished
        // before that happens.
        delete page;
        QVERIFY(!runningWhenPanelWent);
    }

    // A tick on a search result is the tick of the row it was copied from:
    // its folders up to the top row show it, and an untick leaves checked
    // only the folders with another checked row below them.
    void tickingASearchResultTicksItsSourceAndFolders_data() {
        QTest::addColumn<QStringList>("ticks");  // result names, a leading '-' unticks
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QList<int>>("flagged");
        QTest::newRow("tick") << QStringList{"f3.doc"} << QStringList{"root", "tree", "A", "A/B", "A/B/f3.doc"}
                              << QList<int>{0, 10, 13, 14};
        QTest::newRow("untick, a sibling folder's file stays")
            << QStringList{"f1.txt", "f3.doc", "-f3.doc"} << QStringList{"root", "tree", "A", "A/f1.txt"}
            << QList<int>{0, 10, 11};
        QTest::newRow("untick the only one") << QStringList{"f3.doc", "-f3.doc"} << QStringList{} << QList<int>{};
    }
    void tickingASearchResultTicksItsSourceAndFolders() {
        QFETCH(QStringList, ticks);
        QFETCH(QStringList, checked);
        QFETCH(QList<int>, flagged);
        auto tree = CheckTree();
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        // "f" matches f1.txt, f2.jpg and f3.doc but not top.txt, so all three ticked names have a
        // result row.
        mPage->nameEdit()->setText("f");
        mPage->search();
        // A search switches the table to the results row.
        QCOMPARE(mPage->tableView()->rootIndex(), mPage->resultsItem()->index());
        for (const QString& tick : ticks) {
            // The leading '-' only selects untick; the rest is the result's name.
            QStandardItem* result = Child(mPage->resultsItem(), QString(tick).remove('-'));
            QVERIFY(result != nullptr);
            ClickCheck(mPage, mPage->tableView(), result, tick.startsWith('-') ? Qt::Unchecked : Qt::Checked);
        }
        QMap<QString, QStandardItem*> items{{"root", mPage->rootItem()}, {"tree", treeRow(0)}};
        items["A"] = Child(items["tree"], "A");
        items["A/f1.txt"] = Child(items["A"], "f1.txt");
        items["A/B"] = Child(items["A"], "B");
        items["A/B/f3.doc"] = Child(items["A/B"], "f3.doc");
        // E is a sibling of A that must stay unticked in every row.
        items["E"] = Child(items["tree"], "E");
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            QVERIFY2((it.value()->checkState() == Qt::Checked) == checked.contains(it.key()), qPrintable(it.key()));
        for (const auto& entry : tree->mFileMap)
            QVERIFY2(entry.second->IsChecked() == flagged.contains(int(entry.first)),
                     qPrintable(QString::number(entry.first)));
        // A new result starts unticked although its file may be ticked.
        mPage->search();
        QCOMPARE(Child(mPage->resultsItem(), "f3.doc")->checkState(), Qt::Unchecked);
    }

    // The search text of one scan's results is gone when the next scan's
    // results come; coming back from the path page keeps it.
    void searchTextClearedByTheNextScan() {
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        mPage->nameEdit()->setText("f3");
        mPage->search();
        QCOMPARE(mPage->nameEdit()->text(), QString("f3"));
        // A fresh tree list and entry count as a new scan, so the search text is cleared.
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        QVERIFY(mPage->nameEdit()->text().isEmpty());
        mPage->search();
        // An empty search text with default filters returns all 4 file rows.
        QCOMPARE(mPage->resultsItem()->rowCount(), 4);
    }

    void searchFilters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("everything but a negative time")
            << "" << 0 << 0 << 0 << QStringList({"MyPhoto.JPG", "REPORT.PDF", "README", "song.mp3", "big.iso"});
        QTest::newRow("trimmed, both sides upper-cased") << " photo " << 0 << 0 << 0 << QStringList({"MyPhoto.JPG"});
        QTest::newRow("small includes 102400") << "" << 1 << 0 << 0
                                               << QStringList({"MyPhoto.JPG", "REPORT.PDF", "README"});
        QTest::newRow("medium includes 102400") << "" << 2 << 0 << 0 << QStringList({"REPORT.PDF"});
        QTest::newRow("large 1MB-100MB") << "" << 3 << 0 << 0 << QStringList({"song.mp3"});
        QTest::newRow("huge") << "" << 4 << 0 << 0 << QStringList({"big.iso"});
        QTest::newRow("today: 23 h, not 25 h") << "" << 0 << 1 << 0 << QStringList({"MyPhoto.JPG"});
        QTest::newRow("this week") << "" << 0 << 2 << 0 << QStringList({"MyPhoto.JPG", "REPORT.PDF", "song.mp3"});
        QTest::newRow("documents, extension lower-cased") << "" << 0 << 0 << 1 << QStringList({"REPORT.PDF"});
        QTest::newRow("pictures") << "" << 0 << 0 << 2 << QStringList({"MyPhoto.JPG"});
        QTest::newRow("videos include audio") << "" << 0 << 0 << 3 << QStringList({"song.mp3"});
        QTest::newRow("audio") << "" << 0 << 0 << 4 << QStringList({"song.mp3"});
        QTest::newRow("archives") << "" << 0 << 0 << 5 << QStringList({"big.iso"});
        QTest::newRow("no match") << "nothing" << 0 << 0 << 0 << QStringList();
    }
    void searchFilters() {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(int, time);
        QFETCH(int, type);
        QFETCH(QStringList, found);
        // Times are set relative to the current clock so the today and week filters see fixed
        // ages.
        const uint32_t now = static_cast<uint32_t>(::time(nullptr));
        // Sizes and ages sit on the filter edges. The photo is 23 h old and the report 25 h, the
        // report is exactly 102400 bytes, the song is 2 MiB and two days old, and the iso is 200
        // MiB.
        auto tree = MakeTree({{10, 0, true, "docs", 0, kOld, 0},
                              {11, 10, false, "MyPhoto.JPG", 5000, now - 23 * 3600, 0},
                              {12, 10, false, "REPORT.PDF", 102400, now - 25 * 3600, 0},
                              {13, 0, false, "README", 10, kOld, 0},
                              {14, 0, false, "song.mp3", 2 * 1048576, now - 2 * 86400, 0},
                              {15, 0, false, "big.iso", 200 * 1048576ull, kOld, 0},
                              {16, 0, false, "future.txt", 10, 0x80000000u, 0}});
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        // The baseline count of file rows; result rows are added on top of it.
        const int files = mPage->fileItemCount();
        mPage->nameEdit()->setText(text);
        mPage->sizeCombo()->setCurrentIndex(size);
        mPage->timeCombo()->setCurrentIndex(time);
        mPage->typeCombo()->setCurrentIndex(type);
        mPage->search();
        QStringList names = ChildNames(mPage->resultsItem());
        std::sort(names.begin(), names.end());
        std::sort(found.begin(), found.end());
        QCOMPARE(names, found);
        // Result rows count as file items, one per file found.
        QCOMPARE(mPage->fileItemCount(), files + found.size());
        QCOMPARE(mPage->tableView()->rootIndex(), mPage->resultsItem()->index());
        // The "nothing found" message box appears asynchronously, so QTRY waits for it. A
        // successful search raises no box.
        QTRY_COMPARE(mBoxes->texts(), found.isEmpty() ? QStringList({"没有找到符合条件的文件。"}) : QStringList());
        // The next search drops these results first.
        mPage->nameEdit()->setText("README");
        mPage->sizeCombo()->setCurrentIndex(0);
        mPage->timeCombo()->setCurrentIndex(0);
        mPage->typeCombo()->setCurrentIndex(0);
        mPage->search();
        QCOMPARE(ChildNames(mPage->resultsItem()), QStringList({"README"}));
        QCOMPARE(mPage->fileItemCount(), files + 1);
        mPage->sizeCombo()->setCurrentIndex(0);
    }

    void timeThresholdOutOfRangeIsMinusOne() {
        // Five days past the largest unsigned 32-bit time.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(qint64(UINT32_MAX) + 5 * 86400);
        // The "today" threshold would fall outside the stored time range, so -1 is returned
        // instead.
        QCOMPARE(KrSearchTimeThreshold(now, 1), -1);
        // Index 0 sets no time limit.
        QCOMPARE(KrSearchTimeThreshold(now, 0), 0);
        const QDateTime mid = QDateTime::fromSecsSinceEpoch(1700000000);
        // The week option subtracts 7 * 86400 = 604800 seconds: 1700000000 - 604800 = 1699395200.
        QCOMPARE(KrSearchTimeThreshold(mid, 2), 1700000000 - 7 * 86400);
    }

    void returnKeySearchesInListModeOnly() {
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        mPage->nameEdit()->setText("top");
        // In list mode Return in the name edit runs the search, and the text stays in the edit.
        QTest::keyClick(mPage->nameEdit(), Qt::Key_Return);
        QCOMPARE(ChildNames(mPage->resultsItem()), QStringList({"top.txt"}));
        QCOMPARE(mPage->nameEdit()->text(), QStringLiteral("top"));
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(4);
        // Type 4 is a thumbnail mode, where Enter in the hidden edit starts no search.
        QTest::keyClick(mPage->nameEdit(), Qt::Key_Enter);
        QCOMPARE(mPage->resultsItem()->rowCount(), 0);
    }

    void folderViewsOpenFolders() {
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        QStandardItem* treeItem = treeRow(0);
        QStandardItem* g = Child(treeItem, "G");
        QStandardItem* e = Child(treeItem, "E");
        KrTableView* table = mPage->tableView();
        // A folder holding only empty folders lists them.
        mPage->folderSelectionChanged(QItemSelection(g->index(), g->index()), QItemSelection());
        QCOMPARE(table->rootIndex(), g->index());
        QCOMPARE(table->model()->rowCount(table->rootIndex()), 1);
        // An empty folder empties the table, and a search after it shows
        // every result row.
        mPage->folderSelectionChanged(QItemSelection(e->index(), e->index()), QItemSelection());
        QCOMPARE(table->model()->rowCount(table->rootIndex()), 0);
        mPage->search();
        QCOMPARE(mPage->resultsItem()->rowCount(), 4);
        // None of the result rows is left hidden after the empty folder was shown.
        for (int r = 0; r < 4; ++r)
            QVERIFY(!table->isRowHidden(r));
        // An empty selection changes nothing.
        mPage->folderSelectionChanged(QItemSelection(), QItemSelection());
        QCOMPARE(table->rootIndex(), mPage->resultsItem()->index());

        // Opening a folder row in the table makes it the root and expands it
        // in the tree; a file row does nothing.
        table->setRootIndex(treeItem->index());
        const int aRow = Child(treeItem, "A")->row();
        // A file row cannot be opened, so the root stays on the tree row.
        mPage->tableViewSpreadAt(Child(treeItem, "top.txt")->row());
        QCOMPARE(table->rootIndex(), treeItem->index());
        // -1, as passed for an invalid row, is ignored too.
        mPage->tableViewSpreadAt(-1);
        QCOMPARE(table->rootIndex(), treeItem->index());
        // Opening a folder row makes it the table's root and expands it in the tree view.
        mPage->tableViewSpreadAt(aRow);
        QStandardItem* a = Child(treeItem, "A");
        QCOMPARE(table->rootIndex(), a->index());
        QVERIFY(mPage->treeView()->isExpanded(mPage->treeView()->toView(a->index())));
        // The double click reaches the same slot.
        table->setRootIndex(treeItem->index());
        // The double click lands on A's name cell, computed through the table's own model index
        // under the current root.
        const QPoint at = table->visualRect(table->model()->index(Child(treeItem, "A")->row(), 0, table->rootIndex())).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(table->rootIndex(), Child(treeItem, "A")->index());
    }

    void manySelectedFilesPreviewOnlyTheLast() {
        // 3000 files in one folder, all selected at once.
        auto tree = boost::make_shared<KrDirTree>();
        // 3000 file names, p10001.jpg to p13000.jpg, all directly under the root.
        for (uint64_t i = 1; i <= 3000; ++i)
            tree->AddFile(boost::make_shared<KrFileDescriptor>(i, 0, false, "p" + std::to_string(10000 + i) + ".jpg",
                                                               10, kOld, kOld, kOld, false, KrBlockList(), true));
        tree->BuildDirTree();
        g_AppStatus.dirTreeList = {tree};
        enter(0);
        mPage->started.clear();
        KrTableView* table = mPage->tableView();
        table->setRootIndex(treeRow(0)->index());
        // Selecting all 3000 rows at once starts a single preview, for the file the page keeps as
        // previewFile.
        table->selectAll();
        QCOMPARE(mPage->started.size(), 1);
        QCOMPARE(mPage->started.first(), mPage->previewFile());
        // While a preview runs, a new choice waits for it instead of the
        // window: the finished notification starts the last one chosen.
        mPage->running = true;
        table->clearSelection();
        // Two choices while the preview is busy; neither starts a preview.
        table->selectRow(5);
        table->selectRow(7);
        QCOMPARE(mPage->started.size(), 1);
        mPage->running = false;
        // showPreview stands for the finished notification; it starts the last file chosen, row 7.
        mPage->showPreview();
        QCOMPARE(mPage->started.size(), 2);
        QCOMPARE(mPage->started.last(), mPage->fileOf(mPage->model()->itemFromIndex(table->model()->index(7, 0, table->rootIndex()))));
        // The pending choice has been used, so a second notification starts nothing.
        mPage->showPreview();
        QCOMPARE(mPage->started.size(), 2);
        // A folder among the chosen rows starts nothing.
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        mPage->started.clear();
        table->setRootIndex(treeRow(0)->index());
        // CheckTree's top folder lists A, E and G among its rows, so selecting all starts no
        // preview.
        table->selectAll();
        QCOMPARE(mPage->started.size(), 0);
    }

    // A preview has ended once its finished() has been handled: a file chosen
    // while that is still on its way waits for it and starts from there,
    // not over the old run's word.
    void aChoiceAtAPreviewsEndWaitsForItsWord() {
        g_AppStatus.dirTreeList = {CheckTree()};
        enter(0);
        // Unset, so the probe asks the page whether its preview is running.
        mPage->running.reset();
        mPage->started.clear();
        QStandardItem* a = Child(Child(treeRow(0), "A"), "f1.txt");
        QStandardItem* top = Child(treeRow(0), "top.txt");
        QVERIFY(a != nullptr && top != nullptr);
        auto* worker = mPage->findChild<KrPreviewThread*>();
        QVERIFY(worker != nullptr);
        // Choosing f1.txt starts the first preview.
        mPage->fileSelectionChanged(QItemSelection(a->index(), a->index()), QItemSelection());
        QCOMPARE(mPage->started.size(), 1);
        // No event runs here: the run's finished() cannot have been handled.
        QElapsedTimer clock;
        clock.start();
        while (worker->isRunning() && clock.elapsed() < krguitest::kPatienceMs)
            QThread::msleep(1);
        QVERIFY(!worker->isRunning());
        mPage->fileSelectionChanged(QItemSelection(top->index(), top->index()), QItemSelection());
        // The thread has stopped, but the page still counts the preview as running until
        // finished() is handled, so top.txt waits.
        QCOMPARE(mPage->started.size(), 1);
        // Once events run, the handled finished() starts the pending top.txt.
        QTRY_COMPARE(mPage->started.size(), 2);
        QCOMPARE(mPage->started.last(), mPage->fileOf(top));
        // Its own word handled too, before the next test.
        QVERIFY(worker->wait(krguitest::kPatienceMs));
        QCoreApplication::sendPostedEvents(mPage, QEvent::MetaCall);
    }

    // Pictures of the page for docs/screenshots (tools/screenshots_wizard.sh);
    // skipped unless KR_SHOTS_DIR names the folder.
    void screenshots_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("chinese") << 0 << QStringLiteral("zh");
        QTest::newRow("english") << 1 << QStringLiteral("en");
    }
    void screenshots() {
        QFETCH(int, language);
        QFETCH(QString, suffix);
        const QString dir = qEnvironmentVariable("KR_SHOTS_DIR");
        if (dir.isEmpty())
            QSKIP("KR_SHOTS_DIR not set");
        QTranslator translator;
        // Only English needs a translator; Chinese is the language of the source strings.
        if (language == 1) {
            QVERIFY(translator.load(QStringLiteral(":/tavelin.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        g_AppStatus.SetLanguage(language);
        const uint32_t now = static_cast<uint32_t>(::time(nullptr));
        auto tree = MakeTree({{10, 0, true, "DCIM", 0, kOld, 0},
                              {11, 10, true, "100CANON", 0, kOld, 0},
                              {12, 11, false, "IMG_0412.JPG", 3481233, now - 3600, 0},
                              {13, 11, false, "IMG_0413.JPG", 3312841, now - 3500, 0},
                              {14, 11, false, "IMG_0414.JPG", 2981774, now - 3400, 0},
                              {15, 11, false, "MVI_0415.MP4", 48213551, now - 3300, 0},
                              {16, 11, false, "IMG_0416.PNG", 812331, now - 3200, 0},
                              {20, 0, true, "Documents", 0, kOld, 0},
                              {21, 20, false, "report.docx", 48211, now - 86400 * 3, 0},
                              {22, 20, false, "budget.xlsx", 22108, now - 86400 * 9, 0},
                              {23, 20, false, "thesis.pdf", 2211987, now - 86400 * 40, 0},
                              {24, 20, false, "notes.txt", 912, now - 86400 * 2, 0},
                              {30, 0, true, "$RECYCLE.BIN", 0, kOld, 0},
                              {31, 30, false, "holiday.zip", 10485760, kOld, 0},
                              {40, 0, true, "Music", 0, kOld, 0},
                              {41, 40, false, "song.mp3", 4411002, kOld, 0},
                              {50, 0, false, "readme.txt", 1200, kOld, 0}});
        auto second = MakeTree({{60, 0, true, "photos", 0, kOld, 0},
                                {61, 60, false, "IMG_0001.JPG", 2811002, kOld, 0}});
        // List mode, so the table shows files with sizes and times.
        g_AppStatus.SetRecoveryType(0);
        g_AppStatus.dirTreeList = {tree, second};
        // Its own page at its own size, so the pictures do not depend on the shared page.
        auto* page = new KrRecoveryPage;
        page->resize(1180, 720);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page, krguitest::kPatienceMs));
        QCOMPARE(page->pageEntered(), 0);
        QStandardItem* treeItem = Child(page->rootItem(), krFromLocal8(tree->GetName()));
        QStandardItem* camera = Child(Child(treeItem, "DCIM"), "100CANON");
        KrTreeView* tv = page->treeView();
        // DCIM is expanded and 100CANON selected in the tree view, so the picture shows the opened
        // folder.
        tv->expandSource(Child(treeItem, "DCIM")->index());
        tv->selectionModel()->select(tv->toView(camera->index()),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The table shows the photo folder's files, two of which are ticked below.
        page->tableView()->setRootIndex(camera->index());
        ClickCheck(page, page->tableView(), Child(camera, "IMG_0412.JPG"), Qt::Checked);
        ClickCheck(page, page->tableView(), Child(camera, "IMG_0414.JPG"), Qt::Checked);
        // Gives pending paint events 100 ms before the page is grabbed.
        QTest::qWait(100);
        QVERIFY(page->grab().save(dir + "/results_list_" + suffix + ".png"));

        page->nameEdit()->setText("img");
        // Type filter 2, pictures, as in searchFilters.
        page->typeCombo()->setCurrentIndex(2);
        page->search();
        QTest::qWait(100);
        QVERIFY(page->grab().save(dir + "/results_search_" + suffix + ".png"));
        // The page is deleted and the translator removed before the stack translator goes, then
        // language 0 is restored for later tests.
        delete page;
        QCoreApplication::removeTranslator(&translator);
        g_AppStatus.SetLanguage(0);
    }
};

KR_GUI_TEST_MAIN(TestResultsPage)

#include "tst_results_page.moc"
