// The second page: the disks and lettered partitions that suit the chosen
// mode, one table row each. Row 0 is chosen on entry; next refuses what the
// mode cannot scan and starts the scan.
#pragma once

#include <QStringList>

#include "KrWizardPage.h"

class KrDeviceList;
class KrPushButton;
class QLabel;
class QTableWidget;

class KrSelectDevicePage : public KrWizardPage {
    Q_OBJECT
public:
    explicit KrSelectDevicePage(QWidget* parent = nullptr);

    int pageEntered() override;

    QTableWidget* table() const { return mTable; }
    int selectedRow() const { return mSelectedRow; }
    KrPushButton* nextButton() const { return mNextButton; }
    KrPushButton* preButton() const { return mPreButton; }

public slots:
    void selectChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void next();
    void pre();

private:
    QLabel* mTitleLabel = nullptr;
    QTableWidget* mTable = nullptr;
    QLabel* mHelpLabel = nullptr;
    KrPushButton* mNextButton = nullptr;
    KrPushButton* mPreButton = nullptr;
    KrDeviceList* mDeviceList = nullptr;
    int mSelectedRow = -1;
    QStringList mRowRoots;  // root text of each row's item (empty for a disk)
};
