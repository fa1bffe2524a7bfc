// The update check: at start-up the install counter and the version file;
// when the version file offers a newer version, the package download with its
// progress, the signature check and the start of the updater, after which
// runUpdate() ends the program. Everything runs on the GUI thread, driven by
// the network replies.
//
// The package runs only when its signature (line 4 of the version file,
// base64, over the offered version and the package's digest) verifies
// against the public key of the settings. The package comes into a new file
// of a unique name beside "update.zip" and replaces that name only once it
// verifies; a download that fails, is cut, cancelled, too large for its cap or
// its disk, or does not verify removes its own file and leaves everything
// else (an update.zip already there too) as it was. Closing the progress
// dialog before the end cancels the download, whatever length was announced.
// A failed download's connection is closed before its failure is told.
// The program is never ended for an update while a scan or a copy runs or
// found results are on screen (the application state's found trees hold a
// file). The server's answers are read as they come and cut off past small
// caps (4 KiB for the counter, 64 KiB for the version file). Text from the
// server is shown as plain text.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

class QNetworkReply;
class QProgressDialog;
class QSettings;
class QTemporaryFile;

class KrUpdate : public QObject {
    Q_OBJECT
public:
    enum Stage {
        Idle,            // made, nothing sent
        Checking,        // the install counter and the version file are out
        Downloading,     // the package is coming in
        WaitingForIdle,  // verified; the updater starts when no scan or copy runs
                         // and no found results are on screen
        Started,         // the updater runs, runUpdate() was emitted
        Stopped,         // no update this run (no newer version, refused, failed)
    };
    Q_ENUM(Stage)

    // Needs the application object; the wizard window (the application
    // state's main window) parents the progress dialog when it exists.
    explicit KrUpdate(QObject* parent = nullptr);
    ~KrUpdate() override;

    // Takes the update's settings from datarecovery.dat: "update_public_key",
    // the key that signs the packages (a PEM block, or the base64 text of a DER
    // SubjectPublicKeyInfo). Without a usable key no update is installed.
    // "update_max_package_mib", the largest package downloaded (MiB, 512 by
    // default).
    // The key is ignored when the settings file is not a plain file owned by
    // the user or root and writable by them alone.
    void LoadSettings(const QSettings& settings);
    static bool SettingsFileTrusted(const QString& path);
    // The updater program, an absolute path; by default "patchrun" next to the
    // program.
    void SetUpdaterPath(const QString& path);
    // A request that sees no byte for this long is given up (milliseconds).
    void SetTransferTimeout(int ms);

    // Sends the install counter and the version-file request; returns at once.
    // Only the first call of a run does anything.
    void CheckUpdate();
    // True when offered (dotted numbers) is newer than the program's version.
    static bool IsNewerVersion(const QString& offered);

    Stage GetStage() const { return mStage; }

signals:
    void runUpdate();

public slots:
    void ParseUpdate();
    void ReadReady();
    void DProgress(qint64 received, qint64 total);
    void RunUpdate();
    void WriteUpdateFile();
    void InstallOpenFinished();

private:
    void ReadCounter();
    QNetworkRequest MakeRequest(const QUrl& url) const;
    void StartDownload(const QString& version, const QUrl& address);
    void Cancel();
    bool VerifyPackage();
    bool InstallPackage(QString* error);
    void DropDownload();
    void CloseProgress();
    void Fail(const QString& message);
    void StartUpdaterWhenIdle();

    bool mCancelled = false;
    QNetworkAccessManager mManager;
    QPointer<QNetworkReply> mReply;  // the version file's, then the package's
    QByteArray mVersionText;         // bytes, decoded once complete
    qint64 mVersionBytes = 0;        // every byte received, zeros too
    QPointer<QNetworkReply> mCounterReply;
    QByteArray mCounterText;
    qint64 mCounterBytes = 0;
    QPointer<QProgressDialog> mProgress;
    std::unique_ptr<QTemporaryFile> mPackageFile;  // removed unless it verifies

    QByteArray mPublicKey;  // DER SubjectPublicKeyInfo
    QByteArray mSignature;
    QString mOfferedVersion;
    QString mUpdaterPath;
    int mTimeoutMs;
    qint64 mMaxPackage;
    qint64 mPackageBytes = 0;
    QString mWriteError;  // set when the download is given up while it comes
    Stage mStage = Idle;
    QTimer mIdleTimer;
};
