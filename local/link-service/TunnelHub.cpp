/*
 * Accepts tunnel connections, reads one greeting line from each, checks the tunnel id and secret,
 * and keeps a table from tunnel id to the HTTP/2 session running on that connection. A connection
 * goes from accept or the TLS listener's secured signal to adopt, then greet, then registerTunnel,
 * which answers, attaches an H2Session in the client role and arms a silence timer. Callers reach
 * a tunnel through session and openStream and end it with dropTunnel. A newer connection for the
 * same id replaces the older one. The table holds guarded pointers, so a session deleted with its
 * socket reads as null.
 */
#include "link-service/TunnelHub.h"

#include "common/Log.h"
#include "link-service/TlsListener.h"
#include "tunnel-protocol/TunnelWire.h"

#include <algorithm>

// The server starts as a plain QTcpServer; listen may swap in a TLS listener, whose connections
// then arrive through its secured signal instead of newConnection.
TunnelHub::TunnelHub(Authorize authorize, QObject* parent)
    : QObject(parent), authorize_(std::move(authorize)), server_(std::make_unique<QTcpServer>()) {
    connect(server_.get(), &QTcpServer::newConnection, this, &TunnelHub::accept);
    pingTimer_.setInterval(TunnelWire::pingIntervalMs);
    // Pings every tracked session on a fixed interval; entries whose session has already been
    // deleted are null and skipped.
    connect(&pingTimer_, &QTimer::timeout, this, [this] {
        for (const QPointer<H2Session>& s : std::as_const(tunnels_)) {
            if (s)
                s->ping();
        }
    });
    pingTimer_.start();
}

TunnelHub::~TunnelHub() {
    // The connections are children of the server, which would close them only after the tables
    // and callbacks their handlers use are gone, and closing reports "disconnected". Cut the
    // handlers first, then close the connections while everything is still whole.
    server_->close();
    // Only direct children are collected here; each socket's sessions are reached through the
    // socket itself.
    const QList<QTcpSocket*> sockets =
        server_->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        // This cuts only the socket's connections whose receiver is the hub, such as the greeting
        // handler from adopt. The socket's own deleteLater connection stays.
        socket->disconnect(this);
        for (H2Session* s : socket->findChildren<H2Session*>())
            s->disconnect(this);
        delete socket;
    }
}

// With a TLS configuration, the server built in the constructor is replaced before listening.
// Connections from the TLS listener reach adopt only after their handshake completes.
bool TunnelHub::listen(const QHostAddress& address, quint16 port,
                       const std::optional<QSslConfiguration>& tls) {
    if (tls) {
        auto listener = std::make_unique<TlsListener>(*tls);
        connect(listener.get(), &TlsListener::secured, this,
                [this](QSslSocket* socket, const QString&) { adopt(socket); });
        server_ = std::move(listener);
    }
    return server_->listen(address, port);
}

// Has no effect unless listen installed a TLS listener.
void TunnelHub::setTls(const QSslConfiguration& tls) {
    if (auto* listener = qobject_cast<TlsListener*>(server_.get()))
        listener->setConfiguration(tls);
}

// Returns null for an unknown id, a session that has been deleted, or one that is no longer alive.
H2Session* TunnelHub::session(const QString& tunnelId) const {
    H2Session* s = tunnels_.value(tunnelId);
    return s && s->isAlive() ? s : nullptr;
}

bool TunnelHub::isConnected(const QString& tunnelId) const {
    return session(tunnelId) != nullptr;
}

qsizetype TunnelHub::connectedCount() const {
    return std::count_if(tunnels_.cbegin(), tunnels_.cend(), [](const QPointer<H2Session>& s) {
        const H2Session* const session = s.data();
        return session != nullptr && session->isAlive();
    });
}

// Drains every pending connection, since one newConnection signal may stand for several.
void TunnelHub::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection())
        adopt(socket);
}

// Each socket deletes itself when it disconnects. The greeting timer is a child of the socket, so
// it goes with it; it aborts the socket if no full line arrives within greetingTimeoutMs.
void TunnelHub::adopt(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* greeting = new QTimer(socket);
    greeting->setSingleShot(true);
    connect(greeting, &QTimer::timeout, socket, &QTcpSocket::abort);
    greeting->start(greetingTimeoutMs);
    const auto onReadable = [this, socket, greeting] {
        if (!socket->canReadLine()) {
            // A peer that sends more than maxLineBytes without a newline is cut off rather than
            // buffered without bound.
            if (socket->bytesAvailable() > TunnelWire::maxLineBytes)
                socket->abort();
            return;
        }
        // Deleting the timer stops it before it can abort a socket that has already greeted.
        delete greeting;
        // Removes this handler, so later bytes, which belong to the HTTP/2 session, are not read
        // as another greeting.
        socket->disconnect(this);
        greet(socket, socket->readLine(TunnelWire::maxLineBytes + 1).trimmed());
    };
    connect(socket, &QTcpSocket::readyRead, this, onReadable);
    // A TLS connection may bring its greeting along with the end of the handshake.
    if (socket->bytesAvailable() > 0)
        onReadable();
}

// The greeting must be exactly three space-separated words: the TunnelWire::hello word, the tunnel
// id and the secret. A malformed line is aborted without reply. A refused one gets the denied
// line.
void TunnelHub::greet(QTcpSocket* socket, const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 3 || words[0] != TunnelWire::hello) {
        logLine(
            "tunnel",
            QStringLiteral("unexpected greeting from %1").arg(socket->peerAddress().toString()));
        socket->abort();
        return;
    }
    const QString tunnelId = QString::fromUtf8(words[1]);
    if (!authorize_(tunnelId, QString::fromUtf8(words[2]))) {
        logLine("tunnel", QStringLiteral("denied tunnel %1").arg(tunnelId));
        socket->write(QByteArray(TunnelWire::denied) + " unknown tunnel or secret\n");
        // A graceful disconnect, not abort, so the denial line is flushed before the connection
        // closes.
        socket->disconnectFromHost();
        return;
    }
    registerTunnel(socket, tunnelId);
}

void TunnelHub::registerTunnel(QTcpSocket* socket, const QString& tunnelId) {
    // The older connection for this id is aborted. Its lost handler compares the table entry
    // against its own session, so it cannot remove the entry this call inserts.
    if (H2Session* old = tunnels_.value(tunnelId)) {
        if (auto* oldSocket = qobject_cast<QTcpSocket*>(old->parent()))
            oldSocket->abort();
    }
    // The ok line is written before the session is attached, so it precedes anything the session
    // sends on this socket.
    socket->write(QByteArray(TunnelWire::ok) + '\n');
    // The session is a child of the socket and is deleted with it. The hub is the HTTP/2 client
    // here and opens streams toward the tunnel.
    auto* session = new H2Session(socket, H2Session::Role::client, socket);
    tunnels_.insert(tunnelId, session);
    logLine("tunnel", QStringLiteral("tunnel %1 connected from %2")
                          .arg(tunnelId, socket->peerAddress().toString()));
    // Every incoming byte restarts the silence timer. If nothing arrives for silenceLimitMs, the
    // socket is aborted.
    auto* silence = new QTimer(socket);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, socket, &QTcpSocket::abort);
    silence->start(TunnelWire::silenceLimitMs);
    connect(socket, &QTcpSocket::readyRead, silence,
            [silence] { silence->start(TunnelWire::silenceLimitMs); });
    connect(session, &H2Session::lost, this, [this, socket, session, tunnelId](const QString& why) {
        socket->abort();
        // A replaced session still aborts its own socket but leaves the table to its successor.
        if (tunnels_.value(tunnelId) != session)
            return;
        tunnels_.remove(tunnelId);
        logLine("tunnel", QStringLiteral("tunnel %1 disconnected: %2").arg(tunnelId, why));
    });
}

// Returns null when the tunnel has no live session.
H2Stream* TunnelHub::openStream(const QString& tunnelId, const QList<HttpHeader>& request,
                                bool hasBody) {
    H2Session* s = session(tunnelId);
    return s ? s->request(request, hasBody) : nullptr;
}

// Only aborts the socket. Removing the table entry is left to the session's lost handler.
void TunnelHub::dropTunnel(const QString& tunnelId) {
    if (H2Session* s = tunnels_.value(tunnelId)) {
        if (auto* socket = qobject_cast<QTcpSocket*>(s->parent()))
            socket->abort();
    }
}
