// The update check against a local server: which version files lead to a
// download, the question, and that only a complete package whose signature
// (over the offered version and the package) verifies under a strong enough
// key is kept and starts the updater (by absolute path, never while a scan or
// a copy runs or found results are on screen), replacing the update.zip of an
// earlier run; everything else, endless or oversized answers included, is cut
// off, leaves no file of its own, leaves the earlier update.zip as it was and
// starts nothing. Text from the server is shown as plain text. A download
// whose dialog the user dismissed is cancelled, and after a failure or a
// cancel the progress dialog stays closed.
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"
#include "KrText.h"
#include "KrUpdate.h"
#include "develop/middlelevel/KrDirTree.h"
#include "krtest_http_server.h"
#include "gui_test_support.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

QByteArray SignBytes(EVP_PKEY* key, const QByteArray& data) {
    const bool raw = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    if (EVP_DigestSignInit(ctx, nullptr, raw ? nullptr : EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       data.size()) == 1) {
        signature.resize(static_cast<int>(length));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.constData()), data.size()) == 1)
            signature.resize(static_cast<int>(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

// An update's signature: the offered version, a line feed and the package's
// SHA-256 digest.
QByteArray Sign(EVP_PKEY* key, const QByteArray& package, const QString& version = QStringLiteral("4.7.0.1")) {
    return SignBytes(key, version.toUtf8() + '\n' + QCryptographicHash::hash(package, QCryptographicHash::Sha256));
}

// A new RSA key for PSS signatures only, of bits; null on failure.
EVP_PKEY* NewRsaPssKey(int bits) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    return key;
}

// A new DSA key of bits (its parameters made first); null on failure.
EVP_PKEY* NewDsaKey(unsigned bits) {
    EVP_PKEY* params = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* paramContext = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    if (paramContext != nullptr && EVP_PKEY_paramgen_init(paramContext) > 0 &&
        EVP_PKEY_CTX_set_dsa_paramgen_bits(paramContext, bits) > 0 && EVP_PKEY_paramgen(paramContext, &params) > 0) {
        EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
        if (keyContext == nullptr || EVP_PKEY_keygen_init(keyContext) <= 0 || EVP_PKEY_keygen(keyContext, &key) <= 0)
            key = nullptr;
        EVP_PKEY_CTX_free(keyContext);
    }
    EVP_PKEY_free(params);
    EVP_PKEY_CTX_free(paramContext);
    return key;
}

QByteArray PublicDerBase64(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    const QByteArray text = QByteArray(reinterpret_cast<const char*>(der), length).toBase64();
    OPENSSL_free(der);
    return text;
}

QByteArray PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, static_cast<int>(length));
    BIO_free(bio);
    return pem;
}

using krguitest::BoxDriver;

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const char kAskText[] = "检测到软件有更新，新版本的软件具备更强的数据恢复能力！是否立即更新?";

// The progress dialog's own delay before it shows itself after an update,
// shortened so that the tests see whether it comes back (milliseconds).
const int kAutoShowMs = 100;

const char kTimeoutText[] = "The download timed out: the server sent nothing for too long.";

// What every test finds as update.zip in the working folder.
const char kOldPackage[] = "package of an earlier run";

}  // namespace

class TestUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(mWork.isValid());
        QVERIFY(mTools.isValid());
        QVERIFY(QDir::setCurrent(mWork.path()));
        mKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        mOtherKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        mEcKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        mWeakEcKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-224"));
        mRsaKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
        mWeakRsaKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)));
        mRsaPssKey.reset(NewRsaPssKey(2048));
        mDsaKey.reset(NewDsaKey(2048));
        QVERIFY(mKey && mOtherKey && mEcKey && mWeakEcKey && mRsaKey && mWeakRsaKey && mRsaPssKey && mDsaKey);
        for (int i = 0; i < 64 * 1024; ++i)
            mPackage.append(static_cast<char>((i * 131 + 7) & 0xff));
        // The updater writes down where it was started.
        mMarker = mTools.filePath(QStringLiteral("started"));
        mUpdater = mTools.filePath(QStringLiteral("patchrun"));
        QFile script(mUpdater);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\npwd > '" + mMarker.toUtf8() + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        mMainWindow.show();
        g_AppStatus.SetMainWindow(&mMainWindow);
    }

    void init() {
        for (const QString& name : QDir(mWork.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(mWork.filePath(name));
        QFile::remove(mMarker);
        QFile old(QDir::current().filePath(QStringLiteral("update.zip")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        QVERIFY(old.write(kOldPackage) == qint64(sizeof kOldPackage - 1));
        old.close();
        mServer.reset(new KrTestHttpServer);
        QVERIFY(mServer->Listen());
        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Full, 200, mPackage});
        krapp::SiteAddress() = mServer->Base();
        krapp::InstallName() = QStringLiteral("TavelinDataRecovery");
    }

    void isNewerVersion_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("last part up") << "4.7.0.1" << true;
        QTest::newRow("same") << "4.7.0.0" << false;
        QTest::newRow("older") << "3.9.9.9" << false;
        QTest::newRow("numbers, not text") << "4.10.0.0" << true;
        QTest::newRow("first part decides") << "5.x.0.0" << true;
        QTest::newRow("three parts") << "4.7.1" << false;
        QTest::newRow("five parts") << "4.7.0.0." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters read as 0") << "4.7.a.b" << false;
    }
    void isNewerVersion() {
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        QCOMPARE(KrUpdate::IsNewerVersion(offered), newer);
    }

    void versionFile_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<int>("padding");
        QTest::newRow("newer") << "4.7.0.1" << "\n" << 4 << true << 0;
        QTest::newRow("newer, CRLF lines") << "4.7.0.1" << "\r\n" << 4 << true << 0;
        QTest::newRow("newer by number") << "4.10.0.0" << "\n" << 4 << true << 0;
        QTest::newRow("equal") << "4.7.0.0" << "\n" << 4 << false << 0;
        QTest::newRow("older") << "3.9.9.9" << "\n" << 4 << false << 0;
        QTest::newRow("two lines") << "4.7.0.1" << "\n" << 2 << false << 0;
        // No signature line: nothing could be checked, so nothing is offered.
        QTest::newRow("no signature") << "4.7.0.1" << "\n" << 3 << false << 0;
        // Lines after the fourth are ignored, but a file this long is not
        // read on into memory: no offer.
        QTest::newRow("newer, small padding") << "4.7.0.1" << "\n" << 4 << true << 1000;
        QTest::newRow("newer, oversized") << "4.7.0.1" << "\n" << 4 << false << 200000;
        // Zero bytes count against the cap too, although the text ends at
        // the first.
        QTest::newRow("newer, zeros beyond the cap") << "4.7.0.1" << "\n" << 4 << false << -70000;
    }
    void versionFile() {
        QFETCH(QString, version);
        QFETCH(QString, lineEnd);
        QFETCH(int, lines);
        QFETCH(bool, installs);
        QFETCH(int, padding);
        ServeVersion(version, QStringLiteral("y"), Sign(mKey.get(), mPackage, version), lineEnd, lines, padding);
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        ExpectOutcome(*update, quit, installs);
        QVERIFY(boxes.texts().isEmpty());
    }

    void installCounter() {
        ServeVersion(QStringLiteral("4.7.0.0"), QStringLiteral("y"), QByteArray());
        krapp::InstallName() = QStringLiteral("Tavelin Data&Recovery");
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->CheckUpdate();
        QTRY_COMPARE(mServer->Count("/software/count/install.asp"), 1);
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QStringList targets;
        for (const KrTestRequest& request : mServer->requests)
            targets << QString::fromLatin1(request.method + ' ' + request.target);
        targets.sort();
        QCOMPARE(targets, QStringList({
                              "GET /software/count/install.asp?method=open&version=4.7.0.0"
                              "&installname=Tavelin%20Data%26Recovery",
                              "GET /update/version.txt",
                          }));
    }

    void question_data() {
        QTest::addColumn<QString>("ask");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("installs");
        QTest::newRow("N, answered No") << "N" << int(QMessageBox::No) << true << false;
        QTest::newRow("n, answered Yes") << "n" << int(QMessageBox::Yes) << true << true;
        QTest::newRow("y, not asked") << "y" << int(QMessageBox::No) << false << true;
    }
    void question() {
        QFETCH(QString, ask);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, installs);
        ServeVersion(QStringLiteral("4.7.0.1"), ask, Sign(mKey.get(), mPackage));
        BoxDriver boxes(static_cast<QMessageBox::StandardButton>(answer));
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        ExpectOutcome(*update, quit, installs);
        QCOMPARE(boxes.texts(), asked ? QStringList(QString::fromUtf8(kAskText)) : QStringList());
    }

    void publicKeySetting_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<int>("mode");
        const int own = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const int all = own | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QTest::newRow("Ed25519, base64 DER") << PublicDerBase64(mKey.get()) << Sign(mKey.get(), mPackage) << true << own;
        QTest::newRow("Ed25519, PEM") << PublicPem(mKey.get()) << Sign(mKey.get(), mPackage) << true << own;
        QTest::newRow("EC P-256, PEM") << PublicPem(mEcKey.get()) << Sign(mEcKey.get(), mPackage) << true << own;
        QTest::newRow("RSA 2048, PEM") << PublicPem(mRsaKey.get()) << Sign(mRsaKey.get(), mPackage) << true << own;
        QTest::newRow("RSA-PSS 2048, PEM") << PublicPem(mRsaPssKey.get()) << Sign(mRsaPssKey.get(), mPackage) << true
                                           << own;
        // DSA is refused at any size, its signature good or not.
        QTest::newRow("DSA 2048, PEM") << PublicPem(mDsaKey.get()) << Sign(mDsaKey.get(), mPackage) << false << own;
        // Keys below the usual strength sign nothing.
        QTest::newRow("RSA 1024, PEM") << PublicPem(mWeakRsaKey.get()) << Sign(mWeakRsaKey.get(), mPackage) << false
                                       << own;
        QTest::newRow("EC P-224, DER") << PublicDerBase64(mWeakEcKey.get()) << Sign(mWeakEcKey.get(), mPackage)
                                       << false << own;
        QTest::newRow("no key") << QByteArray() << Sign(mKey.get(), mPackage) << false << own;
        QTest::newRow("not a key") << QByteArray("bm90IGEga2V5") << Sign(mKey.get(), mPackage) << false << own;
        // Anyone may read the file, only its owner write it: the key holds.
        QTest::newRow("readable by all") << PublicPem(mKey.get()) << Sign(mKey.get(), mPackage) << true << all;
        // Another user could have put their own key there: it is ignored.
        QTest::newRow("group may write") << PublicPem(mKey.get()) << Sign(mKey.get(), mPackage) << false
                                         << (all | int(QFileDevice::WriteGroup));
        QTest::newRow("others may write") << PublicPem(mKey.get()) << Sign(mKey.get(), mPackage) << false
                                          << (all | int(QFileDevice::WriteOther));
    }
    void publicKeySetting() {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, signature);
        QFETCH(bool, installs);
        QFETCH(int, mode);
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), signature);
        auto update = MakeUpdate(setting, QFileDevice::Permissions(mode));
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        ExpectOutcome(*update, quit, installs);
    }

    void refusedDownload_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("altered");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QString>("offered");  // the package is signed as 4.7.0.1
        QTest::addColumn<qint64>("announce");
        QTest::addColumn<qint64>("maxMiB");    // the cap setting; 0 leaves it out
        QTest::addColumn<QString>("message");  // the English warning; empty: not checked
        const QString unsigned_ =
            "The update package failed its signature check; it was deleted and will not be installed.";
        const int full = KrTestAnswer::Full, endless = KrTestAnswer::Endless;
        const QString v = "4.7.0.1";
        QTest::newRow("signed by another key") << full << 200 << false << true << v << -1LL << 0LL << unsigned_;
        QTest::newRow("package altered") << full << 200 << true << false << v << -1LL << 0LL << unsigned_;
        // The signature binds the version: no downgrade.
        QTest::newRow("older package offered as newer")
            << full << 200 << false << false << "4.7.0.2" << -1LL << 0LL << unsigned_;
        QTest::newRow("cut off") << int(KrTestAnswer::Cut) << 200 << false << false << v << -1LL << 0LL << "";
        QTest::newRow("not found") << full << 404 << false << false << v << -1LL << 0LL << "";
        // A timeout is told as one, not as the cancel that ends the reply.
        QTest::newRow("server falls silent")
            << int(KrTestAnswer::Stall) << 200 << false << false << v << -1LL << 0LL << kTimeoutText;
        QTest::newRow("headers, then nothing")
            << int(KrTestAnswer::Headers) << 200 << false << false << v << -1LL << 0LL << kTimeoutText;
        QTest::newRow("endless, past the cap") << endless << 200 << false << false << v << -1LL << 1LL
                                               << "The update package exceeds the limit of 1 MiB.";
        QTest::newRow("announced beyond the free space")
            << endless << 200 << false << false << v << (1LL << 50) << (1LL << 32)
            << "Not enough disk space to save the update package.";
    }
    void refusedDownload() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, altered);
        QFETCH(bool, otherKey);
        QFETCH(QString, offered);
        QFETCH(qint64, announce);
        QFETCH(qint64, maxMiB);
        QFETCH(QString, message);
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/tavelin.qm")));
        QCoreApplication::installTranslator(&english);
        QByteArray served = mPackage;
        if (altered)
            served[1000] = static_cast<char>(served.at(1000) ^ 1);
        KrTestAnswer answer{KrTestAnswer::Kind(kind), status, served, announce};
        // An endless answer stops at the cap for a while: the bytes past it
        // come in a read of their own, after which a progress report is due.
        if (kind == KrTestAnswer::Endless)
            answer.pauseAfter = maxMiB * 1024 * 1024;
        mServer->SetAnswer("/pkg/update.zip", answer);
        ServeVersion(offered, QStringLiteral("y"), Sign(otherKey ? mOtherKey.get() : mKey.get(), mPackage));
        BoxDriver boxes(QMessageBox::Ok);
        // A connection the client breaks off (a timeout, an answer past a
        // cap) is closed as the failure is told: the server sees it while the
        // box is still open, not once the user has answered it.
        const bool breaksOff =
            kind == KrTestAnswer::Stall || kind == KrTestAnswer::Headers || kind == KrTestAnswer::Endless;
        bool closedWhileTold = false;
        QElapsedTimer held;
        boxes.hold = [&] {
            if (!held.isValid())
                held.start();
            closedWhileTold = mServer->hungUp > 0;
            return breaksOff && !closedWhileTold && held.elapsed() < 60000;
        };
        auto update = MakeUpdate(PublicDerBase64(mKey.get()), kOwnerOnly, maxMiB);
        // Short only where the timeout is the point: elsewhere a slow machine
        // must not turn another failure into a timeout.
        if (kind == KrTestAnswer::Stall || kind == KrTestAnswer::Headers)
            update->SetTransferTimeout(1000);
        QProgressDialog* dialog = ShortenAutoShow();
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(update->GetStage(), KrUpdate::Stopped, 120000);
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(mServer->Count("/pkg/"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, 60000);
        QCOMPARE(closedWhileTold, breaksOff);
        QCOMPARE(boxes.titles(), QStringList(" "));
        QCOMPARE(boxes.seen.at(0).format, Qt::PlainText);
        if (!message.isEmpty())
            QCOMPARE(boxes.texts().at(0), message);
        ExpectOldPackageKept();
        QCOMPARE(quit.count(), 0);
        QVERIFY(!QFile::exists(mMarker));
        QTRY_COMPARE(mServer->hungUp, breaksOff ? 1 : 0);
        ExpectDialogStaysClosed(dialog);
    }

    void dismissedDownload_data() {
        QTest::addColumn<int>("how");       // Esc, the close button, or hidden by other means
        QTest::addColumn<int>("kind");      // Slow (one byte every 50 ms) or Stall
        QTest::addColumn<qint64>("length"); // the length Slow announces, none when negative
        const int esc = 0, close = 1, hide = 2;
        const int slow = KrTestAnswer::Slow;
        const qint64 size = mPackage.size();
        QTest::newRow("Esc, no length") << esc << slow << -1LL;
        QTest::newRow("Esc, length announced") << esc << slow << size;
        // No more progress comes: Esc alone cancels.
        QTest::newRow("Esc, server stalled") << esc << int(KrTestAnswer::Stall) << -1LL;
        QTest::newRow("closed, no length") << close << slow << -1LL;
        // Seen at the next progress.
        QTest::newRow("hidden, no length") << hide << slow << -1LL;
        QTest::newRow("hidden, length announced") << hide << slow << size;
    }
    void dismissedDownload() {
        // The user dismisses the dialog long before the end, whatever length
        // was announced: the download is cancelled.
        QFETCH(int, how);
        QFETCH(int, kind);
        QFETCH(qint64, length);
        const bool slow = kind == KrTestAnswer::Slow;
        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Kind(kind), 200, mPackage, length});
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        QProgressDialog* dialog = ShortenAutoShow();
        QVERIFY(dialog);
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        // Some bytes came in with their progress; a trickle's first byte
        // went out long enough ago to have been taken in.
        QTRY_VERIFY(slow ? mServer->trickled >= 3 : dialog->value() > 0);
        QVERIFY(dialog->isVisible());
        auto* bar = dialog->findChild<QProgressBar*>();
        QVERIFY(bar);
        // Without a length nothing is known of the end: no "100%".
        QVERIFY2(bar->text() != QStringLiteral("100%"), qPrintable(bar->text()));
        if (how == 0)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == 1)
            dialog->close();
        else
            dialog->hide();
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QTRY_COMPARE(mServer->hungUp, 1);
        ExpectOldPackageKept();
        QCOMPARE(quit.count(), 0);
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(!QFile::exists(mMarker));
        ExpectDialogStaysClosed(dialog);
    }

    // Pictures for docs/screenshots (tools/screenshots_wizard.sh), in Chinese
    // and English: a download of unknown length (a busy bar) and the box of a
    // download that timed out. Skipped unless KR_SHOTS_DIR names the folder.
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        const QString dir = qEnvironmentVariable("KR_SHOTS_DIR");
        if (dir.isEmpty())
            QSKIP("KR_SHOTS_DIR not set");
        QTranslator english;
        if (language == QLatin1String("en")) {
            QVERIFY(english.load(QStringLiteral(":/tavelin.qm")));
            QCoreApplication::installTranslator(&english);
        }
        const QString name = dir + QStringLiteral("/update_%1_") + language + QStringLiteral(".png");
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));

        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Slow, 200, mPackage, -1});
        {
            BoxDriver boxes(QMessageBox::Ok);
            auto update = MakeUpdate(PublicDerBase64(mKey.get()));
            update->CheckUpdate();
            QProgressDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = mMainWindow.findChild<QProgressDialog*>()) && dialog->isVisible() &&
                        mServer->trickled >= 3);
            QTest::qWait(200);
            QVERIFY(dialog->grab().save(name.arg(QStringLiteral("1_download"))));
            QTest::keyClick(dialog, Qt::Key_Escape);
            QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        }

        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Headers, 200, mPackage, -1});
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->SetTransferTimeout(1000);
        // The box is pictured before it is answered.
        bool shot = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&shot, &name] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box == nullptr || !box->isVisible())
                    continue;
                QTest::qWait(100);
                shot = box->grab().save(name.arg(QStringLiteral("2_timeout")));
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start(20);
        update->CheckUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(shot, 120000);
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QCoreApplication::removeTranslator(&english);
        ExpectOldPackageKept();
    }

    void cancelledDownload() {
        // The server sends half and holds the rest; the user closes the dialog.
        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Stall, 200, mPackage});
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        ShortenAutoShow();
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = mMainWindow.findChild<QProgressDialog*>()) && dialog->value() > mPackage.size() / 2);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->labelText(), QStringLiteral("正在下载新版本的软件。版本号：4.7.0.1。"));
        QCOMPARE(dialog->maximum(), mPackage.size());
        // Half-way, the earlier package is still there as it was.
        ExpectOldPackageKept(false);
        dialog->close();
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        ExpectOldPackageKept();
        QCOMPARE(quit.count(), 0);
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(!QFile::exists(mMarker));
        ExpectDialogStaysClosed(dialog);
    }

    void reasonPhraseShownAsText() {
        // The failure box shows the reply's error text, which holds the
        // server's reason phrase: markup there stays text, never a live link.
        const QByteArray reason = "<a href=\"http://127.0.0.1:9/\">Click here</a>";
        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Full, 403, QByteArray("no"), -1, reason});
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->CheckUpdate();
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY2(boxes.texts().at(0).contains(QString::fromLatin1(reason)), qPrintable(boxes.texts().at(0)));
        QCOMPARE(boxes.seen.at(0).format, Qt::PlainText);
        ExpectOldPackageKept();
    }

    void silentVersionServer() {
        // The server takes the requests and never answers: the check returns
        // at once and gives up on its own.
        mServer->SetAnswer("/update/version.txt", KrTestAnswer{KrTestAnswer::Silent, 200, QByteArray()});
        mServer->SetAnswer("/software/count/install.asp", KrTestAnswer{KrTestAnswer::Silent, 200, QByteArray()});
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->SetTransferTimeout(1500);
        update->CheckUpdate();
        QCOMPARE(update->GetStage(), KrUpdate::Checking);
        QTRY_COMPARE(mServer->requests.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(update->GetStage(), KrUpdate::Stopped, 120000);
        // Nor does the unused progress dialog show up by itself later.
        QVERIFY(!mMainWindow.findChild<QProgressDialog*>()->isVisible());
        QVERIFY(!krguitest::ShowTimerRunning(mMainWindow.findChild<QProgressDialog*>()));
        QVERIFY(boxes.texts().isEmpty());
    }

    void endlessAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("endless text") << QByteArray(65536, 'x');
        QTest::newRow("endless zero bytes") << QByteArray(65536, '\0');
    }
    void endlessAnswers() {
        // The counter and the version file never end: both are read as they
        // come and cut off past their caps; nothing is offered.
        QFETCH(QByteArray, body);
        const KrTestAnswer endless{KrTestAnswer::Endless, 200, body};
        mServer->SetAnswer("/update/version.txt", endless);
        mServer->SetAnswer("/software/count/install.asp", endless);
        BoxDriver boxes(QMessageBox::Ok);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->CheckUpdate();
        QTRY_COMPARE(mServer->hungUp, 2);
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QCOMPARE(mServer->Count("/pkg/"), 0);
        QVERIFY(boxes.texts().isEmpty());
    }

    void versionShownAsText() {
        // Markup in the offered version is shown as it is, never rendered.
        const QString version = QStringLiteral("5.<b>x</b>.0.0");
        mServer->SetAnswer("/pkg/update.zip", KrTestAnswer{KrTestAnswer::Stall, 200, mPackage});
        ServeVersion(version, QStringLiteral("y"), Sign(mKey.get(), mPackage, version));
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->CheckUpdate();
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = mMainWindow.findChild<QProgressDialog*>()) && dialog->isVisible());
        auto* label = dialog->findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("正在下载新版本的软件。版本号：%1。").arg(version));
        dialog->close();
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
    }

    void waitsForScanAndCopy_data() {
        QTest::addColumn<bool>("copy");
        QTest::newRow("scan") << false;
        QTest::newRow("copy") << true;
    }
    void waitsForScanAndCopy() {
        QFETCH(bool, copy);
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        // The worker has nothing to do here, but the application counts it as
        // running until the GUI takes note of its end.
        copy ? g_AppStatus.StartRecover(true) : g_AppStatus.StartScan(true);
        update->CheckUpdate();
        QTRY_COMPARE(update->GetStage(), KrUpdate::WaitingForIdle);
        QTest::qWait(2500);
        QCOMPARE(update->GetStage(), KrUpdate::WaitingForIdle);
        QCOMPARE(quit.count(), 0);
        QVERIFY(!QFile::exists(mMarker));
        copy ? g_AppStatus.StartRecover(false) : g_AppStatus.StartScan(false);
        ExpectInstalled(*update, quit);
        g_AppStatus.StopWorkers();
    }

    void waitsForResults_data() {
        // The files each found tree holds: a tree the scan found empty is
        // no result (the no-file page shows then, not the results).
        QTest::addColumn<QList<int>>("files");
        QTest::addColumn<bool>("waits");
        QTest::newRow("found files") << QList<int>{2} << true;
        QTest::newRow("found files beside an empty tree") << QList<int>{0, 1} << true;
        QTest::newRow("empty trees only") << QList<int>{0, 0} << false;
        QTest::newRow("no trees") << QList<int>{} << false;
    }
    void waitsForResults() {
        // Starting the updater ends the program: not while found results
        // are on screen, only once the user has left them, which lets the
        // found trees go.
        QFETCH(QList<int>, files);
        QFETCH(bool, waits);
        struct Clear {
            ~Clear() { g_AppStatus.dirTreeList.clear(); }
        } clear;
        for (int count : files) {
            auto tree = boost::make_shared<KrDirTree>();
            tree->SetName("tree");
            for (int i = 0; i < count; ++i)
                tree->AddFile(boost::make_shared<KrFileDescriptor>(5 + i, 0, false, "a" + std::to_string(i), 10, 0,
                                                                   0, 0, true, KrBlockList(), true));
            tree->BuildDirTree();
            g_AppStatus.dirTreeList.push_back(tree);
        }
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        if (waits) {
            QTRY_COMPARE(update->GetStage(), KrUpdate::WaitingForIdle);
            QTest::qWait(1200);  // past one more look whether it may start
            QCOMPARE(update->GetStage(), KrUpdate::WaitingForIdle);
            QCOMPARE(quit.count(), 0);
            QVERIFY(!QFile::exists(mMarker));
            g_AppStatus.dirTreeList.clear();
        }
        ExpectInstalled(*update, quit);
    }

    void updaterCannotStart_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << "/nonexistent/patchrun";
        // A relative path hangs on the working directory: refused, although
        // the file is there.
        QTest::newRow("relative") << "./patchrun";
    }
    void updaterCannotStart() {
        QFETCH(QString, path);
        QFile::copy(mUpdater, QDir::current().filePath(QStringLiteral("patchrun")));
        ServeVersion(QStringLiteral("4.7.0.1"), QStringLiteral("y"), Sign(mKey.get(), mPackage));
        BoxDriver boxes(QMessageBox::Ok);
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/tavelin.qm")));
        QCoreApplication::installTranslator(&english);
        auto update = MakeUpdate(PublicDerBase64(mKey.get()));
        update->SetUpdaterPath(path);
        QSignalSpy quit(update.get(), &KrUpdate::runUpdate);
        update->CheckUpdate();
        QTRY_COMPARE(update->GetStage(), KrUpdate::Stopped);
        QCoreApplication::removeTranslator(&english);
        QTRY_COMPARE(boxes.texts(), QStringList("Cannot start the updater: " + path));
        QCOMPARE(quit.count(), 0);
        QVERIFY(!QFile::exists(mMarker));
    }

private:
    void ServeVersion(const QString& version, const QString& ask, const QByteArray& signature,
                      const QString& lineEnd = QStringLiteral("\n"), int lines = 4, int padding = 0) {
        const QStringList all = {version, mServer->Base() + QStringLiteral("/pkg/update.zip"), ask,
                                 QString::fromLatin1(signature.toBase64())};
        // A full file ends its last line; a short one must not, or the line
        // end would begin one more (empty) line.
        QByteArray text = (all.mid(0, lines).join(lineEnd) + (lines == 4 ? lineEnd : QString())).toUtf8();
        for (int i = 0; i < padding; i += 50)
            text += QByteArray(49, '#') + '\n';
        text += QByteArray(qMax(0, -padding), '\0');  // a negative padding is zero bytes
        mServer->SetAnswer("/update/version.txt", KrTestAnswer{KrTestAnswer::Full, 200, text});
    }

    std::unique_ptr<KrUpdate> MakeUpdate(const QByteArray& keySetting, QFileDevice::Permissions mode = kOwnerOnly,
                                         qint64 maxMiB = 0) {
        const QString path = mTools.filePath(QStringLiteral("datarecovery.dat"));
        QFile::remove(path);
        {
            QSettings settings(path, QSettings::IniFormat);
            if (!keySetting.isEmpty())
                settings.setValue(QStringLiteral("update_public_key"), QString::fromLatin1(keySetting));
            if (maxMiB > 0)
                settings.setValue(QStringLiteral("update_max_package_mib"), maxMiB);
        }
        QFile::setPermissions(path, mode);
        auto update = std::make_unique<KrUpdate>();
        update->LoadSettings(QSettings(path, QSettings::IniFormat));
        update->SetUpdaterPath(mUpdater);
        return update;
    }

    void ExpectInstalled(KrUpdate& update, QSignalSpy& quit) {
        QTRY_COMPARE(update.GetStage(), KrUpdate::Started);
        QCOMPARE(quit.count(), 1);
        QCOMPARE(LeftFiles(), QStringList("update.zip"));
        QFile package(QStringLiteral("update.zip"));
        QVERIFY(package.open(QIODevice::ReadOnly));
        QVERIFY(package.readAll() == mPackage);
        QFile marker(mMarker);
        QTRY_VERIFY(marker.exists() && marker.size() > 0);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(marker.readAll().trimmed()), QDir::currentPath());
    }

    // The progress dialog of the update just made, made to show itself soon
    // after an update (its value is below its range, so no timer starts here).
    QProgressDialog* ShortenAutoShow() {
        auto* dialog = mMainWindow.findChild<QProgressDialog*>();
        if (dialog)
            dialog->setMinimumDuration(kAutoShowMs);
        return dialog;
    }

    // The dialog is closed and stays so: nothing is left to show it again.
    void ExpectDialogStaysClosed(QProgressDialog* dialog) {
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!krguitest::ShowTimerRunning(dialog));
    }

    // Either installed, or nothing downloaded, kept or started.
    void ExpectOutcome(KrUpdate& update, QSignalSpy& quit, bool installs) {
        if (installs) {
            ExpectInstalled(update, quit);
            return;
        }
        QTRY_COMPARE(update.GetStage(), KrUpdate::Stopped);
        QCOMPARE(mServer->Count("/pkg/"), 0);
        QCOMPARE(quit.count(), 0);
        ExpectOldPackageKept();
    }

    // The update.zip of an earlier run is there unchanged; finished: nothing
    // else is left beside it (a download in progress has a file of its own).
    void ExpectOldPackageKept(bool finished = true) {
        const QStringList left = LeftFiles();
        QVERIFY2(left.contains(QStringLiteral("update.zip")), qPrintable(left.join(QLatin1Char(' '))));
        if (finished)
            QCOMPARE(left, QStringList("update.zip"));
        QFile package(QStringLiteral("update.zip"));
        QVERIFY(package.open(QIODevice::ReadOnly));
        QCOMPARE(package.readAll(), QByteArray(kOldPackage));
    }

    QStringList LeftFiles() const {
        QStringList names = QDir(mWork.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("patchrun"));
        return names;
    }

    QTemporaryDir mWork;
    QTemporaryDir mTools;
    QString mUpdater;
    QString mMarker;
    QWidget mMainWindow;
    QByteArray mPackage;
    Pkey mKey, mOtherKey, mEcKey, mWeakEcKey, mRsaKey, mWeakRsaKey, mRsaPssKey, mDsaKey;
    std::unique_ptr<KrTestHttpServer> mServer;
};

KR_GUI_TEST_MAIN(TestUpdate)

#include "tst_update.moc"
