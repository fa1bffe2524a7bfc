// The end-to-end walk: the real wizard window on an X server, driven through
// its own buttons the way a user goes: undelete, the demo disk's FAT32
// partition, scan, a folder and a file ticked on the results page, a fresh
// target folder picked in the folder dialog, copy. Every recovered file must match its original's
// checksum and the disk image must stay unchanged. With KR_SHOTS_DIR set it
// saves a picture of every page, in Chinese and in English.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardItem>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>
#include <set>

#include "KrCopyFilePage.h"
#include "KrNoFilePage.h"
#include "KrPathPage.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrTableView.h"
#include "KrTreeView.h"
#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"
#include "pages_test_util.h"
#include "support/recovered_files.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;


// Types folder into the folder dialog once it shows, then presses Enter.
void AnswerFolderDialog(const QString& folder) {
    QTimer::singleShot(100, [folder] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit == nullptr)
                continue;
            QTest::keyClicks(edit, folder);
            QTest::keyClick(edit, Qt::Key_Return);
            return;
        }
        AnswerFolderDialog(folder);
    });
}

// Closes the quit dialog (no deep scan) once it shows.
void CloseQuitDialog() {
    QTimer::singleShot(100, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* quit = qobject_cast<KrQuitDialog*>(w); quit && quit->isVisible()) {
                quit->close();
                return;
            }
        }
        CloseQuitDialog();
    });
}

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

}  // namespace

class WalkWizard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void walk_data();
    void walk();

private:
    void shot(QWidget* window, const char* page);
    // Waits until the wizard shows another page than page.
    bool leaves(QWidget* page) {
        return QTest::qWaitFor([this, page] { return mWizard->contentWidget() != page; }, 300000);
    }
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

void WalkWizard::walk_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("chinese") << 0;
    QTest::newRow("english") << 1;
}

void WalkWizard::walk() {
    QFETCH(int, language);
    mLanguage = language == 1 ? QStringLiteral("en") : QStringLiteral("zh");
    g_AppStatus.SetLanguage(language);
    g_AppStatus.SetSkin(language == 1 ? 0 : 4);
    if (language == 1 && mTranslator.load(QStringLiteral(":/tavelin.qm")))
        QCoreApplication::installTranslator(&mTranslator);
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    pagestest::UseDisks(image);
    mBoxes->reset();
    mUrls.urls.clear();

    mWizard = new KrDataRecoveryWizardFace;
    mWizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(mWizard));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    shot(mWizard, "1_mode");

    // Undelete, on the FAT32 partition.
    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->devicePage()));
    QTableWidget* table = mWizard->devicePage()->table();
    QCOMPARE(table->rowCount(), 4);
    ClickRow(table, 1);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), 41 * kMiB);
    ClickRow(table, 0);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), kMiB);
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

    // A fresh folder, picked in the folder dialog.
    const QString folder = QString::fromStdString(mTmp.path()) + QStringLiteral("/walk %1 #1").arg(mLanguage);
    QVERIFY(QDir().mkpath(folder));
    QTest::mouseClick(mWizard->recoveryPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->pathPage()));
    AnswerFolderDialog(folder);
    QTest::mouseClick(mWizard->pathPage()->browseButton(), Qt::LeftButton);
    QCOMPARE(mWizard->pathPage()->pathEdit()->text(), folder + QLatin1Char('/'));
    shot(mWizard, "5_path");

    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->copyPage()));
    const QString target = folder + QStringLiteral("/RecoveredData");
    QCOMPARE(g_AppStatus.GetTargetPath(), target);
    shot(mWizard, "6_copy");
    QVERIFY(leaves(mWizard->copyPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QCOMPARE(mBoxes->texts(), QStringList{language == 1 ? QStringLiteral("Recovery Complete") : QStringLiteral("恢复完成")});
    QCOMPARE(mUrls.urls, QList<QUrl>{QUrl::fromLocalFile(target)});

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
    CloseQuitDialog();
    QTest::mouseClick(mWizard->recoveryPage()->preButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    ClickRow(table, 3);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), 89 * kMiB);
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QVERIFY(leaves(mWizard->scanningPage()));
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->noFilePage()));
    shot(mWizard, "7_nofile");
    QTest::mouseClick(mWizard->noFilePage()->finishButton(), Qt::LeftButton);
    QCOMPARE(shown(), static_cast<QWidget*>(mWizard->modePage()));
    QCOMPARE(krtest::FileDigest(image), digest);

    delete mWizard;
    mWizard = nullptr;
    QCoreApplication::removeTranslator(&mTranslator);
}

int main(int argc, char** argv) {
    krUseUtf8Codec();
    QApplication app(argc, argv);
    WalkWizard test;
    return QTest::qExec(&test, argc, argv);
}

#include "walk_wizard.moc"
#include "moc_pages_test_util.cpp"
