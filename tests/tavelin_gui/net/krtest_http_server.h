// A small HTTP/1.1 server for the network tests: it listens on 127.0.0.1
// only, answers by path with canned answers and records every request. Each
// answer closes its connection, so one connection carries one request.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

struct KrTestRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray contentType;
    QByteArray body;
};

struct KrTestAnswer {
    enum Kind {
        Full,    // the whole body, then close
        Cut,     // announces the whole body, sends half, closes
        Stall,   // announces the whole body, sends half and a little later
                 // one more KiB (the client reports progress at most every
                 // 100 ms), then nothing more
        Headers, // announces the whole body, sends the headers only, then
                 // nothing more
        Silent,  // reads the request and never answers
        Endless, // sends the body over and over until the client hangs up
        Slow,    // sends the body one byte every 50 ms, never ending
    };
    Kind kind = Full;
    int status = 200;
    QByteArray body;
    // Endless and Slow: the length announced, none when negative (the body
    // then runs until the connection closes).
    qint64 announce = -1;
    // The status line's reason phrase; empty: "OK" for 200, else "Not Found".
    QByteArray reason = QByteArray();
    // Endless: after this many body bytes the server pauses (300 ms) before
    // the rest, so what comes after is a read of its own; none when negative.
    qint64 pauseAfter = -1;
};

class KrTestHttpServer {
public:
    KrTestHttpServer() {
        QObject::connect(&mServer, &QTcpServer::newConnection, &mServer, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer] { OnData(socket, *buffer); });
            }
        });
    }

    bool Listen() { return mServer.listen(QHostAddress::LocalHost, 0); }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(mServer.serverPort()); }
    // Every path without an answer gets 404.
    void SetAnswer(const QByteArray& path, const KrTestAnswer& answer) { mAnswers[path] = answer; }
    void SetDefault(const KrTestAnswer& answer) { mDefault = answer; mHasDefault = true; }
    // Answers taken in turn by the next requests, whatever their path.
    void QueueAnswer(const KrTestAnswer& answer) { mQueued << answer; }

    QList<KrTestRequest> requests;
    // Answers the client broke off: those the server holds open (Stall,
    // Headers, Silent, Endless, Slow) and the client closed.
    int hungUp = 0;
    // Bytes of the body that Slow answers have sent.
    qint64 trickled = 0;

    int Count(const QByteArray& pathPrefix) const {
        int n = 0;
        for (const KrTestRequest& r : requests)
            n += r.target.startsWith(pathPrefix) ? 1 : 0;
        return n;
    }

private:
    void OnData(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        KrTestRequest request;
        int length = 0;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (const QByteArray& raw : lines.mid(1)) {
            const QByteArray line = raw.trimmed();
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toInt();
            else if (name == "content-type")
                request.contentType = value;
        }
        if (buffer.size() - headerEnd - 4 < length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.clear();
        requests << request;
        const int query = request.target.indexOf('?');
        Answer(socket, query < 0 ? request.target : request.target.left(query));
    }

    void Answer(QTcpSocket* socket, const QByteArray& path) {
        KrTestAnswer answer;
        if (!mQueued.isEmpty())
            answer = mQueued.takeFirst();
        else if (mAnswers.contains(path))
            answer = mAnswers.value(path);
        else if (mHasDefault)
            answer = mDefault;
        else
            answer.status = 404;
        // Full and Cut close the connection themselves; every other answer
        // leaves that to the client.
        if (answer.kind != KrTestAnswer::Full && answer.kind != KrTestAnswer::Cut)
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++hungUp; });
        if (answer.kind == KrTestAnswer::Silent)
            return;
        if (answer.kind == KrTestAnswer::Endless || answer.kind == KrTestAnswer::Slow) {
            Stream(socket, answer);
            return;
        }
        const QByteArray reason =
            !answer.reason.isEmpty() ? answer.reason : QByteArray(answer.status == 200 ? "OK" : "Not Found");
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (answer.kind == KrTestAnswer::Headers) {
            socket->write(head);
            return;
        }
        const bool whole = answer.kind == KrTestAnswer::Full;
        socket->write(head + (whole ? answer.body : answer.body.left(answer.body.size() / 2)));
        if (answer.kind != KrTestAnswer::Stall) {
            socket->disconnectFromHost();
            return;
        }
        const QByteArray more = answer.body.mid(answer.body.size() / 2, 1024);
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(300, socket, [alive, more] {
            if (alive)
                alive->write(more);
        });
    }

    void Stream(QTcpSocket* socket, const KrTestAnswer& answer) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" +
                      (answer.announce < 0 ? QByteArray()
                                           : "Content-Length: " + QByteArray::number(answer.announce) + "\r\n") +
                      "Connection: close\r\n\r\n");
        const QByteArray body = answer.body.isEmpty() ? QByteArray(1, 'x') : answer.body;
        if (answer.kind == KrTestAnswer::Slow) {
            auto* timer = new QTimer(socket);
            auto next = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket, body, next] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    trickled += socket->write(body.mid((*next)++ % body.size(), 1));
            });
            timer->start(50);
            return;
        }
        // Keeps a little queued, so the sending keeps pace with the reading.
        struct Sending {
            qint64 sent = 0;
            bool held = false;
        };
        auto state = std::make_shared<Sending>();
        const qint64 pauseAfter = answer.pauseAfter;
        auto refill = std::make_shared<std::function<void()>>();
        *refill = [socket, body, state, pauseAfter, self = std::weak_ptr<std::function<void()>>(refill)] {
            while (!state->held && socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 256 * 1024) {
                if (pauseAfter < 0 || state->sent >= pauseAfter || state->sent + body.size() < pauseAfter) {
                    state->sent += socket->write(body);
                    continue;
                }
                state->sent += socket->write(body.left(int(pauseAfter - state->sent)));
                state->held = true;
                QTimer::singleShot(300, socket, [state, again = self.lock()] {
                    state->held = false;
                    if (again)
                        (*again)();
                });
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [refill] { (*refill)(); });
        (*refill)();
    }

    QTcpServer mServer;
    QHash<QByteArray, KrTestAnswer> mAnswers;
    KrTestAnswer mDefault;
    QList<KrTestAnswer> mQueued;
    bool mHasDefault = false;
};
