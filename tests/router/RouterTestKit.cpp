/*
 * Provides the shared pieces of the router tests: a free-port probe, a loopback app, a client
 * exchange, and a request-head builder. The app records every connection's bytes in a buffer
 * created on accept, so received() keeps arrival order. A connection counts even if it never
 * sends. Both the app and exchange need the event loop turning, through waitUntil, for their
 * signals to fire.
 */
#include "RouterTestKit.h"

#include "support/Wait.h"

#include <QTcpSocket>
#include <algorithm>

namespace routertest {

quint16 freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose a port. The probe closes on return, so the caller can bind
    // that port.
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

TestApp::TestApp() {
    // The default handler answers and closes. The readyRead lambda reads onRequest when it fires,
    // so a test may swap it in before the request arrives.
    onRequest = [this](QTcpSocket* socket, const QByteArray&) {
        socket->write(response);
        socket->disconnectFromHost();
    };
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // The buffer is shared with the lambda, so recorded bytes outlive the socket after
            // deleteLater.
            auto bytes = std::make_shared<QByteArray>();
            received_.append(bytes);
            // Keeps the handler to one run per connection. Bytes after the blank line, such as a
            // body, are still recorded.
            auto answered = std::make_shared<bool>(false);
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QIODevice::readyRead, socket, [this, socket, bytes, answered] {
                bytes->append(socket->readAll());
                // The whole buffer is searched, so a blank line split across reads is still found.
                if (!*answered && bytes->contains("\r\n\r\n")) {
                    *answered = true;
                    onRequest(socket, *bytes);
                }
            });
        }
    });
}

QList<QByteArray> TestApp::received() const {
    QList<QByteArray> all;
    for (const auto& bytes : received_)
        all.append(*bytes);
    return all;
}

Exchange exchange(quint16 port, const QByteArray& request, bool byteByByte,
                  std::chrono::milliseconds timeout) {
    QTcpSocket socket;
    Exchange result;
    QObject::connect(&socket, &QIODevice::readyRead, [&] { result.received += socket.readAll(); });
    // Bytes still pending at disconnect are collected before closed is set.
    QObject::connect(&socket, &QAbstractSocket::disconnected, [&] {
        result.received += socket.readAll();
        result.closed = true;
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If no connection is made within 5 s, the result is empty and closed is false.
    if (!socket.waitForConnected(5000))
        return result;
    if (byteByByte) {
        // Turns off Nagle's coalescing so each one-byte write can leave alone.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        for (qsizetype i = 0; i < request.size(); ++i) {
            socket.write(request.mid(i, 1));
            // Let each byte leave on its own segment so the router sees it as its own read.
            waitUntil([&] { return socket.bytesToWrite() == 0; });
        }
    } else {
        socket.write(request);
    }
    // The wait's outcome is ignored. closed stays false when the router has not closed the
    // connection within the timeout.
    waitUntil([&] { return result.closed; }, timeout);
    return result;
}

QByteArray requestHead(const QList<QByteArray>& headerLines, const QByteArray& requestLine) {
    QByteArray head = requestLine + "\r\n";
    const auto named = [](const QByteArray& line, const QByteArray& name) {
        return line.toLower().startsWith(name);
    };
    const auto hasLine = [&](const QByteArray& name) {
        return std::any_of(headerLines.begin(), headerLines.end(),
                           [&](const QByteArray& line) { return named(line, name); });
    };
    const bool hasHost = hasLine("host:");
    QByteArray routeHost;
    // The last routing line sets the value, trimmed after its first colon. For example,
    // "x-skerrow-host:\t a.test \t" gives "a.test".
    for (const QByteArray& line : headerLines) {
        if (named(line, "x-skerrow-host:"))
            routeHost = line.sliced(line.indexOf(':') + 1).trimmed();
    }
    // The Host line goes before every given line, and only for a non-empty routing value.
    if (!hasHost && !routeHost.isEmpty())
        head += "Host: " + routeHost + "\r\n";
    for (const QByteArray& line : headerLines)
        head += line + "\r\n";
    if (!hasLine("connection:"))
        head += "Connection: close\r\n";
    return head + "\r\n";
}

} // namespace routertest
