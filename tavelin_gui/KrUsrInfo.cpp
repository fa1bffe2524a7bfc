#include "KrUsrInfo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "KrAppIdentity.h"
#include "KrAppStatus.h"

KrUsrInfo g_UsrInfo;

namespace {
const int kDefaultTimeoutMs = 30000;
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
    if (!mManager) {
        // Made on the GUI thread when the first post goes out (this object
        // exists before the application); it goes with the application.
        mManager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    QNetworkRequest request(post.address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/html; charset=utf-8"));
    request.setTransferTimeout(mTimeoutMs);
    mCompleted = false;
    mReply = mManager->post(request, post.body);
    connect(mReply, &QNetworkReply::finished, this, &KrUsrInfo::DataPostCompleted);
}

void KrUsrInfo::DataPostCompleted() {
    mCompleted = true;
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply)
        reply->deleteLater();
    // One post at a time: the endpoint sees them in the order they were made.
    if (reply && reply == mReply) {
        mReply = nullptr;
        SendNext();
    }
}
