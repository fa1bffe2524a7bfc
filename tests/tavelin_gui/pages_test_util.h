// Shared pieces of the wizard-page tests: the wizard window with a driver
// that answers its message boxes, the folder dialog's answer, the demo disk
// as the only disk, and waits for the scan and copy workers.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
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
#include "KrPathPage.h"
#include "KrPushButton.h"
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
// folder's whole path put into the name field at once (as a paste) and
// Choose, or Cancel. Not key by key: while the field lacks the focus (the
// window not active yet on a busy machine) the dialog keeps each typed prefix
// that exists ("/", "/tmp") selected too, and Choose returns the first, "/".
// The flag turns true once the dialog closed on the answer; a dialog still
// open after it (no name field or Choose button, or the folder refused) is
// cancelled, and after a minute without a dialog it gives up.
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
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QPushButton* choose = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
            if (!cancel && edit != nullptr && choose != nullptr) {
                edit->setText(folder);
                choose->click();
                *answered = !dialog->isVisible();
            } else {
                *answered = cancel;
            }
            if (dialog->isVisible())
                dialog->reject();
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

// Chooses folder with the path page's browse button and its folder dialog,
// then waits until the page's path field holds exactly that folder (with the
// closing '/' the page adds).
inline bool ChooseFolder(KrPathPage* page, const QString& folder) {
    const std::shared_ptr<bool> answered = AnswerFolderDialog(folder);
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    const QString want = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (QTest::qWaitFor([&] { return *answered && page->pathEdit()->text() == want; }, krguitest::kPatienceMs))
        return true;
    qWarning("folder dialog answered: %d, path field: \"%s\", wanted: \"%s\"", int(*answered),
             qPrintable(page->pathEdit()->text()), qPrintable(want));
    return false;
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
