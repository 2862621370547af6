/*
 * Runs a small HTTP/1.1 server on the loopback address for tests. Each accepted socket goes to
 * serve, which gathers one request head and body, hashes the body and answers by request target.
 * The per-connection state sits in shared pointers captured by the readyRead handler, so it lasts
 * across reads. Large answers go through streamPattern, which refills the socket from patternBytes
 * as its write buffer drains. listen must succeed before port returns the chosen port.
 */
#include "TestOrigin.h"

#include <QCryptographicHash>
#include <QTcpSocket>

namespace {

// The buffer is topped up only while fewer than this many bytes wait, so at most just under two
// chunks are queued.
constexpr qint64 writeChunk = qint64{256} * 1024;

// Writes `total` pattern bytes, a chunk whenever the socket has taken the last one.
void streamPattern(QTcpSocket* socket, qint64 total) {
    // Shared so the copy held by the connection and the first direct call count the same bytes.
    auto sent = std::make_shared<qint64>(0);
    const auto more = [socket, sent, total] {
        // For a total of 600 KiB: the first call writes 256 KiB and stops, and later bytesWritten
        // signals add 256 KiB and then the last 88 KiB.
        while (*sent < total && socket->bytesToWrite() < writeChunk) {
            const qint64 n = std::min(writeChunk, total - *sent);
            // The pattern offset is the count sent so far, so each chunk continues exactly where
            // the previous one ended.
            socket->write(TestOrigin::patternBytes(*sent, n));
            *sent += n;
        }
    };
    // The socket is the context object, so the connection goes away when the socket is deleted.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first call fills the buffer at once instead of waiting for a bytesWritten signal.
    more();
}

} // namespace

TestOrigin::TestOrigin() {
    // One newConnection signal can stand for several pending sockets, so the loop takes all of
    // them.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection())
            serve(socket);
    });
}

bool TestOrigin::listen() {
    // The port is left to the system; port() reports it afterwards.
    return server_.listen(QHostAddress::LocalHost);
}

QByteArray TestOrigin::patternBytes(qint64 from, qint64 count) {
    constexpr qint64 period = 65521;
    // The cycle is built once, on first use, by a thread-safe local static initialisation.
    static const QByteArray cycle = [] {
        QByteArray c(period, Qt::Uninitialized);
        for (qint64 i = 0; i < period; ++i)
            c[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return c;
    }();
    QByteArray out;
    out.reserve(count);
    // Copies in runs that stop at the end of the cycle: from 65000 with count 1000 copies 521
    // bytes at offset 65000, then 479 from offset 0.
    for (qint64 at = from; at < from + count;) {
        const qint64 offset = at % period;
        const qint64 n = std::min(period - offset, from + count - at);
        out.append(cycle.constData() + offset, n);
        at += n;
    }
    return out;
}

void TestOrigin::serve(QTcpSocket* socket) {
    // Deleting on disconnect also frees the handler and the state it captured.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto head = std::make_shared<QByteArray>();
    auto body = std::make_shared<QByteArray>();
    // -1 while the head is incomplete; for a chunked body, -2 until its last chunk.
    auto remaining = std::make_shared<qint64>(-1);
    // Captures the socket and the shared pointers by value, so the state lives as long as this
    // connection.
    connect(socket, &QTcpSocket::readyRead, socket, [=] {
        if (*remaining == -1) {
            *head += socket->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            *body = head->mid(end + 4);
            head->truncate(end);
            *remaining = 0;
            for (const QByteArray& line : head->split('\n')) {
                const QByteArray lower = line.toLower();
                // Lower case is used only for matching; the value is read from the original line
                // after the 15 characters of the header name.
                if (lower.startsWith("content-length:"))
                    *remaining = line.mid(15).trimmed().toLongLong();
                // Any Transfer-Encoding header counts as chunked, whatever its value.
                if (lower.startsWith("transfer-encoding:"))
                    *remaining = -2;
            }
        } else {
            *body += socket->readAll();
        }
        // A chunked body is complete once it ends in the last-chunk marker; otherwise it is
        // complete once it holds at least the declared length.
        if (*remaining == -2 ? !body->endsWith("0\r\n\r\n") : body->size() < *remaining)
            return;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (*remaining == -2) {
            // Walks size line, data and CRLF in turn. For "4\r\none-\r\n0\r\n\r\n", eol = 1 and
            // size = 4; the next start is 1 + 2 + 4 + 2 = 9, where size 0 stops the walk.
            for (qsizetype at = 0;;) {
                const qsizetype eol = body->indexOf("\r\n", at);
                const qsizetype size = body->mid(at, eol - at).toLongLong(nullptr, 16);
                if (size == 0)
                    break;
                hash.addData(QByteArrayView(*body).sliced(eol + 2, size));
                at = eol + 2 + size + 2;
            }
        } else {
            hash.addData(*body);
        }
        *remaining = std::numeric_limits<qint64>::max();
        // The second space-separated word of the head is the request-line target; it is empty if
        // there is none.
        const QByteArray target = head->split(' ').value(1);
        if (target.startsWith("/big?")) {
            // The 5 skips "/big?"; a count that is not a number reads as 0.
            const qint64 n = target.mid(5).toLongLong();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(n) +
                          "\r\n\r\n");
            // A HEAD request gets the full Content-Length but no body.
            if (!head->startsWith("HEAD "))
                streamPattern(socket, n);
        } else if (target == "/upload") {
            const QByteArray digest = hash.result().toHex();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                          QByteArray::number(digest.size()) + "\r\n\r\n" + digest);
        } else if (target == "/chunked") {
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\none-\r\n4\r\ntwo-\r\n5;x=y\r\nthree\r\n0\r\n\r\n");
        } else if (target == "/until-close") {
            socket->write("HTTP/1.1 200 OK\r\n\r\nan answer that ends with the connection");
            socket->disconnectFromHost();
        } else {
            const QByteArray hello = "hello " + target;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(hello.size()) +
                          "\r\n\r\n" + hello);
        }
    });
}
