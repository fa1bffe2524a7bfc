// The copy page: a copy of the demo FAT32 partition's deleted files ends with
// the completion message, the results page and the target folder opened by
// its path; files not copied or incomplete give a warning with counts and
// reasons; an interrupted copy announces no success; next only asks to wait;
// back stops a running copy, and the end of a copy is handled before the
// window moves on; a stop question closes when the copy ends.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QtTest>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <set>

#include "KrCopyFilePage.h"
#include "KrPathPage.h"
#include "KrRecoveryModePage.h"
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

// A file's data that holds its reader until a stop is asked for, the gate is
// opened (or 30 s pass), so the stop lands while the copy runs; or, when
// unreadable, fails as a bad sector does. One byte of it is there.
std::atomic<bool> gGateReached{false};
std::atomic<bool> gGateOpen{false};

class StopGateBlock : public KrFileDataBlock {
public:
    explicit StopGateBlock(bool unreadable = false) : mUnreadable(unreadable) {}
    void SetSize(uint64_t) override {}
    uint64_t GetSize() const override { return 1; }
    int Read(void* buffer, uint64_t, int size) override {
        if (mUnreadable)
            return -1;
        gGateReached = true;
        for (int i = 0; i < 6000 && !g_TaskStatus.GetStopFlag() && !gGateOpen; ++i)
            QThread::msleep(5);
        std::memset(buffer, 'g', size);
        return size;
    }
    int Write(const void*, uint64_t, int) override { return -1; }
    int GetMemorySize() override { return 0; }
    std::string ToString() override { return std::string(); }
    bool IsNonResident() override { return false; }

private:
    bool mUnreadable;
};

// A ticked "gate/gate.bin" copied before the scanned trees: the stop reaches
// the copy before the demo files. Alone, it is the copy's last file. A found
// size past its one byte makes it come back incomplete (the gate stays open).
void PushGatedTree(bool alone = false, bool unreadable = false, uint64_t foundSize = 1) {
    gGateReached = false;
    gGateOpen = foundSize > 1;
    if (alone)
        g_AppStatus.dirTreeList.clear();
    auto gated = boost::make_shared<KrDirTree>();
    gated->AddFile(boost::make_shared<KrFileDescriptor>(10, 0, true, "gate", 0, 0, 0, 0, false, KrBlockList(), true));
    gated->AddFile(boost::make_shared<KrFileDescriptor>(11, 10, false, "gate.bin", foundSize, 0, 0, 0, false,
                                                         KrBlockList{boost::make_shared<StopGateBlock>(unreadable)},
                                                         true));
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
    void filesNotCopied_data();
    void filesNotCopied();
    void lateStopIsHandledBeforeMovingOn_data();
    void lateStopIsHandledBeforeMovingOn();
    void closeAfterTheCopyEndedShowsItsReport_data();
    void closeAfterTheCopyEndedShowsItsReport();
    void stopQuestionClosesBeforeTheResult();
    void interruptedCopyIsNoSuccess();
    void nextOnlyAsksToWait();
    void backStopsTheCopy();

private:
    // Scans the FAT32 partition for deleted files and checks them all.
    void scanFat32();
    QString freshTarget();
    // Enters the copy page through the path page, as a user goes: leaving the
    // results for any other page frees them.
    void startCopy();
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

void TestCopyPage::startCopy() {
    mWizard->switchToPage(mWizard->pathPage(), false);
    mWizard->switchToPage(mWizard->copyPage(), true);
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

void TestCopyPage::filesNotCopied_data() {
    // One more checked file beside the demo files: none, or one that cannot
    // be read; or only one file, whose data is shorter than its found size.
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("badTarget");   // the target lies below a file: nothing can be written
    QTest::addColumn<quint64>("copied");   // files written whole, counted from the demo files (-1: all but one)
    QTest::addColumn<QString>("text");     // {files}: the checked files; {copied}: copied
    QTest::newRow("an unreadable file")
        << "unreadable" << false << quint64(-1)
        << "恢复已结束，但有文件未能恢复。<br>已恢复的文件：{copied}<br>未恢复的文件：1<br>1 个文件：无法读取扫描的磁盘";
    QTest::newRow("a target that cannot be made")
        << "" << true << quint64(0)
        << "没有文件被恢复。<br>已恢复的文件：0<br>未恢复的文件：{files}<br>{files} 个文件：无法写入存放路径";
    QTest::newRow("a file shorter than its found size")
        << "short" << false << quint64(0)
        << "恢复已结束，但有文件未能完整恢复。<br>已恢复的文件：0<br>未完整恢复的文件：1（比磁盘上找到的大小短）"
           "<br>未恢复的文件：0";
}

void TestCopyPage::filesNotCopied() {
    QFETCH(QString, extra);
    QFETCH(bool, badTarget);
    QFETCH(quint64, copied);
    QFETCH(QString, text);
    QString target = freshTarget();
    if (badTarget) {
        QFile file(QFileInfo(target).path() + QStringLiteral("/a file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        target = file.fileName() + QStringLiteral("/RecoveredData");
    }
    g_AppStatus.SetTargetPath(target);
    if (!extra.isEmpty())
        PushGatedTree(extra == QLatin1String("short"), extra == QLatin1String("unreadable"),
                      extra == QLatin1String("short") ? 5 : 1);
    const uint64_t total = g_AppStatus.GetCheckedCount();
    if (copied == quint64(-1))
        copied = total - 1;
    startCopy();
    QVERIFY(QTest::qWaitFor([this] { return !mBoxes->seen.isEmpty(); }, 120000));
    const KrCopyCounts counts = g_AppStatus.GetRecoverCounts();
    QCOMPARE(counts.copied, copied);
    QCOMPARE(counts.incomplete, quint64(extra == QLatin1String("short") ? 1 : 0));
    const auto& box = mBoxes->seen.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("警告"));
    text.replace(QStringLiteral("{files}"), QString::number(total)).replace(QStringLiteral("{copied}"),
                                                                            QString::number(copied));
    QCOMPARE(box.text, text);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    // A folder that got nothing is not opened; one that got only part of a
    // file is.
    QCOMPARE(mUrls.urls.size(), badTarget ? 0 : 1);
    // The short file keeps the byte there was.
    if (extra == QLatin1String("short")) {
        QDirIterator it(target, {QStringLiteral("gate.bin")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        QFile gate(it.next());
        QVERIFY(gate.open(QIODevice::ReadOnly));
        QCOMPARE(gate.readAll(), QByteArray("g"));
    }
}

void TestCopyPage::lateStopIsHandledBeforeMovingOn_data() {
    QTest::addColumn<bool>("close");  // else back
    QTest::addColumn<QString>("page");
    QTest::newRow("back") << false << "results";
    QTest::newRow("close, recycle bin") << true << "mode";
}

void TestCopyPage::lateStopIsHandledBeforeMovingOn() {
    // The stop lands while the last file's last piece is read: the copy ends
    // whole. Its end is reported before the window moves on, and nothing is
    // left for a later tick to do there.
    QFETCH(bool, close);
    QFETCH(QString, page);
    g_AppStatus.SetTargetPath(freshTarget());
    g_AppStatus.SetRecoveryType(close ? KrAppStatus::RecbinRecovery : KrAppStatus::Undelete);
    PushGatedTree(true);
    startCopy();
    QVERIFY(QTest::qWaitFor([] { return gGateReached.load(); }, 60000));
    mBoxes->answers << QMessageBox::Yes;
    if (close)
        mWizard->done(0);
    else
        mWizard->copyPage()->pre();
    QVERIFY(!g_AppStatus.IsRecovering());
    QVERIFY(!mWizard->copyPage()->timer()->isActive());
    QVERIFY(!g_AppStatus.GetRecoverCounts().stopped);
    const QString question = close ? QStringLiteral("恢复尚未完成，确定要中断恢复？")
                                   : QStringLiteral("恢复尚未完成，现在返回上一步可能导致恢复结果不完整，是否仍要返回上一步？");
    QCOMPARE(mBoxes->texts(), QStringList({question, QStringLiteral("恢复完成")}));
    QWidget* expected = page == "mode" ? static_cast<QWidget*>(mWizard->modePage())
                                       : static_cast<QWidget*>(mWizard->recoveryPage());
    QCOMPARE(mWizard->contentWidget(), expected);
    QVERIFY(mUrls.urls.isEmpty());
}

void TestCopyPage::closeAfterTheCopyEndedShowsItsReport_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("undelete") << int(KrAppStatus::Undelete);
    QTest::newRow("recycle bin") << int(KrAppStatus::RecbinRecovery);
}

void TestCopyPage::closeAfterTheCopyEndedShowsItsReport() {
    // The copy has ended, but the page's tick has not reported it yet: a close
    // then shows the report and the results, and the program goes on.
    QFETCH(int, type);
    const QString target = freshTarget();
    g_AppStatus.SetTargetPath(target);
    g_AppStatus.SetRecoveryType(type);
    PushGatedTree(true);
    gGateOpen = true;
    startCopy();
    // No event runs meanwhile: the page cannot see the end.
    for (int i = 0; i < 6000 && !g_AppStatus.IsRecoverFinished(); ++i)
        QThread::msleep(10);
    QVERIFY(g_AppStatus.IsRecoverFinished());
    QVERIFY(mBoxes->seen.isEmpty());
    mWizard->done(0);
    QVERIFY(mWizard->isVisible());
    QCOMPARE(mBoxes->texts(), QStringList{QStringLiteral("恢复完成")});
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QVERIFY(!g_AppStatus.IsRecovering());
    QVERIFY(!mWizard->copyPage()->timer()->isActive());
    QCOMPARE(mUrls.urls, QList<QUrl>{QUrl::fromLocalFile(target)});
    QTest::qWait(100);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QCOMPARE(mBoxes->seen.size(), 1);
}

void TestCopyPage::stopQuestionClosesBeforeTheResult() {
    g_AppStatus.SetTargetPath(freshTarget());
    PushGatedTree(true);
    startCopy();
    QVERIFY(QTest::qWaitFor([] { return gGateReached.load(); }, 60000));
    // The question is left open; the copy ends meanwhile.
    delete mBoxes;
    mBoxes = nullptr;
    bool resultSeen = false;
    bool questionOpenUnderResult = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&resultSeen, &questionOpenUnderResult] {
        bool question = false;
        QMessageBox* result = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible())
                continue;
            if (box->icon() == QMessageBox::Question)
                question = true;
            else
                result = box;
        }
        gGateOpen = question || gGateOpen;
        if (result != nullptr) {
            resultSeen = true;
            questionOpenUnderResult = question;
            result->button(QMessageBox::Ok)->click();
        } else if (question && resultSeen) {
            // Left open after the result: answered, so the test ends.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    if (box->isVisible() && box->icon() == QMessageBox::Question)
                        box->button(QMessageBox::No)->click();
        }
    });
    watch.start(5);
    mWizard->copyPage()->pre();
    QVERIFY(QTest::qWaitFor([&resultSeen] { return resultSeen; }, 60000));
    watch.stop();
    mBoxes = new pagestest::BoxDriver;
    QVERIFY(!questionOpenUnderResult);
    QVERIFY(!g_AppStatus.GetRecoverCounts().stopped);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->recoveryPage()));
    QCOMPARE(mUrls.urls.size(), 1);
}

void TestCopyPage::interruptedCopyIsNoSuccess() {
    g_AppStatus.SetTargetPath(freshTarget());
    PushGatedTree();
    const uint64_t total = g_AppStatus.GetCheckedCount();
    startCopy();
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
    startCopy();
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
