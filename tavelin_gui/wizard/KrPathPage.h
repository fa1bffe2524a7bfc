// The page on which the user picks where the checked files go: proposes a
// mounted volume with room, shows how many files of what size are checked,
// and on next stores the chosen folder's "RecoveredData" subfolder as the
// target and starts the copy. A relative path is refused, a missing folder
// made, and one that cannot be made or written refused. A folder on what the
// scan read is refused: writing there would overwrite the files being
// recovered.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "KrWizardPage.h"
#include "platform/folder_overlap.h"

class KrPushButton;
class QLabel;
class QLineEdit;

// One stretch a scan read: offset and length in bytes on an engine device
// ("\\.\PhysicalDriveN" or "\\.\C:").
using KrScannedArea = krplat::ScannedArea;

class KrPathPage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrPathPage(QWidget* parent = nullptr);

    int pageEntered() override;
    void updateSummary();

    // Free bytes make room when they exceed 1.02 times the checked bytes.
    static bool HasRoom(uint64_t freeBytes, uint64_t checkedBytes);
    // The folder the files go to for a chosen folder: its "RecoveredData".
    static QString TargetFolder(const QString& chosen);
    // What the last scan read, from the application state: the chosen
    // partition or disk (the whole disk where the mode carves it), or in
    // recycle-bin mode every partition searched.
    static std::vector<KrScannedArea> ScannedAreas();
    // True when files written under path (or where it would be made) can land
    // on one of areas: the same disk blocks, or the same part of an image
    // file through a loop device. Block devices are followed through loop
    // devices and device-mapper or RAID layers, FUSE and btrfs mounts to the
    // block device they were mounted from.
    static bool OverlapsScannedAreas(const QString& path, const std::vector<KrScannedArea>& areas);
    // The same, devices named after map.
    static bool OverlapsScannedAreas(const QString& path, const std::vector<KrScannedArea>& areas,
                                     const krplat::DiskMap& map);

    QLineEdit* pathEdit() const { return mPathEdit; }
    QLabel* summaryLabel() const { return mSummaryLabel; }
    KrPushButton* browseButton() const { return mBrowseButton; }
    KrPushButton* nextButton() const { return mNextButton; }

public slots:
    void next();
    void pre();
    void selectPath();

private:
    // The summary for count checked files of size bytes.
    void showSummary(uint64_t count, uint64_t size);

    QLabel* mTitleLabel = nullptr;
    QLabel* mHintLabel = nullptr;
    QLineEdit* mPathEdit = nullptr;
    KrPushButton* mBrowseButton = nullptr;
    QLabel* mSummaryLabel = nullptr;
    KrPushButton* mPreButton = nullptr;
    KrPushButton* mNextButton = nullptr;
};
