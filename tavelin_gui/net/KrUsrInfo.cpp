#include "KrUsrInfo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"

KrUsrInfo g_UsrInfo;

namespace {
const int kDefaultTimeoutMs = 30000;
// Nothing of the answer is used: a longer one is cut off.
const qint64 kMaxAnswer = 4096;
// An installation-wide constant; it never identifies the machine or the user.
const char kEncoding[] = "UTF-8";

QString Encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
}  // namespace

KrUsrInfo::KrUsrInfo() : mTimeoutMs(kDefaultTimeoutMs) {}

KrUsrInfo::~KrUsrInfo() = default;

void KrUsrInfo::SetTransferTimeout(int ms) { mTimeoutMs = ms; }

QByteArray KrUsrInfo::BuildRecord(const QString& event) {
    // One pass over the placeholders, and every value percent-encoded: a
    // folder name or search text holding "&", "=" or "%6" stays one value.
    const QString record =
        tr("softName=%1&version=%2&encoding=%3&Target=%4&Mehod=%5&skin=%6&language=%7")
            .arg(Encoded(krapp::ApplicationName()), Encoded(krapp::Version()),
                 Encoded(QString::fromLatin1(kEncoding)), Encoded(tr("主程序")), Encoded(event),
                 QString::number(g_AppStatus.GetSkin()), QString::number(g_AppStatus.GetLanguage()));
    return record.toUtf8();
}

QUrl KrUsrInfo::StatisticsAddress(const QString& siteAddress) {
    QUrl url(siteAddress);
    const QString host = url.host();
    // Only the first host label: "www" inside another label or the path stays.
    if (host == QLatin1String("www") || host.startsWith(QLatin1String("www.")))
        url.setHost(QStringLiteral("statistical") + host.mid(3));
    return url;
}

void KrUsrInfo::PostInfo(const QString& event) {
    // Under the one mutex the record is made and queued to the GUI thread, so
    // the posts of the GUI, scan and copy threads keep the order of the calls.
    QMutexLocker lock(&mMutex);
    const Post post{StatisticsAddress(krapp::SiteAddress()), BuildRecord(event)};
    QMetaObject::invokeMethod(this, [this, post] { Enqueue(post); }, Qt::QueuedConnection);
}

void KrUsrInfo::Enqueue(const Post& post) {
    mQueue.enqueue(post);
    if (!mReply)
        SendNext();
}

void KrUsrInfo::SendNext() {
    if (mQueue.isEmpty())
        return;
    const Post post = mQueue.dequeue();
    // A manager of its own for each post, made on the GUI thread (this object
    // exists before the application): a post whose answer drags on holds no
    // connection that a later post waits for. It goes with its reply, or at
    // the latest with the application.
    auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(post.address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/html; charset=utf-8"));
    request.setTransferTimeout(mTimeoutMs);
    QNetworkReply* reply = manager->post(request, post.body);
    reply->setReadBufferSize(kMaxAnswer + 1);
    mReply = reply;
    connect(reply, &QNetworkReply::finished, this, &KrUsrInfo::DataPostCompleted);
    connect(reply, &QNetworkReply::finished, manager, &QObject::deleteLater);
    // The answer is read as it comes and thrown away; past the cap it is cut.
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, received] {
        *received += reply->skip(reply->bytesAvailable());
        if (*received > kMaxAnswer)
            reply->abort();
        Answered(reply);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { Answered(reply); });
    // An answer that trickles in never trips the transfer timeout: the whole
    // exchange gets twice that, so no finished post keeps its manager long.
    QTimer::singleShot(2 * mTimeoutMs, reply, [reply] { reply->abort(); });
}

void KrUsrInfo::Answered(QNetworkReply* reply) {
    // The endpoint has the post once it answers: the next one may go, in
    // order, however long this answer takes.
    if (reply == mReply) {
        mReply = nullptr;
        SendNext();
    }
}

void KrUsrInfo::DataPostCompleted() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    Answered(reply);
}
