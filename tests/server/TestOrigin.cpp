/*
 * Runs a plain-TCP HTTP/1.1 origin for tests. Every accepted socket gets its own input buffer and
 * answer count, both captured in its readyRead handler. Bytes pile up in the buffer, takeRequest
 * cuts whole requests off its front, and serve answers each one by target path and records the
 * connection's number in answeredOn. streamPattern sends large answers by refilling the socket's
 * write queue from bytesWritten, so memory stays bounded. Sockets delete themselves on disconnect.
 */
#include "TestOrigin.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <optional>

namespace {

// The loop only writes while less than one chunk is queued, so fewer than two chunks are ever
// waiting.
constexpr qint64 writeChunk = qint64{256} * 1024;

// Writes `total` pattern bytes, a chunk whenever the socket has taken the last one.
void streamPattern(QTcpSocket* socket, qint64 total) {
    // Shared, so every later bytesWritten call keeps counting from the same place. With 600 KiB in
    // total, the first call queues 256 KiB and stops. Each drain below one chunk adds another, and
    // the last piece is 88 KiB.
    auto sent = std::make_shared<qint64>(0);
    const auto more = [socket, sent, total] {
        while (*sent < total && socket->bytesToWrite() < writeChunk) {
            const qint64 n = std::min(writeChunk, total - *sent);
            socket->write(TestOrigin::patternBytes(*sent, n));
            *sent += n;
        }
    };
    // Using socket as the context object ends this connection when the socket is deleted.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

struct Request {
    QByteArray head;
    QByteArray bodyHash; // hex SHA-256 of the decoded body
};

// Takes one whole request from the front of `buffer`, if one is there.
std::optional<Request> takeRequest(QByteArray& buffer) {
    // Until the blank line and the whole body have arrived, nullopt comes back and the buffer is
    // left as it was.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    Request request{buffer.left(headEnd), {}};
    qint64 length = 0;
    bool chunked = false;
    // Lines keep their trailing \r, which trimmed() removes. mid(15) skips the 15 characters of
    // "content-length:". Any Transfer-Encoding header at all counts as chunked.
    for (const QByteArray& line : request.head.split('\n')) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
        if (lower.startsWith("transfer-encoding:"))
            chunked = true;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qsizetype end = headEnd + 4;
    if (chunked) {
        for (;;) {
            const qsizetype eol = buffer.indexOf("\r\n", end);
            if (eol < 0)
                return std::nullopt;
            // Sizes are hex: "1a" means 26 bytes.
            const qsizetype size = buffer.mid(end, eol - end).toLongLong(nullptr, 16);
            if (size == 0) {
                // After the zero-size chunk, the request ends at the first blank line, which
                // passes over any trailer fields.
                const qsizetype last = buffer.indexOf("\r\n\r\n", end);
                if (last < 0)
                    return std::nullopt;
                end = last + 4;
                break;
            }
            // Needs the data plus its closing CRLF. For "4\r\nbody\r\n", the next chunk starts at
            // eol + 2 + 4 + 2.
            if (buffer.size() < eol + 2 + size + 2)
                return std::nullopt;
            hash.addData(QByteArrayView(buffer).sliced(eol + 2, size));
            end = eol + 2 + size + 2;
        }
    } else {
        if (buffer.size() < end + length)
            return std::nullopt;
        hash.addData(QByteArrayView(buffer).sliced(end, length));
        end += length;
    }
    // Only the consumed bytes are removed, so a pipelined next request stays at the front.
    buffer.remove(0, end);
    request.bodyHash = hash.result().toHex();
    return request;
}

QByteArray sized(const QByteArray& statusLine, const QByteArray& body,
                 const QByteArray& headers = {}) {
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace

// accepted_ is incremented before use, so connections are numbered from 1.
TestOrigin::TestOrigin(int answersPerConnection) : answersPerConnection_(answersPerConnection) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            serve(socket, ++accepted_);
        }
    });
}

bool TestOrigin::listen() {
    return server_.listen(QHostAddress::LocalHost);
}

// from is an absolute offset into the stream, so separate calls join into the same bytes as one
// long call. For example, from 65000 with count 1000 takes 521 bytes up to the end of the cycle
// and then 479 bytes from its start.
QByteArray TestOrigin::patternBytes(qint64 from, qint64 count) {
    constexpr qint64 period = 65521;
    // Built only once, on first use.
    static const QByteArray cycle = [] {
        QByteArray c(period, Qt::Uninitialized);
        for (qint64 i = 0; i < period; ++i)
            c[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return c;
    }();
    QByteArray out;
    out.reserve(count);
    for (qint64 at = from; at < from + count;) {
        const qint64 offset = at % period;
        const qint64 n = std::min(period - offset, from + count - at);
        out.append(cycle.constData() + offset, n);
        at += n;
    }
    return out;
}

void TestOrigin::serve(QTcpSocket* socket, int number) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<int>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, number, buffer, answered] {
        *buffer += socket->readAll();
        while (const std::optional<Request> request = takeRequest(*buffer)) {
            // The request has already been taken from the buffer, so it is read whole and answered
            // only by the close.
            if (answersPerConnection_ > 0 && *answered >= answersPerConnection_) {
                socket->disconnectFromHost();
                return;
            }
            ++*answered;
            answeredOn.append(number);
            // The target is the second space-separated word of the request line.
            const QByteArray target = request->head.split(' ').value(1);
            if (target.startsWith("/big?")) {
                // "/big?1000" gives 1000. A HEAD request gets the same headers but no body.
                const qint64 n = target.mid(5).toLongLong();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(n) +
                              "\r\n\r\n");
                if (!request->head.startsWith("HEAD "))
                    streamPattern(socket, n);
            } else if (target == "/upload") {
                socket->write(sized("HTTP/1.1 200 OK", request->bodyHash));
            } else if (target == "/chunked") {
                socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "4\r\none-\r\n4\r\ntwo-\r\n5;x=y\r\nthree\r\n0\r\n\r\n");
            } else if (target == "/until-close") {
                // With no length given, the close marks the end. Returning drops any pipelined
                // requests still in the buffer.
                socket->write("HTTP/1.1 200 OK\r\n\r\nan answer that ends with the connection");
                socket->disconnectFromHost();
                return;
            } else if (target == "/said-close") {
                socket->write(sized("HTTP/1.1 200 OK", "bye", "Connection: close\r\n"));
            } else if (target == "/http10") {
                socket->write(sized("HTTP/1.0 200 OK", "old"));
            } else if (target == "/stray") {
                socket->write("HTTP/1.1 204 No Content\r\n\r\nstray");
            } else {
                socket->write(sized("HTTP/1.1 200 OK", "hello " + target));
            }
        }
    });
}
