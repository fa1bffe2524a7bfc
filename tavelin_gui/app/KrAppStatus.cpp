#include "KrAppStatus.h"
#include "KrWorkerPriority.h"

#include <QFile>
#include <QSettings>
#include <QTextStream>
#include <QUrl>

#include "KrAppIdentity.h"
#include "KrSiteTable.h"
#include "KrText.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/KrTaskStatus.h"

KrAppStatus g_AppStatus;

namespace {
// The default edition's line, chosen when the setting names no line.
const int kDefaultEdition = 9;
// The title when the skin has no title list at all.
const char kBuiltInTitle[] = "Tavelin Data Recovery";
// Image sets: Chinese 0 to 4, English 0 to 3.
const int kLastChineseSkin = 4;
const int kLastEnglishSkin = 3;
const int kSiteRows = 5;

// A site address from the settings: a web address with a host, nothing else.
bool IsSiteAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}  // namespace

KrEditionTitle KrChooseEditionTitle(const QStringList& lines, int index) {
    if (lines.isEmpty())
        return {0, QString::fromLatin1(kBuiltInTitle)};
    // A negative index is as far out of range as one past the end.
    if (index < 0 || index >= lines.size())
        index = kDefaultEdition < lines.size() ? kDefaultEdition : lines.size() - 1;
    return {index, lines.at(index)};
}

QStringList KrReadTitleLines(const QString& path) {
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setAutoDetectUnicode(true);
    for (const QString& part : stream.readAll().split(QLatin1Char('\n')))
        lines << part.trimmed();
    return lines;
}

int KrLastSkin(int language) { return language == 1 ? kLastEnglishSkin : kLastChineseSkin; }

KrAppStatus::KrAppStatus() : mScanThread(nullptr), mRecoverThread(nullptr), mTaskStatus(nullptr) {}

KrAppStatus::~KrAppStatus() { StopWorkers(); }

void KrAppStatus::SetSolution(int solution) {
    const KrEditionTitle chosen = KrChooseEditionTitle(KrReadTitleLines(GetSkinPath() + QStringLiteral("title.txt")),
                                                       solution);
    mSolution = chosen.index;
    krapp::ApplicationName() = chosen.title;
    krapp::DisplayName() = chosen.title;
}

void KrAppStatus::SetSiteProfile(int url) {
    const QVector<KrSiteProfile>& table = KrSiteTable();
    const int row = (url >= 1 && url <= 4) ? url : 0;
    krapp::SiteAddress() = table.at(row).address;
    mSupportLine = table.at(row).supportLine;
}

void KrAppStatus::ReadSettings(QSettings& settings) {
    // The addresses first: the url row below takes its address from the table.
    QVector<KrSiteProfile>& table = KrSiteTable();
    for (int row = 0; row < kSiteRows && row < table.size(); ++row) {
        const QString address = settings.value(QStringLiteral("site%1").arg(row)).toString().trimmed();
        if (IsSiteAddress(address))
            table[row].address = address;
    }
    SetLanguage(settings.value(QStringLiteral("language"), 0).toInt());
    // A skin the language has no pictures for would show an empty window:
    // the nearest set there is.
    SetSkin(qBound(0, settings.value(QStringLiteral("skin"), 4).toInt(), KrLastSkin(mLanguage)));
    SetSiteProfile(settings.value(QStringLiteral("url"), 0).toInt());
    SetSolution(settings.value(QStringLiteral("solution"), 100).toInt());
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

bool KrAppStatus::HasFoundFiles() const {
    for (const boost::shared_ptr<KrDirTree>& tree : dirTreeList) {
        if (tree && !tree->IsEmpty())
            return true;
    }
    return false;
}

QString KrAppStatus::GetCheckedCountText() { return QString::number(GetCheckedCount()); }

QString KrAppStatus::GetCheckedSizeText() { return KrCheckedSizeText(GetCheckedSize()); }

QString KrCheckedSizeText(uint64_t c) {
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
        mScanThread.start(kKrWorkerStartPriority);
        mScanning = true;
    } else {
        mScanning = false;
    }
}

bool KrAppStatus::IsScanFinished() const { return mScanning && mScanThread.isFinished(); }

void KrAppStatus::StartRecover(bool start) {
    if (start) {
        g_TaskStatus.SetStopFlag(false);
        mRecoverThread.start(kKrWorkerStartPriority);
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
    // ask the engine's loops to stop and wait for them instead. Each loop
    // clears the flag when it obeys it and a scan may run several loops, so
    // the request is repeated until the thread has ended.
    for (QThread* worker : {static_cast<QThread*>(&mRecoverThread), static_cast<QThread*>(&mScanThread)}) {
        while (!worker->wait(100))
            g_TaskStatus.SetStopFlag(true);
    }
    g_TaskStatus.SetStopFlag(false);
}
