/*
 * Runs one outgoing peer connection as a cycle: start resolves the peer host, dial opens the TLS
 * channel, onEstablished opens an HTTP/2 session and a GET on the tunnel list, and onTunnelLines
 * applies the list's added and removed lines to tunnels_. Any failure, refusal, end of stream or
 * silence goes to lost, which forgets the tunnels, tears down the session and the channel, and
 * schedules start again with jittered doubling back-off. The silence timer is rearmed on every
 * read, and pings run while up_.
 */
#include "server/PeerLink.h"

#include "net/Log.h"
#include "server/PeerWire.h"

#include <QRandomGenerator>

PeerLink::PeerLink(NodeEndpoint peer, TlsContext tls, QObject* parent)
    : QObject(parent), peer_(std::move(peer)), tls_(std::move(tls)) {
    // The single-shot retry is what calls start again after lost.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PeerLink::start);
    ping_.setInterval(PeerWire::pingIntervalMs);
    connect(&ping_, &QTimer::timeout, this, [this] {
        if (session_)
            session_->ping();
    });
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this,
            [this] { lost(QStringLiteral("no word for %1 ms").arg(PeerWire::silenceLimitMs)); });
}

// Cuts this object's handlers first, so a session or channel that outlives the link cannot call
// lost on it.
PeerLink::~PeerLink() {
    if (session_)
        session_->disconnect(this);
    if (SocketChannel* const channel = channel_)
        channel->disconnect(this);
}

void PeerLink::start() {
    // Silence covers the lookup and the handshake too, so a dial that hangs still ends in lost.
    silence_.start(PeerWire::silenceLimitMs);
    // Each start bumps attempt_; a lookup answer from an earlier attempt, or one arriving while a
    // retry is pending, is ignored.
    const int attempt = ++attempt_;
    QHostInfo::lookupHost(peer_.host, this, [this, attempt](const QHostInfo& host) {
        if (attempt == attempt_ && !retry_.isActive())
            dial(host);
    });
}

void PeerLink::dial(const QHostInfo& host) {
    if (host.error() != QHostInfo::NoError || host.addresses().isEmpty()) {
        lost(host.errorString());
        return;
    }
    // Only the first resolved address is tried; the TLS session is given the peer's host name.
    SocketChannel* const channel = SocketChannel::connectTo(
        host.addresses().constFirst(), peer_.port, clientTlsSession(tls_, peer_.host), this);
    channel_ = channel;
    connect(channel, &SocketChannel::established, this, &PeerLink::onEstablished);
    connect(channel, &SocketChannel::readable, this,
            [this] { silence_.start(PeerWire::silenceLimitMs); });
    connect(channel, &SocketChannel::ended, this, &PeerLink::lost);
}

void PeerLink::onEstablished() {
    session_ = std::make_unique<H2Session>(channel_, H2Session::Role::client);
    connect(session_.get(), &H2Session::lost, this, &PeerLink::lost);
    const QByteArray authority = peer_.host.toUtf8();
    H2Stream* list = session_->request({{":method", "GET"},
                                        {":scheme", "https"},
                                        {":authority", authority},
                                        {":path", PeerWire::tunnelsPath}},
                                       false);
    // A session that takes no stream is treated as a lost connection.
    if (!list) {
        lost(QStringLiteral("the session takes no stream"));
        return;
    }
    tunnelList_ = list;
    connect(list, &H2Stream::headersReceived, this, [this](const QList<HttpHeader>& headers) {
        // A missing status reads as empty and is refused too. Back-off resets only here, once the
        // list is accepted, not on mere connection.
        if (findHeader(headers, ":status").value_or("") != "200") {
            lost(QStringLiteral("the tunnel list was refused"));
            return;
        }
        up_ = true;
        backoffMs_ = firstBackoffMs;
        ping_.start();
        logLine("cluster", QStringLiteral("connected to node %1").arg(peer_.node));
    });
    connect(list, &H2Stream::dataReceived, this, &PeerLink::onTunnelLines);
    connect(list, &H2Stream::closed, this,
            [this] { lost(QStringLiteral("the tunnel list ended")); });
}

void PeerLink::onTunnelLines(QByteArrayView bytes) {
    // Bytes are buffered before parsing because a line may span several data chunks; consume is
    // told the chunk's size as soon as it is buffered.
    partialLine_ += bytes.toByteArray();
    if (H2Stream* const list = tunnelList_)
        list->consume(bytes.size());
    qsizetype end = 0;
    while ((end = partialLine_.indexOf('\n')) >= 0) {
        const QByteArray line = partialLine_.left(end);
        partialLine_.remove(0, end + 1);
        // Each line is one marker character followed by a tunnel id; shorter lines are skipped,
        // and lines with any other marker are ignored.
        if (line.size() < 2)
            continue;
        const QString id = QString::fromUtf8(line.mid(1));
        if (line[0] == PeerWire::added)
            tunnels_.insert(id);
        else if (line[0] == PeerWire::removed)
            tunnels_.remove(id);
    }
}

H2Stream* PeerLink::forward(const QString& tunnelId, QList<HttpHeader> request, bool hasBody) {
    if (!up_ || !session_)
        return nullptr;
    // The tunnel id rides in its own header field, which the peer's listener removes before
    // handing the request on.
    request.append({PeerWire::tunnelField, tunnelId.toUtf8()});
    return session_->request(request, hasBody);
}

void PeerLink::lost(const QString& why) {
    // A pending retry means this connection is already torn down, so later reports about it are
    // ignored and the back-off doubles only once per loss.
    if (retry_.isActive())
        return;
    if (up_)
        logLine("cluster", QStringLiteral("lost node %1: %2").arg(peer_.node, why));
    up_ = false;
    tunnels_.clear();
    partialLine_.clear();
    ping_.stop();
    silence_.stop();
    if (session_) {
        session_->disconnect(this);
        // Deletion is deferred because lost can run inside a signal of this same session or
        // channel.
        session_.release()->deleteLater();
    }
    if (SocketChannel* const channel = channel_) {
        channel->disconnect(this);
        channel->abort(why);
        channel->deleteLater();
        channel_.clear();
    }
    // The delay is drawn from half of backoffMs_ up to all of it: at 100 it is 50 to 100 ms, and
    // the next base doubles to 200, capped at 2000.
    const int delayMs = backoffMs_ / 2 + QRandomGenerator::global()->bounded(backoffMs_ / 2 + 1);
    retry_.start(delayMs);
    backoffMs_ = std::min(backoffMs_ * 2, maxBackoffMs);
}
