// The device list over the demo disk through the disk map: rows per recovery
// type and their order, volume matching by disk number and start offset,
// letters for partitions no volume covers, removable filtering, size texts.
#include <QMessageBox>
#include <QTranslator>
#include <cstdlib>
#include <boost/weak_ptr.hpp>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "KrAppStatus.h"
#include "KrDeviceList.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "platform/disk_map.h"
#include "gui_test_support.h"

using namespace krguitest;

namespace {

// One row as "type|name|root|size|description".
QStringList Rows(const QList<KrDeviceListItem*>& items) {
    QStringList rows;
    for (const KrDeviceListItem* item : items)
        rows << QStringList({item->typeText, item->nameText, item->rootText, item->sizeText, item->description})
                    .join(QLatin1Char('|'));
    return rows;
}

// Some block device of the machine (only its name is used), or empty.
std::string BlockDevice() {
    for (const char* name : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/ram0"}) {
        struct stat st;
        if (::stat(name, &st) == 0 && S_ISBLK(st.st_mode))
            return name;
    }
    return std::string();
}

}  // namespace

class TestDeviceList : public QObject {
    Q_OBJECT
private:
    std::string mDisk;
    krtest::TempDir mTmp;
    std::string mSecond;  // the same image under a second name: a removable disk
    uint64_t mDigest = 0;

    // Disk 0 fixed, disk 1 removable. Mapped volumes: C = disk 0's first NTFS,
    // D = its FAT32, E = disk 1's FAT16; the other partitions get letters of
    // their own, from F, in disk and table order.
    DiskMap Map(const std::string& removable) {
        return DiskMap(mDisk + ":" + mSecond,
                       Volume('D', 0, kFat32Offset, kFat32Size) + ":" + Volume('C', 0, kNtfs3Offset, kNtfsSize) +
                           ":" + Volume('E', 1, kFat16Offset, kFat16Size),
                       removable);
    }

    QStringList Build(int type) {
        g_AppStatus.SetRecoveryType(type);
        KrDeviceList list;
        return Rows(list.GetList());
    }

private slots:
    void initTestCase() {
        const std::string dir = DemoDiskDir();
        if (dir.empty())
            QSKIP("fixture tools missing");
        mDisk = dir + "/disk.img";
        mSecond = mTmp.file("second.img");
        QCOMPARE(::symlink(mDisk.c_str(), mSecond.c_str()), 0);
        mDigest = krtest::FileDigest(mDisk);
    }
    void cleanupTestCase() {
        ReleaseDevices();
        if (!mDisk.empty())
            QCOMPARE(krtest::FileDigest(mDisk), mDigest);
    }

    void rowsPerRecoveryType() {
        DiskMap map = Map(mSecond);
        const QStringList partitions = {
            QStringLiteral("分区|NTFS3 (C:)|C:/|32MB|NTFS分区"),
            QStringLiteral("分区|FAT32VOL (D:)|D:/|40MB|FAT32分区"),
            QStringLiteral("分区|FAT16VOL (E:)|E:/|16MB|FAT16分区"),
            QStringLiteral("分区|FAT16VOL (F:)|F:/|16MB|FAT16分区"),
            QStringLiteral("分区|NTFS4 (G:)|G:/|32MB|NTFS分区"),
            QStringLiteral("分区|FAT32VOL (H:)|H:/|40MB|FAT32分区"),
            QStringLiteral("分区|NTFS3 (I:)|I:/|32MB|NTFS分区"),
            QStringLiteral("分区|NTFS4 (J:)|J:/|32MB|NTFS分区"),
        };
        const QStringList disks = {
            QStringLiteral("硬盘|disk.img||0.12GB|Disk image"),
            QStringLiteral("硬盘|second.img||0.12GB|Disk image"),
        };
        QCOMPARE(Build(KrAppStatus::Undelete), partitions);
        QCOMPARE(Build(KrAppStatus::Unformat), partitions);
        QCOMPARE(Build(KrAppStatus::PartRecovery), disks);
        QCOMPARE(Build(KrAppStatus::DeepRecovery), partitions + disks);
        // Removable devices: disk 1's partitions only.
        QCOMPARE(Build(KrAppStatus::USBRecovery),
                 QStringList({partitions.at(2), partitions.at(5), partitions.at(6), partitions.at(7)}));
    }

    void volumesMatchByDiskAndOffset() {
        DiskMap map = Map(mSecond);
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        KrDeviceList list;
        list.GetList();
        for (const boost::shared_ptr<KrPartition>& part : g_PartitionList) {
            const QString root = GetPartitionRoot(part.get());
            QVERIFY(!root.isEmpty());
            for (const boost::shared_ptr<KrDriverInfo>& info : g_DriverInfoList) {
                if (info->root != root)
                    continue;
                QCOMPARE(info->startOffset, part->GetOffset());
                QCOMPARE(info->diskNumber,
                         QString::fromStdString(part->GetDisk()->GetDevicePath()).right(1).toInt());
            }
        }
        QCOMPARE(GetDriveDisplayName(QStringLiteral("D:/")), QStringLiteral("second.img (D:)").replace(
                                                                  QStringLiteral("second.img"), QStringLiteral("disk.img")));
        QVERIFY(GetDriveDisplayName(QString()).isEmpty());
        QVERIFY(IsDriveFixed(QStringLiteral("D:/")));
        QVERIFY(!IsDriveFixed(QStringLiteral("E:/")));
    }

    // A mapped letter whose volume does not open still names that volume: no
    // partition may take it.
    void lettersOfTheMapStayTheirs() {
        DiskMap map(mDisk, Volume('C', 0, kFat32Offset, kFat32Size) + ":" + Volume('D', 7, 0, 512));
        const QStringList rows = Build(KrAppStatus::Undelete);
        QCOMPARE(rows.size(), 4);
        for (const QString& row : rows)
            QVERIFY2(!row.contains(QStringLiteral("|D:/|")), qPrintable(row));
    }

    void selectionAndItsClearing() {
        DiskMap map = Map(mSecond);
        g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
        KrDeviceList list;
        const QList<KrDeviceListItem*> items = list.GetList();
        QVERIFY(!g_AppStatus.GetCurPart() && !g_AppStatus.GetCurDisk());
        list.Select(0);
        QCOMPARE(g_AppStatus.GetCurPart(), items.at(0)->partition);
        QVERIFY(!g_AppStatus.GetCurDisk());
        list.Select(items.size() - 1);
        QCOMPARE(g_AppStatus.GetCurDisk(), items.last()->disk);
        QVERIFY(!g_AppStatus.GetCurPart());
        list.Select(items.size());  // outside: nothing changes
        QCOMPARE(g_AppStatus.GetCurDisk(), items.last()->disk);
        list.BuildList();
        QVERIFY(!g_AppStatus.GetCurPart() && !g_AppStatus.GetCurDisk());
    }

    void noRemovableDeviceAsksAgain() {
        DiskMap map = Map(std::string());
        BoxDriver boxes(QMessageBox::No);
        QVERIFY(Build(KrAppStatus::USBRecovery).isEmpty());
        QCOMPARE(boxes.seen.size(), 1);
    }

    // The recycle bin searches fixed lettered partitions; rebuilding the lists
    // frees the disks, so the earlier choice must not survive.
    void recycleBinListDropsTheChoice() {
        DiskMap map = Map(mSecond);
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        KrDeviceList list;
        list.GetList();
        list.Select(0);
        QVERIFY(g_AppStatus.GetCurPart());
        BuildRecbinPartitionList();
        QVERIFY(!g_AppStatus.GetCurPart() && !g_AppStatus.GetCurDisk());
        QCOMPARE(int(g_PartitionList.size()), 4);  // disk 0's partitions
        for (const boost::shared_ptr<KrPartition>& part : g_PartitionList)
            QCOMPARE(QString::fromStdString(part->GetDisk()->GetDevicePath()), QStringLiteral("\\\\.\\PhysicalDrive0"));
    }

    // The recycle-bin scan rebuilds the disk list while the device page still
    // holds rows of an earlier mode: a partition row keeps its disk alive.
    void partitionRowsKeepTheirDisk() {
        DiskMap map = Map(mSecond);
        g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
        KrDeviceList list;
        QVERIFY(!list.GetList().isEmpty());
        std::vector<boost::weak_ptr<KrDisk>> disks;
        for (const KrDeviceListItem* item : list.GetList()) {
            QVERIFY(item->kind != 1 || (item->disk && item->disk.get() == item->partition->GetDisk()));
            disks.push_back(item->disk);
        }
        BuildRecbinPartitionList();
        for (const boost::weak_ptr<KrDisk>& disk : disks)
            QVERIFY(!disk.expired());
    }

    void sizeTexts() {
        struct Row {
            uint64_t bytes;
            const char* partition;
        } rows[] = {
            {1610612736ull, "1.5GB"}, {1073741824ull, "1024MB"}, {512, "0.5KB"},
            {1048576, "1024KB"},      {41943040, "40MB"},          {1073741825ull, "1GB"},
        };
        for (const Row& row : rows)
            QCOMPARE(PartitionSizeText(row.bytes), QString::fromLatin1(row.partition));
        QCOMPARE(DiskSizeText(500107862016ull), QStringLiteral("465.76GB"));
    }

    void sortOrder() {
        KrDeviceListItem d10, d2, pc, pd;
        d10.nameText = QStringLiteral("\\\\.\\PhysicalDrive10");
        d2.nameText = QStringLiteral("\\\\.\\PhysicalDrive2");
        pc.kind = pd.kind = 1;
        pc.rootText = QStringLiteral("C:/");
        pd.rootText = QStringLiteral("D:/");
        QVERIFY(CompareDeviceListItems(&d10, &d2));  // code units, not numbers
        QVERIFY(CompareDeviceListItems(&pd, &d10));  // partitions first
        QVERIFY(!CompareDeviceListItems(&d2, &pc));
        QVERIFY(CompareDeviceListItems(&pc, &pd));
    }

    // Disk rows show what a user knows the disk by; the engine keeps its name.
    void shownDiskNames() {
        krplat::DiskMap map;
        map.disks.resize(3);
        map.disks[0].source = "/srv/images/usb stick.img";
        map.disks[1].source = "plain.img";
        map.disks[2].source = BlockDevice();
        struct {
            const char* path;
            QString shown;
        } rows[] = {
            {"\\\\.\\PhysicalDrive0", QStringLiteral("usb stick.img")},
            {"\\\\.\\PhysicalDrive1", QStringLiteral("plain.img")},
            {"\\\\.\\PhysicalDrive3", QStringLiteral("\\\\.\\PhysicalDrive3")},  // not mapped
            {"\\\\.\\E:", QStringLiteral("\\\\.\\E:")},
        };
        for (const auto& row : rows)
            QCOMPARE(DiskShownName(row.path, map), row.shown);
        if (map.disks[2].source.empty())
            QSKIP("no block device to name");
        // A block device keeps its whole path.
        QCOMPARE(DiskShownName("\\\\.\\PhysicalDrive2", map), QString::fromStdString(map.disks[2].source));
    }

    // A file system the engine does not know is "other" in the user's language.
    void otherFileSystemIsTranslated() {
        const std::string image = mTmp.file("other.img");
        const std::string table =
            "truncate -s 4M '" + image + "' && printf 'label: dos\\n2048,4096,83\\n' | sfdisk -q '" + image + "'";
        QCOMPARE(std::system(table.c_str()), 0);
        DiskMap map(image, std::string());
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/tavelin.qm")));
        QCoreApplication::installTranslator(&english);
        const QStringList rows = Build(KrAppStatus::Undelete);
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.at(0).endsWith(QStringLiteral("|Other Partition")), qPrintable(rows.at(0)));
    }

    void foldersOfTheMachine() {
        krtest::TempDir dir;
        const QString path = QString::fromStdString(dir.path());
        QVERIFY(IsDriveReadable(path));
        QVERIFY(GetDiskFreeBytes(path) > 0);
        QVERIFY(!IsDriveReadable(QString()));
        QVERIFY(!IsDriveReadable(path + QStringLiteral("/missing")));
        QCOMPARE(GetDiskFreeBytes(path + QStringLiteral("/missing")), quint64(0));
    }
};

KR_GUI_TEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
