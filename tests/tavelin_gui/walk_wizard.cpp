// The end-to-end walks: the real wizard window on an X server, driven through
// its own buttons the way a user goes. One undeletes on the demo disk's FAT32
// partition (a folder and a file ticked on the results page); one deep-scans a
// quick-formatted camera card and looks at the thumbnails of the photos and of
// a document before ticking one of each. Each picks a fresh target folder in
// the folder dialog and copies; every recovered file must match its original's
// checksum and the disk image must stay unchanged. One shows the path page's
// folder dialog's title, the refusal of a relative path and the copy's
// warning when no file could be written. One closes the window during a scan
// and then copies a deleted file that comes back shorter than it was. With
// KR_SHOTS_DIR set they save a picture of every page and of those messages,
// in Chinese and in English.
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardItem>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>
#include <map>
#include <set>

#include "KrCopyFilePage.h"
#include "KrFileThumbailLabel.h"
#include "KrFileWidget.h"
#include "KrNoFilePage.h"
#include "KrPathPage.h"
#include "KrPreviewView.h"
#include "KrPreviewWidget.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanThread.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrTableView.h"
#include "KrThumbailView.h"
#include "KrThumbailWidget.h"
#include "KrTreeView.h"
#include "KrText.h"
#include "KrWizardTitleBar.h"
#include "develop/middlelevel/KrDirTree.h"
#include "pages_test_util.h"
#include "preview_test_util.h"
#include "support/recovered_files.h"

namespace {

using krguitest::kMiB;  // the photo card's partition starts here

// Closes every quit dialog (no deep scan) that shows while it lives, and
// counts them.
class QuitDialogCloser : public QObject {
public:
    int closed = 0;
    QuitDialogCloser() {
        connect(&mTimer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* quit = qobject_cast<KrQuitDialog*>(w); quit && quit->isVisible()) {
                    ++closed;
                    quit->close();
                }
            }
        });
        mTimer.start(50);
    }

private:
    QTimer mTimer;
};

void ClickRow(QTableWidget* table, int row) {
    const QRect rect = table->visualItemRect(table->item(row, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// The first file row below the results page's top row with this size.
QStandardItem* FindFileBelow(KrRecoveryPage* page, QStandardItem* at, uint64_t size) {
    for (int r = 0; at != nullptr && r < at->rowCount(); ++r) {
        QStandardItem* child = at->child(r, 0);
        KrFileDescriptor* file = child ? page->fileOf(child) : nullptr;
        if (file == nullptr)
            continue;
        if (!file->IsDirectory() && file->GetFileSize() == size)
            return child;
        if (QStandardItem* found = FindFileBelow(page, child, size))
            return found;
    }
    return nullptr;
}

QStandardItem* FindFile(KrRecoveryPage* page, uint64_t size) { return FindFileBelow(page, page->rootItem(), size); }

// Moves the pointer onto the row's check box and clicks it, as a user does.
void ClickCheckBox(QAbstractItemView* view, const QModelIndex& index) {
    view->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    option.text = index.data().toString();
    option.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const QPoint at = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The folder row named name (any case) below at.
QStandardItem* FindFolder(KrRecoveryPage* page, QStandardItem* at, const QString& name) {
    for (int r = 0; at != nullptr && r < at->rowCount(); ++r) {
        QStandardItem* child = at->child(r, 0);
        KrFileDescriptor* file = child ? page->fileOf(child) : nullptr;
        if (file == nullptr || !file->IsDirectory())
            continue;
        if (child->text().compare(name, Qt::CaseInsensitive) == 0)
            return child;
        if (QStandardItem* found = FindFolder(page, child, name))
            return found;
    }
    return nullptr;
}

// Holds a scan at its start until a stop is asked for, so the close lands
// while it runs.
void HoldUntilStop() {
    for (int i = 0; i < 6000 && !g_TaskStatus.GetStopFlag(); ++i)
        QThread::msleep(10);
}

QByteArray ReadHead(const std::string& path, int size) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

// Clicks a check box where the pointer would, on its box.
void ClickBox(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QPoint at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    QTest::mouseMove(box, at);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at);
}

// The picture file in folder that picture shows (scaled, same proportions,
// close in colour), else empty.
std::string BestMatch(const QImage& picture, const std::string& folder) {
    std::string best;
    double bestDiff = 12.0;  // mean difference per channel, of 255
    const QImage shown = picture.convertToFormat(QImage::Format_RGB32);
    for (const QFileInfo& info : QDir(QString::fromStdString(folder)).entryInfoList({"*.jpg", "*.png"}, QDir::Files)) {
        const QImage original(info.filePath());
        if (original.isNull() ||
            qAbs(double(original.width()) / original.height() - double(shown.width()) / shown.height()) > 0.05)
            continue;
        const QImage scaled = original.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                sum += qAbs(qRed(a[x]) - qRed(b[x])) + qAbs(qGreen(a[x]) - qGreen(b[x])) + qAbs(qBlue(a[x]) - qBlue(b[x]));
        }
        const double diff = sum / (3.0 * shown.width() * shown.height());
        if (diff < bestDiff) {
            bestDiff = diff;
            best = info.fileName().toStdString();
        }
    }
    return best;
}

}  // namespace

class WalkWizard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void walk_data();
    void walk();
    void deepScanThumbnails_data() { walk_data(); }
    void deepScanThumbnails();
    void copyWarnings_data() { walk_data(); }
    void copyWarnings();
    void longStepLine_data() { walk_data(); }
    void longStepLine();
    void closeDuringScanThenShortFile_data() { walk_data(); }
    void closeDuringScanThenShortFile();

private:
    // The wizard window in the language, on the disk image, at its first page.
    void open(int language, const std::string& image);
    void close();
    // From the results page: a fresh folder named name picked in the folder
    // dialog, the copy, its success message; target is the copy's folder.
    void copyChecked(const QString& name, const char* pathShot, const char* copyShot, QString* target);
    void clickFolder(QStandardItem* folder);
    // Moves the folder tree's current row to the folder with the arrow keys.
    void keyToFolder(QStandardItem* folder);
    void shot(QWidget* window, const char* page);
    bool leaves(QWidget* page) { return pagestest::Leaves(mWizard, page); }
    QWidget* shown() const { return mWizard->contentWidget(); }

    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
    pagestest::UrlRecorder mUrls;
    krtest::TempDir mTmp;
    QString mLanguage;
    QTranslator mTranslator;
};

void WalkWizard::initTestCase() {
    if (pagestest::DemoDiskDir().empty())
        QSKIP("the demo disk's tools are missing");
    // The file manager is not started: the address it would get is kept.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &mUrls, "open");
    mBoxes = new pagestest::BoxDriver;
}

void WalkWizard::cleanupTestCase() {
    delete mBoxes;
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void WalkWizard::shot(QWidget* window, const char* page) {
    const QByteArray dir = qgetenv("KR_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QCoreApplication::processEvents();
    QVERIFY(window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/wizard_%1_%2.png").arg(QLatin1String(page), mLanguage)));
}

void WalkWizard::open(int language, const std::string& image) {
    mLanguage = language == 1 ? QStringLiteral("en") : QStringLiteral("zh");
    g_AppStatus.SetLanguage(language);
    g_AppStatus.SetSkin(language == 1 ? 0 : 4);
    if (language == 1 && mTranslator.load(QStringLiteral(":/tavelin.qm")))
        QCoreApplication::installTranslator(&mTranslator);
    pagestest::UseDisks(image);
    mBoxes->reset();
    mUrls.urls.clear();
    mWizard = new KrDataRecoveryWizardFace;
    mWizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(mWizard, krguitest::kPatienceMs));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
}

void WalkWizard::close() {
    delete mWizard;
    mWizard = nullptr;
    QCoreApplication::removeTranslator(&mTranslator);
}

void WalkWizard::copyChecked(const QString& name, const char* pathShot, const char* copyShot, QString* target) {
    const QString folder = QString::fromStdString(mTmp.path()) + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(folder));
    QTest::mouseClick(mWizard->recoveryPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->pathPage()));
    QVERIFY(pagestest::ChooseFolder(mWizard->pathPage(), folder));
    shot(mWizard, pathShot);

    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->copyPage()));
    *target = folder + QStringLiteral("/RecoveredData");
    QCOMPARE(g_AppStatus.GetTargetPath(), *target);
    shot(mWizard, copyShot);
    QVERIFY(leaves(mWizard->copyPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    const bool english = mLanguage == QLatin1String("en");
    QCOMPARE(mBoxes->texts(), QStringList{english ? QStringLiteral("Recovery Complete") : QStringLiteral("恢复完成")});
    QCOMPARE(mUrls.urls, QList<QUrl>{QUrl::fromLocalFile(*target)});
}

void WalkWizard::clickFolder(QStandardItem* folder) {
    KrTreeView* tree = mWizard->recoveryPage()->treeView();
    for (QStandardItem* p = folder->parent(); p != nullptr; p = p->parent())
        tree->expandSource(p->index());
    const QModelIndex at = tree->toView(folder->index());
    tree->scrollTo(at);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(at).center());
}

void WalkWizard::keyToFolder(QStandardItem* folder) {
    KrTreeView* tree = mWizard->recoveryPage()->treeView();
    const QModelIndex at = tree->toView(folder->index());
    tree->setFocus();
    auto current = [tree] { return tree->currentIndex().sibling(tree->currentIndex().row(), 0); };
    for (int i = 0; i < 50 && current() != at; ++i)
        QTest::keyClick(tree, tree->visualRect(at).y() > tree->visualRect(current()).y() ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(current(), at);
}

void WalkWizard::walk_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("chinese") << 0;
    QTest::newRow("english") << 1;
}

void WalkWizard::walk() {
    QFETCH(int, language);
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    open(language, image);
    if (QTest::currentTestFailed())
        return;
    shot(mWizard, "1_mode");

    // Undelete, on the FAT32 partition.
    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->devicePage()));
    QTableWidget* table = mWizard->devicePage()->table();
    QCOMPARE(table->rowCount(), 4);
    ClickRow(table, 1);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kFat16Offset);
    ClickRow(table, 0);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kFat32Offset);
    QVERIFY(g_AppStatus.GetCurPart()->IsFAT32());
    shot(mWizard, "2_device");

    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->scanningPage()));
    shot(mWizard, "3_scanning");
    QVERIFY(leaves(mWizard->scanningPage()));

    // The results: nothing ticked yet. The user ticks the folder of the
    // deleted "Docs/Old" (23000 and 12000 bytes) in the folder tree and the
    // deleted photo (45000 bytes) in the file table; only those are copied.
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    KrRecoveryPage* results = mWizard->recoveryPage();
    QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(0));
    QStandardItem* plan = FindFile(results, 23000);
    QStandardItem* photo = FindFile(results, 45000);
    QVERIFY(plan != nullptr && photo != nullptr);
    QStandardItem* oldFolder = plan->parent();
    QVERIFY(results->fileOf(oldFolder)->IsDirectory());
    KrTreeView* tree = results->treeView();
    for (QStandardItem* p = oldFolder->parent(); p != nullptr; p = p->parent())
        tree->expandSource(p->index());
    ClickCheckBox(tree, tree->toView(oldFolder->index()));
    QCOMPARE(oldFolder->checkState(), Qt::Checked);
    // The photo's folder chosen in the tree, then the photo's box in the table.
    const QModelIndex photos = tree->toView(photo->parent()->index());
    tree->scrollTo(photos);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(photos).center());
    QCOMPARE(results->tableView()->rootIndex(), photo->parent()->index());
    ClickCheckBox(results->tableView(), photo->index());
    QCOMPARE(photo->checkState(), Qt::Checked);
    QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(3));
    shot(mWizard, "4_results");

    // A click on the deleted letter's row shows its text in the preview panel.
    QStandardItem* letter = FindFile(results, 7000);
    QVERIFY(letter != nullptr);
    clickFolder(letter->parent());
    KrTableView* files = results->tableView();
    QCOMPARE(files->rootIndex(), letter->parent()->index());
    // On its name: the size and time cells take no clicks.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->visualRect(letter->index()).center());
    KrPreviewView* panel = results->findChild<KrPreviewView*>();
    QVERIFY(QTest::qWaitFor([panel] { return panel->isVisible() && !panel->PreviewWidget()->text().isEmpty(); }, 30000));
    // The text preview holds the file's first 1024 bytes.
    const QByteArray original = ReadHead(pagestest::DemoDiskDir() + "/src/letter.txt", 1024);
    QCOMPARE(panel->PreviewWidget()->text(), KrPreviewWidget::PreviewTextToRichText(QString::fromLatin1(original)));
    shot(mWizard, "4_preview");
    QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(3));

    QString target;
    copyChecked(QStringLiteral("walk %1 #1").arg(mLanguage), "5_path", "6_copy", &target);
    if (QTest::currentTestFailed())
        return;

    // The three ticked files, byte for byte, and nothing else.
    std::set<std::string> expected;
    for (const std::vector<std::string>& f : krtest::ReadFieldLines(pagestest::DemoDiskDir() + "/fat32.manifest"))
        if (f.size() == 4 && f[3] == "deleted" && (f[1] == "23000" || f[1] == "12000" || f[1] == "45000"))
            expected.insert(f[2]);
    QCOMPARE(expected.size(), size_t(3));
    std::multiset<std::string> got;
    for (const auto& f : krtest::TreeSums(target.toStdString()))
        got.insert(f.second);
    QCOMPARE(std::set<std::string>(got.begin(), got.end()), expected);
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(krtest::FileDigest(image), digest);

    // Back to the start, and an undelete that finds nothing: the no-file page.
    {
        QuitDialogCloser quits;
        QTest::mouseClick(mWizard->recoveryPage()->preButton(), Qt::LeftButton);
        QTRY_COMPARE(quits.closed, 1);
    }
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    ClickRow(table, 3);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kNtfs4Offset);
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->scanningPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->noFilePage()));
    shot(mWizard, "7_nofile");
    QTest::mouseClick(mWizard->noFilePage()->finishButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    QCOMPARE(krtest::FileDigest(image), digest);

    close();
}

// A deep scan of a quick-formatted camera card: the thumbnail view shows the
// photos' pictures and the document's text, a ticked photo and the ticked
// document are copied byte for byte.
void WalkWizard::deepScanThumbnails() {
    QFETCH(int, language);
    const std::string dir = krtest::CachedFixture("photo_disk.sh");
    if (dir.empty())
        QSKIP("the photo disk's tools are missing");
    const std::string image = dir + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    const std::map<std::string, std::string> originals = krtest::TreeSums(dir + "/files");
    open(language, image);
    if (QTest::currentTestFailed())
        return;

    QTest::mouseClick(mWizard->modePage()->deepButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->devicePage()));
    QTableWidget* table = mWizard->devicePage()->table();
    for (int row = 0; row < table->rowCount(); ++row) {
        ClickRow(table, row);
        if (g_AppStatus.GetCurPart() && g_AppStatus.GetCurPart()->GetOffset() == kMiB)
            break;
    }
    QVERIFY(g_AppStatus.GetCurPart() && g_AppStatus.GetCurPart()->GetOffset() == kMiB);
    // The deep scan lists the disk itself too, by the name a user knows.
    shot(mWizard, "2_device_deep");
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->scanningPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    KrRecoveryPage* results = mWizard->recoveryPage();
    QVERIFY(results->isThumbnailMode());
    KrThumbailWidget* grid = results->findChild<KrThumbailView*>()->Grid();

    // The photos' folder: every tile shows its photo, scaled down.
    QStandardItem* photos = FindFolder(results, results->rootItem(), QStringLiteral("jpg"));
    QVERIFY(photos != nullptr);
    clickFolder(photos);
    QVERIFY(QTest::qWaitFor([&] { return grid->FileCount() == 5 && krpreview::AllTilesDone(grid); }, 60000));
    QCOMPARE(grid->ShownTiles().size(), 5);
    std::map<std::string, KrFileWidget*> tileOf;
    for (KrFileWidget* tile : grid->ShownTiles()) {
        QVERIFY(tile->NameLabel()->text().startsWith(QLatin1String("file")));
        const QImage shownPicture = tile->ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage();
        QVERIFY(!shownPicture.isNull());
        QVERIFY(shownPicture.width() <= KrFileThumbailLabel::kEdge && shownPicture.height() <= KrFileThumbailLabel::kEdge);
        const std::string photo = BestMatch(shownPicture, dir + "/files");
        QVERIFY2(!photo.empty(), qPrintable(tile->NameLabel()->text()));
        QVERIFY(tileOf.emplace(photo, tile).second);
    }
    shot(mWizard, "8_thumbnails");
    KrFileWidget* chosen = tileOf.at("beach.jpg");
    ClickBox(chosen->CheckBox());
    QVERIFY(chosen->FileDescriptor()->mChecked);

    // The document's folder: its tile shows the start of its text.
    QStandardItem* documents = FindFolder(results, results->rootItem(), QStringLiteral("pdf"));
    QVERIFY(documents != nullptr);
    clickFolder(documents);
    QVERIFY(QTest::qWaitFor([&] { return grid->FileCount() == 1 && krpreview::AllTilesDone(grid); }, 60000));
    KrFileWidget* document = grid->ShownTiles().first();
    QVERIFY2(document->ThumbnailLabel()->text().contains(QLatin1String("Harbour log, page one")),
             qPrintable(document->ThumbnailLabel()->text()));
    shot(mWizard, "9_document");
    ClickBox(document->CheckBox());
    QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(2));

    // Back to the photos with the arrow keys: the grid follows as on a click,
    // and the ticked photo is still ticked.
    keyToFolder(photos);
    QVERIFY(QTest::qWaitFor([&] { return grid->FileCount() == 5 && krpreview::AllTilesDone(grid); }, 60000));
    int ticked = 0;
    for (KrFileWidget* tile : grid->ShownTiles())
        ticked += tile->CheckBox()->isChecked() ? 1 : 0;
    QCOMPARE(ticked, 1);

    QString target;
    copyChecked(QStringLiteral("deep %1").arg(mLanguage), "10_path", "11_copy", &target);
    if (QTest::currentTestFailed())
        return;
    std::multiset<std::string> got;
    for (const auto& f : krtest::TreeSums(target.toStdString()))
        got.insert(f.second);
    QCOMPARE(got, (std::multiset<std::string>{originals.at("beach.jpg"), originals.at("sample.pdf")}));
    QCOMPARE(krtest::FileDigest(image), digest);

    // A deep scan's results go back to the first page without asking.
    QuitDialogCloser quits;
    QTest::mouseClick(results->preButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    QCOMPARE(quits.closed, 0);
    close();
}

void WalkWizard::copyWarnings() {
    QFETCH(int, language);
    const bool english = language == 1;
    open(language, std::string());
    if (QTest::currentTestFailed())
        return;
    g_AppStatus.dirTreeList = {pagestest::TreeWithFile(10)};
    mWizard->switchToPage(mWizard->pathPage(), true);
    // The boxes are pictured before they are answered.
    delete mBoxes;
    mBoxes = nullptr;
    QStringList texts;
    QString folderDialogTitle;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [this, &texts, &folderDialogTitle] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                folderDialogTitle = dialog->windowTitle();
                dialog->reject();
            }
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || texts.size() > 1)
                continue;
            texts << box->text();
            shot(box, texts.size() == 1 ? "12_relative_path" : "13_copy_failed");
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(50);
    QTest::mouseClick(mWizard->pathPage()->browseButton(), Qt::LeftButton);
    QCOMPARE(folderDialogTitle, english ? QStringLiteral("Select the path to save files") : QStringLiteral("选择存放路径"));
    mWizard->pathPage()->pathEdit()->setText(QStringLiteral("data/out"));
    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->pathPage()));

    const QString file = QString::fromStdString(mTmp.file("a file " + mLanguage.toStdString()));
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    g_AppStatus.SetTargetPath(file + QStringLiteral("/RecoveredData"));
    mWizard->switchToPage(mWizard->copyPage(), true);
    QVERIFY(leaves(mWizard->copyPage()));
    answer.stop();
    mBoxes = new pagestest::BoxDriver;
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0), english ? QStringLiteral("Please enter the full store path (starting with \"/\")!")
                                  : QStringLiteral("请输入完整的存放路径（以“/”开头）！"));
    QVERIFY2(texts.at(1).startsWith(english ? QStringLiteral("No file was recovered.<br>Files recovered: 0")
                                            : QStringLiteral("没有文件被恢复。<br>已恢复的文件：0")),
             qPrintable(texts.at(1)));
    QVERIFY(mUrls.urls.isEmpty());
    close();
}

// The scanning page with the longest step line of the vocabulary: the line
// and its elapsed time show whole.
void WalkWizard::longStepLine() {
    QFETCH(int, language);
    open(language, pagestest::DemoDiskDir() + "/disk.img");
    KrScanningPage* page = mWizard->scanningPage();
    mWizard->switchToPage(page, false);
    g_TaskStatus.SetStatus(krToLocal8(QStringLiteral("从FAT目录碎片中读取文件")));
    g_TaskStatus.SetTotal(1000);
    g_TaskStatus.SetDone(450);
    g_TaskStatus.SetSubStatus(krToLocal8(QStringLiteral("当前文件:.jpg")));
    page->updateInfo();
    QTRY_VERIFY(page->stepLabel()->isVisible());
    QApplication::processEvents();
    QLabel* step = page->stepLabel();
    QVERIFY(step->minimumSizeHint().width() <= step->width());
    QVERIFY(step->heightForWidth(step->width()) <= step->height());
    shot(mWizard, "3_scanning_long");
    mWizard->switchToPage(mWizard->modePage(), true);
    close();
}

// A FAT16 image whose deleted DDDD.BIN (2,048 bytes) lay on clusters 3 and
// 5-7: the window's close button during the undelete scan asks the stop
// question, and Yes shows what was found (nothing yet); the scan again, to the
// end, finds the file; its copy gives back the 512 bytes of cluster 3 and the
// result says so.
void WalkWizard::closeDuringScanThenShortFile() {
    QFETCH(int, language);
    const bool english = language == 1;
    const std::string dir = krtest::CachedFixture("fat_deleted.sh");
    if (dir.empty())
        QSKIP("the FAT fixture's tools are missing");
    const std::string image = dir + "/f16frag.img";
    const uint64_t digest = krtest::FileDigest(image);
    open(language, image);
    if (QTest::currentTestFailed())
        return;
    // The boxes are pictured before they are answered: the stop question
    // with Yes, the copy's result with OK.
    delete mBoxes;
    mBoxes = nullptr;
    QStringList texts;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [this, &texts] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible())
                continue;
            texts << box->text();
            if (texts.size() == 1) {
                shot(box, "14_close_during_scan");
                box->button(QMessageBox::Yes)->click();
            } else {
                shot(box, "15_copy_incomplete");
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    answer.start(50);

    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->devicePage()));
    ClickRow(mWizard->devicePage()->table(), 0);
    KrScanThread::SetBeforeScanHook(HoldUntilStop);
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->scanningPage()));
    QTRY_VERIFY(mWizard->scanningPage()->stopButton()->isEnabled());
    auto* titleBar = static_cast<KrWizardTitleBar*>(mWizard->titleBar());
    QTest::mouseClick(titleBar->closeButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->scanningPage()));
    KrScanThread::SetBeforeScanHook(nullptr);
    QCOMPARE(texts.size(), 1);
    QVERIFY(mWizard->isVisible());
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->noFilePage()));

    // Close again: back to the device page, and the scan once more.
    QTest::mouseClick(titleBar->closeButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->devicePage()));
    ClickRow(mWizard->devicePage()->table(), 0);
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->scanningPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    KrRecoveryPage* results = mWizard->recoveryPage();
    QStandardItem* file = FindFile(results, 2048);
    QVERIFY(file != nullptr);
    clickFolder(file->parent());
    ClickCheckBox(results->tableView(), file->index());
    QCOMPARE(g_AppStatus.GetCheckedCount(), uint64_t(1));

    const QString folder = QString::fromStdString(mTmp.path()) + QStringLiteral("/short ") + mLanguage;
    QVERIFY(QDir().mkpath(folder));
    QTest::mouseClick(results->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->pathPage()));
    QVERIFY(pagestest::ChooseFolder(mWizard->pathPage(), folder));
    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->copyPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    answer.stop();
    mBoxes = new pagestest::BoxDriver;
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(1),
             english ? QStringLiteral("The recovery has ended, but some files came back incomplete.<br>Files recovered: "
                                      "0<br>Files recovered incomplete: 1 (shorter than the size found on the "
                                      "disk)<br>Files not recovered: 0")
                     : QStringLiteral("恢复已结束，但有文件未能完整恢复。<br>已恢复的文件：0<br>未完整恢复的文件：1（比磁"
                                      "盘上找到的大小短）<br>未恢复的文件：0"));
    // What was there, its first cluster, is in the target; the folder opened.
    const QString target = folder + QStringLiteral("/RecoveredData");
    const std::map<std::string, std::string> got = krtest::TreeSums(target.toStdString());
    QCOMPARE(got.size(), size_t(1));
    const QByteArray head = ReadHead(dir + "/src/dddd.bin", 512);
    QCOMPARE(QByteArray(QCryptographicHash::hash(head, QCryptographicHash::Sha256).toHex()).toStdString(),
             got.begin()->second);
    QCOMPARE(mUrls.urls, QList<QUrl>{QUrl::fromLocalFile(target)});
    QCOMPARE(krtest::FileDigest(image), digest);
    {
        QuitDialogCloser quits;
        QTest::mouseClick(results->preButton(), Qt::LeftButton);
        QTRY_COMPARE(quits.closed, 1);
    }
    close();
}

KR_GUI_TEST_MAIN(WalkWizard)

#include "walk_wizard.moc"
#include "moc_pages_test_util.cpp"
