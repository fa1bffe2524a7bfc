// Start-up: settings, translation, logs, the administrator and single-instance
// tests, the start-up statistics record, then the main window's modal loop,
// whose result is the exit code (-1 without the rights to read the disks, 0
// when another instance runs).
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QTranslator>
#include <iostream>
#include <sys/stat.h>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrDataRecoveryWizardFace.h"
#include "KrDeviceList.h"
#include "KrText.h"
#include "KrUpdate.h"
#include "KrUsrInfo.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/common/mr_exception.h"
#include "platform/host_session.h"
#include "platform/thread_id.h"

namespace {

struct LogFile {
    const char* name;
    unsigned mask;
};
const LogFile kLogFiles[] = {
    {"trace.log", log_level_trace},     {"debug.log", log_level_debug}, {"info.log", log_level_info},
    {"warning.log", log_level_warning}, {"error.log", log_level_error}, {"fatal.log", log_level_fatal},
};

// The six log files of the working folder, truncated (appended to by a start
// that another instance refused, so its logs are kept). The program may run
// as root: a name that is a link (or anything but a plain file) is refused
// rather than followed, so a planted link cannot make it truncate another
// file; the other files are still opened. A file the logger cannot open ends
// the adding, as the logger's exception says.
void OpenLogFiles(logger::log_mode mode) {
    logger& log = logger::get_instance();
    try {
        for (const LogFile& file : kLogFiles) {
            struct stat st;
            if (::lstat(file.name, &st) == 0 && !S_ISREG(st.st_mode)) {
                std::cerr << "refusing log file " << file.name << ": not a regular file" << std::endl;
                continue;
            }
            log.add_log_file(file.name, file.mask, mode, true);
        }
    } catch (marel::common::mr_exception* e) {
        std::cerr << e->ToString() << std::endl;
        delete e;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything converts text: the engine's 8-bit text is UTF-8.
    krUseUtf8Codec();
    QApplication app(argc, argv);
    QThread::currentThread()->setPriority(QThread::HighestPriority);

    QSettings settings(QStringLiteral("datarecovery.dat"), QSettings::IniFormat);
    g_AppStatus.ReadSettings(settings);

    QTranslator translator;
    if (g_AppStatus.GetLanguage() == 1)
        translator.load(QStringLiteral(":/tavelin.qm"));
    else
        translator.load(QStringLiteral("qt_") + QLocale::system().name(),
                        QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    app.installTranslator(&translator);

    QApplication::setApplicationName(krapp::ApplicationName());
    QApplication::setOrganizationName(krapp::OrganizationName());
    QApplication::setOrganizationDomain(krapp::SiteAddress());
    QApplication::setApplicationDisplayName(krapp::DisplayName());
    QApplication::setQuitOnLastWindowClosed(true);

    // The lock is taken before the logs are opened: a second start in the
    // same folder must not empty the running instance's logs. It is only
    // reported after the rights test, as before.
    const bool firstInstance = krplat::acquire_instance_lock(krToLocal8(krapp::ApplicationName()));
    OpenLogFiles(firstInstance ? logger::Truncate : logger::Append);
    logger::get_instance().write(log_level_debug, "Current Thread: " + std::to_string(KrThreadId()) + "\n");

    if (!krplat::can_read_mapped_disks()) {
        QMessageBox::warning(nullptr, QObject::tr("尊敬的用户"),
                             QObject::tr("数据恢复需要扫描你的硬盘信息，所以必须以管理员身份运行。<br>请以管理员身份打开软件！"),
                             QMessageBox::Ok);
        return -1;
    }
    if (!firstInstance) {
        QMessageBox::warning(nullptr, QString(), QObject::tr("软件目前正在运行!"), QMessageBox::Ok);
        return 0;
    }

    g_UsrInfo.PostInfo(QStringLiteral("启动软件"));

    auto* window = new KrDataRecoveryWizardFace(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose);
    g_AppStatus.SetMainWindow(window);

    KrUpdate update;
    update.LoadSettings(settings);
    QObject::connect(&update, &KrUpdate::runUpdate, &app, &QApplication::quit);
    update.CheckUpdate();

    const int result = window->exec();
    // The window deleted itself on closing; the workers end before the
    // application object does, and the chosen device and the found trees are
    // let go before the disks they refer to (static destruction has no order).
    g_AppStatus.SetMainWindow(nullptr);
    g_AppStatus.StopWorkers();
    ReleaseDeviceLists();
    return result;
}
