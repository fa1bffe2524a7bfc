// The device page on the demo disk: the rows each mode lists, the choice that
// follows the current row, and the warnings of next.
#include <QApplication>
#include <QTableWidget>
#include <QtTest>

#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrText.h"
#include "pages_test_util.h"

// Drives the wizard's device page on disk images. Each test first sets the disk list with
// UseDisks, then enter() sets the recovery type, clears the recorded message boxes and switches to
// the page, which builds its table and its first choice on entry. The tests read the table rows
// and the choice kept in g_AppStatus, click next and back, and compare the image's digest before
// and after a scan to check it is left unchanged. Message boxes go to a BoxDriver, whose seen list
// holds each box shown, in order.
class TestDevicePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void rowsOfEachMode_data();
    void rowsOfEachMode();
    void choiceFollowsCurrentRow();
    void nextStartsTheScanAndPreReturns();
    void nextWarnings_data();
    void nextWarnings();

private:
    void enter(int type);
    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
    krtest::TempDir mTmp;
};

// A skip in initTestCase skips every slot of the class, since it runs before all of them.
void TestDevicePage::initTestCase() {
    if (pagestest::DemoDiskDir().empty())
        QSKIP("the demo disk's tools are missing");
    pagestest::OpenWizard(mBoxes, mWizard);
}

void TestDevicePage::cleanupTestCase() {
    pagestest::CloseWizard(mBoxes, mWizard);
}

// The type is set before the switch because the rows depend on the mode, as rowsOfEachMode shows;
// the reset keeps only the boxes this test causes.
void TestDevicePage::enter(int type) {
    g_AppStatus.SetRecoveryType(type);
    mBoxes->reset();
    mWizard->switchToPage(mWizard->devicePage(), true);
}

// kinds holds one letter per expected row: "ppppd" expects five rows, four partitions followed by
// the whole disk.
void TestDevicePage::rowsOfEachMode_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kinds");  // p partition row, d disk row, in table order
    QTest::newRow("undelete: lettered partitions") << 0 << "pppp";
    QTest::newRow("unformat") << 1 << "pppp";
    QTest::newRow("lost partition: disks only") << 2 << "d";
    QTest::newRow("deep: partitions, then disks") << 3 << "ppppd";
}

void TestDevicePage::rowsOfEachMode() {
    QFETCH(int, type);
    QFETCH(QString, kinds);
    pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
    enter(type);
    QTableWidget* table = mWizard->devicePage()->table();
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->devicePage()));
    QCOMPARE(table->rowCount(), kinds.size());
    QCOMPARE(table->columnCount(), 4);
    for (int r = 0; r < table->rowCount(); ++r) {
        // A row is a disk row when column 1 names the image file itself; any other text counts as
        // a partition row.
        const bool disk = table->item(r, 1)->text() == QStringLiteral("disk.img");
        QCOMPARE(disk ? QChar('d') : QChar('p'), kinds.at(r));
        QVERIFY(!(table->item(r, 0)->flags() & Qt::ItemIsEditable));
    }
    // Only the four-row lists are partition-only, and their first row carries the drive letter C:.
    if (kinds.size() == 4)
        QVERIFY(table->item(0, 1)->text().contains(QStringLiteral("C:")));
    // Row 0 is the choice at once.
    QCOMPARE(mWizard->devicePage()->selectedRow(), 0);
    // A partition row makes the FAT32 partition current; a disk row sets the current disk and
    // leaves no current partition.
    if (kinds.at(0) == QChar('p')) {
        QVERIFY(g_AppStatus.GetCurPart());
        QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kFat32Offset);
    } else {
        QVERIFY(g_AppStatus.GetCurDisk());
        QVERIFY(!g_AppStatus.GetCurPart());
    }
}

void TestDevicePage::choiceFollowsCurrentRow() {
    pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
    enter(0);
    // Moving the current cell to row 1, in any column, moves the choice; row 1 is the FAT16
    // partition.
    mWizard->devicePage()->table()->setCurrentCell(1, 2);
    QCOMPARE(mWizard->devicePage()->selectedRow(), 1);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kFat16Offset);
    // Entering again rebuilds the list and starts at row 0.
    enter(0);
    QCOMPARE(g_AppStatus.GetCurPart()->GetOffset(), krguitest::kFat32Offset);
}

void TestDevicePage::nextStartsTheScanAndPreReturns() {
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    pagestest::UseDisks(image);
    enter(0);
    // Next starts the scan at once, so IsScanning must already hold on the scanning page.
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->scanningPage()));
    QVERIFY(g_AppStatus.IsScanning());
    QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
    // Compared only once Leaves holds, so the whole scan lies between the two digests.
    QCOMPARE(krtest::FileDigest(image), digest);
    enter(0);
    QTest::mouseClick(mWizard->devicePage()->preButton(), Qt::LeftButton);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));
    QVERIFY(mBoxes->seen.isEmpty());
}

// Each row sets the mode, whether no row is chosen, and the one warning expected, or an empty
// warning when the scan should start.
void TestDevicePage::nextWarnings_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("noRow");
    QTest::addColumn<QString>("warning");  // empty: the scan starts
    QTest::newRow("no row chosen") << 0 << true << QStringLiteral("请选择您要扫描的设备！");
    QTest::newRow("undelete of an unknown file system")
        << 0 << false << QStringLiteral("暂不支持此种分区模式，请尝试使用万能恢复！");
    QTest::newRow("unformat of the same") << 1 << false << QString();
}

void TestDevicePage::nextWarnings() {
    QFETCH(int, type);
    QFETCH(bool, noRow);
    QFETCH(QString, warning);
    // One partition of a file system the deleted-file scan does not read.
    const std::string img = mTmp.file("other.img");
    // Only a partition table is written: an 8 MiB file with one partition of type 83 from sector
    // 2048, 8192 sectors long, so the partition holds no file system; a nonzero exit fails the
    // test.
    QCOMPARE(krtest::RunCommand("truncate -s 8M '" + img + "' && printf '2048,8192,83\\n' | sfdisk -q '" + img + "'"),
             0);
    const uint64_t digest = krtest::FileDigest(img);
    pagestest::UseDisks(img);
    enter(type);
    QCOMPARE(mWizard->devicePage()->table()->rowCount(), 1);
    if (noRow)
        mWizard->devicePage()->selectChanged(-1, -1, 0, 0);
    QTest::mouseClick(mWizard->devicePage()->nextButton(), Qt::LeftButton);
    if (warning.isEmpty()) {
        QVERIFY(mBoxes->seen.isEmpty());
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->scanningPage()));
        QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
        QCOMPARE(krtest::FileDigest(img), digest);
        return;
    }
    // A refused next shows exactly one box and stays on the device page.
    QCOMPARE(mBoxes->seen.size(), 1);
    QCOMPARE(mBoxes->seen.first().title, QStringLiteral("警告"));
    QCOMPARE(mBoxes->seen.first().text, warning);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->devicePage()));
    QCOMPARE(krtest::FileDigest(img), digest);
}

KR_GUI_TEST_MAIN(TestDevicePage)

#include "tst_pages_device.moc"
