// Shared pieces of the GUI's Qt tests: the test main (UTF-8 codec first), the
// demo disk of the recovery tests (made once per build tree), the disk map
// pointed at it, and a driver that answers the message boxes.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <string>

#include "KrAppStatus.h"
#include "KrDeviceList.h"
#include "develop/lowlevel/KrDisk.h"
#include "KrText.h"
#include "support/test_env.h"
#include "support/test_support.h"

// One Qt Test program: the codec before anything converts text.
#define KR_GUI_TEST_MAIN(TestClass)                \
    int main(int argc, char** argv) {              \
        krUseUtf8Codec();                          \
        QApplication app(argc, argv);              \
        TestClass test;                            \
        return QTest::qExec(&test, argc, argv);    \
    }

namespace krguitest {

// The bound of every wait for a state that the GUI tests do not name their
// own: far beyond what a much slower machine needs, and a state that comes
// about ends the wait at once.
constexpr int kPatienceMs = 60000;

// Whether a progress dialog could still show itself: it does so from a timer
// of its own, its only QTimer child. None running proves it stays closed.
inline bool ShowTimerRunning(const QProgressDialog* dialog) {
    for (const QTimer* timer : dialog->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->isActive())
            return true;
    return false;
}

// The partitions of tests/fixtures/recovery_disk.sh's disk (bytes).
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFat32Offset = 1 * kMiB, kFat32Size = 40 * kMiB;
constexpr uint64_t kFat16Offset = 41 * kMiB, kFat16Size = 16 * kMiB;
constexpr uint64_t kNtfs3Offset = 57 * kMiB, kNtfs4Offset = 89 * kMiB, kNtfsSize = 32 * kMiB;

// The folder holding disk.img, the manifests and src/; empty when the
// fixture tools are missing.
inline std::string DemoDiskDir() {
    static const std::string dir =
        krtest::HavePrograms({"mkfs.fat", "mcopy", "sfdisk", "mkntfs", "sha256sum"})
            ? krtest::CachedFixture("recovery_disk.sh")
            : std::string();
    return dir;
}

// "L=DISK@OFFSET+LENGTH", one KR_VOLUMES entry.
inline std::string Volume(char letter, int disk, uint64_t offset, uint64_t length) {
    return std::string(1, letter) + "=" + std::to_string(disk) + "@" + std::to_string(offset) + "+" +
           std::to_string(length);
}

// The disk map of one test: the three variables, put back afterwards. A null
// volumes unsets KR_VOLUMES, so the volumes come from the disks.
struct DiskMap : krtest::DiskMapEnv {
    DiskMap(const std::string& disks, const std::string& volumes, const std::string& removable = std::string())
        : krtest::DiskMapEnv(disks, volumes), mRemovable("KR_REMOVABLE", removable) {}
    DiskMap(const std::string& disks, const char* volumes, const std::string& removable)
        : krtest::DiskMapEnv(disks, volumes), mRemovable("KR_REMOVABLE", removable) {}
    krtest::ScopedEnv mRemovable;
};

// One message box as the user saw it.
struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
};

// Answers every message box that opens, in order, with the scripted buttons
// (fallback once the script has run out; OK, else No, when the box lacks the
// button), and records what each said.
class BoxDriver : public QObject {
public:
    QList<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton fallback = QMessageBox::Ok;
    QList<SeenBox> seen;
    // While this returns true an open box is left unanswered (looked at
    // again at the next poll): the test looks at the world while it is open.
    std::function<bool()> hold;

    BoxDriver() {
        connect(&mTimer, &QTimer::timeout, this, &BoxDriver::poll);
        mTimer.start(10);
    }
    explicit BoxDriver(QMessageBox::StandardButton answer) : BoxDriver() { fallback = answer; }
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
    QStringList titles() const {
        QStringList out;
        for (const SeenBox& b : seen)
            out << b.title;
        return out;
    }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || mAnswered.contains(box) || (hold && hold()))
                continue;
            mAnswered << box;
            seen << SeenBox{box->icon(), box->windowTitle(), box->text(), box->textFormat()};
            const QMessageBox::StandardButton answer = answers.isEmpty() ? fallback : answers.takeFirst();
            QAbstractButton* button = box->button(answer);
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

// Builds the device rows of the recovery type and chooses the one whose root
// (partition) or engine device path (disk) is key; false when there is none.
inline bool Choose(int type, const QString& key) {
    g_AppStatus.SetRecoveryType(type);
    KrDeviceList list;
    const QList<KrDeviceListItem*> items = list.GetList();
    for (int i = 0; i < items.size(); ++i) {
        const KrDeviceListItem* item = items.at(i);
        if (item->rootText == key || (item->kind == 0 && QString::fromStdString(item->disk->GetDevicePath()) == key)) {
            list.Select(i);
            return true;
        }
    }
    return false;
}

// Lets go of every found tree, the choice and the device lists, so the
// disks close before the test checks its image.
inline void ReleaseDevices() { ReleaseDeviceLists(); }

// Starts a scan and waits until the thread has finished and its end is collected.
inline bool RunScan() {
    g_AppStatus.StartScan(true);
    const bool done = QTest::qWaitFor([] { return g_AppStatus.IsScanFinished(); }, 600000);
    g_AppStatus.StartScan(false);
    return done;
}

}  // namespace krguitest

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, krguitest::kPatienceMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, krguitest::kPatienceMs)
