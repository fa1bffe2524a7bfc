// Shared pieces of the wizard-page tests: the wizard window with a driver
// that answers its message boxes, the folder dialog's answer, the demo disk
// as the only disk, and waits for the scan and copy workers.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrDeviceList.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "support/test_support.h"

namespace pagestest {

using krguitest::BoxDriver;
using krguitest::DemoDiskDir;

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

// The disks the engine sees from now on: the listed images only, their
// volumes found on them, none removable (KR_REMOVABLE set and empty).
inline void UseDisks(const std::string& images) {
    static std::unique_ptr<krguitest::DiskMap> map;
    map.reset();
    map.reset(new krguitest::DiskMap(images, static_cast<const char*>(nullptr), std::string()));
}

// Waits until the wizard shows another page than page (a scan or a copy ends).
inline bool Leaves(KrDataRecoveryWizardFace* wizard, QWidget* page) {
    return QTest::qWaitFor([wizard, page] { return wizard->contentWidget() != page; }, 300000);
}

// Answers the folder dialog once it shows, trying again until it does: the
// folder typed and Enter, or Cancel. The flag turns true once it answered; a
// dialog without its name field is cancelled and the flag stays false, and
// after a minute without a dialog it gives up.
inline std::shared_ptr<bool> AnswerFolderDialog(const QString& folder, bool cancel = false) {
    auto answered = std::make_shared<bool>(false);
    auto tries = std::make_shared<int>(0);
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [folder, cancel, answered, tries, attempt] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (cancel || edit == nullptr) {
                *answered = cancel;
                dialog->reject();
            } else {
                QTest::keyClicks(edit, folder);
                // The name completer fills its list from the disk as it
                // likes; shown when Enter comes, it takes the key itself.
                if (edit->completer() != nullptr && edit->completer()->popup() != nullptr)
                    edit->completer()->popup()->hide();
                QTest::keyClick(edit, Qt::Key_Return);
                *answered = true;
            }
            *attempt = nullptr;  // breaks the cycle: the lambda owns itself
            return;
        }
        if (++*tries < 600)
            QTimer::singleShot(100, *attempt);
        else
            *attempt = nullptr;
    };
    QTimer::singleShot(100, *attempt);
    return answered;
}

// A tree with one checked file of size bytes (no data: it only counts).
inline boost::shared_ptr<KrDirTree> TreeWithFile(uint64_t size) {
    auto tree = boost::make_shared<KrDirTree>();
    tree->SetName("tree");
    tree->AddFile(boost::make_shared<KrFileDescriptor>(5, 0, false, "a.txt", size, 0, 0, 0, true, KrBlockList(), true));
    tree->BuildDirTree();
    tree->SetAllChecked(true);
    return tree;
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
