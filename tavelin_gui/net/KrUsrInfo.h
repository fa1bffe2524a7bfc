// Usage statistics: one POST per event to the statistics address, never
// waiting for an answer. One program-wide instance, g_UsrInfo, built before
// main and called from the GUI thread and the scan and copy threads.
//
// The worker threads run no event loop, so every post, whatever thread makes
// it, is handed to the GUI thread under one mutex; there the posts go out one
// at a time, in the order PostInfo was called: the next once the endpoint
// answers the previous (or it fails). Answers are read as they come, kept
// for nothing and cut off past 4 KiB.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>

class QNetworkReply;

class KrUsrInfo : public QObject {
    Q_OBJECT
public:
    KrUsrInfo();
    ~KrUsrInfo() override;

    // Sends one record with the event text; returns at once, reports nothing.
    // Safe to call from any thread.
    void PostInfo(const QString& event);

    // The record of one event: the fields of the statistics form, each value
    // percent-encoded, as UTF-8 bytes.
    static QByteArray BuildRecord(const QString& event);
    // The statistics address of a site address: a first host label "www"
    // becomes "statistical"; any other address is used as it is.
    static QUrl StatisticsAddress(const QString& siteAddress);

    // A post that sees no byte for this long is given up (milliseconds).
    void SetTransferTimeout(int ms);

public slots:
    void DataPostCompleted();

private:
    struct Post {
        QUrl address;
        QByteArray body;
    };
    // GUI thread only.
    void Enqueue(const Post& post);
    void SendNext();
    void Answered(QNetworkReply* reply);

    QMutex mMutex;
    QQueue<Post> mQueue;
    QPointer<QNetworkReply> mReply;  // the post the endpoint has not answered yet
    int mTimeoutMs;
};

extern KrUsrInfo g_UsrInfo;
