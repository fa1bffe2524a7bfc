#include "KrUpdate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QWidget>
#include <climits>
#include <unistd.h>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrSignature.h"

namespace {

const int kDefaultTimeoutMs = 30000;
// How often a verified update looks whether the scan or copy has ended.
const int kIdlePollMs = 1000;
// Bounds of what is read from the site's answers into memory.
const int kMaxVersionText = 64 * 1024;
const qint64 kMaxCounterLog = 4096;
const char kPackageName[] = "update.zip";
const char kUpdaterName[] = "patchrun";
const char kPublicKeyKey[] = "update_public_key";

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

void Warn(const QString& message) {
    QMessageBox::warning(nullptr, QStringLiteral(" "), message, QMessageBox::Ok);
}

}  // namespace

KrUpdate::KrUpdate(QObject* parent)
    : QObject(parent),
      mUpdaterPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(kUpdaterName))),
      mTimeoutMs(kDefaultTimeoutMs) {
    VersionFileAddress() = tr("%1/update/version.txt").arg(krapp::SiteAddress());
    mProgress = new QProgressDialog(tr("正在下载"), QString(), 0, 1, g_AppStatus.GetMainWindow(),
                                    Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A new progress dialog shows itself after a few seconds; this one shows
    // only when a download starts.
    mProgress->reset();
    connect(mProgress, &QProgressDialog::canceled, this, &KrUpdate::Cancel);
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
    QNetworkReply* counterReply = mManager.get(MakeRequest(QUrl(counter)));
    connect(counterReply, &QNetworkReply::finished, this, &KrUpdate::InstallOpenFinished);

    mReply = mManager.get(MakeRequest(QUrl(VersionFileAddress())));
    connect(mReply, &QNetworkReply::finished, this, &KrUpdate::ParseUpdate);
    connect(mReply, &QNetworkReply::readyRead, this, &KrUpdate::ReadReady);
}

void KrUpdate::InstallOpenFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError)
        qDebug().noquote() << QLatin1Char('"') + QString::fromUtf8(UpToZero(reply->read(kMaxCounterLog))) +
                                  QLatin1Char('"');
}

void KrUpdate::ReadReady() {
    // An aborted reply (a timeout) is closed and holds nothing more.
    if (mStage != Checking || !mReply || !mReply->isOpen())
        return;
    mVersionText += UpToZero(mReply->readAll());
    // The version file is a few short lines: a server sending more is not
    // read on into memory.
    if (mVersionText.size() > kMaxVersionText) {
        mVersionText.clear();
        mReply->abort();
    }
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
    StartDownload(lines.at(0), QUrl(lines.at(1)));
}

void KrUpdate::StartDownload(const QString& version, const QUrl& address) {
    if (mProgress) {
        mProgress->setLabelText(tr("正在下载新版本的软件。版本号：%1。").arg(version));
        mProgress->setWindowModality(Qt::WindowModal);
        mProgress->setCancelButton(nullptr);
        mProgress->show();
    }
    // A package left from an earlier run must never pass for this one.
    QFile::remove(PackagePath());
    mPackageFile.reset(new QTemporaryFile(PackagePath() + QStringLiteral(".XXXXXX")));
    if (!mPackageFile->open()) {
        Fail(tr("无法保存更新包：%1").arg(mPackageFile->errorString()));
        return;
    }
    mCancelled = false;
    mWriteFailed = false;
    mStage = Downloading;
    mReply = mManager.get(MakeRequest(address));
    connect(mReply, &QNetworkReply::finished, this, &KrUpdate::RunUpdate);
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
    if (mStage != Downloading || !mReply || !mReply->isOpen() || !mPackageFile || mWriteFailed)
        return;
    const QByteArray data = mReply->readAll();
    if (data.isEmpty() || mPackageFile->write(data) == data.size())
        return;
    mWriteFailed = true;
    mWriteError = mPackageFile->errorString();
    mReply->abort();  // RunUpdate reports it
}

void KrUpdate::DProgress(qint64 received, qint64 total) {
    if (mStage != Downloading || !mReply || sender() != mReply)
        return;
    QNetworkReply* reply = mReply;
    if (mProgress) {
        // Beyond 2 GiB the dialog counts KiB, so the figures fit its int range.
        const int shift = (received > INT_MAX || total > INT_MAX) ? 10 : 0;
        mProgress->setMaximum(static_cast<int>(total >> shift));
        mProgress->setValue(static_cast<int>(received >> shift));
    }
    // A modal progress dialog runs events in setValue: the download may have
    // ended meanwhile.
    if (mStage != Downloading || mReply != reply)
        return;
    // Hidden before the end: the user closed it. Reaching the end hides it
    // too, which is no cancellation.
    if (mProgress && mProgress->isHidden() && received < total)
        Cancel();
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
    if (mProgress)
        mProgress->hide();
    if (mWriteFailed) {
        Fail(tr("无法保存更新包：%1").arg(mWriteError));
        return;
    }
    if (mReply->error() != QNetworkReply::NoError) {
        Fail(mReply->errorString());
        return;
    }
    if (!VerifyPackage()) {
        Fail(tr("更新包未通过签名校验，已删除，不会安装。"));
        return;
    }
    if (!InstallPackage()) {
        Fail(tr("无法保存更新包：%1").arg(mPackageFile ? mPackageFile->errorString() : QString()));
        return;
    }
    mReply->deleteLater();
    mReply = nullptr;
    StartUpdaterWhenIdle();
}

bool KrUpdate::VerifyPackage() {
    if (!mPackageFile || !mPackageFile->flush())
        return false;
    const qint64 size = mPackageFile->size();
    if (size <= 0)
        return false;
    uchar* bytes = mPackageFile->map(0, size);
    if (!bytes)
        return false;
    const bool good = krVerifySignature(mPublicKey, bytes, size, mSignature);
    mPackageFile->unmap(bytes);
    return good;
}

bool KrUpdate::InstallPackage() {
    // The verified download takes the package's name only now, so a cut or
    // unverified one never stands where the updater looks.
    QFile::remove(PackagePath());
    mPackageFile->setAutoRemove(false);
    if (!mPackageFile->rename(PackagePath())) {
        mPackageFile->setAutoRemove(true);
        return false;
    }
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
    if (mProgress)
        mProgress->hide();
}

void KrUpdate::Fail(const QString& message) {
    DropDownload();
    mStage = Stopped;
    Warn(message);
}

void KrUpdate::StartUpdaterWhenIdle() {
    // Ending the program now would cut a scan or a copy off half-way.
    if (g_AppStatus.IsScanning() || g_AppStatus.IsRecovering()) {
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
