// The device list: the disks of the disk map, the partition objects of each,
// and the lettered volumes they are matched to, turned into the rows of the
// device page. Three program-wide lists, rebuilt by the device page and, in
// recycle-bin mode, by the scan thread.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

class KrDisk;
class KrPartition;
namespace krplat {
struct DiskMap;
}

// One lettered volume.
struct KrDriverInfo {
    QString root;            // "C:/"
    uint64_t startOffset = 0;  // bytes from the start of its disk
    int diskNumber = -1;     // entry N of the disk map ("\\.\PhysicalDriveN")
    QString displayName;
    // The pieces of the display name, so a label read from the boot sector
    // can complete it once the partitions are known.
    QString deviceName;
    QString mountPoint;
    bool labelled = false;
};

// One row of the device page.
struct KrDeviceListItem {
    QString typeText;
    QString nameText;
    QString rootText;
    QString sizeText;
    QString description;
    boost::shared_ptr<KrDisk> disk;
    boost::shared_ptr<KrPartition> partition;
    int kind = 0;  // 0 disk, 1 partition
};

class KrDeviceList : public QObject {
    Q_OBJECT
public:
    explicit KrDeviceList(QObject* parent = nullptr);
    ~KrDeviceList() override;

    // Rebuilds the three lists and the rows for the recovery type, sorts the
    // rows and clears the current disk and partition.
    void BuildList();
    QList<KrDeviceListItem*> GetList();
    // Makes row index the current choice; an index outside the list selects nothing.
    void Select(int index);
    void ClearItems();

private:
    QList<KrDeviceListItem*> mItems;
};

extern std::list<boost::shared_ptr<KrDriverInfo>> g_DriverInfoList;
extern std::list<boost::shared_ptr<KrDisk>> g_DiskList;
extern std::list<boost::shared_ptr<KrPartition>> g_PartitionList;

void BuildDriverInfoList();
// The same from a disk map already read (one read per device-list build).
void BuildDriverInfoList(const krplat::DiskMap& map);
void BuildRecbinPartitionList();
// Lets go of the found trees, the current choice and the three lists, in that
// order; before the process exits, as the lists' own destruction may come first.
void ReleaseDeviceLists();
QString GetPartitionRoot(KrPartition* partition);
QString GetPartitionDisplayName(KrPartition* partition);
// Number of extents of the volume of root (1 here), or -1.
int GetVolumeDiskExtent(const QString& root, int* diskNumber, uint64_t* startOffset);
QString GetDriveDisplayName(const QString& root);
// "LABEL (C:, /media/usb)": the volume's label, else its device name, its
// letter and its mount point when mounted; empty for an unknown root.
// A lettered root ("C:/") names its volume; any other path the file system
// that holds it (found from its mount). True when that opens and has a size
// above 0; false for an empty path.
bool IsDriveReadable(const QString& path);
// Bytes free to this user on the file system of path; 0 when unknown.
uint64_t GetDiskFreeBytes(const QString& path);
// True when the drive of root is a fixed (not removable) one.
bool IsDriveFixed(const QString& root);
bool IsDriveFixed(const QString& root, const krplat::DiskMap& map);
// The name a disk row shows for the engine's device path: the block device's
// path (/dev/sda) or the image's file name; any other path as it is.
QString DiskShownName(const std::string& devicePath, const krplat::DiskMap& map);
bool CompareDeviceListItems(const KrDeviceListItem* a, const KrDeviceListItem* b);
// The size texts of the device table.
QString DiskSizeText(uint64_t bytes);
QString PartitionSizeText(uint64_t bytes);
