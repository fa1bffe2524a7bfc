// The no-file page: its deep scan of the same device, the two ways back, and
// no deep scan offered when no device was scanned (the recycle-bin search) or
// the failed scan was a deep scan itself.
#include <QApplication>
#include <QtTest>

#include "KrNoFilePage.h"
#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrRecoveryPage.h"
#include "KrScanningPage.h"
#include "KrText.h"
#include "pages_test_util.h"

// Checks the no-file page shown when a scan finds nothing: whether it offers a deep scan, what
// that button does, and where its back and finish buttons lead. A device is made current by
// selecting a row of a KrDeviceList, which sets the current partition in g_AppStatus; the deep
// button then changes the recovery type to DeepRecovery and scans the same partition.
// deepScanOffered clears the current partition and disk before each row and the partition again
// after it, so no row inherits a device from an earlier test.
class TestNoFilePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void deepScanOfTheSameDevice();
    void backAndFinishLeadToTheFirstPage();
    void deepScanOffered_data();
    void deepScanOffered();

private:
    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
};

// No skip here: only the slots and rows that read the demo disk skip themselves.
void TestNoFilePage::initTestCase() {
    pagestest::OpenWizard(mBoxes, mWizard);
}

void TestNoFilePage::cleanupTestCase() {
    pagestest::CloseWizard(mBoxes, mWizard);
}

void TestNoFilePage::deepScanOfTheSameDevice() {
    if (pagestest::DemoDiskDir().empty())
        QSKIP("the demo disk's tools are missing");
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    pagestest::UseDisks(image);
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    KrDeviceList devices;
    devices.Select(pagestest::RowOfPartition(devices.GetList(), krguitest::kFat16Offset));
    const boost::shared_ptr<KrPartition> scanned = g_AppStatus.GetCurPart();
    QVERIFY(scanned);
    mWizard->switchToPage(mWizard->noFilePage(), true);
    QVERIFY(mWizard->noFilePage()->deepButton()->isVisible());
    QTest::mouseClick(mWizard->noFilePage()->deepButton(), Qt::LeftButton);
    // The deep button overwrites the Undelete type set above.
    QCOMPARE(g_AppStatus.GetRecoveryType(), static_cast<int>(KrAppStatus::DeepRecovery));
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->scanningPage()));
    // The same partition object stays current, so the deep scan reads the device that failed.
    QCOMPARE(g_AppStatus.GetCurPart(), scanned);
    // A deep scan always ends on the results page.
    QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QCOMPARE(krtest::FileDigest(image), digest);
    // Leaves the wizard on the mode page for the slots that follow.
    mWizard->switchToPage(mWizard->modePage(), true);
}

void TestNoFilePage::backAndFinishLeadToTheFirstPage() {
    // Back first, then finish; each must return to the mode page without any box.
    for (bool finish : {false, true}) {
        mWizard->switchToPage(mWizard->noFilePage(), true);
        KrNoFilePage* page = mWizard->noFilePage();
        QTest::mouseClick(finish ? page->finishButton() : page->preButton(), Qt::LeftButton);
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));
    }
    QVERIFY(mBoxes->seen.isEmpty());
}

// device false leaves no partition or disk current, as the recycle-bin search has none.
void TestNoFilePage::deepScanOffered_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("offered");
    QTest::newRow("recycle bin, no device") << int(KrAppStatus::RecbinRecovery) << false << false;
    QTest::newRow("undelete") << int(KrAppStatus::Undelete) << true << true;
    QTest::newRow("deep scan found nothing") << int(KrAppStatus::DeepRecovery) << true << false;
}

void TestNoFilePage::deepScanOffered() {
    QFETCH(int, type);
    QFETCH(bool, device);
    QFETCH(bool, offered);
    // Cleared first so a row without a device does not see one chosen by an earlier slot.
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    KrDeviceList devices;
    if (device) {
        // Only rows that need the disk skip when its tools are missing.
        if (pagestest::DemoDiskDir().empty())
            QSKIP("the demo disk's tools are missing");
        pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
        // The choice is made under Undelete; the row's own type is set only after it.
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        devices.Select(pagestest::RowOfPartition(devices.GetList(), krguitest::kFat16Offset));
        QVERIFY(g_AppStatus.GetCurPart());
    }
    g_AppStatus.SetRecoveryType(type);
    mWizard->switchToPage(mWizard->noFilePage(), true);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->noFilePage()));
    QCOMPARE(mWizard->noFilePage()->deepButton()->isVisible(), offered);
    QVERIFY(mWizard->noFilePage()->preButton()->isVisible());
    // The current partition is cleared again so later slots start with none.
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
}

KR_GUI_TEST_MAIN(TestNoFilePage)

#include "tst_pages_nofile.moc"
