// The copy page: a copy of the demo FAT32 partition's deleted files ends with
// the completion message, the results page and the target folder opened by
// its path; an interrupted copy announces no success; next only asks to wait;
// back stops a running copy.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QtTest>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <set>

#include "KrCopyFilePage.h"
#include "KrPathPage.h"
#include "KrPushButton.h"
#include "KrRecoveryPage.h"
#include "KrText.h"
#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "pages_test_util.h"
#include "support/recovered_files.h"

namespace {


// The checksums of the deleted files of the demo disk's FAT32 partition, as
// its manifest lists them (the deleted "$I" record pairs with its "$R" file,
// which comes back under its original name).
std::set<std::string> DeletedSums() {
    std::set<std::string> out;
    for (const std::vector<std::string>& f : krtest::ReadFieldLines(pagestest::DemoDiskDir() + "/fat32.manifest"))
        if (f.size() == 4 && f[3] == "deleted")
            out.insert(f[2]);
    return out;
}

// A file's data that holds its reader until a stop is asked for (or 30 s
// pass), so the stop lands while the copy runs.
std::atomic<bool> gGateReached{false};

class StopGateBlock : public KrFileDataBlock {
public:
    void SetSize(uint64_t) override {}
    uint64_t GetSize() const override { return 1; }
    int Read(void* buffer, uint64_t, int size) override {
        gGateReached = true;
        for (int i = 0; i < 6000 && !g_TaskStatus.GetStopFlag(); ++i)
            QThread::msleep(5);
        std::memset(buffer, 'g', size);
        return size;
    }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 0; }
    std::string ToString() override { return std::string(); }
    bool IsNonResident() override { return false; }
};

// A ticked "gate/gate.bin" copied before the scanned trees: the stop reaches
// the copy before the demo files.
void PushGatedTree() {
    gGateReached = false;
    auto gated = boost::make_shared<KrDirTree>();
    gated->AddFile(boost::make_shared<KrFileDescriptor>(10, 0, true, "gate", 0, 0, 0, 0, false, KrBlockList(), true));
    gated->AddFile(boost::make_shared<KrFileDescriptor>(11, 10, false, "gate.bin", 1, 0, 0, 0, false,
                                                         KrBlockList{boost::make_shared<StopGateBlock>()}, true));
    gated->BuildDirTree();
    for (auto& entry : gated->mFileMap)
        entry.second->SetChecked(true);
    g_AppStatus.dirTreeList.push_front(gated);
}

}  // namespace

class TestCopyPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void completeCopy();
    void interruptedCopyIsNoSuccess();
    void nextOnlyAsksToWait();
    void backStopsTheCopy();

private:
    // Scans the FAT32 partition for deleted files and checks them all.
    void scanFat32();
    QString freshTarget();
    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
    pagestest::UrlRecorder mUrls;
    krtest::TempDir mTmp;
    int mTargets = 0;
};

void TestCopyPage::initTestCase() {
    if (pagestest::DemoDiskDir().empty())
        QSKIP("the demo disk's tools are missing");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &mUrls, "open");
    pagestest::OpenWizard(mBoxes, mWizard);
}

void TestCopyPage::cleanupTestCase() {
    pagestest::CloseWizard(mBoxes, mWizard);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestCopyPage::init() {
    mBoxes->reset();
    mUrls.urls.clear();
    scanFat32();
}

void TestCopyPage::scanFat32() {
    pagestest::UseDisks(pagestest::DemoDiskDir() + "/disk.img");
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    KrDeviceList devices;
    devices.Select(pagestest::RowOfPartition(devices.GetList(), krguitest::kFat32Offset));
    QVERIFY(g_AppStatus.GetCurPart());
    QVERIFY(krguitest::RunScan());
    for (const boost::shared_ptr<KrDirTree>& tree : g_AppStatus.dirTreeList)
        tree->SetAllChecked(true);
    QVERIFY(g_AppStatus.GetCheckedCount() >= 3);
}

// A new target below a folder whose name needs care in an address.
QString TestCopyPage::freshTarget() {
    const QString folder = QString::fromStdString(mTmp.path()) + QStringLiteral("/run %1 #a%25b").arg(++mTargets);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/RecoveredData");
}

void TestCopyPage::completeCopy() {
    const std::string image = pagestest::DemoDiskDir() + "/disk.img";
    const uint64_t digest = krtest::FileDigest(image);
    const QString target = freshTarget();
    g_AppStatus.SetTargetPath(target);
    mWizard->switchToPage(mWizard->copyPage(), true);
    QVERIFY(mWizard->copyPage()->timer()->isActive());
    QVERIFY(QTest::qWaitFor([this] { return !mBoxes->seen.isEmpty(); }, 120000));
    QCOMPARE(mBoxes->seen.first().title, QStringLiteral("恭喜您"));
    QCOMPARE(mBoxes->seen.first().text, QStringLiteral("恢复完成"));
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QVERIFY(!mWizard->copyPage()->timer()->isActive());
    QCOMPARE(mUrls.urls.size(), 1);
    QCOMPARE(mUrls.urls.first(), QUrl::fromLocalFile(target));
    QCOMPARE(mUrls.urls.first().toLocalFile(), target);
    // Every deleted file, byte for byte; the disk untouched.
    std::set<std::string> got;
    for (const auto& f : krtest::TreeSums(target.toStdString()))
        got.insert(f.second);
    QCOMPARE(got, DeletedSums());
    QCOMPARE(krtest::FileDigest(image), digest);
}

void TestCopyPage::interruptedCopyIsNoSuccess() {
    g_AppStatus.SetTargetPath(freshTarget());
    PushGatedTree();
    const uint64_t total = g_AppStatus.GetCheckedCount();
    // Through the path page, as a user goes: leaving the results for any
    // other page frees them.
    mWizard->switchToPage(mWizard->pathPage(), false);
    mWizard->switchToPage(mWizard->copyPage(), true);
    // A stop during the copy; the engine clears the flag when it obeys it.
    QVERIFY(QTest::qWaitFor([] { return gGateReached.load(); }, 60000));
    g_AppStatus.RequestStop();
    QVERIFY(QTest::qWaitFor([] { return !g_AppStatus.IsRecovering(); }, 120000));
    const KrCopyCounts counts = g_AppStatus.GetRecoverCounts();
    QVERIFY(counts.stopped);
    QVERIFY(!g_TaskStatus.GetStopFlag());
    QCOMPARE(mBoxes->seen.size(), 1);
    QCOMPARE(mBoxes->seen.first().title, QStringLiteral("恢复已中断"));
    QVERIFY(mBoxes->seen.first().text.contains(QStringLiteral("已恢复的文件：%1").arg(counts.copied)));
    QVERIFY(mBoxes->seen.first().text.contains(QStringLiteral("未恢复的文件：%1").arg(total - counts.copied)));
    QVERIFY(!g_AppStatus.IsRecovering());
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->copyPage()));
    QVERIFY(mUrls.urls.isEmpty());
}

void TestCopyPage::nextOnlyAsksToWait() {
    mWizard->switchToPage(mWizard->copyPage(), false);
    QTest::mouseClick(mWizard->copyPage()->findChildren<KrPushButton*>().last(), Qt::LeftButton);
    mWizard->copyPage()->next();
    QCOMPARE(mBoxes->seen.last().text, QStringLiteral("这是数据恢复的最后一个步骤，请耐心等候恢复完成！"));
    QCOMPARE(mBoxes->seen.last().icon, QMessageBox::Information);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->copyPage()));
}

void TestCopyPage::backStopsTheCopy() {
    const QString target = freshTarget();
    g_AppStatus.SetTargetPath(target);
    PushGatedTree();
    mWizard->switchToPage(mWizard->copyPage(), true);
    mBoxes->answers << QMessageBox::No;
    mWizard->copyPage()->pre();
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->copyPage()));
    QVERIFY(QTest::qWaitFor([] { return gGateReached.load(); }, 60000));
    mBoxes->answers << QMessageBox::Yes;
    mWizard->copyPage()->pre();
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QVERIFY(QTest::qWaitFor([] { return !g_AppStatus.IsRecovering(); }, 120000));
    // The engine took the stop (and cleared the flag): still no success.
    QVERIFY(g_AppStatus.GetRecoverCounts().stopped);
    QTRY_VERIFY(!mBoxes->texts().filter(QStringLiteral("恢复已中断")).isEmpty());
    QVERIFY(!mBoxes->texts().contains(QStringLiteral("恢复完成")));
    QVERIFY(mUrls.urls.isEmpty());
    // Whatever got written is whole: no half file is left behind.
    const std::set<std::string> deleted = DeletedSums();
    for (const auto& f : krtest::TreeSums(target.toStdString()))
        QVERIFY2(f.first.find("gate.bin") != std::string::npos || deleted.count(f.second) == 1, f.first.c_str());
}

KR_GUI_TEST_MAIN(TestCopyPage)

#include "tst_pages_copy.moc"
#include "moc_pages_test_util.cpp"
