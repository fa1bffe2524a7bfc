#include "KrDeviceList.h"

#include <QMessageBox>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "KrAppStatus.h"
#include "KrText.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/partition_record.h"
#include "platform/device.h"
#include "platform/disk_map.h"
#include "platform/volume_info.h"

std::list<boost::shared_ptr<KrDriverInfo>> g_DriverInfoList;
std::list<boost::shared_ptr<KrDisk>> g_DiskList;
std::list<boost::shared_ptr<KrPartition>> g_PartitionList;

namespace {

// "C:/" or "C:" followed by anything: the letter, else 0.
char RootLetter(const QString& root) {
    if (root.size() < 2 || root.at(1) != QLatin1Char(':'))
        return 0;
    const QChar c = root.at(0).toUpper();
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ? static_cast<char>(c.toLatin1()) : 0;
}

QString LogicalVolumePath(char letter) { return QStringLiteral("\\\\.\\%1:").arg(QLatin1Char(letter)); }

const KrDriverInfo* FindDriverInfo(const QString& root) {
    for (const boost::shared_ptr<KrDriverInfo>& info : g_DriverInfoList)
        if (info->root == root)
            return info.get();
    return nullptr;
}

// The display name of a volume from its pieces (label, else device name).
void ComposeDisplayName(KrDriverInfo& info, const QString& label) {
    info.labelled = !label.isEmpty();
    info.displayName = krFromLocal8(krplat::volume_display_name(
        krToLocal8(label), krToLocal8(info.deviceName), RootLetter(info.root), krToLocal8(info.mountPoint)));
}

// The file-system label the engine read from the partition's boot sector.
QString EngineLabel(KrPartition* part) {
    const partition_record* record = part->GetPart();
    if (record == nullptr)
        return QString();
    const size_t n = strnlen(record->fs_label, sizeof record->fs_label);
    return krFromLocal8(std::string(record->fs_label, n)).trimmed();
}

// An extended partition only holds the table of the logical ones.
bool IsContainer(KrPartition* part) {
    const partition_record* record = part->GetPart();
    return record != nullptr && (record->status == STATUS_EXT || record->status == STATUS_EXT_IN_EXT ||
                                 record->upart_type == UP_EXTENDED);
}

// A partition that no mapped volume covers still gets a letter of its own, so
// an unmounted disk can be recovered from: the next letter that the disk map
// gives no volume (also none that failed to open, whose letter still names it).
void AddUnmappedPartitionVolumes(const krplat::DiskMap& map) {
    std::string used;
    for (const krplat::VolumeMapEntry& volume : map.volumes)
        used += volume.letter;
    for (const boost::shared_ptr<KrDisk>& disk : g_DiskList) {
        unsigned index = 0;
        if (!krplat::parse_physical_drive_path(disk->GetDevicePath().c_str(), &index))
            continue;
        for (const boost::shared_ptr<KrPartition>& part : g_PartitionList) {
            if (part->GetDisk() != disk.get() || IsContainer(part.get()) || !GetPartitionRoot(part.get()).isEmpty())
                continue;
            char letter = 'C';
            while (letter <= 'Z' && used.find(letter) != std::string::npos)
                ++letter;
            if (letter > 'Z')
                return;  // no letter left: the partition is not offered
            used += letter;
            const krplat::VolumeNames names = krplat::volume_names(map, index, part->GetOffset());
            auto info = boost::shared_ptr<KrDriverInfo>(new KrDriverInfo);
            info->root = QStringLiteral("%1:/").arg(QLatin1Char(letter));
            info->startOffset = part->GetOffset();
            info->diskNumber = static_cast<int>(index);
            info->deviceName = krFromLocal8(names.device);
            ComposeDisplayName(*info, krFromLocal8(names.label));
            g_DriverInfoList.push_back(info);
        }
    }
}

// A mapped volume whose label the system does not know (an image, a disk
// without udev) takes the label of its partition's boot sector.
void AddEngineLabels() {
    for (const boost::shared_ptr<KrPartition>& part : g_PartitionList) {
        const QString root = GetPartitionRoot(part.get());
        for (const boost::shared_ptr<KrDriverInfo>& info : g_DriverInfoList) {
            if (info->root != root || info->labelled)
                continue;
            const QString label = EngineLabel(part.get());
            if (!label.isEmpty())
                ComposeDisplayName(*info, label);
        }
    }
}

void FillDiskAndPartitionLists(const krplat::DiskMap& map) {
    // Partitions refer to their disk without owning it: they go first.
    g_PartitionList.clear();
    g_DiskList.clear();
    g_DiskList = EnumerateDisks();
    for (const boost::shared_ptr<KrDisk>& disk : g_DiskList)
        for (const boost::shared_ptr<KrPartition>& part : ListPartitions(disk.get()))
            g_PartitionList.push_back(part);
    AddUnmappedPartitionVolumes(map);
    AddEngineLabels();
}

QString Truncated2(double v) { return QString::number(static_cast<double>(static_cast<int64_t>(v * 100)) / 100, 'g', 6); }

// The file-system name of a row: the engine's "other" is a word, translated.
QString FileSystemText(KrPartition* part) {
    const QString name = krFromLocal8(part->GetFSTypeName());
    return name == QStringLiteral("其他") ? KrDeviceList::tr("其他") : name;
}

// The name a partition is offered under: its drive's display name, else its
// root (given back in root); empty for a partition without a drive.
QString PartitionRowName(KrPartition* partition, QString* root) {
    *root = GetPartitionRoot(partition);
    const QString name = GetPartitionDisplayName(partition);
    return name.isEmpty() ? *root : name;
}

}  // namespace

QString DiskShownName(const std::string& devicePath, const krplat::DiskMap& map) {
    unsigned index = 0;
    if (!krplat::parse_physical_drive_path(devicePath.c_str(), &index) || index >= map.disks.size())
        return krFromLocal8(devicePath);
    const std::string& source = map.disks[index].source;
    struct stat st;
    if (::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return krFromLocal8(source);
    const std::string::size_type slash = source.find_last_of('/');
    return krFromLocal8(slash == std::string::npos ? source : source.substr(slash + 1));
}

void BuildDriverInfoList() { BuildDriverInfoList(krplat::load_disk_map()); }

void BuildDriverInfoList(const krplat::DiskMap& map) {
    g_DriverInfoList.clear();
    for (const krplat::VolumeMapEntry& volume : map.volumes) {
        const QString root = QStringLiteral("%1:/").arg(QLatin1Char(volume.letter));
        if (!IsDriveReadable(root))
            continue;
        auto info = boost::shared_ptr<KrDriverInfo>(new KrDriverInfo);
        info->root = root;
        info->startOffset = volume.offset;
        info->diskNumber = static_cast<int>(volume.disk_index);
        // The display name keeps its slashes: a Linux mount point is written
        // with them (the backslashes were the other system's separators).
        const krplat::VolumeNames names = krplat::volume_names(map, volume.disk_index, volume.offset);
        info->deviceName = krFromLocal8(names.device);
        info->mountPoint = krFromLocal8(volume.mount_point);
        ComposeDisplayName(*info, krFromLocal8(names.label));
        g_DriverInfoList.push_back(info);
    }
}

int GetVolumeDiskExtent(const QString& root, int* diskNumber, uint64_t* startOffset) {
    const char letter = RootLetter(root);
    const krplat::DiskMap map = krplat::load_disk_map();
    const krplat::VolumeMapEntry* volume = letter ? krplat::find_volume(map, letter) : nullptr;
    if (volume == nullptr)
        return -1;
    *diskNumber = static_cast<int>(volume->disk_index);
    *startOffset = volume->offset;
    return 1;
}

QString GetDriveDisplayName(const QString& root) {
    const char letter = RootLetter(root);
    if (letter == 0)
        return QString();
    const krplat::DiskMap map = krplat::load_disk_map();
    const krplat::VolumeMapEntry* volume = krplat::find_volume(map, letter);
    if (volume == nullptr)
        return QString();
    const krplat::VolumeNames names = krplat::volume_names(map, volume->disk_index, volume->offset);
    return krFromLocal8(krplat::volume_display_name(names.label, names.device, letter, volume->mount_point));
}

bool IsDriveReadable(const QString& path) {
    if (path.isEmpty())
        return false;
    const char letter = RootLetter(path);
    if (letter != 0) {
        kr_device* dev = krplat::device_open(krToLocal8(LogicalVolumePath(letter)).c_str(), false);
        if (dev == nullptr)
            return false;
        uint64_t size = 0;
        const bool ok = krplat::device_file_size(dev, &size) && size > 0;
        krplat::device_close(dev);
        return ok;
    }
    krplat::PathVolume volume;
    return krplat::path_volume(krToLocal8(path), &volume) && volume.total_bytes > 0;
}

uint64_t GetDiskFreeBytes(const QString& path) {
    const char letter = RootLetter(path);
    uint64_t bytes = 0;
    if (letter != 0)
        return krplat::volume_free_bytes(letter, &bytes) ? bytes : 0;
    return krplat::path_free_bytes(krToLocal8(path), &bytes) ? bytes : 0;
}

bool IsDriveFixed(const QString& root) { return IsDriveFixed(root, krplat::load_disk_map()); }

bool IsDriveFixed(const QString& root, const krplat::DiskMap& map) {
    const KrDriverInfo* info = FindDriverInfo(root);
    if (info == nullptr || info->diskNumber < 0)
        return false;
    const size_t n = static_cast<size_t>(info->diskNumber);
    return n < map.disks.size() && !map.disks[n].removable;
}

QString GetPartitionRoot(KrPartition* partition) {
    if (partition == nullptr || partition->GetDisk() == nullptr || g_DriverInfoList.empty())
        return QString();
    const std::string path = partition->GetDisk()->GetDevicePath();
    unsigned n = 0;
    char letter = 0;
    if (krplat::parse_physical_drive_path(path.c_str(), &n)) {
        for (const boost::shared_ptr<KrDriverInfo>& info : g_DriverInfoList)
            if (info->diskNumber == static_cast<int>(n) && info->startOffset == partition->GetOffset())
                return info->root;
        return QString();
    }
    if (krplat::parse_volume_path(path.c_str(), &letter))
        return QStringLiteral("%1:/").arg(QLatin1Char(letter));
    return QString();
}

QString GetPartitionDisplayName(KrPartition* partition) {
    const QString root = GetPartitionRoot(partition);
    if (root.isEmpty())
        return QString();
    const KrDriverInfo* info = FindDriverInfo(root);
    return info ? info->displayName : QString();
}

QString DiskSizeText(uint64_t bytes) {
    return Truncated2(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0)) + QStringLiteral("GB");
}

QString PartitionSizeText(uint64_t bytes) {
    const double m = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double g = m / 1024;
    if (g > 1)
        return Truncated2(g) + QStringLiteral("GB");
    if (m > 1)
        return Truncated2(m) + QStringLiteral("MB");
    return Truncated2(static_cast<double>(bytes) / 1024) + QStringLiteral("KB");
}

bool CompareDeviceListItems(const KrDeviceListItem* a, const KrDeviceListItem* b) {
    if (a->kind != b->kind)
        return a->kind == 1;
    // Code unit by code unit, no locale.
    if (a->kind == 0)
        return QString::compare(a->nameText, b->nameText, Qt::CaseSensitive) < 0;
    return QString::compare(a->rootText, b->rootText, Qt::CaseSensitive) < 0;
}

KrDeviceList::KrDeviceList(QObject* parent) : QObject(parent) {}

KrDeviceList::~KrDeviceList() { ClearItems(); }

void KrDeviceList::ClearItems() {
    qDeleteAll(mItems);
    mItems.clear();
}

void KrDeviceList::BuildList() {
    const int type = g_AppStatus.GetRecoveryType();
    for (;;) {
        // Results that refer to the old disks were released before the device
        // page is entered; the current choice is cleared before the disks go.
        g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
        g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
        // Read once per round: a retry below looks again for a device plugged in meanwhile.
        const krplat::DiskMap map = krplat::load_disk_map();
        BuildDriverInfoList(map);
        ClearItems();
        FillDiskAndPartitionLists(map);
        if (type == KrAppStatus::PartRecovery || type == KrAppStatus::DeepRecovery) {
            for (const boost::shared_ptr<KrDisk>& disk : g_DiskList) {
                auto* item = new KrDeviceListItem;
                item->typeText = tr("硬盘");
                item->nameText = DiskShownName(disk->GetDevicePath(), map);
                item->sizeText = DiskSizeText(disk->GetSize());
                item->description = krFromLocal8(disk->GetModel());
                item->disk = disk;
                item->kind = 0;
                mItems.append(item);
            }
        }
        if (type != KrAppStatus::PartRecovery) {
            for (const boost::shared_ptr<KrPartition>& part : g_PartitionList) {
                QString root;
                const QString name = PartitionRowName(part.get(), &root);
                if (name.isEmpty())
                    continue;
                if (type == KrAppStatus::USBRecovery && IsDriveFixed(root, map))
                    continue;
                auto* item = new KrDeviceListItem;
                item->typeText = tr("分区");
                item->nameText = name;
                item->rootText = root;
                item->sizeText = PartitionSizeText(part->GetSize());
                item->description = FileSystemText(part.get()) + tr("分区");
                item->partition = part;
                // The row keeps the partition's disk alive: a rebuild of the
                // lists (recycle-bin scan) frees disks the row still uses.
                for (const boost::shared_ptr<KrDisk>& disk : g_DiskList)
                    if (disk.get() == part->GetDisk())
                        item->disk = disk;
                item->kind = 1;
                mItems.append(item);
            }
        }
        if (type == KrAppStatus::USBRecovery && mItems.isEmpty()) {
            const auto answer = QMessageBox::question(
                nullptr, QString(),
                tr("电脑中未发现可用移动存储设备，请插好存储设备。<br>如果是内存卡，请连接读卡器后再连接电脑，重新检测即可。<br>是否重新检测？"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer == QMessageBox::Yes)
                continue;
        }
        break;
    }
    std::sort(mItems.begin(), mItems.end(), CompareDeviceListItems);
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
}

QList<KrDeviceListItem*> KrDeviceList::GetList() {
    BuildList();
    return mItems;
}

void KrDeviceList::Select(int index) {
    if (index < 0 || index >= mItems.size())
        return;
    const KrDeviceListItem* item = mItems.at(index);
    if (item->kind == 0) {
        g_AppStatus.SetCurDisk(item->disk);
        g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    } else {
        g_AppStatus.SetCurPart(item->partition);
        g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    }
}

void ReleaseDeviceLists() {
    // Found files and the choice use the disks without owning them (an NTFS
    // partition closes its volume through its disk): they go first, then the
    // partitions, then the disks.
    g_AppStatus.dirTreeList.clear();
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    g_DriverInfoList.clear();
    g_PartitionList.clear();
    g_DiskList.clear();
}

void BuildRecbinPartitionList() {
    // The lists are rebuilt below: a partition kept from an earlier choice
    // would point at a disk freed here.
    g_AppStatus.SetCurDisk(boost::shared_ptr<KrDisk>());
    g_AppStatus.SetCurPart(boost::shared_ptr<KrPartition>());
    const krplat::DiskMap map = krplat::load_disk_map();
    BuildDriverInfoList(map);
    FillDiskAndPartitionLists(map);
    std::list<boost::shared_ptr<KrPartition>> fixed;
    for (const boost::shared_ptr<KrPartition>& part : g_PartitionList) {
        logger::get_instance().write(log_level_debug, part->GetDisk()->GetDevicePath());
        QString root;
        const QString name = PartitionRowName(part.get(), &root);
        if (name.isEmpty())
            continue;
        logger::get_instance().write(log_level_debug, krToLocal8(name));
        if (IsDriveFixed(root, map))
            fixed.push_back(part);
    }
    g_PartitionList = fixed;
}
