/*
 * Holds one tunnel connection to an edge node: look the name up, dial, send a hello line with the
 * tunnel id and secret, and read a one-line greeting. After that it runs an HTTP/2 session in the
 * server role over the same channel, turning its requests into origin exchanges. silence_ bounds
 * both connecting and quiet periods, and retry_ schedules the next connectNow after a jittered,
 * doubling back-off. Every failure goes through lost(), which drops the channel and session and
 * arms retry_. A GOAWAY instead detaches the old session to finish alone and dials again at once.
 */
#include "tunnel-client/EdgeConnection.h"

#include "net/Log.h"
#include "tunnel-client/OriginExchange.h"
#include "tunnel-protocol/GreetingLine.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QRandomGenerator>

namespace {

// Failures a GOAWAY counts for: enough for the owner to move the connection to another node.
constexpr int goAwayFailures = 1000;

} // namespace

EdgeConnection::EdgeConnection(const TunnelConfig& config, OriginPool& pool, NodeEndpoint endpoint,
                               QObject* parent)
    : QObject(parent), config_(config), pool_(pool), endpoint_(std::move(endpoint)),
      tls_(config.edgeTls ? clientTlsContext() : TlsContext{}) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &EdgeConnection::connectNow);
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, [this] {
        const SocketChannel* const channel = channel_;
        lost(channel != nullptr && channel->state() == SocketChannel::State::open
                 ? QStringLiteral("the edge fell silent")
                 : QStringLiteral("connecting timed out"));
    });
}

void EdgeConnection::start() {
    connectNow();
}

void EdgeConnection::moveTo(const NodeEndpoint& endpoint) {
    logLine("tunnel", QStringLiteral("moving a connection from %1:%2 to %3:%4")
                          .arg(endpoint_.host)
                          .arg(endpoint_.port)
                          .arg(endpoint.host)
                          .arg(endpoint.port));
    dropCurrent(QStringLiteral("moved to another node"));
    // A pending retry would dial a second time; the reset back-off and failure count let the new
    // node start fresh.
    retry_.stop();
    endpoint_ = endpoint;
    failures_ = 0;
    backoffMs_ = firstBackoffMs;
    connectNow();
}

void EdgeConnection::connectNow() {
    greeted_ = false;
    greeting_.clear();
    silence_.start(connectTimeoutMs);
    // Each attempt takes a new number; with the check below, a lookup that answers after a later
    // attempt started, or after a loss armed retry_, dials nothing.
    const int attempt = ++attempt_;
    QHostInfo::lookupHost(endpoint_.host, this, [this, attempt](const QHostInfo& host) {
        if (attempt == attempt_ && !retry_.isActive())
            dial(host);
    });
}

void EdgeConnection::dial(const QHostInfo& host) {
    if (host.error() != QHostInfo::NoError || host.addresses().isEmpty()) {
        lost(host.errorString());
        return;
    }
    SocketChannel* const channel = SocketChannel::connectTo(
        host.addresses().constFirst(), endpoint_.port,
        tls_ ? clientTlsSession(tls_, endpoint_.host) : TlsSession{}, this);
    channel_ = channel;
    // The secret goes out only once the connection is what the configuration asks for.
    connect(channel, &SocketChannel::established, this, [this, channel] {
        silence_.start(TunnelWire::silenceLimitMs);
        channel->write(QByteArray(TunnelWire::hello) + ' ' + config_.tunnelId.toUtf8() + ' ' +
                       config_.secret.toUtf8() + '\n');
    });
    connect(channel, &SocketChannel::readable, this, &EdgeConnection::onReadable);
    // Every end of the channel, before or after the greeting, takes the one loss path.
    connect(channel, &SocketChannel::ended, this, &EdgeConnection::lost);
}

void EdgeConnection::onReadable() {
    silence_.start(TunnelWire::silenceLimitMs);
    SocketChannel* const channel = channel_;
    // After the greeting the channel's bytes belong to the session, so only the silence timer is
    // restarted here.
    if (greeted_ || channel == nullptr)
        return;
    switch (readGreetingLine(*channel, greeting_)) {
    case GreetingLine::waiting:
        return;
    case GreetingLine::overlong:
        lost(QStringLiteral("the edge sent an overlong line"));
        return;
    case GreetingLine::complete:
        onGreeting(takeGreetingLine(greeting_));
        return;
    }
}

void EdgeConnection::onGreeting(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words[0] != TunnelWire::ok) {
        lost(words[0] == TunnelWire::denied
                 ? QStringLiteral("the edge refused the tunnel: %1")
                       .arg(QString::fromUtf8(line.mid(qsizetype(sizeof TunnelWire::denied))))
                 : QStringLiteral("the edge answered the greeting with garbage"));
        return;
    }
    const QList<NodeEndpoint> nodes = takeNodes(line.mid(qsizetype(sizeof TunnelWire::ok)));
    greeted_ = true;
    ready_ = true;
    failures_ = 0;
    backoffMs_ = firstBackoffMs;
    // Bytes that came in the same read after the greeting line are already HTTP/2, so the session
    // starts with them and greeting_ is left empty.
    session_ = std::make_unique<H2Session>(channel_, H2Session::Role::server,
                                           std::exchange(greeting_, {}));
    connect(session_.get(), &H2Session::requestReceived, this,
            [this](H2Stream* stream, const QList<HttpHeader>& request, bool endStream) {
                // A request to the nodes authority carries a new node list rather than traffic; it
                // is answered 204 with no body and never reaches the origin.
                if (findHeader(request, ":authority") == TunnelWire::nodesAuthority) {
                    Q_EMIT greeted(
                        takeNodes(findHeader(request, TunnelWire::nodesField).value_or("")));
                    session_->respond(stream, {{":status", "204"}}, false);
                    return;
                }
                new OriginExchange(config_, pool_, *session_, stream, request, endStream,
                                   session_.get());
            });
    connect(session_.get(), &H2Session::lost, this, [this](const QString& why) { lost(why); });
    connect(session_.get(), &H2Session::goAwayReceived, this, &EdgeConnection::onGoAway);
    logLine("tunnel",
            QStringLiteral("connected tunnel %1 to the edge at %2:%3%4")
                .arg(config_.tunnelId, endpoint_.host)
                .arg(endpoint_.port)
                .arg(endpoint_.node.isEmpty() ? QString()
                                              : QStringLiteral(" (node %1)").arg(endpoint_.node)));
    Q_EMIT greeted(nodes);
}

// For example "n1 LIST" names this node n1 and returns LIST parsed; any other word count returns
// no nodes and keeps the old name.
QList<NodeEndpoint> EdgeConnection::takeNodes(const QByteArray& words) {
    // A node of several names itself and every node; a list that does not parse is ignored.
    const QList<QByteArray> parts = words.split(' ');
    QList<NodeEndpoint> nodes;
    if (parts.size() == 2) {
        endpoint_.node = QString::fromUtf8(parts[0]);
        nodes = parseNodeList(QString::fromUtf8(parts[1])).value_or(QList<NodeEndpoint>{});
    }
    return nodes;
}

void EdgeConnection::onGoAway() {
    logLine("tunnel", QStringLiteral("the node at %1:%2 is stopping; dialling again")
                          .arg(endpoint_.host)
                          .arg(endpoint_.port));
    // The old session finishes its streams and ends by itself; the channel goes with it.
    H2Session* const old = session_.release();
    SocketChannel* const channel = channel_;
    channel_.clear();
    old->disconnect(this);
    channel->disconnect(this);
    old->setParent(channel);
    connect(old, &H2Session::lost, channel, &QObject::deleteLater);
    silence_.stop();
    ready_ = false;
    greeted_ = false;
    // A large count makes the owner move this connection at once if a free node exists.
    failures_ = goAwayFailures;
    Q_EMIT failed();
    // The owner may have moved the connection to another node already.
    if (channel_.isNull() && !retry_.isActive())
        connectNow();
}

void EdgeConnection::dropCurrent(const QString& why) {
    silence_.stop();
    ready_ = false;
    greeted_ = false;
    // The session, its exchanges and the channel may be what reported the loss: end them once
    // it returns.
    if (session_) {
        session_->disconnect(this);
        session_.release()->deleteLater();
    }
    if (SocketChannel* const channel = channel_) {
        channel->disconnect(this);
        channel->abort(why);
        channel->deleteLater();
        channel_.clear();
    }
}

void EdgeConnection::lost(const QString& why) {
    // Several reports of one loss, such as the channel ending and the session failing, count once:
    // the first arms retry_ and the rest return here.
    if (retry_.isActive())
        return;
    if (ready_)
        logLine("tunnel", QStringLiteral("lost the edge connection: %1").arg(why));
    else
        logLine("tunnel", QStringLiteral("cannot connect to the edge at %1:%2: %3")
                              .arg(endpoint_.host)
                              .arg(endpoint_.port)
                              .arg(why));
    dropCurrent(why);
    // Between half and all of the current back-off, at random: clients that lost the edge
    // together (an edge restart) do not all come back in the same instant.
    const int delayMs = backoffMs_ / 2 + QRandomGenerator::global()->bounded(backoffMs_ / 2 + 1);
    logLine("tunnel", QStringLiteral("retrying in %1 ms").arg(delayMs));
    retry_.start(delayMs);
    // The back-off doubles 250, 500, 1000, 2000, 4000, then stays at 5000.
    backoffMs_ = std::min(backoffMs_ * 2, maxBackoffMs);
    // Counted before failed() so the owner reads the new count.
    ++failures_;
    Q_EMIT failed();
}
