// Shared pieces of the wizard-page tests: a driver that answers the message
// boxes the pages open, the demo disk made by the fixture script, and waits
// for the scan and copy workers.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <cstdlib>
#include <string>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrDeviceList.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "support/test_support.h"

namespace pagestest {

// One message box as the user saw it.
struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box that opens, in order, with the scripted buttons
// (OK, else No, when the script has run out), and records what each said.
class BoxDriver : public QObject {
public:
    QList<QMessageBox::StandardButton> answers;
    QList<SeenBox> seen;

    BoxDriver() {
        connect(&mTimer, &QTimer::timeout, this, &BoxDriver::poll);
        mTimer.start(10);
    }
    void reset() {
        answers.clear();
        seen.clear();
    }
    QStringList texts() const {
        QStringList out;
        for (const SeenBox& b : seen)
            out << b.text;
        return out;
    }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || mAnswered.contains(box))
                continue;
            mAnswered << box;
            seen << SeenBox{box->icon(), box->windowTitle(), box->text()};
            QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
            QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
            if (button == nullptr)
                button = box->button(QMessageBox::Ok);
            if (button == nullptr)
                button = box->button(QMessageBox::No);
            if (button != nullptr)
                QTimer::singleShot(0, button, &QAbstractButton::click);
        }
    }
    QTimer mTimer;
    QList<QPointer<QMessageBox>> mAnswered;
};

// The box driver and a shown wizard window, for the whole of a test program.
inline void OpenWizard(BoxDriver*& boxes, KrDataRecoveryWizardFace*& wizard) {
    boxes = new BoxDriver;
    wizard = new KrDataRecoveryWizardFace;
    wizard->show();
}

inline void CloseWizard(BoxDriver*& boxes, KrDataRecoveryWizardFace*& wizard) {
    delete wizard;
    delete boxes;
    wizard = nullptr;
    boxes = nullptr;
}

// Keeps the addresses handed to the file manager instead of opening them
// (QDesktopServices::setUrlHandler with the slot "open"). A test program
// that uses it includes "moc_pages_test_util.cpp".
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The demo disk (an MBR image: FAT32, FAT16, two NTFS partitions) made once
// per build tree; empty when the script's tools are missing.
inline std::string DemoDiskDir() {
    static const std::string dir = krtest::CachedFixture("recovery_disk.sh");
    return dir;
}

// The disks the engine sees: the listed images only, none removable.
inline void UseDisks(const std::string& images) {
    ::setenv("KR_DISKS", images.c_str(), 1);
    ::unsetenv("KR_VOLUMES");
    ::setenv("KR_REMOVABLE", "", 1);
}

inline bool WaitForScan() {
    return QTest::qWaitFor([] { return !g_AppStatus.IsScanning() || g_AppStatus.IsScanFinished(); }, 120000);
}

inline bool WaitForCopy() {
    return QTest::qWaitFor([] { return !g_AppStatus.IsRecovering(); }, 120000);
}

// The device-list row whose partition starts at offset (bytes), else -1.
inline int RowOfPartition(const QList<KrDeviceListItem*>& items, uint64_t offset) {
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i)->partition && items.at(i)->partition->GetOffset() == offset)
            return i;
    return -1;
}

}  // namespace pagestest
