/*
 * Accepts tunnel clients, reads a one-line greeting that names a tunnel and its secret, and, once
 * authorize_ agrees, keeps an HTTP/2 session per tunnel id in tunnels_. Visitors' requests are
 * opened as streams over those sessions. Control runs from accept to greet to registerTunnel, and
 * a session's lost signal removes its entry and emits tunnelDown. A newer connection for the same
 * id replaces the older one, whose channel is aborted. After drain, no new connection is accepted,
 * any greeting still arriving is refused, and openStream turns to forward_ first.
 */
#include "server/TunnelHub.h"

#include "net/DescriptorListener.h"
#include "net/Log.h"
#include "server/OwnedChannels.h"
#include "tunnel-protocol/GreetingLine.h"
#include "tunnel-protocol/TunnelWire.h"

#include <algorithm>

namespace {

// Sessions are created with their channel as parent in registerTunnel, so the parent is the
// channel to abort.
SocketChannel* channelOf(const H2Session* session) {
    return qobject_cast<SocketChannel*>(session->parent());
}

} // namespace

TunnelHub::TunnelHub(Authorize authorize, QObject* parent)
    : QObject(parent), authorize_(std::move(authorize)),
      server_(std::make_unique<DescriptorListener>([this](int d) { accept(d); })) {
    pingTimer_.setInterval(TunnelWire::pingIntervalMs);
    connect(&pingTimer_, &QTimer::timeout, this, [this] {
        // Entries whose session is already destroyed are skipped, and each remaining session is
        // pinged at every interval.
        for (const QPointer<H2Session>& s : std::as_const(tunnels_)) {
            if (s)
                s->ping();
        }
    });
    pingTimer_.start();
}

TunnelHub::~TunnelHub() {
    // Listening stops first, so no new channel appears while the owned ones are being closed.
    server_->close();
    closeOwnedChannels(this);
}

bool TunnelHub::listen(const QHostAddress& address, quint16 port,
                       const std::optional<QSslConfiguration>& tls) {
    // tls_ is set only when a TLS configuration loads; without one the port stays plaintext, and
    // errorString reports a load failure in place of the listener's error.
    if (tls) {
        auto context = serverTlsContext(*tls);
        if (const auto* problem = std::get_if<QString>(&context)) {
            tlsProblem_ = *problem;
            return false;
        }
        tls_ = std::get<TlsContext>(context);
    }
    return server_->listen(address, port);
}

QString TunnelHub::errorString() const {
    return tlsProblem_.isEmpty() ? server_->errorString() : tlsProblem_;
}

void TunnelHub::setTls(const QSslConfiguration& tls) {
    // A hub listening without TLS ignores new certificates. A certificate that fails to load is
    // logged, and the current context stays.
    if (!tls_)
        return;
    auto context = serverTlsContext(tls);
    if (const auto* problem = std::get_if<QString>(&context)) {
        logLine("tls", QStringLiteral("the tunnel port keeps its certificate: %1").arg(*problem));
        return;
    }
    tls_ = std::get<TlsContext>(context);
}

H2Session* TunnelHub::session(const QString& tunnelId) const {
    H2Session* s = tunnels_.value(tunnelId);
    // A missing entry, a destroyed session and a session that is no longer alive all yield null.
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

void TunnelHub::accept(int descriptor) {
    SocketChannel* channel =
        SocketChannel::accepted(descriptor, tls_ ? serverTlsSession(tls_) : TlsSession{}, this);
    connect(channel, &SocketChannel::ended, channel, &QObject::deleteLater);
    // The handshake and the greeting together: a client that stalls in either is dropped.
    auto* greeting = new QTimer(channel);
    greeting->setSingleShot(true);
    connect(greeting, &QTimer::timeout, channel,
            [channel] { channel->abort(QStringLiteral("no greeting in time")); });
    greeting->start(greetingTimeoutMs);
    // Shared by every call of the readable handler. Bytes that follow the greeting line stay in it
    // and become the session's first received bytes.
    auto buffer = std::make_shared<QByteArray>();
    connect(channel, &SocketChannel::readable, this, [this, channel, greeting, buffer] {
        switch (readGreetingLine(*channel, *buffer)) {
        case GreetingLine::waiting:
            return;
        case GreetingLine::overlong:
            channel->abort(QStringLiteral("an overlong greeting"));
            return;
        case GreetingLine::complete:
            break;
        }
        delete greeting;
        // Removes this readable handler, so the session alone reads the channel from now on.
        channel->disconnect(this);
        const QByteArray line = takeGreetingLine(*buffer);
        greet(channel, line, std::move(*buffer));
    });
}

void TunnelHub::greet(SocketChannel* channel, const QByteArray& line, QByteArray received) {
    const QList<QByteArray> words = line.split(' ');
    // A greeting must be exactly three space-separated words: the hello word, the tunnel id and
    // the secret.
    if (words.size() != 3 || words[0] != TunnelWire::hello) {
        logLine(
            "tunnel",
            QStringLiteral("unexpected greeting from %1").arg(channel->peerAddress().toString()));
        channel->abort(QStringLiteral("an unexpected greeting"));
        return;
    }
    const QString tunnelId = QString::fromUtf8(words[1]);
    // A draining node answers the denied line and finishes, rather than leaving the client waiting
    // for an answer.
    if (draining_) {
        channel->write(QByteArray(TunnelWire::denied) + " the node is stopping\n");
        channel->finish();
        return;
    }
    if (!authorize_(tunnelId, QString::fromUtf8(words[2]))) {
        logLine("tunnel", QStringLiteral("denied tunnel %1").arg(tunnelId));
        channel->write(QByteArray(TunnelWire::denied) + " unknown tunnel or secret\n");
        channel->finish();
        return;
    }
    registerTunnel(channel, tunnelId, std::move(received));
}

void TunnelHub::registerTunnel(SocketChannel* channel, const QString& tunnelId,
                               QByteArray received) {
    // The old channel is aborted before the new session is stored. If the old session's lost
    // signal comes after the new entry is stored, the check in its handler leaves the new entry in
    // place.
    if (H2Session* old = tunnels_.value(tunnelId)) {
        if (SocketChannel* oldChannel = channelOf(old))
            oldChannel->abort(QStringLiteral("the tunnel connected again"));
    }
    QByteArray ok(TunnelWire::ok);
    // The ok line carries greetingWords_'s words after a space, when that callback is set.
    if (greetingWords_)
        ok += ' ' + greetingWords_();
    channel->write(ok + '\n');
    // The hub takes the client role because it opens requests toward the tunnel. The bytes read
    // past the greeting line are passed in so none are lost.
    auto* session = new H2Session(channel, H2Session::Role::client, std::move(received), channel);
    tunnels_.insert(tunnelId, session);
    logLine("tunnel", QStringLiteral("tunnel %1 connected from %2")
                          .arg(tunnelId, channel->peerAddress().toString()));
    Q_EMIT tunnelUp(tunnelId);
    auto* silence = new QTimer(channel);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, channel,
            [channel] { channel->abort(QStringLiteral("the tunnel fell silent")); });
    silence->start(TunnelWire::silenceLimitMs);
    // Every read restarts the silence timer, so only a connection with no incoming bytes for
    // silenceLimitMs is aborted.
    connect(channel, &SocketChannel::readable, silence,
            [silence] { silence->start(TunnelWire::silenceLimitMs); });
    connect(session, &H2Session::lost, this,
            [this, channel, session, tunnelId](const QString& why) {
                channel->abort(why);
                // A session that was already replaced leaves the map and tunnelDown to its
                // successor.
                if (tunnels_.value(tunnelId) != session)
                    return;
                tunnels_.remove(tunnelId);
                logLine("tunnel", QStringLiteral("tunnel %1 disconnected: %2").arg(tunnelId, why));
                Q_EMIT tunnelDown(tunnelId);
            });
}

H2Stream* TunnelHub::openStream(const QString& tunnelId, const QList<HttpHeader>& request,
                                bool hasBody) {
    // A draining node sends its visitors' requests to the tunnel's other node where it can:
    // its own connection of the tunnel ends with its last stream.
    if (forward_ && (draining_ || !isConnected(tunnelId))) {
        if (H2Stream* forwarded = forward_(tunnelId, request, hasBody))
            return forwarded;
    }
    return openLocalStream(tunnelId, request, hasBody);
}

H2Stream* TunnelHub::openLocalStream(const QString& tunnelId, const QList<HttpHeader>& request,
                                     bool hasBody) {
    H2Session* s = session(tunnelId);
    return s ? s->request(request, hasBody) : nullptr;
}

void TunnelHub::dropTunnel(const QString& tunnelId) {
    if (H2Session* s = tunnels_.value(tunnelId)) {
        // Aborting the channel leads to the session's lost handler, which removes the entry and
        // emits tunnelDown.
        if (SocketChannel* channel = channelOf(s))
            channel->abort(QStringLiteral("the tunnel was dropped"));
    }
}

void TunnelHub::tellNodes(const QByteArray& words) {
    for (const QPointer<H2Session>& tunnel : std::as_const(tunnels_)) {
        H2Session* const s = tunnel.data();
        // Only live sessions get the request; it carries the words in a header and has no body.
        if (s == nullptr || !s->isAlive())
            continue;
        // The answer says nothing worth waiting for; the stream ends by itself.
        s->request({{":method", "POST"},
                    {":scheme", "https"},
                    {":authority", TunnelWire::nodesAuthority},
                    {":path", "/"},
                    {TunnelWire::nodesField, words}},
                   false);
    }
}

void TunnelHub::drain() {
    // The flag is set before the listener closes, so greetings already in progress are refused as
    // well.
    draining_ = true;
    server_->close();
    for (const QPointer<H2Session>& s : std::as_const(tunnels_)) {
        if (s)
            s->drain();
    }
}

QStringList TunnelHub::tunnelIds() const {
    QStringList ids;
    for (auto it = tunnels_.cbegin(); it != tunnels_.cend(); ++it) {
        // Ids whose session is destroyed or no longer alive are left out, even though their
        // entries can still be in the map.
        const H2Session* const s = it->data();
        if (s != nullptr && s->isAlive())
            ids.append(it.key());
    }
    return ids;
}
