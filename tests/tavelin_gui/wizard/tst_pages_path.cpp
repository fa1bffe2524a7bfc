// The path page: the room rule, the target folder, the refusals of next in
// their order, the folder dialog, and the refusal of a target on what the
// scan read (loop-mounted partitions of an image and of its block device).
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>
#include <boost/make_shared.hpp>
#include <memory>

#include "KrCopyFilePage.h"
#include "KrPathPage.h"
#include "KrPushButton.h"
#include "KrRecoveryPage.h"
#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"
#include "pages_test_util.h"

namespace {

using krguitest::kMiB;

using pagestest::TreeWithFile;

// A 24 MiB MBR image: partition 1 (1 MiB, 8 MiB) holds ext4 and is mounted
// through a loop device over that stretch of the image; partition 2 (9 MiB,
// 8 MiB) is not. A second loop device shows the whole image as a disk.
class LoopMount {
public:
    // Sets up the loop devices and the mount only for root, and only when every named program is
    // found; any failed step returns early and leaves mounted false, which makes the loop-mount
    // tests skip.
    explicit LoopMount(const krtest::TempDir& dir) : image(dir.file("disk.img")), mount(dir.file("mnt")) {
        if (::geteuid() != 0 || !krtest::HavePrograms({"losetup", "sfdisk", "mkfs.ext4", "mount"}))
            return;
        // Makes the 24 MiB image, writes two partitions in 512-byte sectors (start 2048 is 1 MiB,
        // 16384 sectors are 8 MiB, 18432 is 9 MiB), then puts ext4 at byte offset 1048576 with an
        // 8M size so that the file system fills partition 1.
        const std::string make = "truncate -s 24M '" + image + "' && printf '2048,16384,83\\n18432,16384,83\\n' | sfdisk -q '" +
                                 image + "' && mkfs.ext4 -q -F -E offset=1048576 '" + image + "' 8M && mkdir -p '" +
                                 mount + "'";
        if (krtest::RunCommand(make) != 0)
            return;
        // Attaches a loop device over bytes 1048576 to 1048576+8388608 of the image, which is
        // exactly partition 1, and keeps the device name that losetup prints.
        partDevice = krtest::CommandFirstLine("losetup -o 1048576 --sizelimit 8388608 -f --show '" + image + "'");
        // A second, read-only loop device over the whole image, so the image can also be scanned
        // as a block device.
        diskDevice = krtest::CommandFirstLine("losetup -r -f --show '" + image + "'");
        if (partDevice.empty() || diskDevice.empty())
            return;
        // Only a successful mount sets mounted; the error output is dropped because a failed mount
        // just makes the tests skip.
        mounted = krtest::RunCommand("mount '" + partDevice + "' '" + mount + "' 2>/dev/null") == 0;
    }
    // Unmounts first, then detaches each loop device that was attached; a device whose attach
    // failed has an empty name and is passed over.
    ~LoopMount() {
        if (mounted)
            krtest::RunCommand("umount '" + mount + "'");
        for (const std::string& device : {partDevice, diskDevice})
            if (!device.empty())
                krtest::RunCommand("losetup -d '" + device + "'");
    }
    std::string image;
    std::string mount;
    std::string partDevice;  // partition 1 of the image
    std::string diskDevice;  // the whole image, read-only
    bool mounted = false;
};

// A tmpfs mounted on point for the object's life (root only): unmounted on
// every way out of the test, a failed check included, before the folder goes.
class TmpfsMount {
public:
    // Mounts only when running as root; options go into the mount command as given, and mounted()
    // reports whether the mount worked.
    TmpfsMount(const std::string& point, const std::string& options) : mPoint(point) {
        mMounted = ::geteuid() == 0 &&
                   krtest::RunCommand("mount -t tmpfs -o " + options + " none '" + point + "' 2>/dev/null") == 0;
    }
    ~TmpfsMount() { unmount(); }
    // Copying is deleted because two copies would each unmount the same point.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mMounted; }
    // Safe to call more than once, because mMounted is cleared; an explicit unmount also stops the
    // destructor from unmounting a second time.
    void unmount() {
        if (mMounted)
            krtest::RunCommand("umount '" + mPoint + "'");
        mMounted = false;
    }

private:
    std::string mPoint;
    bool mMounted = false;
};

}  // namespace

class TestPathPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void hasRoom_data();
    void hasRoom();
    void targetFolder_data();
    void targetFolder();
    void nextRefusals_data();
    void nextRefusals();
    void folderDialog_data();
    void folderDialog();
    void mountPointShownAsText();
    void targetOnTheScannedDevice_data();
    void targetOnTheScannedDevice();
    void targetOnTheScannedDiskIsRefused();

private:
    // Opened once in initTestCase and closed in cleanupTestCase; every test drives this single
    // wizard.
    KrDataRecoveryWizardFace* mWizard = nullptr;
    pagestest::BoxDriver* mBoxes = nullptr;
    pagestest::UrlRecorder mUrls;
    // Holds the image and the mount folder for the whole run, and serves as the "host" file system
    // that holds the image.
    krtest::TempDir mTmp;
    // Built once for all tests and deleted in cleanupTestCase, so the mount is removed before the
    // wizard closes.
    LoopMount* mLoop = nullptr;
};

void TestPathPage::initTestCase() {
    // file: URLs that the wizard opens go to the open slot of mUrls instead of the desktop; the
    // handler is removed again in cleanupTestCase.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &mUrls, "open");
    pagestest::OpenWizard(mBoxes, mWizard);
    mLoop = new LoopMount(mTmp);
}

void TestPathPage::cleanupTestCase() {
    delete mLoop;
    pagestest::CloseWizard(mBoxes, mWizard);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Runs before every test row and resets the shared g_AppStatus (disks, current partition and disk,
// recovery type, found trees) and the recorded message boxes, so no row sees another row's state.
void TestPathPage::init() {
    pagestest::UseDisks("");
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    g_AppStatus.dirTreeList.clear();
    mBoxes->reset();
}

void TestPathPage::hasRoom_data() {
    QTest::addColumn<qulonglong>("freeBytes");
    QTest::addColumn<qulonglong>("checked");
    QTest::addColumn<bool>("room");
    // The rows pin the rule: room only when the free bytes exceed 1.02 times the checked size.
    // With 100 checked, 102 free is refused and 103 free is accepted; 0 free with 0 checked is
    // refused, and the last row checks the same bound near 10^12.
    QTest::newRow("exactly 1.02 times") << 102ull << 100ull << false;
    QTest::newRow("just above") << 103ull << 100ull << true;
    QTest::newRow("the size itself") << 100ull << 100ull << false;
    QTest::newRow("nothing free, nothing checked") << 0ull << 0ull << false;
    QTest::newRow("large") << 1020000000001ull << 1000000000000ull << true;
}

void TestPathPage::hasRoom() {
    QFETCH(qulonglong, freeBytes);
    QFETCH(qulonglong, checked);
    QFETCH(bool, room);
    QCOMPARE(KrPathPage::HasRoom(freeBytes, checked), room);
}

void TestPathPage::targetFolder_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("target");
    // The fixed folder name RecoveredData is appended to the chosen path, and a trailing slash
    // does not produce a doubled one.
    QTest::newRow("root") << "/" << "/RecoveredData";
    QTest::newRow("from the dialog") << "/media/data/" << "/media/data/RecoveredData";
    QTest::newRow("typed") << "/media/data" << "/media/data/RecoveredData";
}

void TestPathPage::targetFolder() {
    QFETCH(QString, chosen);
    QFETCH(QString, target);
    QCOMPARE(KrPathPage::TargetFolder(chosen), target);
}

// Each row triggers one refusal of Next, listed in the order the page checks them; only the last
// two rows pass and reach the copy page.
void TestPathPage::nextRefusals_data() {
    QTest::addColumn<qulonglong>("checkedSize");  // 0: nothing checked
    QTest::addColumn<QString>("path");            // "@" stands for a fresh folder, "@ro" for a read-only mount
    QTest::addColumn<QString>("warning");         // empty: no message; ending in "<br>": the start of it
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("page");
    const QString relative = QStringLiteral("请输入完整的存放路径（以“/”开头）！");
    const QString unusable = QStringLiteral("无法在所选择的路径存放文件，请重新选择存放路径！<br>");
    const QString warn = QStringLiteral("警告");
    QTest::newRow("nothing checked") << 0ull << "@" << "没有文件被选中，请先选择要恢复的文件！" << "" << "results";
    QTest::newRow("empty path") << 10ull << "" << "不合法的存放路径！" << warn << "path";
    QTest::newRow("network path") << 10ull << "\\\\server\\share" << relative << warn << "path";
    QTest::newRow("relative path") << 10ull << "data/out" << relative << warn << "path";
    // 2^62 checked bytes is more than any volume can hold, so the room check fails on a folder
    // that exists.
    QTest::newRow("no room") << (1ull << 62) << "@" << "所选择的分区剩余空间不足，请重新选择存放路径，或是减少此次恢复的文件数量！"
                             << "" << "path";
    QTest::newRow("folder below a file") << 10ull << "@/a file/out" << unusable << warn << "path";
    QTest::newRow("read-only mount") << 10ull << "@ro" << unusable << warn << "path";
    QTest::newRow("missing folder is made") << 10ull << "@/missing/deeper" << "" << "" << "copy";
    QTest::newRow("existing folder") << 10ull << "@" << "" << "" << "copy";
}

void TestPathPage::nextRefusals() {
    QFETCH(qulonglong, checkedSize);
    QFETCH(QString, path);
    QFETCH(QString, warning);
    QFETCH(QString, title);
    QFETCH(QString, page);
    krtest::TempDir dir;
    // The folder name holds a blank, '#' and '%', and the later checks compare the path text
    // exactly, so any change to these characters would show.
    const QString folder = QString::fromStdString(dir.path()) + QStringLiteral("/a b#c%d");
    QVERIFY(QDir().mkpath(folder));
    // A plain file, so "@/a file/out" asks for a folder beneath a file, which cannot be created.
    QFile file(folder + QStringLiteral("/a file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string ro = dir.file("ro");
    // Declared after dir, so it is destroyed first and the tmpfs is unmounted before the temporary
    // folder is removed.
    std::unique_ptr<TmpfsMount> roMount;
    // The "@ro" row uses a read-only tmpfs of 1 MiB; without root the row is skipped.
    if (path == QLatin1String("@ro")) {
        QVERIFY(QDir().mkpath(QString::fromStdString(ro)));
        roMount.reset(new TmpfsMount(ro, "ro,size=1m"));
        if (!roMount->mounted())
            QSKIP("needs root to mount");
        path = QString::fromStdString(ro);
    }
    // A size of 0 adds no tree, which gives the "nothing checked" case.
    if (checkedSize > 0)
        g_AppStatus.dirTreeList.push_back(TreeWithFile(checkedSize));
    mWizard->switchToPage(mWizard->pathPage(), true);
    path.replace(QLatin1Char('@'), folder);
    mWizard->pathPage()->pathEdit()->setText(path);
    // Clears any boxes shown while switching pages, so that only what the click on Next shows is
    // counted.
    mBoxes->reset();
    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    if (roMount)
        roMount->unmount();
    if (warning.isEmpty()) {
        QVERIFY(mBoxes->seen.isEmpty());
    } else {
        QCOMPARE(mBoxes->seen.size(), 1);
        QCOMPARE(mBoxes->seen.first().icon, QMessageBox::Warning);
        // A warning that ends in "<br>" is only the start of the message: the chosen path follows,
        // HTML-escaped because the text is markup, and then another "<br>".
        if (warning.endsWith(QLatin1String("<br>")))
            QVERIFY2(mBoxes->seen.first().text.startsWith(warning + path.toHtmlEscaped() + QStringLiteral("<br>")),
                     qPrintable(mBoxes->seen.first().text));
        else
            QCOMPARE(mBoxes->seen.first().text, warning);
        QCOMPARE(mBoxes->seen.first().title, title);
    }
    // "results" means the click went back to the recovery page, "copy" means it went forward, and
    // anything else means the page stayed on the path page.
    QWidget* expected = page == "results" ? static_cast<QWidget*>(mWizard->recoveryPage())
                        : page == "copy"  ? static_cast<QWidget*>(mWizard->copyPage())
                                          : static_cast<QWidget*>(mWizard->pathPage());
    QCOMPARE(mWizard->contentWidget(), expected);
    if (page == "copy") {
        // The stored target is the chosen path plus /RecoveredData, and the chosen folder now
        // exists even when it was missing before the click.
        QCOMPARE(g_AppStatus.GetTargetPath(), path + QStringLiteral("/RecoveredData"));
        QVERIFY(QFileInfo(path).isDir());
        // Reaching the copy page starts a copy; waiting for it to finish keeps it from running
        // into the next row.
        QVERIFY(pagestest::WaitForCopy());
    }
}

void TestPathPage::folderDialog_data() {
    QTest::addColumn<bool>("focused");
    QTest::newRow("name field focused") << true;
    // On a busy machine the answer can come before the dialog's window is
    // active: the dialog then treats its name field differently.
    QTest::newRow("name field without the focus") << false;
}

// In the unfocused row, a 5 ms timer clears the focus inside any visible QFileDialog; seen then
// proves that the dialog was really open while the focus was taken away.
void TestPathPage::folderDialog() {
    QFETCH(bool, focused);
    g_AppStatus.dirTreeList.push_back(TreeWithFile(10));
    krtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + QStringLiteral("/chosen one");
    QVERIFY(QDir().mkpath(folder));
    mWizard->switchToPage(mWizard->pathPage(), true);
    KrPathPage* page = mWizard->pathPage();
    // Takes the focus off the open dialog, again and again until it answered.
    QTimer unfocus;
    bool seen = false;
    connect(&unfocus, &QTimer::timeout, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QFileDialog*>(w) == nullptr || !w->isVisible())
                continue;
            seen = true;
            if (QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == w)
                QApplication::focusWidget()->clearFocus();
        }
    });
    if (!focused)
        unfocus.start(5);
    // The toolkit's own folder dialog: the folder's path put in, then Choose.
    QVERIFY(pagestest::ChooseFolder(page, folder));
    unfocus.stop();
    // In the focused row the timer never starts, so seen stays false; in the other row it must be
    // true.
    QCOMPARE(seen, !focused);
    // The folder exists: the caution about its volume comes first.
    QVERIFY2(page->summaryLabel()->text().startsWith(QStringLiteral("<B><font color=\"#000000\">如果  ")),
             qPrintable(page->summaryLabel()->text()));
    // Cancel empties the field.
    const std::shared_ptr<bool> cancelled = pagestest::AnswerFolderDialog(folder, true);
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    QVERIFY(*cancelled);
    QCOMPARE(page->pathEdit()->text(), QString());
    QVERIFY(page->summaryLabel()->text().startsWith(QStringLiteral("<font color=\"#000000\">请选择目录存放恢复出来的文件")));
    // One tree with one file was added, so the summary shows a selected count of 1 in red.
    QVERIFY(page->summaryLabel()->text().contains(QStringLiteral("选择恢复文件：<font color=\"#ff0000\">1")));
}

// A mount point names a removable disk by its label: markup in it stays text.
void TestPathPage::mountPointShownAsText() {
    krtest::TempDir dir;
    // The folder is named with markup, as a card label could be.
    const std::string point = dir.file("<b>CARD</b>");
    QVERIFY(QDir().mkpath(QString::fromStdString(point)));
    TmpfsMount mount(point, "size=1m");
    if (!mount.mounted())
        QSKIP("needs root to mount");
    g_AppStatus.dirTreeList.push_back(TreeWithFile(10));
    mWizard->switchToPage(mWizard->pathPage(), true);
    KrPathPage* page = mWizard->pathPage();
    page->pathEdit()->setText(QString::fromStdString(point));
    page->updateSummary();
    const QString text = page->summaryLabel()->text();
    // The text is read first, then the tmpfs is unmounted, before the check that might fail.
    mount.unmount();
    QVERIFY2(text.contains(QStringLiteral("&lt;b&gt;CARD&lt;/b&gt;")) && !text.contains(QStringLiteral("<b>CARD")),
             qPrintable(text));
}

void TestPathPage::targetOnTheScannedDevice_data() {
    QTest::addColumn<QString>("disk");  // image, disk (its loop device), part (the mounted loop device)
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<qulonglong>("length");
    QTest::addColumn<QString>("where");      // mount, below (a folder still to be made), host
    QTest::addColumn<bool>("overlaps");
    // UINT64_MAX as a length means the area runs to the end of the device.
    const qulonglong all = UINT64_MAX;
    // The mounted partition lies at 1 MiB for 8 MiB inside the image, so this area and a folder
    // still to be made below the mount both overlap it; the area at 9 MiB, which is partition 2,
    // does not.
    QTest::newRow("image: its mounted partition") << "image" << qulonglong(kMiB) << qulonglong(8 * kMiB) << "mount" << true;
    QTest::newRow("image: a folder to be made there") << "image" << qulonglong(kMiB) << qulonglong(8 * kMiB) << "below" << true;
    QTest::newRow("image: the other partition") << "image" << qulonglong(9 * kMiB) << qulonglong(8 * kMiB) << "mount" << false;
    QTest::newRow("image: whole disk") << "image" << 0ull << all << "mount" << true;
    // mTmp is on the file system that holds the image file, not inside the image, so even the
    // whole image's area does not overlap it.
    QTest::newRow("image: the image's own file system") << "image" << 0ull << all << "host" << false;
    QTest::newRow("block: its mounted partition") << "disk" << qulonglong(kMiB) << qulonglong(8 * kMiB) << "mount" << true;
    QTest::newRow("block: the other partition") << "disk" << qulonglong(9 * kMiB) << qulonglong(8 * kMiB) << "mount" << false;
    QTest::newRow("block: whole disk") << "disk" << 0ull << all << "mount" << true;
    QTest::newRow("block: the mounted device itself") << "part" << 0ull << all << "mount" << true;
    // The partition device is 8 MiB long, so an area starting at 8 MiB lies past its end and does
    // not overlap the mount on that device.
    QTest::newRow("block: past the mounted device's end") << "part" << qulonglong(8 * kMiB) << all << "mount" << false;
}

void TestPathPage::targetOnTheScannedDevice() {
    QFETCH(QString, disk);
    QFETCH(qulonglong, offset);
    QFETCH(qulonglong, length);
    QFETCH(QString, where);
    QFETCH(bool, overlaps);
    if (!mLoop->mounted)
        QSKIP("no loop mount here (needs root, losetup and ext4)");
    // The row's disk column picks what the scan reads: the image file, its whole-disk loop device,
    // or the mounted partition's loop device.
    pagestest::UseDisks(disk == "image" ? mLoop->image : disk == "disk" ? mLoop->diskDevice : mLoop->partDevice);
    const QString mount = QString::fromStdString(mLoop->mount);
    const QString path = where == "mount"   ? mount
                         : where == "below" ? mount + QStringLiteral("/new/deeper")
                                            : QString::fromStdString(mTmp.path());
    const std::vector<KrScannedArea> areas{{"\\\\.\\PhysicalDrive0", offset, length}};
    QCOMPARE(KrPathPage::OverlapsScannedAreas(path, areas), overlaps);
}

void TestPathPage::targetOnTheScannedDiskIsRefused() {
    if (!mLoop->mounted)
        QSKIP("no loop mount here (needs root, losetup and ext4)");
    pagestest::UseDisks(mLoop->image);
    // A lost-partition recovery on row 0 of the device list, which is the image, so the scanned
    // area is the whole image.
    g_AppStatus.SetRecoveryType(KrAppStatus::PartRecovery);
    KrDeviceList devices;
    devices.GetList();
    devices.Select(0);
    QVERIFY(g_AppStatus.GetCurDisk());
    g_AppStatus.dirTreeList.push_back(TreeWithFile(10));
    mWizard->switchToPage(mWizard->pathPage(), true);
    // The loop mount is inside the selected image, so Next shows one overlap message and the
    // wizard stays on the path page.
    mWizard->pathPage()->pathEdit()->setText(QString::fromStdString(mLoop->mount));
    mBoxes->reset();
    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(mBoxes->seen.size(), 1);
    QVERIFY(mBoxes->seen.first().text.startsWith(QStringLiteral("选择存放恢复数据的位置不能与数据丢失前所在位置有重合")));
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->pathPage()));
    // The file system that holds the image is no part of it.
    mWizard->pathPage()->pathEdit()->setText(QString::fromStdString(mTmp.path()));
    mBoxes->reset();
    QTest::mouseClick(mWizard->pathPage()->nextButton(), Qt::LeftButton);
    // This check allows at most one message box and does not check its text; what matters is that
    // the wizard moves on to the copy page.
    QVERIFY(mBoxes->seen.size() <= 1);
    QCOMPARE(mWizard->contentWidget(), static_cast<QWidget*>(mWizard->copyPage()));
    QVERIFY(pagestest::WaitForCopy());
}

KR_GUI_TEST_MAIN(TestPathPage)

#include "tst_pages_path.moc"
#include "moc_pages_test_util.cpp"
