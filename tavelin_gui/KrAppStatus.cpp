#include "KrAppStatus.h"

#include <QFile>
#include <QTextStream>

#include "KrAppIdentity.h"
#include "KrSiteTable.h"
#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"

KrAppStatus g_AppStatus;

namespace {
// Qt puts a thread started at IdlePriority into the idle-only scheduling
// class, and later priority changes keep that class: a worker there could
// starve on a busy machine. Workers start at the lowest normal priority.
const QThread::Priority kWorkerStartPriority = QThread::LowestPriority;
}  // namespace

KrAppStatus::KrAppStatus() : mScanThread(nullptr), mRecoverThread(nullptr), mTaskStatus(nullptr) {}

KrAppStatus::~KrAppStatus() { StopWorkers(); }

void KrAppStatus::SetSolution(int solution) {
    mSolution = solution;
    QStringList lines;
    QFile file(GetSkinPath() + QStringLiteral("title.txt"));
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        stream.setAutoDetectUnicode(true);
        for (const QString& part : stream.readAll().split(QLatin1Char('\n')))
            lines << part.trimmed();
    }
    // Out of range (also negative) falls back to the default edition, line 9;
    // a list without that line (a missing set, a short file) gives the first
    // line there is, or no title.
    if (mSolution < 0 || mSolution >= lines.size())
        mSolution = 9;
    QString title;
    if (mSolution < lines.size())
        title = lines.at(mSolution);
    else if (!lines.isEmpty())
        title = lines.first();
    krapp::ApplicationName() = title;
    krapp::DisplayName() = title;
}

void KrAppStatus::SetSiteProfile(int url) {
    const QVector<KrSiteProfile>& table = KrSiteTable();
    const int row = (url >= 1 && url <= 4) ? url : 0;
    krapp::SiteAddress() = table.at(row).address;
    mSupportLine = table.at(row).supportLine;
}

uint64_t KrAppStatus::GetCheckedCount() {
    uint64_t count = 0;
    for (const boost::shared_ptr<KrDirTree>& tree : dirTreeList)
        count += tree->GetCheckedCount();
    mCheckedCount = count;
    return count;
}

uint64_t KrAppStatus::GetCheckedSize() {
    uint64_t size = 0;
    for (const boost::shared_ptr<KrDirTree>& tree : dirTreeList)
        size += tree->GetCheckedSize();
    mCheckedSize = size;
    return size;
}

QString KrAppStatus::GetCheckedCountText() { return QString::number(GetCheckedCount()); }

QString KrAppStatus::GetCheckedSizeText() {
    const uint64_t c = GetCheckedSize();
    const QString unitTail = QStringLiteral(" <font color=\"#000000\"> ");
    if (c == 0)
        return QStringLiteral("0") + unitTail + QStringLiteral("B");
    struct Unit {
        uint64_t above;
        double size;
        const char* name;
    };
    static const Unit units[] = {
        {2147483647ull, 1024.0 * 1024.0 * 1024.0, "GB"},
        {2097151ull, 1024.0 * 1024.0, "MB"},
        {2047ull, 1024.0, "KB"},
    };
    for (const Unit& unit : units) {
        if (c > unit.above) {
            // Whole units plus one: the count is cut, never rounded.
            const uint64_t n = static_cast<uint64_t>(static_cast<double>(c) * 100 / unit.size) / 100;
            return QString::number(n + 1) + unitTail + QLatin1String(unit.name);
        }
    }
    return QString::number(c + 1) + unitTail + QStringLiteral("B");
}

QString KrAppStatus::GetSkinPath() const {
    return QStringLiteral(":/images/%1/skin%2/")
        .arg(mLanguage == 1 ? QStringLiteral("english") : QStringLiteral("chinese"))
        .arg(mSkin);
}

void KrAppStatus::StartScan(bool start) {
    if (start) {
        // A stop asked for earlier (or during a copy) must not end this scan
        // at its first poll.
        g_TaskStatus.SetStopFlag(false);
        mScanThread.start(kWorkerStartPriority);
        mScanning = true;
    } else {
        mScanning = false;
    }
}

bool KrAppStatus::IsScanFinished() const { return mScanning && mScanThread.isFinished(); }

void KrAppStatus::StartRecover(bool start) {
    if (start) {
        g_TaskStatus.SetStopFlag(false);
        mRecoverThread.start(kWorkerStartPriority);
        mRecovering = true;
    } else {
        mRecovering = false;
    }
}

bool KrAppStatus::IsRecoverFinished() const { return mRecovering && mRecoverThread.isFinished(); }

void KrAppStatus::RequestStop() {
    if (mScanning || mRecovering)
        g_TaskStatus.SetStopFlag(true);
}

void KrAppStatus::StopWorkers() {
    // Killing a thread could leave a disk lock taken or a file half written:
    // ask the engine's loops to stop and wait for them instead.
    if (mRecoverThread.isRunning() || mScanThread.isRunning())
        g_TaskStatus.SetStopFlag(true);
    mRecoverThread.wait();
    mScanThread.wait();
}
