/*
 * Opens TLS connections from a chosen local address and carries one HTTP/1.1 request per
 * connection. dialFrom binds the socket, starts the handshake and calls onReady once it is
 * encrypted. httpsExchange writes the request at that moment and appends every read to a shared
 * buffer until completeAnswer finds a whole answer. A shared answered flag links the read path
 * with the disconnect and error paths, so `done` runs once: with the parsed answer, or with a
 * status-0 answer when the connection ends or fails first.
 */
#include "CrowdDial.h"

#include <memory>
#include <utility>

QSslSocket* dialFrom(const CrowdTarget& target, const QHostAddress& source, quint16 port,
                     const QString& serverName, QObject* owner,
                     const std::function<void(QSslSocket*)>& onReady) {
    auto* socket = new QSslSocket(owner);
    socket->setSslConfiguration(target.tls);
    // Binding before connecting makes the connection leave from `source`.
    socket->bind(source);
    QObject::connect(
        socket, &QSslSocket::encrypted, socket, [socket, onReady] { onReady(socket); },
        Qt::SingleShotConnection);
    socket->connectToHostEncrypted(target.server.toString(), port, serverName);
    return socket;
}

std::optional<CrowdAnswer> completeAnswer(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // The head is lowercased so header names match in any case; the status is the second word of
    // the status line.
    const QByteArray head = buffer.left(headEnd).toLower();
    const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
    // With no Content-Length, length stays 0 and the answer is complete as soon as the head
    // arrives.
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith("content-length:"))
            length = line.mid(qsizetype(sizeof "content-length:") - 1).trimmed().toLongLong();
    }
    if (statusLine.size() < 2 || buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    return CrowdAnswer{statusLine[1].toInt(), buffer.mid(headEnd + 4, length)};
}

void httpsExchange(const CrowdTarget& target, const QHostAddress& source, const QString& host,
                   const QByteArray& request, QObject* owner,
                   const std::function<void(const CrowdAnswer&)>& done) {
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QSslSocket* socket = dialFrom(target, source, target.httpsPort, host, owner,
                                  [request](QSslSocket* s) { s->write(request); });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, buffer, answered, done] {
        *buffer += socket->readAll();
        if (const std::optional<CrowdAnswer> answer = completeAnswer(*buffer)) {
            *answered = true;
            done(*answer);
            // Once an answer is delivered, closing leads to `end`, which sees answered already set
            // and only deletes the socket.
            socket->disconnectFromHost();
        }
    });
    // A connection may end, or fail before it ever stood: either way the caller hears once.
    const auto end = [socket, answered, done] {
        if (!std::exchange(*answered, true))
            done({});
        socket->deleteLater();
    };
    QObject::connect(socket, &QSslSocket::disconnected, socket, end);
    QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                     [end](QAbstractSocket::SocketError) { end(); });
}
