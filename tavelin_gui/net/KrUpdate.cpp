#include "KrUpdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QWidget>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrSignature.h"
#include "platform/volume_info.h"

namespace {

const int kDefaultTimeoutMs = 30000;
// How often a verified update looks whether the scan or copy has ended.
const int kIdlePollMs = 1000;
// Bounds of what is read from the site's answers, counted as the bytes
// arrive: a longer answer is cut off.
const qint64 kMaxVersionText = 64 * 1024;
const qint64 kMaxCounterText = 4096;
// The package: at most this much unless the settings say otherwise, and
// never so much that less than the reserve stays free on its disk.
const qint64 kDefaultMaxPackageMiB = 512;
const qint64 kMiB = 1024 * 1024;
const qint64 kDiskReserve = 64 * kMiB;
// What the network layer may hold of a reply that is not read yet.
const qint64 kPackageReadBuffer = kMiB;
const char kPackageName[] = "update.zip";
const char kUpdaterName[] = "patchrun";
const char kPublicKeyKey[] = "update_public_key";
const char kMaxPackageKey[] = "update_max_package_mib";

// The version file's address, set by the update checker when it is made.
QString& VersionFileAddress() {
    static QString address;
    return address;
}

QString PackagePath() { return QDir::current().absoluteFilePath(QLatin1String(kPackageName)); }

// The service's answers count up to their first zero byte.
QByteArray UpToZero(QByteArray data) {
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return data;
}

QString Encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// Reads what the reply holds into text, up to the reply's first zero byte.
// received counts every byte, zeros too: past limit the text is dropped and
// the reply aborted.
void ReadCapped(QNetworkReply* reply, QByteArray& text, qint64& received, qint64 limit) {
    const QByteArray data = reply->readAll();
    received += data.size();
    if (received > limit) {
        text.clear();
        reply->abort();
        return;
    }
    text += UpToZero(data);
}

// True when the package's disk keeps the reserve after more bytes.
bool RoomFor(const QString& path, qint64 more) {
    uint64_t free = 0;
    if (!krplat::path_free_bytes(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), &free))
        return false;
    return free >= static_cast<uint64_t>(kDiskReserve) && free - kDiskReserve >= static_cast<uint64_t>(more);
}

// The message carries text from the server (an error's reason phrase, the
// package's address) or a path: shown as plain text, never as markup.
void Warn(const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral(" "), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

KrUpdate::KrUpdate(QObject* parent)
    : QObject(parent),
      mUpdaterPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(kUpdaterName))),
      mTimeoutMs(kDefaultTimeoutMs),
      mMaxPackage(kDefaultMaxPackageMiB * kMiB) {
    VersionFileAddress() = tr("%1/update/version.txt").arg(krapp::SiteAddress());
    mProgress = new QProgressDialog(QString(), QString(), 0, 1, g_AppStatus.GetMainWindow(),
                                    Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The label shows the version the server sent: plain text, never markup.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    mProgress->setLabel(label);
    mProgress->setLabelText(tr("正在下载"));
    // A new progress dialog shows itself after a few seconds; this one shows
    // only when a download starts.
    mProgress->reset();
    connect(mProgress, &QProgressDialog::canceled, this, &KrUpdate::Cancel);
    // Without a cancel button Esc only rejects the dialog, which hides it.
    connect(mProgress, &QDialog::rejected, this, &KrUpdate::Cancel);
    mIdleTimer.setInterval(kIdlePollMs);
    connect(&mIdleTimer, &QTimer::timeout, this, &KrUpdate::StartUpdaterWhenIdle);
}

KrUpdate::~KrUpdate() {
    mIdleTimer.stop();
    // Nothing may call back into this object while the replies go.
    for (QNetworkReply* reply : mManager.findChildren<QNetworkReply*>()) {
        reply->disconnect(this);
        reply->abort();
    }
    mPackageFile.reset();
    delete mProgress;  // null when the wizard window went first and took it along
}

bool KrUpdate::SettingsFileTrusted(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && (info.ownerId() == ::geteuid() || info.ownerId() == 0) &&
           !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

void KrUpdate::LoadSettings(const QSettings& settings) {
    bool ok = false;
    const qint64 mib = settings.value(QLatin1String(kMaxPackageKey)).toLongLong(&ok);
    mMaxPackage = (ok && mib > 0 && mib <= LLONG_MAX / kMiB ? mib : kDefaultMaxPackageMiB) * kMiB;
    mPublicKey.clear();
    // The key decides which downloaded program runs, maybe as root: it is
    // taken only from a settings file no other user can have written.
    if (!settings.value(QLatin1String(kPublicKeyKey)).toString().isEmpty() &&
        !SettingsFileTrusted(settings.fileName())) {
        qWarning("%s: %s is ignored, the file is not the user's or root's alone; updates are not installed",
                 qPrintable(settings.fileName()), kPublicKeyKey);
        return;
    }
    const QString text = settings.value(QLatin1String(kPublicKeyKey)).toString();
    mPublicKey = krPublicKeyDer(text.toLatin1());
    if (!text.isEmpty() && mPublicKey.isEmpty())
        qWarning("%s holds no public key; updates are not installed", kPublicKeyKey);
}

void KrUpdate::SetUpdaterPath(const QString& path) { mUpdaterPath = path; }

void KrUpdate::SetTransferTimeout(int ms) { mTimeoutMs = ms; }

QNetworkRequest KrUpdate::MakeRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    // A silent server ends the request instead of holding it for ever.
    request.setTransferTimeout(mTimeoutMs);
    return request;
}

void KrUpdate::CheckUpdate() {
    if (mStage != Idle)
        return;
    mStage = Checking;
    const QString counter = tr("%1/software/count/install.asp?method=open&version=%2&installname=%3")
                                .arg(krapp::SiteAddress(), Encoded(krapp::Version()), Encoded(krapp::InstallName()));
    mCounterReply = mManager.get(MakeRequest(QUrl(counter)));
    mCounterReply->setReadBufferSize(kMaxCounterText + 1);
    connect(mCounterReply, &QNetworkReply::finished, this, &KrUpdate::InstallOpenFinished);
    connect(mCounterReply, &QNetworkReply::readyRead, this, &KrUpdate::ReadCounter);

    mReply = mManager.get(MakeRequest(QUrl(VersionFileAddress())));
    mReply->setReadBufferSize(kMaxVersionText + 1);
    connect(mReply, &QNetworkReply::finished, this, &KrUpdate::ParseUpdate);
    connect(mReply, &QNetworkReply::readyRead, this, &KrUpdate::ReadReady);
}

void KrUpdate::ReadCounter() {
    if (mCounterReply && mCounterReply->isOpen())
        ReadCapped(mCounterReply, mCounterText, mCounterBytes, kMaxCounterText);
}

void KrUpdate::InstallOpenFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != mCounterReply)
        return;
    ReadCounter();
    mCounterReply = nullptr;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError)
        qDebug().noquote() << QLatin1Char('"') + QString::fromUtf8(mCounterText) + QLatin1Char('"');
    mCounterText.clear();
}

void KrUpdate::ReadReady() {
    // An aborted reply (a timeout) is closed and holds nothing more. The
    // version file is a few short lines: a server sending more is cut off.
    if (mStage == Checking && mReply && mReply->isOpen())
        ReadCapped(mReply, mVersionText, mVersionBytes, kMaxVersionText);
}

void KrUpdate::ParseUpdate() {
    if (mStage != Checking || !mReply || sender() != mReply)
        return;
    ReadReady();
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    reply->deleteLater();
    mStage = Stopped;
    if (reply->error() != QNetworkReply::NoError)
        return;

    QStringList lines;
    for (const QString& line : QString::fromUtf8(mVersionText).split(QLatin1Char('\n'), Qt::KeepEmptyParts))
        lines << line.trimmed();
    if (lines.size() < 3 || !IsNewerVersion(lines.at(0)))
        return;

    // Without a key and a signature nothing could be checked, so nothing is
    // offered.
    const auto signature =
        QByteArray::fromBase64Encoding(lines.value(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (mPublicKey.isEmpty() || !signature || signature.decoded.isEmpty()) {
        qWarning() << "update" << lines.at(0) << "offered without a key or signature to check it; not installed";
        return;
    }
    mSignature = signature.decoded;

    if (lines.at(2) == QLatin1String("n") || lines.at(2) == QLatin1String("N")) {
        const auto answer = QMessageBox::question(
            g_AppStatus.GetMainWindow(), QString(),
            tr("检测到软件有更新，新版本的软件具备更强的数据恢复能力！是否立即更新?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;
    }
    mOfferedVersion = lines.at(0);
    StartDownload(lines.at(0), QUrl(lines.at(1)));
}

void KrUpdate::StartDownload(const QString& version, const QUrl& address) {
    if (mProgress) {
        mProgress->setLabelText(tr("正在下载新版本的软件。版本号：%1。").arg(version));
        mProgress->setWindowModality(Qt::WindowModal);
        mProgress->setCancelButton(nullptr);
        mProgress->show();
    }
    // The download goes to a new file of its own; update.zip, if there,
    // stays as it is until a verified package takes its place.
    mStage = Downloading;
    if (!RoomFor(PackagePath(), 0)) {
        Fail(tr("磁盘空间不足，无法保存更新包。"));
        return;
    }
    mPackageFile.reset(new QTemporaryFile(PackagePath() + QStringLiteral(".XXXXXX")));
    if (!mPackageFile->open()) {
        Fail(tr("无法保存更新包：%1").arg(mPackageFile->errorString()));
        return;
    }
    mCancelled = false;
    mWriteError.clear();
    mPackageBytes = 0;
    mReply = mManager.get(MakeRequest(address));
    mReply->setReadBufferSize(kPackageReadBuffer);
    // Queued: an abort (the transfer timeout, a write error, a cancel) emits
    // finished before it tells the network thread to close the connection,
    // so a failure box shown from there would hold the connection open for
    // as long as the box is. Queued, the connection is closed first.
    connect(mReply, &QNetworkReply::finished, this, &KrUpdate::RunUpdate, Qt::QueuedConnection);
    connect(mReply, &QNetworkReply::readyRead, this, &KrUpdate::WriteUpdateFile);
    connect(mReply, &QNetworkReply::downloadProgress, this, &KrUpdate::DProgress);
}

bool KrUpdate::IsNewerVersion(const QString& offered) {
    const QStringList theirs = offered.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList ours = krapp::Version().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (theirs.size() != ours.size() || ours.isEmpty())
        return false;
    for (int i = 0; i < ours.size(); ++i) {
        // A part that is not a number reads as 0.
        const int mine = ours.at(i).toInt(nullptr, 10);
        const int other = theirs.at(i).toInt(nullptr, 10);
        if (mine < other)
            return true;
        if (mine > other)
            return false;
    }
    return false;
}

void KrUpdate::WriteUpdateFile() {
    if (mStage != Downloading || !mReply || !mReply->isOpen() || !mPackageFile || !mWriteError.isEmpty())
        return;
    const QByteArray data = mReply->readAll();
    if (data.isEmpty())
        return;
    mPackageBytes += data.size();
    // What the server announces and what has come both count against the
    // cap and the free space, so an endless or oversized answer stops early.
    bool known = false;
    const qint64 announced = mReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const qint64 total = known ? qMax(announced, mPackageBytes) : mPackageBytes;
    if (total > mMaxPackage)
        mWriteError = tr("更新包超过 %1 MiB 的上限。").arg(mMaxPackage / kMiB);
    else if (!RoomFor(PackagePath(), total - mPackageBytes + data.size()))
        mWriteError = tr("磁盘空间不足，无法保存更新包。");
    else if (mPackageFile->write(data) != data.size())
        mWriteError = tr("无法保存更新包：%1").arg(mPackageFile->errorString());
    if (!mWriteError.isEmpty())
        mReply->abort();  // RunUpdate reports it
}

void KrUpdate::DProgress(qint64 received, qint64 total) {
    if (mStage != Downloading || !mReply || sender() != mReply || mCancelled || !mProgress)
        return;
    // Reports still come after the reply has ended (an abort for the cap or
    // a write error, from inside a read): they tell nothing of the user.
    // RunUpdate tells how it ended and closes the dialog.
    if (mReply->isFinished())
        return;
    // Hidden before the end: the user closed it. Looked at before the update,
    // which could show the dialog again. Reaching a known end hides it too,
    // which is no cancellation; with no length the dialog never hides itself.
    const bool ended = total >= 0 && received >= total;
    if (mProgress->isHidden() && !ended) {
        Cancel();
        return;
    }
    if (total < 0) {
        // No length announced: a busy bar. A range of one value would read
        // 100% all along, and a value at the maximum would close the dialog.
        mProgress->setRange(0, 0);
        return;
    }
    // Large figures are scaled down until they fit the dialog's int range.
    int shift = 0;
    while ((received >> shift) > INT_MAX || (total >> shift) > INT_MAX)
        shift += 10;
    mProgress->setMaximum(static_cast<int>(total >> shift));
    // A modal progress dialog runs events in setValue: the download may end
    // there, so nothing follows it.
    mProgress->setValue(static_cast<int>(received >> shift));
}

void KrUpdate::Cancel() {
    if (mStage != Downloading || mCancelled)
        return;
    mCancelled = true;
    if (mReply)
        mReply->abort();  // RunUpdate throws the part away
}

void KrUpdate::RunUpdate() {
    if (mStage != Downloading || !mReply || sender() != mReply)
        return;
    if (mCancelled) {
        DropDownload();
        mStage = Stopped;
        return;
    }
    WriteUpdateFile();
    CloseProgress();
    if (!mWriteError.isEmpty()) {
        Fail(mWriteError);
        return;
    }
    // The transfer timeout aborts the reply as a cancel would; this object
    // aborts only for a cancel or a write error, both handled above.
    const QNetworkReply::NetworkError status = mReply->error();
    if (status == QNetworkReply::OperationCanceledError || status == QNetworkReply::TimeoutError) {
        Fail(tr("下载超时：服务器长时间没有发送数据。"));
        return;
    }
    if (status != QNetworkReply::NoError) {
        Fail(mReply->errorString());
        return;
    }
    if (!VerifyPackage()) {
        Fail(tr("更新包未通过签名校验，已删除，不会安装。"));
        return;
    }
    QString error;
    if (!InstallPackage(&error)) {
        Fail(tr("无法保存更新包：%1").arg(error));
        return;
    }
    mReply->deleteLater();
    mReply = nullptr;
    StartUpdaterWhenIdle();
}

bool KrUpdate::VerifyPackage() {
    if (!mPackageFile || !mPackageFile->flush() || mPackageFile->size() <= 0 || !mPackageFile->seek(0))
        return false;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(mPackageFile.get()) || mPackageFile->pos() != mPackageFile->size())
        return false;
    // The signature covers the offered version too: an older signed package
    // cannot come back as a newer version.
    const QByteArray message = krSignedUpdateMessage(mOfferedVersion, digest.result());
    return krVerifySignature(mPublicKey, reinterpret_cast<const unsigned char*>(message.constData()),
                             message.size(), mSignature);
}

bool KrUpdate::InstallPackage(QString* error) {
    // The verified download takes the package's name only now, in one step
    // that replaces what is there: an older update.zip is never removed
    // before a verified package stands in its place, and a cut or unverified
    // download never stands where the updater looks.
    const QString name = mPackageFile->fileName();
    if (name.isEmpty() || !mPackageFile->flush()) {
        *error = mPackageFile->errorString();
        return false;
    }
    if (::rename(QFile::encodeName(name).constData(), QFile::encodeName(PackagePath()).constData()) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    mPackageFile->setAutoRemove(false);
    mPackageFile.reset();
    return true;
}

void KrUpdate::DropDownload() {
    if (mReply) {
        mReply->disconnect(this);
        mReply->abort();
        mReply->deleteLater();
        mReply = nullptr;
    }
    mPackageFile.reset();  // removes the part that came
    CloseProgress();
}

void KrUpdate::CloseProgress() {
    // reset() also stops the timer that shows a progress dialog a while after
    // its first update; hide() alone would let it come back after a failure.
    if (mProgress) {
        mProgress->reset();
        mProgress->hide();
    }
}

void KrUpdate::Fail(const QString& message) {
    DropDownload();
    mStage = Stopped;
    Warn(message);
}

void KrUpdate::StartUpdaterWhenIdle() {
    // Ending the program now would cut a scan or a copy off half-way, or
    // throw away the results found, which are on screen (or being entered)
    // for as long as the found trees hold a file. The trees are looked at
    // only when no scan fills them.
    if (g_AppStatus.IsScanning() || g_AppStatus.IsRecovering() || g_AppStatus.HasFoundFiles()) {
        mStage = WaitingForIdle;
        if (!mIdleTimer.isActive())
            mIdleTimer.start();
        return;
    }
    mIdleTimer.stop();
    // By absolute path and without a shell: nothing is looked up or parsed.
    if (!QFileInfo(mUpdaterPath).isAbsolute() ||
        !QProcess::startDetached(mUpdaterPath, QStringList(), QDir::currentPath())) {
        mStage = Stopped;
        Warn(tr("无法启动更新程序：%1").arg(mUpdaterPath));
        return;
    }
    mStage = Started;
    emit runUpdate();
}
