// The mode page: each button records its recovery type and opens the next
// page (the device page, or the scan itself for the recycle bin); a device
// page with nothing to list sends the user back with one warning.
#include <QApplication>
#include <QtTest>

#include "KrPushButton.h"
#include "KrRecoveryModePage.h"
#include "KrScanningPage.h"
#include "KrSelectDevicePage.h"
#include "KrText.h"
#include "pages_test_util.h"

// Checks each button of the mode page: a click must record its recovery type in g_AppStatus and
// show the page that follows. Before every click the wizard is put back on the mode page and the
// box record cleared, and a No is queued for the retry question the removable mode asks when it
// finds no drive. The recycle-bin button starts a scan with no device page, and the image digest
// shows that scan leaves it unchanged. A last test empties the disk list to get the single
// warning, then restores it.
class TestModePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void buttons_data();
    void buttons();
    void noDeviceReturnsWithOneWarning();

private:
    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
};

void TestModePage::initTestCase() {
    if (pagestest::DemoDiskDir().empty())
        QSKIP("the demo disk's tools are missing");
    pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
    pagestest::OpenWizard(mBoxes, mWizard);
}

void TestModePage::cleanupTestCase() {
    pagestest::CloseWizard(mBoxes, mWizard);
}

// type is the number GetRecoveryType must return after the click; the usb row's 4 is the value the
// test matches with KrAppStatus::USBRecovery.
void TestModePage::buttons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("toDevicePage");
    QTest::newRow("undelete") << "undelete" << 0 << true;
    QTest::newRow("unformat") << "unformat" << 1 << true;
    QTest::newRow("lost partition") << "part" << 2 << true;
    QTest::newRow("deep") << "deep" << 3 << true;
    QTest::newRow("removable") << "usb" << 4 << true;
    QTest::newRow("recycle bin") << "recbin" << 5 << false;
}

void TestModePage::buttons() {
    QFETCH(QString, button);
    QFETCH(int, type);
    QFETCH(bool, toDevicePage);
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    mWizard->switchToPage(mWizard->modePage(), true);
    // Reset after the switch, so boxes from leaving the previous page are not counted.
    mBoxes->reset();
    // The removable-device mode finds no removable drive and asks to retry: No.
    mBoxes->answers << QMessageBox::No;
    KrRecoveryModePage* page = mWizard->modePage();
    // Any button string not listed falls through to the recycle-bin button.
    KrPushButton* b = button == "undelete"   ? page->undeleteButton()
                      : button == "unformat" ? page->unformatButton()
                      : button == "part"     ? page->partButton()
                      : button == "deep"     ? page->deepButton()
                      : button == "usb"      ? page->usbButton()
                                             : page->recbinButton();
    // Every button must keep its fixed 139 by 109 size and carry a tooltip.
    QCOMPARE(b->size(), QSize(139, 109));
    QVERIFY(!b->toolTip().isEmpty());
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(g_AppStatus.GetRecoveryType(), type);
    if (type == KrAppStatus::USBRecovery) {
        // No removable drive: the retry question, then back without a warning.
        QTRY_COMPARE(mBoxes->seen.size(), 1);
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));
        return;
    }
    if (toDevicePage) {
        QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->devicePage()));
        QVERIFY(mBoxes->seen.isEmpty());
        return;
    }
    // Recycle bin skips the device page: the scan is running when the click returns.
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->scanningPage()));
    QVERIFY(g_AppStatus.IsScanning());
    QVERIFY(pagestest::Leaves(mWizard, mWizard->scanningPage()));
    QCOMPARE(krtest::FileDigest(image), digest);
}

void TestModePage::noDeviceReturnsWithOneWarning() {
    // An empty path leaves no disks, so the device page has nothing to list.
    pagestest::UseDisks("");
    mWizard->switchToPage(mWizard->modePage(), true);
    mBoxes->reset();
    QTest::mouseClick(mWizard->modePage()->undeleteButton(), Qt::LeftButton);
    QCOMPARE(g_AppStatus.GetRecoveryType(), 0);
    QTRY_COMPARE(mBoxes->seen.size(), 1);
    QCOMPARE(mBoxes->seen.first().text, QStringLiteral("没有检测到设备！"));
    QCOMPARE(mBoxes->seen.first().icon, QMessageBox::Warning);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->modePage()));
    // Puts the demo disk back for anything run after this slot.
    pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
}

KR_GUI_TEST_MAIN(TestModePage)

#include "tst_pages_mode.moc"
